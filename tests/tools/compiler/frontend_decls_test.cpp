// Declarations: functions, classes, structs, constants, enums, variables,
// statics and strings, with their diagnostics.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "class.h"
#include "child_parse.h"
#include "function.h"
#include "funsym.h"
#include "symbols.h"

namespace {

using child_parse::join;

// A piece of source and the complete list of diagnostics expected for it, in order; an empty list
// means none.
struct DeclCase {
    const char* name;
    std::string source;
    std::vector<std::string> messages;
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const DeclCase& c, std::ostream* os) { *os << c.name; }

class DeclTable : public ::testing::TestWithParam<DeclCase> {};

TEST_P(DeclTable, Diagnostics)
{
    const DeclCase& c = GetParam();
    auto r = child_parse::compile("#autonumber 2048\n" + c.source);
    EXPECT_EQ(join(r.headers), join(c.messages)) << r.err;
    // The status is 0 for rows with errors too, so it shows only that the child finished normally.
    EXPECT_EQ(r.status, 0);
}

// Two rows worth tracing. In the overflow row, a is -2147483648, so dividing it by -1 leaves the
// 32-bit range, and the remainder is refused as well. In the coercion row, 100000 needs more than
// 16 bits and becomes a long, whereas 40000 fits 16 bits unsigned and is read as 40000 - 65536 =
// -25536. Constants declared inside a function are not found by later constant expressions, unlike
// global ones.
const DeclCase decl_cases[] = {
    {"ImplicitVoidWarnsAtName", "foo() { }\nvoid bar() { }",
     {"t.qk:2:1: warning: function has no return type; assuming 'void' "
      "[-Wimplicit-return-type]"}},
    {"ShapeFunctionCannotReturn", "var f shape#(0x400) () { }",
     {"t.qk:2:5: error: functions declared with 'shape#' cannot return a value"}},
    {"ObjectFunctionCannotHaveParameters", "void f object#(0x500) (a) { }",
     {"t.qk:2:6: error: functions declared with 'object#' cannot have parameters"}},
    {"UnknownClassAndStruct", "void f(class<Nope> a, struct<Nada> b) { }",
     {"t.qk:2:14: error: 'Nope' does not name a class type",
      "t.qk:2:30: error: 'Nada' does not name a struct type"}},
    {"ConstantsNeedNoCoercionWarning", "const int big = 100000;", {}},
    {"DivisionByZeroAtDivisor", "const int a = 10 / 0;",
     {"t.qk:2:20: error: division by zero in constant expression"}},
    {"OverflowInConstantDivision", "const long a = -2147483647 - 1, b = a / -1, c = a % -1;",
     {"t.qk:2:37: error: integer overflow in constant division",
      "t.qk:2:49: error: integer overflow in constant remainder"}},
    {"ConstantNamesAreGlobalOnly",
     "const int a = 1; const int b = a + 1;\nvoid f() { const int c = 1; const int d = c + 1; }",
     {"t.qk:3:43: error: use of undeclared identifier 'c'"}},
    {"NotAnIntegerConstant", "struct S { var x; }\nconst int a = S;",
     {"t.qk:3:15: error: 'S' is not an integer constant"}},
    {"ClassMemberNeedsConstructor", "class C { var hp = 10; }",
     {"t.qk:2:15: error: class member 'hp' must be initialized through the constructor"}},
    {"IntegerLiteralCoercion", "void f(x,y,z) { x = 100000; y = 40000; z = (long)40000; }",
     {"t.qk:2:21: warning: integer literal 100000 is outside the 16-bit range; treating it as "
      "'(long)' [-Winteger-coercion]",
      "t.qk:2:33: warning: integer literal 40000 is interpreted as signed 16-bit value -25536; "
      "use '(long)' to preserve its value [-Winteger-coercion]"}},
    {"DuplicateVariableRaises", "void f() { var a; var a = 1; var b b; }",
     // The redefinition raises: recovery swallows the ';' silently.
     {"t.qk:2:23: error: redefinition of 'a'", "t.qk:2:16: note: previous declaration is here",
      "t.qk:2:36: error: syntax error, unexpected identifier 'b', expecting '=' or ';' or ','"}},
    {"MissingClassInstance", "class C { }\nvoid f() { var v; class<C> c = v; }",
     {"t.qk:3:32: error: 'v' is not a class instance"}},
};

INSTANTIATE_TEST_SUITE_P(Declarations, DeclTable, ::testing::ValuesIn(decl_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the source in a child and prints what `report` finds afterwards.
std::string inspect(const std::string& source, const std::function<void()>& report,
                    std::string* err = nullptr)
{
    // The symbol tables are filled in the child, so report has to run there as well and hand its
    // findings back by printing them.
    vtest::RunResult r = vtest::run_in_child([&] {
        parse_source_text("t.qk", source);
        report();
        std::fflush(stdout);
    });
    if (err)
        *err = r.err;
    return r.out;
}

// Value of a global integer constant. 99999 stands for a missing one and must not be used as a
// real value in these tests.
int constant(const char* name)
{
    auto* c = dynamic_cast<Qk_const_int_symbol*>(global_scope->find_here(name));
    return c ? c->value : 99999;
}

// Counting starts at 0 and goes on from an explicit value, so blue is 6 after green = 5. In the
// byte enum, 200 is kept as the signed byte 200 - 256 = -56, and its push opcode is 68, or 0x44,
// the byte push.
TEST(Declarations, EnumCountersAndTypes)
{
    std::string err;
    std::string out = inspect(
        "enum colours { red, green = 5, blue };\nenum e : byte { a, b = 200 };\n", [] {
            auto* b = dynamic_cast<Qk_const_int_symbol*>(global_scope->find_here("b"));
            std::printf("%d %d %d %d %d", constant("red"), constant("green"), constant("blue"),
                        b ? b->push_opcode : -1, b ? b->value : -1);
        },
        &err);
    EXPECT_EQ(out, "0 5 6 68 -56") << err;
}

// The error is placed at 'const', the token found where ';' was expected. The enum is kept all the
// same, and the declaration that starts with that token is still parsed, so c becomes 2.
TEST(Declarations, MissingSemicolonAfterEnumStillDeclares)
{
    std::string err;
    std::string out = inspect("enum e { a, b }\nconst int c = b + 1;",
                              [] { std::printf("%d %d", constant("b"), constant("c")); }, &err);
    EXPECT_EQ(out, "1 2");
    EXPECT_EQ(join(child_parse::header_lines(err)),
              "t.qk:2:1: error: syntax error, unexpected 'const', expecting ';'\n");
}

TEST(Declarations, ClassNumberedFunctionReturningClass)
{
    std::string err;
    std::string out = inspect("class Box { }\nclass<Box> make 0x900 (a) { }", [] {
        // Looks the function up by its explicit number, which shows that it was registered under
        // it. If it is missing nothing is printed, and the comparison fails on the empty text.
        auto it = FunctionIdMap.find(0x900);
        if (it == FunctionIdMap.end())
            return;
        Qk_function_symbol* f = it->second;
        std::printf("%s %d %s %zu", f->name.c_str(), f->ret_kind,
                    f->get_cls() ? f->get_cls()->name.c_str() : "-", f->params.size());
    }, &err);
    EXPECT_EQ(out, "make 3 Box 1") << err;
}

// x takes index 1, then A's members are merged by name and not in declaration order: alpha gets 2
// and zeta 3. Including A again reports every member as a redefinition and leaves the first
// indexes as they were.
TEST(Declarations, StructMergesMembersOnceInNameOrder)
{
    std::string err;
    std::string out = inspect(
        "struct A { var zeta; var alpha; }\nstruct B { var x; struct<A>; struct<A> y; }", [] {
            auto* b = dynamic_cast<Qk_struct_symbol*>(global_scope->find_here("B"));
            if (!b)
                return;
            // The map is walked in name order, so the index has to be printed to show the
            // numbering. Stored lines count from 0 and columns from 1: alpha's 0:26 is the 1:26 of
            // the note.
            for (auto& [name, index] : b->member_index)
                std::printf("%s=%d@%d:%d ", name.c_str(), index, b->member_location[name].line,
                            b->member_location[name].column);
        },
        &err);
    // alpha and zeta keep A's locations (line 0, their names' columns).
    EXPECT_EQ(out, "alpha=2@0:26 x=1@1:16 zeta=3@0:16 ");
    EXPECT_EQ(join(child_parse::header_lines(err)),
              "t.qk:2:30: error: redefinition of 'alpha'\n"
              "t.qk:1:26: note: previous declaration is here\n"
              "t.qk:2:30: error: redefinition of 'zeta'\n"
              "t.qk:1:16: note: previous declaration is here\n");
}

// Each method's parameter list starts with 'this', even when none is declared. The number after
// the name is the return kind: 0 for void, 1 for var.
TEST(Declarations, MethodGetsImplicitThisFirst)
{
    std::string err;
    std::string out = inspect("#autonumber 2048\nclass C { void m(a, b) { } var n() { } }", [] {
        auto* c = dynamic_cast<Qk_class_symbol*>(global_scope->find_here("C"));
        if (!c)
            return;
        for (Qk_function* m : c->cls->methods) {
            std::printf("%s:%d:", m->fun_sym->name.c_str(), m->fun_sym->ret_kind);
            for (Qk_var_symbol* p : m->fun_sym->params)
                std::printf(" %s", p->name.c_str());
            std::printf(";");
        }
    }, &err);
    EXPECT_EQ(out, "m:0: this a b;n:1: this;") << err;
}

// Local slots follow on from the parameter: p is 0, then a and b. The variable that is only
// declared gets -1 and uses up no slot, so c is 3. The static inside the function has a count of
// its own, starting at 0, while the second global static is -2. Adjacent string literals are
// joined into one.
TEST(Declarations, VariablesStaticsAndStrings)
{
    std::string err;
    std::string out = inspect(
        "#autonumber 2048\nstatic var g1, g2;\nvoid f(p) { var a, b; declare var d; var c; "
        "static var s; string greeting = \"Hel\" \"lo\"; }",
        [] {
            auto* g2 = dynamic_cast<Qk_var_symbol*>(global_scope->find_here("g2"));
            std::printf("g2=%d ", g2 ? g2->slot : 99);
            for (auto& unit : DesignUnitList) {
                // The list can hold units other than functions; the cast skips them.
                auto* fun = dynamic_cast<Qk_function*>(unit.get());
                if (!fun)
                    continue;
                for (const char* name : {"p", "a", "b", "c", "d", "s"}) {
                    // Searches the function's outermost scope only. A missing name prints 99,
                    // because negative slots are valid results here.
                    auto* v = dynamic_cast<Qk_var_symbol*>(fun->top_scope.find_here(name));
                    std::printf("%s=%d ", name, v ? v->slot : 99);
                }
                auto* str = dynamic_cast<Qk_string_symbol*>(fun->top_scope.find_here("greeting"));
                // The strings are kept as bytes in the function's data, and greeting starts at
                // offset 0. Printing through c_str() stops at the first zero byte.
                std::string text(fun->data.begin(), fun->data.end());
                std::printf("greeting@%d %s", str ? str->offset : -1, text.c_str());
            }
        },
        &err);
    EXPECT_EQ(out, "g2=-2 p=0 a=1 b=2 c=3 d=-1 s=0 greeting@0 Hello") << err;
}

}  // namespace
