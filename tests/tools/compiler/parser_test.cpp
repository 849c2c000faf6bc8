// Syntax errors (wording, position, caret), recovery and the parse context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_parse.h"
#include "function.h"
#include "funsym.h"
#include "parse_context.h"
#include "symbols.h"

namespace {

using child_parse::compile;
using child_parse::join;

struct SyntaxCase {
    const char* name;
    std::string source;
    std::vector<std::string> messages;
    int result;
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxTable : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxTable, MessagesAndResult)
{
    const SyntaxCase& c = GetParam();
    auto r = compile("#autonumber 2048\n" + c.source);
    EXPECT_EQ(join(r.headers), join(c.messages)) << r.err;
    EXPECT_EQ(r.result, c.result) << r.err;
    EXPECT_EQ(r.status, 0);
}

const SyntaxCase syntax_cases[] = {
    {"IfNeedsParenthesis", "void f() { if x }",
     {"t.qk:2:15: error: syntax error, unexpected identifier 'x', expecting '('"}, 0},
    {"StrayCharacter", "void f() { $ ; }",
     {"t.qk:2:12: error: syntax error, unexpected character '$'"}, 0},
    {"UnexpectedIntegerNamed", "const int 0x2A = 3;",
     {"t.qk:2:11: error: syntax error, unexpected integer '0x2A', expecting identifier"}, 0},
    {"FiveOrMoreExpectedGiveNoList", ") ;",
     {"t.qk:2:1: error: syntax error, unexpected ')'"}, 0},
    {"ErrorsWithinThreeTokensGiveOneMessage", "$ $ const int a = 1;\n$ ;",
     {"t.qk:2:1: error: syntax error, unexpected character '$'",
      "t.qk:3:1: error: syntax error, unexpected character '$'"}, 0},
    {"GlobalStructTakesNoSemicolon", "struct S { var a; };",
     {"t.qk:2:20: error: syntax error, unexpected ';'"}, 0},
    {"EnumNeedsSemicolon", "enum e { a }\nconst int b = a;",
     {"t.qk:3:1: error: syntax error, unexpected 'const', expecting ';'"}, 0},
    {"UnterminatedAtEndGivesUp", "const int a = 1", 
     {"t.qk:2:16: error: syntax error, unexpected end of file"}, 1},
    {"ClassHeaderFormHasNoHeaderKeywords", "class Box { }\nclass<Box> make shape#(0x600) () { }",
     // 'shape#' is no keyword here: the name, then a directive to the end of the line.
     {"t.qk:3:17: error: use of undeclared identifier 'shape'",
      "t.qk:3:22: warning: unknown directive '#(0x600)' ignored [-Wunknown-directives]",
      "t.qk:3:37: error: syntax error, unexpected end of file, expecting '('"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Parser, SyntaxTable, ::testing::ValuesIn(syntax_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, SyntaxErrorShowsLineAndCaret)
{
    auto r = compile("void f 0x900 () {\n\tif x\n}");
    EXPECT_EQ(r.err,
              "t.qk:2:5: error: syntax error, unexpected identifier 'x', expecting '('\n"
              "          if x\n"
              "             ^\n");
}

TEST(Parser, ErrorInScriptRestoresScannerModes)
{
    // After the error inside the script block, 'frame' must be a name again
    // (an undeclared one here).
    auto r = compile("#game \"embervault\"\nvoid f 9999() { script item { nop; $ ; x = 1; frame(); }");
    EXPECT_EQ(join(r.headers),
              "t.qk:2:36: error: syntax error, unexpected character '$'\n"
              "t.qk:2:40: error: use of undeclared identifier 'x'\n"
              "t.qk:2:47: error: use of undeclared identifier 'frame'\n")
        << r.err;
    EXPECT_EQ(r.result, 0);
}

TEST(Parser, MissingSemicolonAfterExternStillDeclares)
{
    vtest::RunResult r = vtest::run_in_child([] {
        parse_source_text("t.qk", "extern void f 0x900 ()\nvoid g 0x901 () { }");
        std::printf("%d %d", global_scope->find_here("f") != nullptr,
                    global_scope->find_here("g") != nullptr);
        std::fflush(stdout);
    });
    EXPECT_EQ(join(child_parse::header_lines(r.err)),
              "t.qk:2:1: error: syntax error, unexpected 'void', expecting ';'\n");
    EXPECT_EQ(r.out, "1 1");
}

TEST(Parser, DeepNestingExhaustsTheStacks)
{
    std::string source = "const int a = " + std::string(12000, '(') + "1;";
    auto r = compile(source);
    EXPECT_EQ(r.result, 2);
    ASSERT_FALSE(r.headers.empty());
    EXPECT_NE(r.headers[0].find("error: memory exhausted"), std::string::npos) << r.headers[0];
}

TEST(Parser, CrLfSourceCompilesLikeLf)
{
    std::string lf = "const int a = 1;\nvoid f a() {\n  if y\n}\n";
    std::string crlf = "const int a = 1;\r\nvoid f a() {\r\n  if y\r\n}\r\n";
    auto a = compile(lf);
    auto b = compile(crlf);
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(join(a.headers),
              "t.qk:2:6: warning: treating function 'f' as 'shape#' because its ID is below 0x400 "
              "[-Wimplicit-function-kind]\n"
              "t.qk:3:6: error: syntax error, unexpected identifier 'y', expecting '('\n");
}

TEST(Parser, RecoveryBlockRestoresTheContext)
{
    vtest::RunResult r = vtest::run_in_child([] {
        enter_loop_mode();
        parse_context.int_type_stack = {0x44};
        parse_context.converse_depth = 2;
        Qk_recovery_block block;
        enter_script_mode();
        parse_context.int_type_stack.push_back(0x9F);
        parse_context.converse_depth = 3;
        parse_context.var_return = true;
        restore_parse_context(&block);
        std::printf("%d %zu %d %d", current_start_condition(), parse_context.int_type_stack.size(),
                    parse_context.converse_depth, parse_context.var_return);
        leave_loop_mode();
        std::printf(" %d", current_start_condition());
        std::fflush(stdout);
    });
    EXPECT_EQ(r.out, "4 1 2 0 0");
}

TEST(Parser, GlobalNameInFunctionBodyWithoutGameWarns)
{
    auto r = compile("class C { }\nvoid f 0x900 () { class<C> c = nosuch; }");
    EXPECT_EQ(join(r.headers),
              "t.qk:2:32: warning: no #game directive specified; assuming 'embervault' "
              "[-Wmissing-game]\n"
              "t.qk:2:32: error: use of undeclared identifier 'nosuch'\n")
        << r.err;
}

}  // namespace
