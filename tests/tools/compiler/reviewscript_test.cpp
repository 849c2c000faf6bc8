// Where qkc reports the problems of a repeated script value inside a script
// block: `repeat N * s;` reports at the script s (the operand that is
// repeated), `repeat forever * s;` from the '*' to the end of s.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

struct Repeat_case {
    const char* command;   // the script command, in `x = new script { ... };`
    int column;            // where the repeated script's messages point
    int length;            // caret length
};

// Line 4 of the source is "    x = new script { " + command + " };".
const Repeat_case repeat_cases[] = {
    {"repeat 3 * p;", 33, 1},        // at p
    {"repeat 3 * p, 4;", 33, 1},     // the extra operand changes nothing
    {"repeat 12 * (p);", 34, 3},     // the whole operand "(p)"
    {"repeat forever * p;", 37, 3},  // from '*' to the end of p
};

std::string diagnostic(const std::string& line, int column, int length, const std::string& text)
{
    return "r.qk:4:" + std::to_string(column) + ": " + text + "\n  " + line + "\n" +
           std::string(static_cast<size_t>(column + 1), ' ') + "^" +
           std::string(static_cast<size_t>(length - 1), '~') + "\n";
}

TEST(ReviewScript, RepeatedScriptReportsAtTheScript)
{
    for (const Repeat_case& c : repeat_cases) {
        const std::string line = std::string("    x = new script { ") + c.command + " };";
        vtest::TempDir dir;
        dir.write("r.qk", "#game \"embervault\"\n"
                          "void f 0x900 (p)\n"
                          "{   var x;\n" +
                              line + "\n}\n");
        vtest::RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r =
            vtest::run_program("qkc", {"-c", "never", "-b", "-o", "r.qko", "r.qk"}, options);
        EXPECT_EQ(r.status, 1) << c.command;
        // p is a parameter: nothing tracks it as a script.
        const std::string expected =
            diagnostic(line, c.column, c.length,
                       "warning: concatenating a script with a value not tracked as a script "
                       "[-Wscript-mismatch]") +
            diagnostic(line, c.column, c.length,
                       "error: script dereference requires a value tracked as a script");
        EXPECT_EQ(r.err, expected) << c.command;
    }
}

}  // namespace
