// Expression rules: names, members, elements, operators and every form of
// call, checked by their diagnostics (text and place) and by the code qkc
// writes for them.
#include <gtest/gtest.h>

#include "rule_programs.h"

namespace {

using rule_test::Case;
using rule_test::program;

// Feeds short pieces of source to the compiler and compares the diagnostics or the bytes that
// result. The table cases place one body in a common program, compile it through child_parse and
// compare the message headers; separate tests cover the caret line, recovery after an error and
// lookup inside classes. The code tests instead pass a whole source to run_qkc and compare the
// complete output with written-out hexadecimal.
class ExpressionDiagnostics : public ::testing::TestWithParam<Case> {};

TEST_P(ExpressionDiagnostics, ReportsAtTheConstruct)
{
    const Case& c = GetParam();
    const child_parse::Compiled r = child_parse::compile(program(c.body));
    // Status is 0 even for bodies that draw errors, so this does not show that the body was valid;
    // it only stops the test before the headers of a failed run are compared.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(child_parse::join(r.headers), child_parse::join(c.headers)) << r.err;
}

// The headers must match in text and order, with a note after its error, and an empty list demands
// silence, which is how valid forms are covered. In `var counter; countr = 1;` the declaration
// starts at column 9 and the misspelt use at 18. A repeated undeclared variable is reported once,
// a repeated undeclared call each time.
const Case expression_cases[] = {
    {"StructMemberMissing", "a = s.z;",
     {"t.qk:10:11: error: no member named 'z' in struct 'S'"}},
    {"MemberOfNonStruct", "a = a.x;", {"t.qk:10:9: error: member access requires a struct value"}},
    {"StructMembersFound", "s.y = s.x;", {}},
    {"ClassInstanceAsArray", "b[3] = 1;",
     {"t.qk:10:5: error: class instance 'b' cannot be used as an array"}},
    {"FunctionAsArray", "plain[1] = 2;",
     {"t.qk:10:5: error: 'plain' is not a variable", "t.qk:5:6: note: declared here"}},
    {"ClassNameAsValue", "a = Box;", {"t.qk:10:9: error: 'Box' cannot be used as a value here"}},
    {"AddressOfUndeclared", "a = &nosuch;",
     {"t.qk:10:9: error: use of undeclared identifier 'nosuch'"}},
    {"AddressOfVariable", "a = &a;", {"t.qk:10:9: error: 'a' is not a function"}},
    {"AddressOfStructMember", "a = &struct<S>::q;",
     {"t.qk:10:9: error: struct 'S' has no member named 'q'"}},
    {"AddressesFound", "a = &plain + &struct<S>::y;", {}},
    {"UndeclaredReportedOnce", "nosuch = 1; nosuch = 2;",
     {"t.qk:10:5: error: use of undeclared identifier 'nosuch'"}},
    {"DidYouMean", "var counter; countr = 1;",
     {"t.qk:10:18: error: use of undeclared identifier 'countr'; did you mean 'counter'?",
      "t.qk:10:9: note: 'counter' declared here"}},
    {"PlainFunctionWithItem", "item->plain();",
     {"t.qk:10:11: error: function 'plain' must be declared with 'shape#' or 'object#' for a "
      "call with an item reference"}},
    {"PlainFunctionThroughInstance", "b->plain();",
     {"t.qk:10:8: error: 'plain' is not a member of class 'Box'"}},
    {"ObjectFunctionWithoutItem", "obj();",
     {"t.qk:10:5: warning: 'obj' expects an itemref, but none was supplied; using current "
      "itemref [-Wmissing-itemref]"}},
    {"ObjectFunctionWithItem", "item->obj(); obj.original();", {}},
    {"UndeclaredCallNoPlaceholder", "nofun(); nofun();",
     {"t.qk:10:5: error: use of undeclared identifier 'nofun'",
      "t.qk:10:14: error: use of undeclared identifier 'nofun'"}},
    {"UnknownIntrinsicWithoutNumber", "QI_UNKNOWN();",
     {"t.qk:10:5: error: 'QI_UNKNOWN' requires an explicit intrinsic number; use "
      "QI_UNKNOWN_XX(...) or (@number)(...)"}},
    {"UnknownIntrinsicFiveDigits", "QI_UNKNOWN_12345();",
     {"t.qk:10:5: error: use of undeclared identifier 'QI_UNKNOWN_12345'"}},
    {"IntrinsicNumbersValid", "QI_UNKNOWN_2A(1); (@5)(a); item->(@0x2E)(1, 2);", {}},
    {"IntrinsicNumberNotConstant", "(@a)(1);",
     {"t.qk:10:7: error: 'a' is not an integer constant"}},
    {"IntrinsicNumberOutOfRange", "(@300)(1);",
     {"t.qk:10:5: error: intrinsic index 300 is out of range"}},
    {"UserChoiceOutsideConverse", "a = user_choice;",
     {"t.qk:10:9: error: 'user_choice' is only valid inside a 'converse' block"}},
    {"NegatedClassValue", "a = -b;", {"t.qk:10:9: error: cannot convert a class value to 'var'"}},
    {"ClassValueInArithmetic", "a = b + 1;",
     {"t.qk:10:9: error: cannot convert a class value to 'var'"}},
    {"MethodWithoutInstance", "Box::m();",
     {"t.qk:10:5: error: member function 'm' requires a class instance"}},
    {"NoSuchMethod", "b->Box::zz();",
     {"t.qk:10:5: error: no member function named 'zz' in class 'Box'"}},
    {"MethodOfUnrelatedClass", "b->Other::m();",
     {"t.qk:10:5: error: cannot convert class 'Box' to class 'Other'"}},
    {"MethodCalls", "b->m(); b->Box::m(); b.m();", {}},
    {"MethodArgumentCount", "b->m(1);",
     {"t.qk:10:8: error: too many arguments to 'm': expected 0, got 1",
      "t.qk:4:25: note: function declared here"}},
};

// The cases run as Cases/ExpressionDiagnostics. GoogleTest needs the suffixes from case_name to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ExpressionDiagnostics, ::testing::ValuesIn(expression_cases),
                         rule_test::case_name);

TEST(ExpressionDiagnostics, CaretUnderTheMemberName)
{
    const child_parse::Compiled r = child_parse::compile(program("a = s.zz;"));
    // Compares the raw output, since headers leave out the source line and caret. The source is
    // printed two columns in, so column 11 puts the caret after 12 spaces, and one '~' completes
    // the two-character name.
    EXPECT_EQ(r.err,
              "t.qk:10:11: error: no member named 'zz' in struct 'S'\n"
              "      a = s.zz;\n"
              "            ^~\n");
}

// A failed call raises a syntax error after its message: the statement is
// dropped and the next few tokens report nothing more.
TEST(ExpressionDiagnostics, FailedCallDropsItsStatement)
{
    // The extra ')' directly follows the failed call, so it would draw a message of its own if
    // reporting resumed too early.
    const child_parse::Compiled r = child_parse::compile(program("QI_UNKNOWN() ); a = 1;"));
    EXPECT_EQ(child_parse::join(r.headers),
              "t.qk:10:5: error: 'QI_UNKNOWN' requires an explicit intrinsic number; use "
              "QI_UNKNOWN_XX(...) or (@number)(...)\n");
    // The result is 0 although an error was reported, so it cannot be used to tell whether the
    // source was valid.
    EXPECT_EQ(r.result, 0);
}

// Inside a method its own members are found first, bases included; a class
// body's alias names a member of the class.
TEST(ExpressionDiagnostics, MembersResolveInsideTheClass)
{
    // m is an alias of the inherited n, and inside the method both bump() and Base::bump() work
    // without naming an instance. Outside a method the qualified form is an error, as the
    // MethodWithoutInstance case shows. The alias q is reported although nothing uses it.
    const child_parse::Compiled r = child_parse::compile(
        "#game \"embervault\"\n"
        "#autonumber 0x1000\n"
        "class Base { var n; void bump() { n += 1; } }\n"
        "class Derived : Base { var alias m = n; var alias q = nosuch;\n"
        "    void twice() { bump(); bump(); m = 2; Base::bump(); } }\n");
    EXPECT_EQ(child_parse::join(r.headers),
              "t.qk:4:55: error: use of undeclared identifier 'nosuch'\n");
}

// Constants are folded, so the one pushed value shows how operators grouped: 10 - 4 - 3 must push
// 3, where grouping from the right would push 9, and -2 - 3 must push FB FF, which is -5 in
// little-endian 16 bits. With variables the order shows it: in `a & a + 1` the 4A comes before 1
// is pushed, giving (a & a) + 1, unlike C.
TEST(ExpressionCode, OperatorsFoldAndAssociateAsWritten)
{
    // The only function is f with ID 0x900, to agree with the shared f_0x900_table that starts the
    // expected bytes. The (long) cast selects the wide push 9F although 5 would fit in 16 bits.
    const rule_test::Qkc_run r = rule_test::run_qkc(
        "#game \"embervault\"\n"
        "struct S { var x; var y; }\n"
        "void f 0x900 (a) {\n"
        "    struct<S> s;\n"
        "    s.y = a;\n"
        "    a = s.x;\n"
        "    a = -a;\n"
        "    a = !a;\n"
        "    a = (long)5 + a;\n"
        "    a = 7 - 2 * 3;\n"
        "    a = -2 - 3;\n"
        "    a = !0 == 2;\n"
        "    a = 10 - 4 - 3;\n"
        "    a = a & a + 1;\n"
        "}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Requires silence as well as success, because a warning leaves the status at 0.
    EXPECT_EQ(r.err, "");
    // a is the parameter (slot 0), s the local (slot 1); s.x and s.y are
    // elements 1 and 2 of s.
    const std::string expected = rule_test::hex(std::string(rule_test::f_0x900_table) +
                                               "00 09 5E 00 00 00"   // ID, size 8 + 86, no data
                                               "01 00 01 00 00 00"   // 1 argument, 1 local
                                               "21 00 00 1F 02 00 46 01 00"   // s.y = a
                                               "1F 01 00 26 01 00 12 00 00"   // a = s.x
                                               "1F 00 00 21 00 00 0A 12 00 00"   // 0 - a
                                               "21 00 00 10 12 00 00"            // !a
                                               "9F 05 00 00 00 21 00 00 09 12 00 00"
                                               "1F 01 00 12 00 00"   // 7 - (2 * 3)
                                               "1F FB FF 12 00 00"   // (-2) - 3
                                               "1F 00 00 12 00 00"   // (!0) == 2
                                               "1F 03 00 12 00 00"   // (10 - 4) - 3
                                               "21 00 00 21 00 00 4A 1F 01 00 09 12 00 00"
                                               "25");
    EXPECT_EQ(rule_test::to_hex(r.bytes), rule_test::to_hex(expected));
}

// The suffix of QI_UNKNOWN_2e is hexadecimal and names the same intrinsic as (@0x2E), so both
// calls end in 39 2E 00 02. Arguments are pushed from last to first: (3, 0) pushes 0, then 3.
TEST(ExpressionCode, IntrinsicsByNumber)
{
    const rule_test::Qkc_run r = rule_test::run_qkc(
        "#game \"embervault\"\n"
        "void f 0x900 (a) {\n"
        "    (@0x2E)(3, 0);\n"
        "    QI_UNKNOWN_2e(a, 1);\n"
        "    a = item->(@0)(6);\n"
        "}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // calli (unused result) and callis (used) with u16 number and u8 count;
    // an item counts as one more argument, pushed after the others.
    const std::string expected = rule_test::hex(std::string(rule_test::f_0x900_table) +
                                               "00 09 28 00 00 00 01 00 00 00 00 00"
                                               "1F 00 00 1F 03 00 39 2E 00 02"
                                               "1F 01 00 21 00 00 39 2E 00 02"
                                               "1F 06 00 3E 38 00 00 02 12 00 00"
                                               "25");
    EXPECT_EQ(rule_test::to_hex(r.bytes), rule_test::to_hex(expected));
}

// Each text ends in a zero byte, so "hi" is at offset 0 and "hix" at offset 3, the operands of the
// two 1D pushes. The bare t emits nothing, and the trailing comma in [a, 2,] adds no element. A
// chained append stores once: 7 and s form a two-element list, u is joined to it by a second 1E 02
// 00, and one pop writes u.
TEST(ExpressionCode, DeclarationsStringsAndArrays)
{
    const rule_test::Qkc_run r = rule_test::run_qkc(
        "#game \"embervault\"\n"
        "void f 0x900 (a) {\n"
        "    var s = \"hi\", t, u = \"hi\" \"x\";\n"
        "    u = [a, 2,];\n"
        "    u << s << 7;\n"
        "    t = true;\n"
        "    gflags[a] = false;\n"
        "}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Locals s, t, u take slots 1, 2, 3 in declaration order; the joined
    // literal is one text "hix" after "hi".
    const std::string expected = rule_test::hex(std::string(rule_test::f_0x900_table) +
                                               "00 09 43 00 07 00 68 69 00 68 69 78 00"
                                               "01 00 03 00 00 00"
                                               "1D 00 00 12 01 00"
                                               "1D 03 00 12 03 00"
                                               "1F 02 00 21 00 00 1E 02 00 12 03 00"
                                               "1F 07 00 21 01 00 1E 02 00 21 03 00 1E 02 00 12 03 00"
                                               "13 12 02 00"
                                               "14 21 00 00 C3"
                                               "25");
    EXPECT_EQ(rule_test::to_hex(r.bytes), rule_test::to_hex(expected));
}

}  // namespace
