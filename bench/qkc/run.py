#!/usr/bin/python3
"""Times qkc against Lua 5.4's compiler on generated programs.

Usage: run.py [BUILD_DIR] [--sizes 1000,10000,...] [--runs N] [--no-loops]

For each size, gen.py writes a Quirkscript and a Lua program of that many
lines; each compiler runs N times (best time kept) and the peak resident
memory of its process is read from the kernel's accounting (wait4).
Prints one line per size and compiler: lines, seconds, lines per second,
peak memory, and qkc's time as a multiple of luac's.
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(argv, runs):
    # GNU time reports the peak resident memory of the program itself (a
    # process forked from this script would count the script's memory too).
    best, peak, status, err = None, 0, 0, []
    for _ in range(runs):
        with tempfile.NamedTemporaryFile("r") as report:
            start = time.perf_counter()
            child = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + argv,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
            lines = report.read().split()
        status = child.returncode
        err = child.stderr.decode(errors="replace").strip().splitlines()
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, int(lines[-1]) if lines else 0)  # KiB
    return best, peak, status, err


def main():
    args = sys.argv[1:]
    build = "build"
    sizes = [1000, 3000, 10000, 30000, 100000]
    runs = 3
    extra = []
    i = 0
    while i < len(args):
        if args[i] == "--sizes":
            sizes = [int(s) for s in args[i + 1].split(",")]
            i += 2
        elif args[i] == "--runs":
            runs = int(args[i + 1])
            i += 2
        elif args[i] == "--no-loops":
            extra.append("--no-loops")
            i += 1
        else:
            build = args[i]
            i += 1
    qkc = os.path.join(build, "bin", "qkc")
    luac = "luac5.4"
    print(f"{'lines':>7} {'compiler':>8} {'seconds':>9} {'lines/s':>11} {'peak MiB':>9} {'vs luac':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            qk, lua = os.path.join(tmp, f"p{n}.qk"), os.path.join(tmp, f"p{n}.lua")
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), str(n), qk, lua] + extra,
                           check=True)
            lt, lm, ls, lerr = measure([luac, "-o", os.path.join(tmp, "out.luac"), lua], runs)
            qt, qm, qs, qerr = measure([qkc, "-o", os.path.join(tmp, "out.qko"), qk], runs)
            print(f"{n:>7} {'luac':>8} {lt:9.4f} {n / lt:11.0f} {lm / 1024:9.1f}"
                  + ("" if ls == 0 else f"  (failed: {lerr[-1] if lerr else ls})"))
            note = "" if qs == 0 else f"  (failed: {qerr[-1] if qerr else qs})"
            print(f"{n:>7} {'qkc':>8} {qt:9.4f} {n / qt:11.0f} {qm / 1024:9.1f} {qt / lt:7.2f}x{note}")


if __name__ == "__main__":
    main()
