// Directives and include files, and line numbers up to the largest one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_parse.h"
#include "function.h"
#include "funsym.h"
#include "symbols.h"
#include "tests/harness/harness.h"

namespace {

using child_parse::compile;
using child_parse::join;

// A declaration after the directives keeps the program non-empty.
const std::string tail = "const int zz = 0;\n";

// One row of the directive table: the source text, the parser state expected after it, and the
// diagnostics expected on the way.
struct DirectiveCase {
    const char* name;
    std::string source;
    std::string state;   // "autonumber C S game G strict B"
    // Expected diagnostics in the order they are printed. An empty list means the directive must
    // be accepted silently.
    std::vector<std::string> messages;
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const DirectiveCase& c, std::ostream* os) { *os << c.name; }

class DirectiveTable : public ::testing::TestWithParam<DirectiveCase> {};

// Each row is parsed in a child, because the directives change global state that would otherwise
// carry over into the next row. The child prints that state as text, and the parent compares the
// text with the row.
TEST_P(DirectiveTable, EffectAndMessages)
{
    const DirectiveCase& c = GetParam();
    std::string state;
    vtest::RunResult r = vtest::run_in_child([&] {
        // The tail is glued on directly, so a row's source must end in a newline. Without one, the
        // declaration would become part of the directive's own line.
        parse_source_text("t.qk", c.source + tail);
        std::printf("autonumber %d %d game %d strict %d", autonumber_counter, autonumber_seen ? 1 : 0,
                    game_selector, strict_braces ? 1 : 0);
        std::fflush(stdout);
    });
    EXPECT_EQ(r.out, c.state) << r.err;
    // Both lists are joined into one string, so an extra, missing or reordered diagnostic fails
    // the same comparison as a wrong text.
    EXPECT_EQ(join(child_parse::header_lines(r.err)), join(c.messages)) << r.err;
}

// State when no directive has taken effect. Rows with a rejected directive expect it too, which
// shows that a bad value leaves the earlier settings alone. StrictBracesBack reaches it by
// switching the flag on and off again.
const char* fresh = "autonumber -1 0 game 0 strict 0";
// Shared by the rows whose number is zero, negative, too large or followed by a block comment. The
// position is 1:1 because the directive starts the line.
const char* autonumber_error =
    "t.qk:1:1: error: expected a function number in the range 1..2147483647 after #autonumber";

const DirectiveCase directive_cases[] = {
    {"AutonumberHex", "#autonumber 0x10\n", "autonumber 15 1 game 0 strict 0", {}},
    {"AutonumberOctal", "#autonumber 010\n", "autonumber 7 1 game 0 strict 0", {}},
    {"AutonumberLineComment", "#autonumber 5 // start\n", "autonumber 4 1 game 0 strict 0", {}},
    {"AutonumberBlockComment", "#autonumber 5 /* x */\n", fresh, {autonumber_error}},
    {"AutonumberZero", "#autonumber 0\n", fresh, {autonumber_error}},
    {"AutonumberNegative", "#autonumber -3\n", fresh, {autonumber_error}},
    {"AutonumberTooLarge", "#autonumber 4294967296\n", fresh, {autonumber_error}},
    {"GameSelects", "#game \"coralatoll\"\n", "autonumber -1 0 game 2 strict 0", {}},
    {"GameLaterOneReplaces", "#game \"coralbeta\"\n#game \"embervault\"\n",
     "autonumber -1 0 game 1 strict 0", {}},
    {"GameCaseMatters", "#game \"Embervault\"\n", fresh,
     {"t.qk:1:1: error: expected \"embervault\", \"coralatoll\", or \"coralbeta\" after #game"}},
    {"GameUnquoted", "#game embervault\n", fresh,
     {"t.qk:1:1: error: expected a quoted game name after #game"}},
    {"StrictBracesTrue", "#strictbraces \"true\"\n", "autonumber -1 0 game 0 strict 1", {}},
    {"StrictBracesBack", "#strictbraces \"true\"\n  #strictbraces \"false\"\n", fresh, {}},
    {"StrictBracesBadValue", "#strictbraces \"yes\"\n", fresh,
     {"t.qk:1:1: error: expected \"true\" or \"false\" after #strictbraces"}},
    {"StrictBracesUnquoted", "#strictbraces true\n", fresh,
     {"t.qk:1:1: error: expected a quoted Boolean value after #strictbraces"}},
    {"HashAloneDoesNothing", "#\n", fresh, {}},
    {"UnknownDirective", "  #pragma once\n", fresh,
     {"t.qk:1:3: warning: unknown directive '#pragma' ignored [-Wunknown-directives]"}},
    {"LineZero", "#line 0 \"x.qk\"\n", fresh,
     {"t.qk:1:1: error: invalid line number in #line directive"}},
    {"LineTooLarge", "#line 2147483647 \"x.qk\"\n", fresh,
     {"t.qk:1:1: error: invalid line number in #line directive"}},
    {"LineWithoutFile", "#line 12\n", fresh,
     {"t.qk:1:1: error: expected a quoted filename after line number"}},
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique in the table
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Directives, DirectiveTable, ::testing::ValuesIn(directive_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Directives, LineRenumbersFollowingLines)
{
    auto c = compile("#line 1 \"x.qk\"\n$\n# 7 \"y.qk\" 2\nconst int a = 1;\n\n  $\n");
    EXPECT_EQ(join(c.headers), "x.qk:1:1: error: syntax error, unexpected character '$'\n"
                               "y.qk:9:3: error: syntax error, unexpected character '$'\n")
        << c.err;
}

TEST(Directives, LaterGameRebindsIntrinsicNames)
{
    // As after -s: the second game first, then #game switches to the first.
    vtest::RunResult r = vtest::run_in_child([] {
        // The selection has to come before the parse, so that the names are already bound to the
        // second game when #game is read.
        select_game(2);
        parse_source_text("t.qk", "#game \"embervault\"\n" + tail);
        // The cast gives null if the name is missing or bound to another kind of symbol. That
        // prints -1, so the test fails with readable output rather than crashing the child.
        auto* sym = dynamic_cast<Qk_intrinsic_symbol*>(
            global_scope->find_here("QI_get_quirkscript_fun"));
        std::printf("%d %d", game_selector, sym ? sym->number : -1);
        std::fflush(stdout);
    });
    EXPECT_EQ(r.out, "1 181") << r.err;   // 0xB5 in the first game's table
}

// ---- Include files ------------------------------------------------------

struct IncludeRun {
    // Only the diagnostic lines taken from the error output, for comparing.
    std::vector<std::string> headers;
    // What the child printed: the constants it found, then the parse result.
    std::string out;
    // The full error output, shown when a check fails.
    std::string err;
};

// Parses main_source as t.qk with the temporary folder as working folder, so that relative include
// names and folders resolve inside it. The symbols exist only in the child, so it looks them up
// itself and prints them.
IncludeRun run_includes(const vtest::TempDir& dir, const std::string& main_source,
                        std::vector<std::string> folders = {},
                        std::vector<std::pair<std::string, std::string>> env = {})
{
    vtest::RunOptions options;
    options.cwd = dir.path();
    options.env = env;
    // A QKC_INCLUDE inherited from the caller's environment could add a folder the test does not
    // know of, so it is removed unless the test supplies variables of its own.
    options.unset_env = {"QKC_INCLUDE"};
    // Any entry in env clears the whole unset list. A test that passes some other variable would
    // therefore let an inherited QKC_INCLUDE through.
    if (!env.empty())
        options.unset_env.clear();
    vtest::RunResult r = vtest::run_in_child(
        [&] {
            // The assignment replaces the whole list, so the environment's folder is added after
            // it, not before.
            include_folders = folders;
            add_environment_include_folder();
            // The result is not a count of errors: the tests below expect 0 even where a
            // diagnostic was printed. Errors have to be checked through the headers.
            int result = parse_source_text("t.qk", main_source);
            // Which constants were declared, and with what value.
            for (const char* name : {"a", "b", "x_first", "y_first", "later"}) {
                // Constants appear in the order of this list, not of declaration, and a name that
                // is not found prints nothing. A test that declares a constant under another name
                // must add it here, or its output will not show it.
                if (auto* c = dynamic_cast<Qk_const_int_symbol*>(global_scope->find_here(name)))
                    std::printf("%s=%d ", name, c->value);
            }
            std::printf("result %d", result);
            std::fflush(stdout);
        },
        options);
    return {child_parse::header_lines(r.err), r.out, r.err};
}

// a.qk is named three times, twice by the main source and once by itself, but may be read only
// once. A second reading would declare its constant again.
TEST(Includes, EachNameOnceAndSelfIncludeSkipped)
{
    vtest::TempDir dir;
    dir.write("a.qk", "#include \"a.qk\"\nconst int a = 1;\n");
    auto r = run_includes(dir, "#include \"a.qk\"\n#include \"a.qk\"\nconst int later = 2;\n");
    EXPECT_EQ(join(r.headers), "") << r.err;
    EXPECT_EQ(r.out, "a=1 later=2 result 0");
}

// Both folders hold an a.qk, and only the constant from the first one may appear. The deliberate
// '$' makes the parser print the file's name, which must include the folder it was found in. The
// declaration after the include still takes effect despite that error.
TEST(Includes, FoldersSearchedInOrderAndNamedInMessages)
{
    vtest::TempDir dir;
    dir.write("x/a.qk", "const int x_first = 1;\n$;\n");
    dir.write("y/a.qk", "const int y_first = 1;\n");
    auto r = run_includes(dir, "#include \"a.qk\"\nconst int later = 2;\n", {"x", "y"});
    EXPECT_EQ(join(r.headers), "x/a.qk:2:1: error: syntax error, unexpected character '$'\n")
        << r.err;
    EXPECT_EQ(r.out, "x_first=1 later=2 result 0");
}

TEST(Includes, EnvironmentFolderComesAfterOptionFolders)
{
    vtest::TempDir dir;
    dir.write("env/b.qk", "const int b = 7;\n");
    // This file is here so that folder x exists. It does not hold b.qk, so the search has to go on
    // to the environment's folder.
    dir.write("x/other.qk", "");
    auto r = run_includes(dir, "#include \"b.qk\"\n", {"x"}, {{"QKC_INCLUDE", dir / "env"}});
    EXPECT_EQ(join(r.headers), "") << r.err;
    EXPECT_EQ(r.out, "b=7 result 0");
}

// The error stands at the directive in the including file, and the rest of that file is still
// parsed.
TEST(Includes, MissingFileIsAnErrorAndScanningGoesOn)
{
    vtest::TempDir dir;
    auto r = run_includes(dir, "#include \"nope.qk\"\nconst int later = 2;\n");
    EXPECT_EQ(join(r.headers),
              "t.qk:1:1: error: cannot open include file 'nope.qk': No such file or directory\n");
    EXPECT_EQ(r.out, "later=2 result 0");
}

TEST(Includes, FolderDoesNotOpenAsIncludeFile)
{
    vtest::TempDir dir;
    // Written only to create the folder 'sub'. On POSIX systems a folder can be opened for reading
    // and fails only when it is read, so opening successfully does not prove that a name is a
    // usable file.
    dir.write("sub/keep", "");
    auto r = run_includes(dir, "#include \"sub\"\nconst int later = 2;\n");
    EXPECT_EQ(join(r.headers), "t.qk:1:1: error: cannot open include file 'sub': Is a directory\n")
        << r.err;
    EXPECT_EQ(r.out, "later=2 result 0");

    // A folder in the working folder does not hide a file in an include folder.
    dir.write("inc/sub", "const int a = 3;\n");
    // The name now matches a folder in the working folder and a regular file in inc. The search
    // must pass over the first and read the second, without a message.
    r = run_includes(dir, "#include \"sub\"\n", {"inc"});
    EXPECT_EQ(join(r.headers), "") << r.err;
    EXPECT_EQ(r.out, "a=3 result 0");
}

// Each file includes the next. The main source does not count towards the limit: n1 to n21 are the
// 21 files allowed, and the error comes from n21 when it asks for n22. The constant b is missing
// from the output, which shows that n22 was not read.
TEST(Includes, NestingLimitIs21OpenFiles)
{
    vtest::TempDir dir;
    for (int i = 1; i <= 22; ++i)
        dir.write("n" + std::to_string(i), "#include \"n" + std::to_string(i + 1) + "\"\n");
    // Replaces the n22 written by the loop, so the chain ends in a declaration that would be
    // visible if the limit let it through.
    dir.write("n22", "const int b = 22;\n");
    auto r = run_includes(dir, "#include \"n1\"\nconst int later = 2;\n");
    EXPECT_EQ(join(r.headers), "n21:1:1: error: include nesting exceeds the limit of 21 files\n")
        << r.err;
    EXPECT_EQ(r.out, "later=2 result 0");
}

// The comment opens at column 18 of c.qk and must not swallow the main source after the include.
// The child is started directly rather than through run_includes because the test needs the
// counter: #autonumber 9 leaves 8.
TEST(Includes, UnterminatedCommentEndsWithTheIncludeFile)
{
    vtest::TempDir dir;
    dir.write("c.qk", "#autonumber 9\nconst int a = 1; /* open\n");
    vtest::RunOptions options;
    options.cwd = dir.path();
    vtest::RunResult r = vtest::run_in_child(
        [] {
            int result = parse_source_text("t.qk", "#include \"c.qk\"\nconst int later = 2;\n");
            std::printf("result %d counter %d", result, autonumber_counter);
            std::fflush(stdout);
        },
        options);
    EXPECT_EQ(join(child_parse::header_lines(r.err)),
              "c.qk:2:18: error: unterminated block comment; expected '*/'\n");
    // The directive inside the include file stays in effect after it.
    EXPECT_EQ(r.out, "result 0 counter 8");
}

}  // namespace

// Line numbers near the top of the int range: "#line" accepts up to
// 2147483646, and the lines after it must still be counted and printed
// as plain positive numbers (the count stops at the largest line that
// prints), never wrap or overflow.
namespace {

using vtest::TempDir;

// One program text whose lines run past the largest line number, with the exact error output and
// exit status expected.
struct HighLineCase {
    const char* what;
    const char* body;      // after the #line directive
    const char* expected;  // standard error
    // Exit status of the compiler: 1 after an error, 0 when there was only a warning.
    int status;
};

// Runs the real compiler, so the complete error output and the exit status are checked. In the
// first case the body starts at 2147483646 and the '$' is four lines further down, which would be
// 2147483650, more than an int holds. It is reported at 2147483647 with its column still correct.
// In the second, the escape is two lines down, inside a string.
TEST(Directives, LinesPastTheLargestLineNumberStayAtIt)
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
        // Every case gets its own folder, because they all use the same file names.
        TempDir dir;
        // The #line directive comes last in the prologue, so the first line of the body is the one
        // numbered 2147483646.
        dir.write("h.qk", std::string("#game \"embervault\"\n#autonumber 0x900\n"
                                      "#line 2147483646 \"x.qk\"\n") + c.body);
        vtest::RunOptions options;
        options.cwd = dir.path();
        // Keeps variables set by the caller from changing how options are read or where includes
        // are looked for.
        options.unset_env = {"POSIXLY_CORRECT", "QKC_INCLUDE"};
        const vtest::RunResult r =
            vtest::run_program("qkc", {"-c", "never", "-o", "h.qko", "h.qk"}, options);
        EXPECT_EQ(r.err, c.expected) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

}  // namespace
