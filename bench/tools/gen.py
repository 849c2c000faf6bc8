#!/usr/bin/python3
"""Workloads of the archive tool benchmarks (standard library only).

  gen.py flex OUT COUNT SIZE      a Flex of COUNT objects of SIZE bytes
  gen.py files DIR COUNT SIZE     COUNT files DIR/fNNNNN.bin of SIZE bytes
  gen.py texts OUT COUNT SIZE     a text message file of COUNT texts of
                                  about SIZE characters
"""
import os
import random
import struct
import sys


def payload(i, size):
    seed = bytes((i * 7 + k) & 0xFF for k in range(256))
    return (seed * (size // 256 + 1))[:size]


def main(cmd, out, count, size):
    count, size = int(count), int(size)
    if cmd == "flex":
        with open(out, "wb") as f:
            f.write(b"bench".ljust(80, b"\0") + struct.pack("<III", 0xFFFF1A00, count, 0xCC) + bytes(36))
            offset = 128 + 8 * count
            f.write(b"".join(struct.pack("<II", offset + i * size, size) for i in range(count)))
            for i in range(count):
                f.write(payload(i, size))
    elif cmd == "files":
        os.makedirs(out, exist_ok=True)
        for i in range(count):
            with open(os.path.join(out, "f%05d.bin" % i), "wb") as f:
                f.write(payload(i, size))
    elif cmd == "texts":
        rnd = random.Random(1)
        words = ["ember", "vault", "coral", "atoll", "the", "of", "a", "shield", "rune", "gate"]
        with open(out, "w") as f:
            for i in range(count):
                text = ""
                while len(text) < size:
                    text += rnd.choice(words) + " "
                f.write("%d:%s\n" % (i, text.strip()))


if __name__ == "__main__":
    main(*sys.argv[1:])
