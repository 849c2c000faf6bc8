// A `return` whose value already failed (a class value behind unary '+' or
// '-') reports that failure only: it is not taken for a bare `return;`, so no
// "must return a value" follows it.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

struct Return_case {
    const char* header;    // the function's header on line 3
    const char* value;     // the returned expression on line 5
    const char* expected;  // the whole diagnostics output
};

// Line 5 is "    return " + value + ";", so the operator is in column 12.
const Return_case return_cases[] = {
    {"var f 0x900 ()", "+b",
     "r.qk:5:12: error: cannot convert a class value to 'var'\n"
     "      return +b;\n"
     "             ^\n"},
    {"var f 0x900 ()", "-b",
     "r.qk:5:12: error: cannot convert a class value to 'var'\n"
     "      return -b;\n"
     "             ^\n"},
    {"class<Box> f 0x900 ()", "+b",
     "r.qk:5:12: error: cannot convert a class value to 'var'\n"
     "      return +b;\n"
     "             ^\n"},
};

TEST(ReviewReturn, FailedValueIsNotABareReturn)
{
    for (const Return_case& c : return_cases) {
        vtest::TempDir dir;
        dir.write("r.qk", std::string("#game \"embervault\"\n"
                                      "class Box { var v; }\n") +
                              c.header + "\n"
                              "{   class<Box> b = new Box(1);\n"
                              "    return " + c.value + ";\n"
                              "}\n");
        vtest::RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r =
            vtest::run_program("qkc", {"-c", "never", "-b", "-o", "r.qko", "r.qk"}, options);
        EXPECT_EQ(r.status, 1) << c.header << " " << c.value;
        EXPECT_EQ(r.err, c.expected) << c.header << " " << c.value;
        EXPECT_FALSE(vtest::path_exists(dir / "r.qko"));
    }
}

}  // namespace
