#!/usr/bin/python3
"""Writes a Quirkscript program and a Lua program of the same shape and size.

Usage: gen.py LINES OUT.qk OUT.lua [--no-loops]

Both programs are a run of functions, each with parameters and locals,
arithmetic, an if/else, a while loop (unless --no-loops), a string and a
call of the function before it, until LINES lines are written. Line for
line the two programs say the same thing, so the two compilers get the same
amount of work.
"""
import sys


def quirkscript_function(i, loops):
    call = f"f{i - 1}(x, {i % 7})" if i > 0 else "x"
    lines = [
        f"var f{i}(a, b)",
        "{",
        f"    var x = a * {i % 13 + 2} + b;",
        f"    var y = x - {i % 5};",
        f"    var s = \"message {i}\";",
        "    if (x > y + 3) {",
        f"        y = y + {call};",
        "    } else {",
        "        y = (y - 1) * 2;",
        "    }",
    ]
    if loops:
        lines += [
            "    while (y > 100) {",
            f"        y -= {i % 9 + 10};",
            "    }",
        ]
    lines += ["    return x + y;", "}"]
    return lines


def lua_function(i, loops):
    call = f"f{i - 1}(x, {i % 7})" if i > 0 else "x"
    lines = [
        f"function f{i}(a, b)",
        "",
        f"    local x = a * {i % 13 + 2} + b",
        f"    local y = x - {i % 5}",
        f"    local s = \"message {i}\"",
        "    if x > y + 3 then",
        f"        y = y + {call}",
        "    else",
        "        y = (y - 1) * 2",
        "    end",
    ]
    if loops:
        lines += [
            "    while y > 100 do",
            f"        y = y - {i % 9 + 10}",
            "    end",
        ]
    lines += ["    return x + y", "end"]
    return lines


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    loops = "--no-loops" not in sys.argv
    total, qk_path, lua_path = int(args[0]), args[1], args[2]
    qk = ['#game "embervault"', "#autonumber 0x800"]
    lua = ["-- generated", ""]
    i = 0
    while len(qk) < total:
        qk += quirkscript_function(i, loops)
        lua += lua_function(i, loops)
        i += 1
    with open(qk_path, "w") as f:
        f.write("\n".join(qk) + "\n")
    with open(lua_path, "w") as f:
        f.write("\n".join(lua) + "\n")


if __name__ == "__main__":
    main()
