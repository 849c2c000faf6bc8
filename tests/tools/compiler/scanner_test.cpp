// Scanner: tokens, values, locations, start conditions and literal errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_parse.h"
#include "parser.tab.h"

namespace {

// Runs small sources through the scanner in a child and compares the tokens and messages with
// tables. The child prints one text line per token through describe(), and expect() formats the
// wanted tokens with the same function, so the two sides meet as strings. A start condition, when
// a case names one, is entered before the first token is read. Two more tests work on the start
// condition stack directly and read no source at all.
struct Tok {
    int kind;
    std::string value;   // identifier text, string bytes, integer value; else empty
    int line;
    int column;
    int length;
};

std::string describe(const Tok& t)
{
    return std::to_string(t.kind) + " [" + t.value + "] " + std::to_string(t.line) + ":" +
           std::to_string(t.column) + "/" + std::to_string(t.length);
}

// Scans the whole source (after pushing `condition` when not 0) in a child
// and returns one description per token, then the diagnostics.
struct Scanned {
    // Lines of the child's standard output; besides tokens this can hold a "bad end" line, which
    // no expected list contains.
    std::vector<std::string> tokens;
    std::vector<std::string> headers;
    // The raw diagnostics, kept so that a failed comparison can show more than the header lines.
    std::string err;
};

// With `condition` 0, or a value the switch does not list, no mode is entered and scanning starts
// in the initial condition.
Scanned scan(const std::string& source, int condition = 0)
{
    vtest::TempDir dir;
    std::string path = dir.write("t.qk", source);
    vtest::RunResult r = vtest::run_in_child([&] {
        EXPECT_EQ(load_source_lines("t.qk", path), 0);
        // The source lives in a temporary directory, but it is registered under the fixed name
        // "t.qk", so expected messages can start with "t.qk:1:" on every run.
        set_source_file("t.qk", 0, 1);
        scanner_set_main_input(open_source_stream(path));
        // The mode has to be entered before the first scan_token() call, or the first word would
        // be matched under the initial rules: "repeat" would come back as an IDENTIFIER instead of
        // REPEAT.
        switch (condition) {
        case SC_FUNCTION_HEADER: enter_function_header_mode(); break;
        case SC_SCRIPT: enter_script_mode(); break;
        case SC_LOOP: enter_loop_mode(); break;
        case SC_CONVERSE: enter_converse_mode(); break;
        case SC_SWITCH: enter_switch_mode(); break;
        default: break;
        }
        for (;;) {
            // Kind 0 is the end of input. It is printed like any other token before the loop
            // stops, so each expected list ends with a 0 entry that also checks where the input
            // ended.
            int kind = scan_token();
            std::string value;
            // Only these three kinds have their text read here. The caller owns that text, so it
            // is copied into `value` first and then freed; a new token kind that carries text must
            // be added here or its value prints as empty.
            if (kind == IDENTIFIER || kind == STRING_LITERAL || kind == STRING_PREFIX) {
                value = yylval.text;
                std::free(yylval.text);
            } else if (kind == INT_LITERAL) {
                // The number is printed as signed: both 4294967295 and 0xFFFFFFFF come out as
                // "-1".
                value = std::to_string(yylval.num);
            }
            std::printf("%s\n", describe({kind, value, yylloc.first_line, yylloc.first_column,
                                          yylloc.length}).c_str());
            // The end column is exclusive: a token at column 4 with length 2 must end at column 6.
            // The end must also lie on the token's first line, even for a string that continues
            // below it. A mismatch adds a line to the output, and that makes the token comparison
            // fail.
            if (yylloc.last_line != yylloc.first_line ||
                yylloc.last_column != yylloc.first_column + yylloc.length)
                std::printf("bad end\n");
            if (kind == 0)
                break;
        }
        // Buffered text must be written out before the child ends, or the tokens could be lost.
        std::fflush(stdout);
    });
    Scanned s;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        s.tokens.push_back(line);
    s.headers = child_parse::header_lines(r.err);
    s.err = r.err;
    return s;
}

// Formatting goes through describe() as in the child, so a change of format reaches both sides
// together.
std::vector<std::string> expect(const std::vector<Tok>& toks)
{
    std::vector<std::string> v;
    for (const Tok& t : toks)
        v.push_back(describe(t));
    return v;
}

// `source` is a std::string because some cases contain a NUL byte; those rows pass an explicit
// length, such as 6 for the bytes "ab NUL c" with their two quotes.
struct ScanCase {
    const char* name;
    std::string source;
    int condition;
    std::vector<Tok> tokens;
    std::vector<std::string> messages;
};

// Failures and test lists name the case, not its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScannerTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTable, TokensLocationsAndMessages)
{
    const ScanCase& c = GetParam();
    Scanned s = scan(c.source, c.condition);
    // The raw diagnostics are attached to both checks, since an unexpected message often explains
    // a wrong token.
    EXPECT_EQ(child_parse::join(s.tokens), child_parse::join(expect(c.tokens))) << s.err;
    EXPECT_EQ(child_parse::join(s.headers), child_parse::join(c.messages)) << s.err;
}

// Columns start at 1 and lengths count source characters, not value bytes: "\{th}e" with its
// quotes has length 8 but the two-byte value "(e". A leading zero does not mean octal, so 017 is
// 17. A malformed or too large number still yields an INT_LITERAL, with value 0, beside its error.
// A string over several lines is measured on its first line only, which gives length 2 for a quote
// and one letter.
const ScanCase scan_cases[] = {
    {"KeywordsAndIdentifiers", "if iffy .originalx and && || !x", 0,
     {{IF, "", 1, 1, 2}, {IDENTIFIER, "iffy", 1, 4, 4}, {ORIGINAL, "", 1, 9, 9},
      {IDENTIFIER, "x", 1, 18, 1}, {IDENTIFIER, "and", 1, 20, 3}, {AND, "", 1, 24, 2},
      {OR, "", 1, 27, 2}, {NOT, "", 1, 30, 1}, {IDENTIFIER, "x", 1, 31, 1}, {0, "", 1, 32, 1}},
     {}},
    {"ScriptWordsOnlyInScriptMode", "repeat frame", 0,
     {{IDENTIFIER, "repeat", 1, 1, 6}, {IDENTIFIER, "frame", 1, 8, 5}, {0, "", 1, 13, 1}}, {}},
    {"ScriptWordsInScriptMode", "repeat descent run_script", SC_SCRIPT,
     {{REPEAT, "", 1, 1, 6}, {DESCEND, "", 1, 8, 7}, {RUNSCRIPT, "", 1, 16, 10},
      {0, "", 1, 26, 1}},
     {}},
    {"FallthroughOnlyInConverse", "fallthrough", SC_CONVERSE,
     {{FALLTHROUGH, "", 1, 1, 11}, {0, "", 1, 12, 1}}, {}},
    {"FallthroughIdentifierInLoop", "fallthrough", SC_LOOP,
     {{IDENTIFIER, "fallthrough", 1, 1, 11}, {0, "", 1, 12, 1}}, {}},
    {"ShapeNumberInHeaderMode", "shape#(1) id#", SC_FUNCTION_HEADER,
     {{SHAPENUM, "", 1, 1, 6}, {'(', "", 1, 7, 1}, {INT_LITERAL, "1", 1, 8, 1},
      {')', "", 1, 9, 1}, {IDNUM, "", 1, 11, 3}, {0, "", 1, 14, 1}},
     {}},
    {"ShapeOutsideHeaderStartsDirective", "shape#(0x400)\nx", 0,
     {{IDENTIFIER, "shape", 1, 1, 5}, {IDENTIFIER, "x", 2, 1, 1}, {0, "", 2, 2, 1}},
     {"t.qk:1:6: warning: unknown directive '#(0x400)' ignored [-Wunknown-directives]"}},
    {"Integers", "017 0x1f 4294967295 0xFFFFFFFF", 0,
     {{INT_LITERAL, "17", 1, 1, 3}, {INT_LITERAL, "31", 1, 5, 4},
      {INT_LITERAL, "-1", 1, 10, 10}, {INT_LITERAL, "-1", 1, 21, 10}, {0, "", 1, 31, 1}},
     {}},
    {"InvalidAndTooLargeIntegers", "0x 09a 4294967296", 0,
     {{INT_LITERAL, "0", 1, 1, 2}, {INT_LITERAL, "0", 1, 4, 3}, {INT_LITERAL, "0", 1, 8, 10},
      {0, "", 1, 18, 1}},
     {"t.qk:1:1: error: invalid integer literal '0x'",
      "t.qk:1:4: error: invalid integer literal '09a'",
      "t.qk:1:8: error: integer literal '4294967296' is too large for a 32-bit quirkscript "
      "integer"}},
    {"TwoCharacterOperators", "a<=b->c::d<<=", 0,
     {{IDENTIFIER, "a", 1, 1, 1}, {LTEQ, "", 1, 2, 2}, {IDENTIFIER, "b", 1, 4, 1},
      {POINTER, "", 1, 5, 2}, {IDENTIFIER, "c", 1, 7, 1}, {DOUBLECOLON, "", 1, 8, 2},
      {IDENTIFIER, "d", 1, 10, 1}, {SHL, "", 1, 11, 2}, {'=', "", 1, 13, 1}, {0, "", 1, 14, 1}},
     {}},
    {"InvalidCharactersAreTokens", "$ `", 0,
     {{'$', "", 1, 1, 1}, {'`', "", 1, 3, 1}, {0, "", 1, 4, 1}}, {}},
    {"StringEscapesAndRunes", R"("a\tb\"\\" "\{th}e")", 0,
     {{STRING_LITERAL, "a\tb\"\\", 1, 1, 10}, {STRING_LITERAL, "(e", 1, 12, 8},
      {0, "", 1, 20, 1}},
     {}},
    {"StringPrefix", R"("Ye"* x)", 0,
     {{STRING_PREFIX, "Ye", 1, 1, 5}, {IDENTIFIER, "x", 1, 7, 1}, {0, "", 1, 8, 1}}, {}},
    {"UnknownEscapeKeepsBackslash", R"(  "ab\q")", 0,
     {{STRING_LITERAL, "ab\\q", 1, 3, 6}, {0, "", 1, 9, 1}},
     {"t.qk:1:6: warning: unknown escape sequence '\\q'; use '\\\\' for a literal backslash "
      "[-Wunknown-escape-sequence]"}},
    {"BadRuneEscapes", R"("\{x}" "\{dot")", 0,
     {{STRING_LITERAL, "{x}", 1, 1, 6}, {STRING_LITERAL, "{dot", 1, 8, 7}, {0, "", 1, 15, 1}},
     {"t.qk:1:2: error: invalid rune escape sequence '\\{x}'; expected dot, ea, ee, ng, st, or "
      "th",
      "t.qk:1:9: error: unterminated rune escape sequence; expected '}' after '\\{'"}},
    {"MultiLineStringKeepsStartLocation", "\"a\nb\" x", 0,
     {{STRING_LITERAL, "a\nb", 1, 1, 2}, {IDENTIFIER, "x", 2, 4, 1}, {0, "", 2, 5, 1}}, {}},
    {"UnterminatedStringSwallowsRest", "x \"abc\ny z", 0,
     {{IDENTIFIER, "x", 1, 1, 1}, {STRING_LITERAL, "", 1, 3, 4}, {0, "", 2, 4, 1}},
     {"t.qk:1:3: error: unterminated string literal; expected '\"'"}},
    {"NulInString", std::string("\"ab\0c\"", 6), 0,
     {{STRING_LITERAL, "ab", 1, 1, 6}, {0, "", 1, 7, 1}},
     {"t.qk:1:4: error: NUL byte in string literal"}},
    {"InvalidBytesOutsideStrings", "a\f\x80" "b", 0,
     {{IDENTIFIER, "a", 1, 1, 1}, {IDENTIFIER, "b", 1, 4, 1}, {0, "", 1, 5, 1}},
     {"t.qk:1:2: error: invalid byte 0x0C outside a string literal",
      "t.qk:1:3: error: invalid byte 0x80 outside a string literal"}},
    {"CommentsDoNotNest", "/* a /* b */ c */", 0,
     {{IDENTIFIER, "c", 1, 14, 1}, {'*', "", 1, 16, 1}, {'/', "", 1, 17, 1}, {0, "", 1, 18, 1}},
     {}},
    {"ControlByteInCommentOnlyAloneBeforeStar", "/* \f x\n\f*/ y // z\n w", 0,
     {{IDENTIFIER, "y", 2, 5, 1}, {IDENTIFIER, "w", 3, 2, 1}, {0, "", 3, 3, 1}},
     {"t.qk:2:1: error: invalid byte 0x0C outside a string literal"}},
    {"UnterminatedComment", "x /* a\nb", 0,
     {{IDENTIFIER, "x", 1, 1, 1}, {0, "", 2, 2, 1}},
     {"t.qk:1:3: error: unterminated block comment; expected '*/'"}},
    {"ReservedUnknown", "UNKNOWN", 0,
     {{IDENTIFIER, "UNKNOWN", 1, 1, 7}, {0, "", 1, 8, 1}},
     {"t.qk:1:1: error: identifier 'UNKNOWN' is reserved; unknown intrinsics require an "
      "explicit intrinsic number"}},
    {"CrLfLikeLf", "a\r\n\"x\r\ny\"\r\nb", 0,
     {{IDENTIFIER, "a", 1, 1, 1}, {STRING_LITERAL, "x\ny", 2, 1, 2}, {IDENTIFIER, "b", 4, 1, 1},
      {0, "", 4, 2, 1}},
     {}},
    {"NulInDirective", std::string("x #pra\0ma\ny", 11), 0,
     {{IDENTIFIER, "x", 1, 1, 1}, {IDENTIFIER, "y", 2, 1, 1}, {0, "", 2, 2, 1}},
     {"t.qk:1:7: error: NUL byte in directive"}},
};

// The row's name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scanner, ScannerTable, ::testing::ValuesIn(scan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The saved list runs from the bottom of the stack to the current condition: 0 at the start, 4
// after entering loop mode, 3 after entering script mode.
TEST(Scanner, SaveAndRestoreStartConditions)
{
    vtest::RunResult r = vtest::run_in_child([] {
        enter_loop_mode();
        enter_script_mode();
        std::vector<int> saved = save_start_conditions();
        std::printf("saved");
        for (int c : saved)
            std::printf(" %d", c);
        // Both answers are 0 although a loop lies beneath: script mode hides the enclosing loop
        // from break and continue.
        std::printf(" break=%d continue=%d\n", break_allowed(), continue_allowed());
        reset_start_conditions();
        // After the reset no loop is left underneath, so the switch allows break but not continue.
        enter_switch_mode();
        std::printf("switch break=%d continue=%d\n", break_allowed(), continue_allowed());
        // Restoring replaces the stack instead of adding to it: the switch entry is gone and the
        // list is 0 4 3 again. Leaving script mode then uncovers condition 4, which shows that the
        // lower entries came back too.
        restore_start_conditions(saved);
        std::printf("restored %d", current_start_condition());
        for (int c : save_start_conditions())
            std::printf(" %d", c);
        leave_script_mode();
        std::printf(" then %d\n", current_start_condition());
    });
    EXPECT_EQ(r.out, "saved 0 4 3 break=0 continue=0\n"
                     "switch break=1 continue=0\n"
                     "restored 3 0 4 3 then 4\n");
}

TEST(Scanner, PopOnEmptyStackIsFatalWithStatus2)
{
    // Nothing has been pushed, so this pop ends the process; it must run in a child or it would
    // take the test program with it.
    vtest::RunResult r = vtest::run_in_child([] { leave_loop_mode(); });
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
}

}  // namespace
