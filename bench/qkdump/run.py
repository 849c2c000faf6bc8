#!/usr/bin/python3
"""qkdump's script output against qkc compiling the same program.

Usage: run.py [BUILD_DIR] [--functions N] [--runs R]

Generates a program of N functions (gen.py), compiles it with qkc, then
times, interleaved R times, qkc compiling the source and qkdump -nc -a -fs
decompiling the compiled file (with the shipped data files in the working
folder), keeps the best wall time of each and prints both and their ratio.
It also checks that the decompiled source compiles back to the same file.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def best_time(command, cwd, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    args = sys.argv[1:]
    build = "build"
    functions, runs = 10000, 5
    while args:
        a = args.pop(0)
        if a == "--functions":
            functions = int(args.pop(0))
        elif a == "--runs":
            runs = int(args.pop(0))
        else:
            build = a
    build = os.path.abspath(build)
    qkc = os.path.join(build, "bin", "qkc")
    qkdump = os.path.join(build, "bin", "qkdump")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(build, "bin", "qkdump-data")
        for name in os.listdir(data):
            shutil.copy(os.path.join(data, name), work)
        source = os.path.join(work, "bench.qk")
        subprocess.run([sys.executable, os.path.join(here, "gen.py"), str(functions), source], check=True)
        compiled = os.path.join(work, "bench.qko")
        subprocess.run([qkc, "-Wno-goto", "-o", compiled, source], check=True, stdout=subprocess.DEVNULL)
        compile_s = dump_s = None
        for _ in range(runs):
            c = best_time([qkc, "-Wno-goto", "-o", os.path.join(work, "again.qko"), source], work, 1)
            d = best_time([qkdump, "-nc", "-ibench.qko", "-a", "-fs", "-obench_out.qk"], work, 1)
            compile_s = c if compile_s is None else min(compile_s, c)
            dump_s = d if dump_s is None else min(dump_s, d)
        subprocess.run([qkc, "-Wno-goto", "-o", os.path.join(work, "round.qko"), os.path.join(work, "bench_out.qk")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        same = open(compiled, "rb").read() == open(os.path.join(work, "round.qko"), "rb").read()
        size = os.path.getsize(compiled)
        print(f"functions {functions}, compiled file {size} bytes, best of {runs}")
        print(f"qkc compile     {compile_s:.4f} s")
        print(f"qkdump -fs      {dump_s:.4f} s")
        print(f"qkdump / qkc    {dump_s / compile_s:.2f}x")
        print(f"round trip      {'identical' if same else 'DIFFERENT'}")


if __name__ == "__main__":
    main()
