// Line numbers near the top of the int range: "#line" accepts up to
// 2147483646, and the lines after it must still be counted and printed
// as plain positive numbers (the count stops at the largest line that
// prints), never wrap or overflow.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

using vtest::TempDir;

struct HighLineCase {
    const char* what;
    const char* body;      // after the #line directive
    const char* expected;  // standard error
    int status;
};

TEST(ReviewLocation, LinesPastTheLargestLineNumberStayAtIt)
{
    const HighLineCase cases[] = {
        {"token four lines after the last countable line",
         "void f() {\n\n\n\n $ }\n",
         "x.qk:2147483647:2: error: syntax error, unexpected character '$'\n", 1},
        {"escape inside a string that runs past it",
         "void f() { var s = \"a\n\n\\q\"; }\n",
         "x.qk:2147483647:1: warning: unknown escape sequence '\\q'; use '\\\\' for a literal "
         "backslash [-Wunknown-escape-sequence]\n", 0},
    };
    for (const HighLineCase& c : cases) {
        TempDir dir;
        dir.write("h.qk", std::string("#game \"embervault\"\n#autonumber 0x900\n"
                                      "#line 2147483646 \"x.qk\"\n") + c.body);
        vtest::RunOptions options;
        options.cwd = dir.path();
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r =
            vtest::run_program("qkc", {"-c", "never", "-o", "h.qko", "h.qk"}, options);
        EXPECT_EQ(r.err, c.expected) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

}  // namespace
