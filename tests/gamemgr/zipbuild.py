#!/usr/bin/env python3
"""Writes a zip archive from its byte layout (local file headers, central
directory, end record), with the damage the reader's tests need.

Usage: zipbuild.py OUT JSON

JSON: {"entries": [ENTRY...], "prefix": BYTES, "comment": BYTES,
       "cut": N (drop the last N bytes), "entry_count": N (stored count),
       "disk": N (number of this disk)}
ENTRY: {"name": TEXT, "data": BYTES, "method": 0 or 8 (default 0),
        "flag": N (general flag, default 0), "descriptor": true (bit 3: zero
        CRC and sizes in the local header and a data descriptor after the
        data), "crc_xor": N (central and local CRC changed by this),
        "damage": N (byte N of the stored data flipped, CRCs left as they
        were), "local_extra": BYTES, "central_extra": BYTES,
        "comment": BYTES, "local_method": N, "local_zero": true (zero CRC and
        sizes in the local header without bit 3), "time": N (packed DOS time
        and date, default 0x52643156)}
        "claim": N (compressed and uncompressed size N in both headers)
"comment_length": N stores N as the archive comment's length.
BYTES: "text:abc", "hex:0102", "zeros:N" or "rep:N:text" (text repeated to N
bytes).
"""
import json
import struct
import sys
import zlib


def data_of(spec):
    if spec is None or spec == "":
        return b""
    kind, _, value = spec.partition(":")
    if kind == "text":
        return value.encode("latin-1")
    if kind == "hex":
        return bytes.fromhex(value)
    if kind == "zeros":
        return bytes(int(value))
    if kind == "rep":
        count, _, text = value.partition(":")
        text = text.encode("latin-1")
        n = int(count)
        return (text * (n // max(1, len(text)) + 1))[:n]
    raise SystemExit("unknown bytes: " + spec)


def main():
    out, desc = sys.argv[1], json.loads(sys.argv[2])
    body = bytearray(data_of(desc.get("prefix")))
    start = len(body)
    central = bytearray()
    entries = desc.get("entries", [])
    for e in entries:
        name = e["name"].encode("latin-1")
        data = data_of(e.get("data"))
        method = e.get("method", 0)
        flag = e.get("flag", 0)
        crc = zlib.crc32(data) ^ e.get("crc_xor", 0)
        if method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            stored = c.compress(data) + c.flush()
        else:
            stored = data
        if "damage" in e:
            stored = bytearray(stored)
            stored[e["damage"]] ^= 0xFF
            stored = bytes(stored)
        if e.get("descriptor"):
            flag |= 8
        csize, usize = len(stored), len(data)
        if "claim" in e:
            csize = usize = e["claim"]
        local_extra = data_of(e.get("local_extra"))
        central_extra = data_of(e.get("central_extra"))
        comment = data_of(e.get("comment"))
        time = e.get("time", 0x52643156)
        offset = len(body) - start
        if e.get("descriptor") or e.get("local_zero"):
            lcrc, lcsize, lusize = 0, 0, 0
        else:
            lcrc, lcsize, lusize = crc, csize, usize
        body += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flag, e.get("local_method", method), time,
                            lcrc, lcsize, lusize, len(name), len(local_extra))
        body += name + local_extra + stored
        if e.get("descriptor"):
            body += struct.pack("<IIII", 0x08074B50, crc, csize, usize)
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 0x031E, 20, flag, method, time, crc,
                               csize, usize, len(name), len(central_extra), len(comment), 0, 0,
                               0x81A40000, offset)
        central += name + central_extra + comment
    cd_offset = len(body) - start
    body += central
    count = desc.get("entry_count", len(entries))
    comment = data_of(desc.get("comment"))
    disk = desc.get("disk", 0)
    body += struct.pack("<IHHHHIIH", 0x06054B50, disk, disk, count, count, len(central), cd_offset,
                        desc.get("comment_length", len(comment)))
    body += comment
    cut = desc.get("cut", 0)
    if cut:
        body = body[:-cut]
    with open(out, "wb") as f:
        f.write(body)


main()
