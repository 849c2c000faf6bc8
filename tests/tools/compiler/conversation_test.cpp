// Conversations, faces and return, through the parser down to the code
// bytes. First game intrinsics: show face 0x03 (slot 0 0xC1, slot 1 0xC2),
// remove face 0x04 (0xC3, 0xC4), add answer 0x05, remove answer 0x06, push
// answers 0x07, pop answers 0x08. Expectations are worked out by hand from
// the conversation layout and the optimiser's rules.
#include <gtest/gtest.h>

#include <string>

#include "child_compile.h"
#include "tests/harness/harness.h"

namespace {

using child_compile::compile;
using child_compile::expect_messages;
using child_compile::Message_case;
using child_compile::Result;

struct Code_case {
    const char* name;
    const char* source;
    const char* code;
    const char* data;
};

const Code_case code_cases[] = {
    // Three answers: pushed from the last to the first before cmps 3; the
    // remove flag starts the body with QI_remove_answer of the array of the
    // three in source order. After the optimiser: b0 (add the answers), L at
    // 16 (startconv, leave to E at 49), B at 19 (test, else back to L), K at
    // 33 (remove; its break falls into E), E (endconv, ret).
    {"ThreeAnswersRemoved",
     "#game \"embervault\"\n"
     "void f 0x900 () {\n"
     "    converse ([\"a\", \"b\", \"c\"]) {\n"
     "        case \"a\", \"b\", \"c\" (remove):\n"
     "            break;\n"
     "    }\n"
     "}\n",
     "1D 04 00 1D 02 00 1D 00 00 1E 03 00 39 05 00 01 04 1E 00 "
     "1D 04 00 1D 02 00 1D 00 00 07 03 00 EF FF "
     "1D 04 00 1D 02 00 1D 00 00 1E 03 00 39 06 00 01 40 25",
     "61 00 62 00 63 00"},
    // Marked nested at depth 0: saved and restored answers; a variable case
    // with remove; the nobreak block runs before endconv. b0 (push, add v),
    // L at 11 (to N at 36), B at 14 (test v, else L), K at 22 (remove v, say,
    // jmp L), N (say "y" with E absorbed: endconv, pop answers, ret).
    {"NestedVariableCaseWithNobreak",
     "#game \"embervault\"\n"
     "void f 0x900 (v) {\n"
     "    converse : nested (v) {\n"
     "        case v (remove):\n"
     "            say(\"x\");\n"
     "    } nobreak {\n"
     "        say(\"y\");\n"
     "    }\n"
     "}\n",
     "39 07 00 00 21 00 00 39 05 00 01 04 16 00 21 00 00 07 01 00 F5 FF "
     "21 00 00 39 06 00 01 1C 00 00 33 06 E7 FF 1C 02 00 33 40 39 08 00 00 25",
     "78 00 79 00"},
    // Only an answers expression: nothing at all, not even the add.
    {"AnswersOnlyGeneratesNothing",
     "#game \"embervault\"\nvoid f 0x900 () {\n    converse ([\"a\"]) { }\n}\n", "25",
     "61 00"},
    // The attend forms: the loop head and two tests, each failing to done.
    // b0 startconv (to done at 23), X1 at 3 (pushs "a", cmps 1, else done),
    // X2 at 11 (remove "a", conv_something 2, else done).
    {"AttendForms",
     "#game \"embervault\"\n"
     "void f 0x900 () {\n"
     "    converse attend done;\n"
     "    case \"a\" (remove) attend done:\n"
     "    default (2) attend done:\n"
     "done:\n"
     "}\n",
     "04 14 00 1D 00 00 07 01 00 0C 00 1D 00 00 39 06 00 01 31 02 00 00 00 25", "61 00"},
    // A body ending in fallthrough goes on with the next case's test, as
    // an always case does. L at 0 (to E at 30), test "a" at 3 (else the
    // next test at 15), its body (say "x") falls into the test of "b" (else
    // L), whose body jumps back to L.
    {"FallthroughReachesTheNextTest",
     "#game \"embervault\"\n"
     "void f 0x900 () {\n"
     "    converse {\n"
     "        if (response == \"a\") { say(\"x\"); fallthrough; }\n"
     "        else if (response == \"b\") say(\"y\");\n"
     "    }\n"
     "}\n",
     "04 1B 00 1D 00 00 07 01 00 04 00 1C 02 00 33 1D 04 00 07 01 00 E9 FF "
     "1C 06 00 33 06 E2 FF 40 25",
     "61 00 78 00 62 00 79 00"},
    // Faces: obj->say shows the portrait with frame 0 and then says the
    // text; @1 picks the slot-1 intrinsics; show without a frame uses 0.
    {"Faces",
     "#game \"embervault\"\n"
     "void f 0x900 (obj) {\n"
     "    obj->say(\"Hi\");\n"
     "    obj->say @1 (\"Ho\");\n"
     "    obj->show(3);\n"
     "    obj->show @0 ();\n"
     "    obj->hide();\n"
     "    hide @1 ();\n"
     "}\n",
     "1F 00 00 21 00 00 39 03 00 02 1C 00 00 33 "
     "1F 00 00 21 00 00 39 C2 00 02 1C 03 00 33 "
     "1F 03 00 21 00 00 39 03 00 02 "
     "1F 00 00 21 00 00 39 C1 00 02 "
     "21 00 00 39 04 00 01 "
     "39 C4 00 00 25",
     "48 69 00 48 6F 00"},
    // add / remove of answers, and run_script on the current item and on an
    // object with a delay (intrinsics 1 and 2).
    {"AnswersAndRunScript",
     "#game \"embervault\"\n"
     "void f 0x900 (obj) {\n"
     "    add(\"a\", \"b\");\n"
     "    remove(\"a\");\n"
     "    run_script(5);\n"
     "    obj->run_script(6, 7);\n"
     "}\n",
     "1D 02 00 1D 00 00 39 05 00 02 1D 00 00 39 06 00 01 "
     "1F 05 00 3E 39 01 00 02 1F 07 00 1F 06 00 21 00 00 39 02 00 03 25",
     "61 00 62 00"},
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const Code_case& c, std::ostream* os) { *os << c.name; }

class Conv_code : public ::testing::TestWithParam<Code_case> {};

TEST_P(Conv_code, CompilesToTheWorkedOutBytes) {
    const Code_case& c = GetParam();
    Result r = compile(c.source);
    ASSERT_EQ(r.errors, 0) << r.err;
    ASSERT_FALSE(r.records.empty()) << r.err;
    EXPECT_EQ(r.records[0].code, c.code);
    EXPECT_EQ(r.records[0].data, c.data);
}

INSTANTIATE_TEST_SUITE_P(Conversations, Conv_code, ::testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

const Message_case message_cases[] = {
    {"SlotOutOfRange", "#game \"embervault\"\nvoid f 0x900 () {\n    hide @2 ();\n}\n",
     "t.qk:3:11: error: portrait slot must be 0 or 1\n"},
    {"SlotNotAConstant",
     "#game \"embervault\"\nvoid f 0x900 (x) {\n    hide @x ();\n}\n",
     "t.qk:3:11: error: portrait slot 'x' is not an integer constant\n"},
    {"SlotFromAConstant",
     "#game \"embervault\"\nconst int one = 1;\nvoid f 0x900 () {\n    hide @one ();\n}\n", ""},
    {"VoidReturnsAValue", "void f 0x900 () {\n    return 5;\n}\n",
     "t.qk:2:5: error: void function 'f' cannot return a value\n"},
    {"VarReturnsNothing", "var f 0x900 () {\n    return;\n}\n",
     "t.qk:2:5: error: function 'f' must return a value of type 'var'\n"},
    {"ClassFunctionReturnsZero",
     "class K { var a; }\nclass<K> f 0x900 () {\n    return 0;\n}\n", ""},
    {"ClassFunctionReturnsAnInteger",
     "class K { var a; }\nclass<K> f 0x900 () {\n    return 5;\n}\n",
     "t.qk:3:12: error: cannot return value of type 'var' from function 'f' returning "
     "'class<K>'\n"
     // A class-returning function's symbol is located at its first token.
     "t.qk:2:1: note: function declared here\n"},
    {"CaseNeedsTheExpressionForm",
     "#game \"embervault\"\nvoid f 0x900 () {\n    converse { case \"bye\": break; }\n}\n",
     // Recovery skips to the ';'; the closing brace still lacks an
     // if (response ...) item.
     "t.qk:3:16: error: syntax error, unexpected 'case'\n"
     "t.qk:3:35: error: syntax error, unexpected '}'\n"},
    {"ClassValueAnswers",
     "#game \"embervault\"\nclass K { var a; }\nvoid f 0x900 () {\n"
     "    class<K> k = new K(1);\n    converse (k) { default: break; }\n}\n",
     "t.qk:5:14: error: cannot convert a class value to 'var'\n"},
    {"DefaultNeedsAConstant",
     "#game \"embervault\"\nvoid f 0x900 (n) {\n    default (n) attend done:\ndone:\n}\n",
     "t.qk:3:14: error: 'n' is not an integer constant\n"},
};

class Conv_messages : public ::testing::TestWithParam<Message_case> {};

TEST_P(Conv_messages, ReportsExactly) { expect_messages(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Conversations, Conv_messages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A label the attend forms name must exist; generation goes on after it.
TEST(Conversations, AttendToAnUnknownLabel) {
    Result r = compile(
        "#game \"embervault\"\nvoid f 0x900 () {\n    converse attend nowhere;\n"
        "    default attend nowhere:\n}\n");
    EXPECT_EQ(child_parse::join(r.headers),
              "t.qk:3:5: error: use of undeclared label 'nowhere'\n"
              "t.qk:4:5: error: use of undeclared label 'nowhere'\n");
}

}  // namespace

// A `return` whose value already failed (a class value behind unary '+' or
// '-') reports that failure only: it is not taken for a bare `return;`, so no
// "must return a value" follows it.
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

TEST(Returns, FailedValueIsNotABareReturn)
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
