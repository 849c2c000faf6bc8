// Script blocks: every command's bytes. Each case compiles
//     void f 0x900 () { script item COMMAND }
// whose code is the pushes of the command value (elements from the last to
// the first, then arrc) followed by push itemref, calli 1 with 2 arguments
// and ret. Command bytes are pushed with pushb (44), operands as values.
#include <gtest/gtest.h>

#include <string>

#include "child_compile.h"
#include "tests/harness/harness.h"

namespace {

using child_compile::compile;
using child_compile::expect_messages;
using child_compile::Message_case;
using child_compile::Result;

const char* const call_tail = " 3E 39 01 00 02 25";

struct Command_case {
    const char* name;
    const char* command;
    const char* pushes;
};

const Command_case command_cases[] = {
    {"SingleByteIsNoArray", "nop;", "44 21"},
    {"AllByteCommands",
     "{ continue; nop2; reset; nop; nohalt; finish; remove; descent; rise; hatch; next frame; "
     "next frame cycle; previous frame; previous frame cycle; attack; resurrect; }",
     "44 81 44 7A 44 50 44 4F 44 4E 44 4D 44 48 44 39 44 38 44 2D 44 2C 44 23 44 21 44 0A "
     "44 02 44 01 1E 10 00"},
    {"WaitWhileNear", "wait while near 3;", "1F 03 00 44 24 1E 02 00"},
    {"Wait", "wait 5;", "1F 05 00 44 27 1E 02 00"},
    {"WaitMinutes", "wait 2 minutes;", "1F 02 00 44 28 1E 02 00"},
    {"WaitHours", "wait 2 hours;", "1F 02 00 44 29 1E 02 00"},
    {"WaitWhileFar", "wait while far 4;", "1F 04 00 44 2B 1E 02 00"},
    {"Frame", "frame 7;", "1F 07 00 44 46 1E 02 00"},
    {"Say", "say 9;", "1F 09 00 44 52 1E 02 00"},
    {"Speech", "speech 9;", "1F 09 00 44 56 1E 02 00"},
    {"Sfx", "sfx 9;", "1F 09 00 44 58 1E 02 00"},
    {"FaceValue", "face 9;", "1F 09 00 44 59 1E 02 00"},
    {"FaceDirection", "face sw;", "1F 05 00 44 59 1E 02 00"},
    {"Weather", "weather 2;", "1F 02 00 44 5A 1E 02 00"},
    {"SetEgg", "setegg 1, 2;", "1F 02 00 1F 01 00 44 49 1E 03 00"},
    {"SetEggCriteria", "setegg avatar_far, 2;", "1F 02 00 1F 03 00 44 49 1E 03 00"},
    {"StepDirection", "step nw;", "44 37"},
    {"StepValue", "step 2;", "1F 00 00 44 32 44 53 1E 03 00"},
    {"StepValueDistance", "step 9, 20;", "1F 04 00 44 31 44 53 1E 03 00"},
    {"Music", "music 3;", "1F 00 00 1F 03 00 44 54 1E 03 00"},
    {"MusicConstantModeIsOne", "music 3, 7;", "1F 01 00 1F 03 00 44 54 1E 03 00"},
    {"ActorFrameWord", "actor frame kneeling;", "44 6D"},
    {"ActorFrameValue", "actor frame 18;", "44 63"},
    {"Hit", "hit 5, 6;", "1F 06 00 1F 05 00 44 78 1E 03 00"},
    {"HitDamageType", "hit 5, starvation_damage;", "1F 03 00 1F 05 00 44 78 1E 03 00"},
    {"HitSonic", "hit 5, sonic_damage;", "1F 05 00 1F 05 00 44 78 1E 03 00"},
    // A constant target below 256 gets a 0 after it.
    {"CallSmallNumber", "call 7;", "1F 00 00 1F 07 00 44 55 1E 03 00"},
    {"CallLargeNumber", "call 0x400;", "1F 00 04 44 55 1E 02 00"},
    {"CallWithValue", "call 5, 7;", "1F 07 00 1F 05 00 44 80 1E 03 00"},
    {"Raw", "raw(300);", "1F 2C 01"},
    // repeat 2, 5: the repeat byte 0C, the offset back over nop (-1), both
    // operands.
    {"RepeatTwoOperands", "{ repeat 2, 5 { nop; }; }", "1F 05 00 1F 02 00 1F FF FF 44 0C 44 21 1E 05 00"},
    {"RepeatForever", "{ repeat forever { nop; }; }", "1F FF 00 1F FF FF 44 0B 44 21 1E 04 00"},
    // The inner repeat is nested: 0C with its count twice. The outer one
    // goes back over all five elements before it.
    {"NestedRepeat", "{ repeat 2 { repeat 3 { nop; }; }; }",
     "1F 02 00 1F FB FF 44 0B 1F 03 00 1F 03 00 1F FF FF 44 0C 44 21 1E 08 00"},
    // A new script starts its own repeat count: its repeat is outermost.
    {"NewScriptRestartsRepeatDepth", "{ repeat 2 { raw(new script { repeat 3 { nop; }; }); }; }",
     "1F 02 00 1F FC FF 44 0B 1F 03 00 1F FF FF 44 0B 44 21 1E 04 00 1E 04 00"},
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const Command_case& c, std::ostream* os) { *os << c.name; }

class Script_command : public ::testing::TestWithParam<Command_case> {};

TEST_P(Script_command, CompilesToTheWorkedOutBytes) {
    const Command_case& c = GetParam();
    Result r = compile(std::string("#game \"embervault\"\nvoid f 0x900 () { script item ") +
                       c.command + " }\n");
    ASSERT_EQ(r.errors, 0) << r.err;
    ASSERT_EQ(r.records.size(), 1u) << r.err;
    EXPECT_EQ(r.records[0].code, std::string(c.pushes) + call_tail);
    EXPECT_EQ(r.headers.size(), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Script_command, ::testing::ValuesIn(command_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scripts, NewScriptValueAndAppend) {
    // x = new script { nop; }; then x << { frame 1; }: the appended list
    // (the script array of frame 1, arrc 1), x, arrc 2, pop x.
    Result r = compile(
        "#game \"embervault\"\nvoid f 0x900 () {\n    var x = new script { nop; };\n"
        "    x << { frame 1; };\n}\n");
    ASSERT_EQ(r.errors, 0) << r.err;
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].code,
              "44 21 1E 01 00 12 00 00 1F 01 00 44 46 1E 02 00 1E 01 00 21 00 00 1E 02 00 12 00 00 "
              "25");
}

const Message_case message_cases[] = {
    {"NestedRepeatForever",
     "#game \"embervault\"\nvoid f 0x900 () {\n    script item { repeat 2 { repeat forever { nop; }; }; }\n}\n",
     "t.qk:3:37: error: 'repeat forever' cannot be nested inside another 'repeat' command\n"},
    {"RepeatWithoutScript",
     "#game \"embervault\"\nvoid f 0x900 () {\n    script item { repeat 5; }\n}\n",
     "t.qk:3:19: error: expected '*script' after repeat count\n"},
    // A parameter's value is not known to be a shape# or object# function.
    {"UnverifiedCallTarget",
     "#game \"embervault\"\nvoid f 0x900 (t) {\n    script item { call t; }\n}\n",
     "t.qk:3:19: warning: script call target cannot be verified as a 'shape#' or 'object#' "
     "function [-Wshape-to-function]\n"},
    {"WordsAreNamesOutsideScripts",
     "#game \"embervault\"\nvoid f 0x900 (frame, wait, north) {\n    frame = wait + north;\n}\n", ""},
};

class Script_messages : public ::testing::TestWithParam<Message_case> {};

TEST_P(Script_messages, ReportsExactly) { expect_messages(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Scripts, Script_messages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Where qkc reports the problems of a repeated script value inside a script
// block: `repeat N * s;` reports at the script s (the operand that is
// repeated), `repeat forever * s;` from the '*' to the end of s.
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

TEST(Scripts, RepeatedScriptReportsAtTheScript)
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
