#!/usr/bin/env python3
"""Writes N files of about SIZE bytes each into a folder: text lines built
from a fixed vocabulary with pseudo-random numbers (fixed seed), which
deflate to about a third, like the scripts and texts of a mod.

Usage: gen.py FOLDER [N] [SIZE]"""
import os
import random
import sys

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
size = int(sys.argv[3]) if len(sys.argv) > 3 else 25000
words = ("the ember vault hearth valor coral atoll amber root shape frame object flag "
         "item say camera give create script function class static var return").split()
rng = random.Random(2026)
os.makedirs(folder, exist_ok=True)
for i in range(count):
    lines = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 12)))
        line += " %d 0x%04X\n" % (rng.randint(0, 99999), rng.randint(0, 0xFFFF))
        lines.append(line)
        total += len(line)
    sub = os.path.join(folder, "part%02d" % (i % 20))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "file%04d.txt" % i), "w") as f:
        f.write("".join(lines)[:size])
