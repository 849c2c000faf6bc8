#!/usr/bin/python3
"""Writes a Quirkscript program of N functions for the qkdump benchmark.

Usage: gen.py FUNCTIONS OUT.qk

Function i (number 0x1000 + i) has two parameters and two locals and holds
arithmetic, an if/else, a while loop, a message with a string, a flag test
and a call of the function before it: 13 lines, 80-odd bytes of code.
"""
import sys


def function(i):
    call = f"f{i - 1}(x, {i % 7})" if i > 0 else "x"
    return [
        f"var f{i} 0x{0x1000 + i:X} (a, b) {{",
        f"    var x = a * {i % 13 + 2} + b;",
        f"    var y = x - {i % 5};",
        "    if (x > y + 3) {",
        f"        y = y + {call};",
        "    } else {",
        "        y = (y - 1) * 2;",
        "    }",
        f"    while (y > {i % 9}) {{ y = y - 2; }}",
        f"    message(\"message {i}\", y);",
        f"    gflags[{i % 100}] = y;",
        "    return y;",
        "}",
    ]


def main():
    count, out_path = int(sys.argv[1]), sys.argv[2]
    lines = ['#game "embervault"']
    for i in range(count):
        lines += function(i)
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
