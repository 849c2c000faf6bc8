// Static numbers are 16 bits wide: a static that would need more is an
// error, not a number that aliases another static.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

// Compiles generated sources holding tens of thousands of statics and checks the largest accepted
// count and the first refused one, at file level and inside a function. Each declaration takes one
// line, counting from s0, so the line of an error follows from the count.
std::string statics(int count, const char* indent) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(indent) + "static var s" + std::to_string(i) + ";\n";
    return text;
}

}  // namespace

TEST(StaticLimits, SixteenBitStaticNumbers) {
    if (!vtest::path_exists(vtest::program_path("qkc"))) GTEST_SKIP();
    struct Case {
        std::string source;
        int status;
        std::string message;  // expected in standard error, or none when empty
    } cases[] = {
        {"#game \"embervault\"\n" + statics(65535, "") + "void f() { s65534 = 1; }\n", 0, ""},
        {"#game \"embervault\"\n" + statics(65536, "") + "void f() { s0 = 1; }\n", 1,
         "t.qk:65537:12: error: too many static variables: 's65535' does not fit in a 16-bit static number\n"},
        {"#game \"embervault\"\nvoid f() {\n" + statics(65536, "  ") + "}\n", 0, ""},
        {"#game \"embervault\"\nvoid f() {\n" + statics(65537, "  ") + "}\n", 1,
         "t.qk:65539:14: error: too many static variables: 's65536' does not fit in a 16-bit static number\n"},
    };
    for (const auto& c : cases) {
        vtest::TempDir t;
        t.write("t.qk", c.source);
        vtest::RunOptions o;
        o.cwd = t.path();
        auto r = vtest::run_program("qkc", {"-W", "no-autonumber", "-o", "t.qko", "t.qk"}, o);
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 400);
        if (c.message.empty()) {
            // An accepted source must also compile without a single warning.
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 400);
            EXPECT_FALSE(vtest::path_exists(t / "t.qko"));
        }
    }
}
