// Statement rules: assignments and their class checks, constant conditions,
// try/catch, delete, assume_script, block scopes and strict braces.
#include <gtest/gtest.h>

#include "rule_programs.h"
#include "function.h"

namespace {

using rule_test::Case;
using rule_test::program;

class StatementDiagnostics : public ::testing::TestWithParam<Case> {};

TEST_P(StatementDiagnostics, ReportsAtTheConstruct)
{
    const Case& c = GetParam();
    const child_parse::Compiled r = child_parse::compile(program(c.body));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(child_parse::join(r.headers), child_parse::join(c.headers)) << r.err;
}

// An empty list demands silence. When `if (2)` has an else, only the unreachable else is reported,
// and the literals true and false draw no warning. Class checks of an assignment point at its
// target: in `class<Other> o; b = o;` that is b at column 21. A body may not redeclare the
// parameter a at its top level, but a nested block may.
const Case statement_cases[] = {
    {"ConstantTrueCondition", "if (1) a = 2;",
     {"t.qk:10:9: warning: 'if' condition is always true [-Wconstant-condition]"}},
    {"ConstantFalseWithElse", "if (0) a = 1; else a = 2;",
     {"t.qk:10:9: warning: 'if' condition is always false [-Wconstant-condition]"}},
    {"UnreachableElse", "if (2) a = 1; else a = 2;",
     {"t.qk:10:9: warning: 'else' branch is unreachable because the condition is always true "
      "[-Wconstant-condition]"}},
    {"BoolLiteralConditionsAreQuiet", "if (true) a = 2; if (false) a = 3; else a = 4;", {}},
    {"UnbracedBodiesWithoutStrictBraces", "if (a) plain(); else if (a) plain(); else plain();",
     {}},
    {"DeleteNonInstance", "delete a;", {"t.qk:10:5: error: 'a' is not a class instance"}},
    {"DeleteInstance", "delete b;", {}},
    {"AssumeScriptOnClass", "assume_script(b, 3);",
     {"t.qk:10:5: error: assume_script requires a non-class variable"}},
    {"AssumeScriptLengthNotConstant", "assume_script(a, a);",
     {"t.qk:10:22: error: assume_script length must be a compile-time integer constant"}},
    {"AssumeScriptNegative", "assume_script(a, -1);",
     {"t.qk:10:22: error: assume_script length must be nonnegative"}},
    {"AssumeScriptValid", "assume_script(a, 2 + 1);", {}},
    {"ClassToVar", "a = b;", {"t.qk:10:5: error: cannot convert a class value to 'var'"}},
    {"VarToClass", "b = a;", {"t.qk:10:5: error: cannot convert a 'var' value to a class type"}},
    {"UnrelatedClasses", "class<Other> o; b = o;",
     {"t.qk:10:21: error: cannot convert class 'Other' to class 'Box'"}},
    {"SameClass", "class<Box> c; c = b; b = new Box(2);", {}},
    {"CompoundOnClassValue", "b += 1;", {"t.qk:10:5: error: cannot convert a class value to 'var'"}},
    {"CompoundAndAppend", "a += 2; a &= 1; gflags[a] -= 1; a << 1 << [2, 3];", {}},
    {"CatchVariableScope", "try { } catch (e) { e = 1; } e = 2;",
     {"t.qk:10:34: error: use of undeclared identifier 'e'"}},
    {"CatchWithoutVariable", "try { abort; } catch () { throw a; }", {}},
    {"BlockScope", "{ var c; } c = 1;", {"t.qk:10:16: error: use of undeclared identifier 'c'"}},
    {"ShadowingInABlock", "{ var a = 1; } ; ;", {}},
    {"InitialiserRedefinition", "var a = 1;",
     {"t.qk:10:9: error: redefinition of 'a'", "t.qk:7:15: note: previous declaration is here"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatementDiagnostics, ::testing::ValuesIn(statement_cases),
                         rule_test::case_name);

// Kept apart from StatementDiagnostics because unbraced bodies are accepted there; only the
// directive turns them into errors.
class StrictBraces : public ::testing::TestWithParam<Case> {};

// The exemption covers an 'if' right after an else, not that inner if's own body: `if (a) { } else
// if (a) plain();` fails at the second ')', column 26. A loop after else is not exempt, nor is an
// if used directly as another if's body.
TEST_P(StrictBraces, OnlyElseIfMayGoUnbraced)
{
    const Case& c = GetParam();
    const child_parse::Compiled r =
        child_parse::compile("#strictbraces \"true\"\n" + program(c.body));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(child_parse::join(r.headers), child_parse::join(c.headers)) << r.err;
}

// One line down: the directive comes first. The message points at the token
// before the unbraced statement (the ')' or the 'else').
const Case strict_cases[] = {
    {"UnbracedIf", "if (a) plain();",
     {"t.qk:11:10: error: expected '{' before statement in strict-braces mode"}},
    {"ElseIfChain", "if (a) { plain(); } else if (a) { plain(); } else { }", {}},
    {"UnbracedElseLoop", "if (a) { } else while (a) { }",
     {"t.qk:11:16: error: expected '{' before statement in strict-braces mode"}},
    {"UnbracedIfInElseIf", "if (a) { } else if (a) plain();",
     {"t.qk:11:26: error: expected '{' before statement in strict-braces mode"}},
    {"UnbracedIfAsIfBody", "if (a) if (a) { }",
     {"t.qk:11:10: error: expected '{' before statement in strict-braces mode"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StrictBraces, ::testing::ValuesIn(strict_cases),
                         rule_test::case_name);

// The same body, a lone trailing label, must pass in a void function and fail in one declared with
// var.
TEST(StatementDiagnostics, TrailingLabelOfValueFunction)
{
    const child_parse::Compiled ok = child_parse::compile("void g 0x907 () { x: }\n", [] { select_game(1); });
    EXPECT_EQ(child_parse::join(ok.headers), "");
    const child_parse::Compiled bad = child_parse::compile("var h 0x908 () { x: }\n", [] { select_game(1); });
    EXPECT_EQ(child_parse::join(bad.headers),
              "t.qk:1:18: error: label 'x' at the end of value-returning function 'h' needs a "
              "following statement\n");
    // A label before a statement belongs to it: the loop takes the name, so
    // code generation finds the loop `break lab` leaves.
    const rule_test::Qkc_run loop = rule_test::run_qkc(
        "#game \"embervault\"\nvoid g 0x909 (a) { lab: while (a) { break lab; } }\n");
    // If the label stayed apart from the loop, the break would report that no enclosing loop has
    // that name, so zero status and empty output show that the name reached it.
    EXPECT_EQ(loop.status, 0) << loop.err;
    EXPECT_EQ(loop.err, "");
}

// Compound assignment to gflags pushes its index twice: push a, read with C2, add 1, push a again,
// store with C3. The lone ';' adds no bytes. The size field 0x2D is 45, made of 8 plus 37 bytes of
// code, so adding or removing code changes the header too.
TEST(StatementCode, ConstantConditionsBlocksAndCompoundTargets)
{
    const rule_test::Qkc_run r = rule_test::run_qkc(
        "#game \"embervault\"\n"
        "void f 0x900 (a) {\n"
        "    if (true) a = 2;\n"
        "    if (1) { a = 3; }\n"
        "    gflags[a] += 1;\n"
        "    ;\n"
        "    {\n"
        "        var a = 4;\n"
        "    }\n"
        "    a = 5;\n"
        "}\n");
    // Only the status is required here, not empty output, because `if (1)` draws the
    // constant-condition warning, which does not make compilation fail.
    ASSERT_EQ(r.status, 0) << r.err;
    // An always-true 'if' is its body alone; the inner a is a new local
    // (slot 1) and the outer a (slot 0) is visible again after the block.
    const std::string expected = rule_test::hex(std::string(rule_test::f_0x900_table) +
                                               "00 09 2D 00 00 00 01 00 01 00 00 00"
                                               "1F 02 00 12 00 00"
                                               "1F 03 00 12 00 00"
                                               "21 00 00 C2 1F 01 00 09 21 00 00 C3"
                                               "1F 04 00 12 01 00"
                                               "1F 05 00 12 00 00"
                                               "25");
    EXPECT_EQ(rule_test::to_hex(r.bytes), rule_test::to_hex(expected));
}

}  // namespace
