// Syntax errors (wording, position, caret), recovery and the parse context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_parse.h"
#include "function.h"
#include "funsym.h"
#include "parse_context.h"
#include "symbols.h"
#include "tests/harness/harness.h"

namespace {

using child_parse::compile;
using child_parse::join;

struct SyntaxCase {
    const char* name;
    std::string source;
    std::vector<std::string> messages;
    // 0 where parsing picks up again after the error and reaches the end, 1 where the end of the
    // file is itself the error.
    int result;
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class SyntaxTable : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxTable, MessagesAndResult)
{
    const SyntaxCase& c = GetParam();
    auto r = compile("#autonumber 2048\n" + c.source);
    // Joining both lists makes order and number of messages count, and a mismatch prints them
    // whole.
    EXPECT_EQ(join(r.headers), join(c.messages)) << r.err;
    EXPECT_EQ(r.result, c.result) << r.err;
    // Rows with errors expect 0 here as well, because the parser's verdict travels in result and
    // not in the status.
    EXPECT_EQ(r.status, 0);
}

// Columns count from 1: in "void f() { if x }" the x is character 15. An error points at the
// offending token, not at the gap before it, so the semicolon lacking after the enum is reported
// at 'const' on the next line. In the three-token row the second '$' is swallowed, while the one a
// line later comes after enough accepted tokens to be reported again.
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

// GoogleTest accepts only unique names of letters, digits and underscores, so a new row needs a
// name of that form.
INSTANTIATE_TEST_SUITE_P(Parser, SyntaxTable, ::testing::ValuesIn(syntax_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, SyntaxErrorShowsLineAndCaret)
{
    // The tab counts as one column in the header, which puts x at 5, but is widened to eight in
    // the excerpt: two spaces of indent, eight for the tab and three for "if " put the caret after
    // 13 spaces.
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
    // Reporting x as an ordinary undeclared name shows that the script block was abandoned at '$'.
    // The single closing brace then ends the function, which is why the result below is 0 despite
    // two opening braces.
    EXPECT_EQ(join(r.headers),
              "t.qk:2:36: error: syntax error, unexpected character '$'\n"
              "t.qk:2:40: error: use of undeclared identifier 'x'\n"
              "t.qk:2:47: error: use of undeclared identifier 'frame'\n")
        << r.err;
    EXPECT_EQ(r.result, 0);
}

TEST(Parser, MissingSemicolonAfterExternStillDeclares)
{
    // Parsing fills the global scope, so it runs in a child process and the scopes of other tests
    // stay untouched.
    vtest::RunResult r = vtest::run_in_child([] {
        parse_source_text("t.qk", "extern void f 0x900 ()\nvoid g 0x901 () { }");
        std::printf("%d %d", global_scope->find_here("f") != nullptr,
                    global_scope->find_here("g") != nullptr);
        // An explicit flush keeps the printed text from depending on how the child ends.
        std::fflush(stdout);
    });
    EXPECT_EQ(join(child_parse::header_lines(r.err)),
              "t.qk:2:1: error: syntax error, unexpected 'void', expecting ';'\n");
    EXPECT_EQ(r.out, "1 1");
}

TEST(Parser, DeepNestingExhaustsTheStacks)
{
    // An open parenthesis stays on the parser stack until its partner comes, so 12000 of them
    // outgrow the depth limit. That gives result 2, distinct from the 1 of an unrecovered syntax
    // error.
    std::string source = "const int a = " + std::string(12000, '(') + "1;";
    auto r = compile(source);
    EXPECT_EQ(r.result, 2);
    // Must stop the test here, since the next line reads the first element.
    ASSERT_FALSE(r.headers.empty());
    EXPECT_NE(r.headers[0].find("error: memory exhausted"), std::string::npos) << r.headers[0];
}

TEST(Parser, CrLfSourceCompilesLikeLf)
{
    std::string lf = "const int a = 1;\nvoid f a() {\n  if y\n}\n";
    std::string crlf = "const int a = 1;\r\nvoid f a() {\r\n  if y\r\n}\r\n";
    auto a = compile(lf);
    auto b = compile(crlf);
    // The whole standard error is compared, excerpts included, so a stray carriage return in a
    // quoted line would show. The check after it pins the text itself, as two equally wrong
    // outputs would also match.
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(join(a.headers),
              "t.qk:2:6: warning: treating function 'f' as 'shape#' because its ID is below 0x400 "
              "[-Wimplicit-function-kind]\n"
              "t.qk:3:6: error: syntax error, unexpected identifier 'y', expecting '('\n");
}

TEST(Parser, RecoveryBlockRestoresTheContext)
{
    vtest::RunResult r = vtest::run_in_child([] {
        // Entered before the block is made, so loop mode belongs to the saved state and has to
        // survive the restore.
        enter_loop_mode();
        parse_context.int_type_stack = {0x44};
        parse_context.converse_depth = 2;
        // Takes its snapshot here: one type on the stack, depth 2, var_return unset. The changes
        // below are what the restore must undo.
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
    // Traced: 4 is the start condition in loop mode, 1 the stack size with 0x9F gone, 2 the old
    // depth, 0 the cleared flag, and the last 0 the condition after loop mode is left.
    EXPECT_EQ(r.out, "4 1 2 0 0");
}

TEST(Parser, GlobalNameInFunctionBodyWithoutGameWarns)
{
    auto r = compile("class C { }\nvoid f 0x900 () { class<C> c = nosuch; }");
    // Both messages point at nosuch in column 32, and the assumption about the game has to come
    // before the name is rejected.
    EXPECT_EQ(join(r.headers),
              "t.qk:2:32: warning: no #game directive specified; assuming 'embervault' "
              "[-Wmissing-game]\n"
              "t.qk:2:32: error: use of undeclared identifier 'nosuch'\n")
        << r.err;
}

// What error recovery discards is freed: each of these programs leaves some
// kind of parser value on the stack when its syntax error comes (texts,
// expressions, argument and parameter lists, member selectors, statement
// lists, cases, loop records, scripts), and qkc still ends with only its
// messages. In the sanitizer build a leak report on standard error fails the
// case.
struct Recovery_case {
    const char* name;
    const char* body;   // after the #game line
};

// The error is placed so that finished values are still waiting: in "1 + ;" the left operand has
// been parsed when the semicolon arrives. The last two rows end inside an open construct, where
// the parser gives up instead of resuming.
const Recovery_case recovery_cases[] = {
    {"OperatorWithoutRightOperand", "void f 0x900 () { var a = 1 + ; }\n"},
    {"JoinedStringLiterals", "void f 0x900 (a) { a = \"x\" \"y\" $; }\n"},
    {"UnclosedArgumentList", "void f 0x900 (a, b) { a = b( 1, 2 ; }\n"},
    {"ElseWithoutStatement", "void f 0x900 (a) { if (a) { a = 1; } else $ }\n"},
    {"ParameterList", "void f 0x900 (a $) { }\n"},
    {"MethodParameterList", "class K { var x; void m(a, b $) { } }\n"},
    {"MethodBody", "class K { var x; void m(a, b) { x = 1 + ; } }\n"},
    {"ConverseCase", "void f 0x900 (a) { converse { case \"x\": a = 1 + ; } }\n"},
    {"SwitchCase", "void f 0x900 (a) { switch (a) { case 1: a = (; } }\n"},
    {"ArrayLoopBody", "void f 0x900 (a) { for (x in a with i to n) { a = 1 $ } }\n"},
    {"ScriptBlock", "void f 0x900 (a) { script item { nop; frame 3 $ } }\n"},
    {"MemberSelector", "struct S { var x; }\nvoid f 0x900 () { struct<S> s; s.x $ = 1; }\n"},
    {"CatchBlock", "void f 0x900 (a) { try { a = 1; } catch (e) { a = \"s\" $ } }\n"},
    {"NobreakBlock", "void f 0x900 (a) { while (a) { a = 1; } nobreak { a = $ } }\n"},
    {"EndOfFileInExpression", "void f 0x900 (a) { a = 1 + \n"},
    {"EndOfFileInParameters", "void f 0x900 (a, b\n"},
};

void PrintTo(const Recovery_case& c, std::ostream* os) { *os << c.name; }

class Recovery : public ::testing::TestWithParam<Recovery_case> {};

TEST_P(Recovery, DiscardedValuesAreFreed)
{
    // The built program is run here, not the in-process parser, because the leak check happens
    // when a process exits.
    const Recovery_case& c = GetParam();
    vtest::TempDir dir;
    dir.write("t.qk", std::string("#game \"embervault\"\n") + c.body);
    vtest::RunOptions options;
    options.cwd = dir.path();
    options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
    // Turns the leak check on in a sanitizer build; other builds ignore the variable.
    options.env = {{"ASAN_OPTIONS", "detect_leaks=1"}};
    const vtest::RunResult r =
        vtest::run_program("qkc", {"-c", "never", "-o", "t.qko", "t.qk"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("error: syntax error"), std::string::npos) << r.err;
    // Matches the reports of AddressSanitizer and LeakSanitizer alike, as both names contain the
    // word.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Quirkscript compilation failed!\n");
    EXPECT_FALSE(vtest::path_exists(dir / "t.qko"));
}

INSTANTIATE_TEST_SUITE_P(Parser, Recovery, ::testing::ValuesIn(recovery_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
