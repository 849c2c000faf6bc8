// Shared pieces of the expression and statement rule tests: a fixed
// prelude of declarations around a one-line function body, and a qkc run
// that hands back the compiled bytes.
#pragma once

#include <string>
#include <vector>

#include "child_parse.h"
#include "tests/harness/harness.h"

namespace rule_test {

// Lines 1-9 of every diagnostics case; the body starts on line 10, column 5.
inline std::string program(const std::string& body)
{
    return "#game \"embervault\"\n"                           // 1
           "#autonumber 0x1000\n"                             // 2
           "struct S { var x; var y; } class Other { }\n"     // 3
           "class Box { var w; void m() { } }\n"              // 4
           "void plain 0x905 () { }\n"                        // 5
           "void obj object#(0x600) () { }\n"                 // 6
           "void f 0x900 (a) {\n"                             // 7
           "    struct<S> s;\n"                               // 8
           "    class<Box> b = new Box(1);\n"                 // 9
           "    " + body + "\n"                                // 10
           "}\n";
}

struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> headers;   // the diagnostics' first lines, in order
};

inline std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
// Failures and test lists name the case, not its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs qkc on `source`; the output file's bytes, or "" when none was written.
struct Qkc_run {
    int status = -1;
    std::string out, err, bytes;
};

inline Qkc_run run_qkc(const std::string& source)
{
    vtest::TempDir dir;
    dir.write("t.qk", source);
    vtest::RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    const vtest::RunResult r = vtest::run_program("qkc", {"-o", "t.qko", "t.qk"}, options);
    Qkc_run run;
    run.status = r.status;
    run.out = r.out;
    run.err = r.err;
    if (vtest::path_exists(dir / "t.qko"))
        run.bytes = vtest::read_file(dir / "t.qko");
    return run;
}

// Bytes written as hex pairs with optional white space.
inline std::string hex(const std::string& text)
{
    std::string bytes;
    int hi = -1;
    for (unsigned char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            bytes.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return bytes;
}

inline std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The symbol table of one utility function "f" numbered 0x900.
inline const char* f_0x900_table =
    "FF FF FF FF 59 53 4B 51 01 00 00 00 00 00 00 00 66 00 01 00 00 09 00 00";

}  // namespace rule_test
