// Loops and switch, through the parser down to the code bytes of the
// function record. Each expectation is worked out by hand from the block
// layout of the loop and the optimiser's rules; the comments give the
// blocks as built and what the optimiser leaves of them.
#include <string>

#include "child_compile.h"

namespace {

using child_compile::code_of;
using child_compile::compile;
using child_compile::expect_messages;
using child_compile::Message_case;
using child_compile::Result;

struct Code_case {
    const char* name;
    const char* source;
    const char* code;
    int locals;
};

// Offsets in the comments are of the final code.
const Code_case code_cases[] = {
    // do ... while (false) is a breakable block: the body once, no test.
    {"DoWhileFalseRunsOnce", "void f 0x900 (n) { do { n = 1; } while (false); }",
     "1F 01 00 12 00 00 25", 0},
    // Array loop over a function static: staticloop with index 0, size 1,
    // element 2 and the static's number 0. b0 initloop (0), S at 1 (11 bytes,
    // exhausted: to E at 15), B jmp S at 12; N is passed over.
    {"StaticArrayLoop", "void f 0x900 () { static var s; for (x in s) { } }",
     "2E 5C 00 00 01 00 02 00 00 00 03 00 06 F2 FF 25", 3},
    // A global static is numbered -1.
    {"GlobalStaticArrayLoop", "static var gs; void f 0x900 () { for (x in gs) { } }",
     "2E 5C 00 00 01 00 02 00 FF FF 03 00 06 F2 FF 25", 3},
    // with n: the existing parameter n is the index; only the length and x
    // are new (slots 2 and 3). Parameters are numbered from the last: n 0,
    // list 1.
    {"ArrayLoopWithExistingIndex", "void f 0x900 (list, n) { for (x in list with n) { } }",
     "2E 02 00 00 02 00 03 00 01 00 03 00 06 F2 FF 25", 2},
    // Labelled break in a switch leaves the labelled while. After the
    // optimiser: W (push n, jne to E at 25), B (n == 1 test, jne to E),
    // Y (n = 0, jmp W), E (ret).
    {"LabelledBreakLeavesTheLoop",
     "void f 0x900 (n) {\n"
     "outer: while (n) {\n"
     "        switch (n) {\n"
     "            case 1: break outer;\n"
     "        }\n"
     "        n = 0;\n"
     "    }\n"
     "}\n",
     "21 00 00 05 13 00 21 00 00 1F 01 00 1A 05 09 00 1F 00 00 12 00 00 06 E7 FF 25", 0},
    // A string case: push s, pushs "a", cmpne; the inversion turns it into
    // cmpeq jumping over the body to E. The case's string enters the data
    // when the whole case is reduced, after the "b" of its body.
    {"SwitchOnAString", "void f 0x900 (s) { switch (s) { case \"a\": say(\"b\"); } }",
     "21 00 00 1D 02 00 22 05 04 00 1C 00 00 33 25", 0},
    // The attend form of an array loop: only the loop step, leaving for the
    // label; enum () starts the loop. b0 initloop, S loop (to done at 19),
    // X (say, goto next: jmp S at 1).
    {"ArrayLoopAttend",
     "void f 0x900 (list) {\n"
     "    enum ();\n"
     "next:\n"
     "    for (x in list) attend done;\n"
     "    say(\"a\");\n"
     "    goto next;\n"
     "done:\n"
     "}\n",
     "2E 02 01 00 02 00 03 00 00 00 07 00 1C 00 00 33 06 EE FF 25", 3},
    // A while whose body and nobreak are both absent generates nothing.
    {"WhileWithoutBodyIsDropped", "void f 0x900 (n) { while (n) ; }", "25", 0},
    // An empty body still gives the test and the jump back: W (push n, jne
    // B / E), B (jmp W). The inversion folds B into W: push n, not, jne back
    // to W itself while n is set.
    {"WhileWithEmptyBody", "void f 0x900 (n) { while (n) { } }",
     "21 00 00 10 05 F9 FF 25", 0},
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const Code_case& c, std::ostream* os) { *os << c.name; }

class Loop_code : public ::testing::TestWithParam<Code_case> {};

TEST_P(Loop_code, CompilesToTheWorkedOutBytes) {
    const Code_case& c = GetParam();
    Result r = compile(c.source);
    ASSERT_EQ(r.errors, 0) << r.err;
    ASSERT_FALSE(r.records.empty()) << r.err;
    EXPECT_EQ(r.records[0].code, c.code);
    EXPECT_EQ(r.records[0].locals, c.locals);
}

INSTANTIATE_TEST_SUITE_P(Loops, Loop_code, ::testing::ValuesIn(code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loops, ClassMemberArrayUsesClsvarloop) {
    // Method m: this is slot 0; index, length and x take 1, 2, 3; items is
    // member 1.
    Result r = compile("class K { var a; var items; void m() { for (x in items) { } } }");
    ASSERT_EQ(r.errors, 0) << r.err;
    ASSERT_EQ(r.records.size(), 1u) << r.err;
    EXPECT_EQ(r.records[0].code, "2E 5F 01 00 02 00 03 00 01 00 03 00 06 F2 FF 25");
}

const Message_case message_cases[] = {
    {"ConstantTrueWhileWarnsAndNeedsAnExit",
     "void f 0x900 (n) {\n    while (1) { n = 1; }\n}\n",
     "t.qk:2:5: warning: loop condition is always true [-Wconstant-condition]\n"
     "t.qk:2:5: error: infinite loop has no reachable 'abort', 'break', or 'return' statement\n"},
    {"LiteralTrueIsQuiet", "void f 0x900 (n) {\n    while (true) { break; }\n}\n", ""},
    {"ConstantFalseWhileWarns", "void f 0x900 (n) {\n    while (0) { n = 1; }\n}\n",
     "t.qk:2:5: warning: 'while' condition is always false [-Wconstant-condition]\n"},
    {"ForeverLeftByReturnIsFine", "void f 0x900 (n) {\n    forever { return; }\n}\n", ""},
    {"ForeverLeftOnlyByGotoHasNoExit",
     "void f 0x900 (n) {\n    forever { goto out; }\nout:\n}\n",
     "t.qk:2:15: warning: use of 'goto' statement [-Wgoto]\n"
     "t.qk:2:5: error: infinite loop has no reachable 'abort', 'break', or 'return' statement\n"},
    {"UnreachableNobreak",
     "void f 0x900 (n) {\n    forever { return; } nobreak { n = 1; }\n}\n",
     "t.qk:2:33: warning: statements in 'nobreak' block are unreachable [-Wunreachable-code]\n"},
    {"PartlyUnreachableNobreak",
     "void f 0x900 (n) {\n    forever { return; } nobreak { n = 1; return; }\n}\n",
     "t.qk:2:33: warning: some statements in 'nobreak' block are unreachable "
     "[-Wunreachable-code]\n"},
    {"BreakOutsideLoops", "void f 0x900 (n) {\n    break;\n}\n",
     "t.qk:2:5: error: 'break' statement not allowed outside of "
     "loops/converse/breakable/forever statements\n"},
    {"ContinueInASwitchInsideALoop",
     "void f 0x900 (n) {\n    while (n) {\n        switch (n) { case 1: continue; }\n    }\n}\n",
     "t.qk:3:30: error: 'continue' statement not allowed outside of "
     "loops/converse/breakable/forever statements\n"},
    {"BreakInBreakableAndSwitch",
     "void f 0x900 (n) {\n    breakable { break; }\n    switch (n) { case 1: break; }\n}\n", ""},
    {"LabelDefinedTwice", "void f 0x900 (n) {\na:\n    n = 1;\na:\n    n = 2;\n}\n",
     "t.qk:4:1: error: redefinition of label 'a'\n"
     "t.qk:2:1: note: previous label is here\n"},
    {"GotoToAnUnknownLabel", "void f 0x900 (n) {\n    goto nowhere;\n}\n",
     "t.qk:2:5: warning: use of 'goto' statement [-Wgoto]\n"
     "t.qk:2:5: error: use of undeclared label 'nowhere'\n"},
    {"TwoDefaultLabels",
     "void f 0x900 (n) {\n    switch (n) {\n    default: n = 1;\n    default: n = 2;\n    }\n}\n",
     "t.qk:4:5: error: multiple default labels in one switch statement\n"
     "t.qk:3:5: note: previous default label is here\n"},
    {"ClassInstanceAsArray",
     "#game \"embervault\"\nclass C { var a; }\nvoid f 0x900 () {\n    class<C> c = new C(1);\n"
     "    for (x in c) { }\n}\n",
     "t.qk:5:5: error: class instance 'c' cannot be used as an array\n"},
    {"ClassValueSwitched",
     "class C { var a; }\nvoid f 0x900 () {\n    class<C> c = new C(1);\n"
     "    switch (c) { case 1: ; }\n}\n",
     "t.qk:4:5: error: cannot convert a class value to 'var'\n"},
};

class Loop_messages : public ::testing::TestWithParam<Message_case> {};

TEST_P(Loop_messages, ReportsExactly) { expect_messages(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Loops, Loop_messages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jump threading over two labels that only jump to each other must end.
TEST(Loops, GotoCycleTerminates) {
    Result r = compile(
        "void f 0x900 (c) {\n    if (c) goto a;\n    say(\"z\");\n    return;\n"
        "a:  goto b;\nb:  goto a;\n}\n");
    EXPECT_EQ(r.errors, 0) << r.err;
    EXPECT_EQ(r.records.size(), 1u) << r.err;
}

}  // namespace
