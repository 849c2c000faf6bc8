#!/usr/bin/python3
"""Measures qkc against Lua 5.4's compiler on generated programs, side by side.

Usage: run.py [BUILD_DIR] [--sizes 1000,10000,...] [--runs N] [--no-loops]
              [--no-callgrind] [--qkc PATH] [--ref PATH]

For each size, gen.py writes a Quirkscript and a Lua program of that many
lines. The two compilers run in turns, N times each (best wall time kept);
the peak resident memory of each process comes from GNU time, and the
executed instructions from one run of each under valgrind --tool=callgrind.
Prints, per size, both compilers' figures and qkc's ratios to luac's.
--ref adds a second qkc (an earlier build, say) to the same turns.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed_run(argv):
    # GNU time reports the peak resident memory of the program itself (a
    # process forked from this script would count the script's memory too).
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + argv,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        fields = report.read().split()
    if child.returncode != 0:
        err = child.stderr.decode(errors="replace").strip().splitlines()
        sys.exit(f"{argv[0]} failed: {err[-1] if err else child.returncode}")
    return elapsed, int(fields[-1]) if fields else 0   # KiB


def instructions(argv, tmp):
    out = os.path.join(tmp, "callgrind.out")
    child = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = child.stderr.decode(errors="replace")
    found = re.search(r"Collected\s*:\s*([0-9]+)", text)
    if child.returncode != 0 or not found:
        sys.exit(f"callgrind failed on {argv[0]}: {text.strip().splitlines()[-1:]}")
    os.remove(out)
    return int(found.group(1))


def main():
    args = sys.argv[1:]
    build = "build"
    qkc = None
    ref = None
    sizes = [1000, 10000, 30000, 100000, 321000]
    runs = 5
    extra = []
    use_callgrind = True
    i = 0
    while i < len(args):
        if args[i] == "--sizes":
            sizes = [int(s) for s in args[i + 1].split(",")]
            i += 2
        elif args[i] == "--runs":
            runs = int(args[i + 1])
            i += 2
        elif args[i] == "--qkc":
            qkc = args[i + 1]
            i += 2
        elif args[i] == "--ref":
            ref = args[i + 1]
            i += 2
        elif args[i] == "--no-loops":
            extra.append("--no-loops")
            i += 1
        elif args[i] == "--no-callgrind":
            use_callgrind = False
            i += 1
        else:
            build = args[i]
            i += 1
    qkc = qkc or os.path.join(build, "bin", "qkc")
    for program in [qkc] + ([ref] if ref else []):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program}: no such program (build qkc first, Release)")
    luac = shutil.which("luac5.4")
    if not luac:
        sys.exit("luac5.4 not found: apt-get install -y lua5.4")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time not found: apt-get install -y time")
    if use_callgrind and not shutil.which("valgrind"):
        sys.exit("valgrind not found: apt-get install -y valgrind (or --no-callgrind)")

    print(f"{'lines':>7} {'compiler':>8} {'seconds':>8} {'lines/s':>9} {'peak MiB':>8}"
          f" {'instructions':>14}   qkc/luac: {'time':>5} {'instr':>5} {'memory':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            qk, lua = os.path.join(tmp, f"p{n}.qk"), os.path.join(tmp, f"p{n}.lua")
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), str(n), qk, lua] + extra,
                           check=True)
            commands = {
                "luac": [luac, "-o", os.path.join(tmp, "out.luac"), lua],
                "qkc": [qkc, "-o", os.path.join(tmp, "out.qko"), qk],
            }
            if ref:
                commands["qkc-ref"] = [ref, "-o", os.path.join(tmp, "ref.qko"), qk]
            best = {name: None for name in commands}
            peak = {name: 0 for name in commands}
            for _ in range(runs):   # in turns, so both see the same moments of the machine
                for name, argv in commands.items():
                    elapsed, kib = timed_run(argv)
                    best[name] = elapsed if best[name] is None else min(best[name], elapsed)
                    peak[name] = max(peak[name], kib)
            instr = {name: instructions(argv, tmp) if use_callgrind else 0
                     for name, argv in commands.items()}
            for name in commands:
                line = (f"{n:>7} {name:>8} {best[name]:8.4f} {n / best[name]:9.0f}"
                        f" {peak[name] / 1024:8.1f} {instr[name]:>14,}")
                if name != "luac":
                    ratio_i = f"{instr[name] / instr['luac']:4.2f}x" if use_callgrind else "    -"
                    line += (f"             {best[name] / best['luac']:4.2f}x {ratio_i}"
                             f" {peak[name] / peak['luac']:5.2f}x")
                print(line, flush=True)


if __name__ == "__main__":
    main()
