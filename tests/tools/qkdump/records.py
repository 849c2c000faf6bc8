#!/usr/bin/python3
"""Builds compiled script files for qkdump's tests from a JSON description,
byte by byte from the record layout (all numbers little-endian):

  16-bit header:  u16 number, u16 size, u16 data size
  0xFFFF header:  FF FF, u16 number, u32 size, u32 data size
  0xFFFE header:  FE FF, u32 number, u32 size, u32 data size
  then the data strings (each NUL-terminated), u16 argument count, u16 local
  count, u16 extern count, the u16 externs and the code. The size field
  counts the bytes after itself: 8 + D + 2E + B (16-bit), 10 + D + 2E + B
  (32-bit forms).

Usage: records.py OUTPUT DESCRIPTION

DESCRIPTION:
  {"symbols": [...],        # optional: a symbol-table block first, entries
                            # as tests/fixtures/symtab.py takes them
   "records": [RECORD, ...],
   "tail": "hex"}           # optional bytes after the last record
RECORD:
  {"number": 0x900, "form": "16" | "ffff" | "fffe",
   "data": ["text", ...],   # or "data_hex": "..." for raw data bytes
   "argc": 0, "localc": 0, "externs": [n, ...],
   "code": "hex bytes",
   "size_delta": 0}         # optional: added to the size field (damage)
"""
import importlib.util
import json
import os
import struct
import sys


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def symtab_module():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'fixtures', 'symtab.py')
    spec = importlib.util.spec_from_file_location('symtab', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def record_bytes(r):
    if 'data_hex' in r:
        data = bytes.fromhex(r['data_hex'])
    else:
        data = b''.join(s.encode('latin-1') + b'\0' for s in r.get('data', []))
    externs = r.get('externs', [])
    code = bytes.fromhex(r.get('code', ''))
    body = u16(r.get('argc', 0)) + u16(r.get('localc', 0)) + u16(len(externs))
    body += b''.join(u16(e) for e in externs) + code
    form = r.get('form', '16')
    delta = r.get('size_delta', 0)
    if form == '16':
        size = 8 + len(data) + 2 * len(externs) + len(code) + delta
        return u16(r['number']) + u16(size) + u16(len(data)) + data + body
    size = 10 + len(data) + 2 * len(externs) + len(code) + delta
    if form == 'ffff':
        head = u16(0xFFFF) + u16(r['number'])
    else:
        head = u16(0xFFFE) + u32(r['number'])
    return head + u32(size) + u32(len(data)) + data + body


def main():
    out_path, description = sys.argv[1], json.loads(sys.argv[2])
    out = bytearray()
    if 'symbols' in description:
        out += u32(0xFFFFFFFF) + b'YSKQ' + symtab_module().symbol_list(description['symbols'])
    for r in description.get('records', []):
        out += record_bytes(r)
    out += bytes.fromhex(description.get('tail', ''))
    with open(out_path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
