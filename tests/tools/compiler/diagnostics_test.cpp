// Diagnostics: locations, the printed format byte for byte, and the -W engine.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "tests/harness/harness.h"

namespace {

// Gives each test a small source file whose lines are already loaded, so that a diagnostic located
// in it prints an excerpt and caret below its header.
class Diagnostics_test : public Compiler_test {
protected:
    // The base SetUp has to come first: it resets the compiler state and installs the stream, and
    // the lines are then loaded into that fresh state.
    void SetUp() override {
        Compiler_test::SetUp();
        path_ = dir_.path() + "/core_diag_src.qks";
        std::ofstream f(path_, std::ios::binary);
        // Line 2: tab, "ab", byte 7, "c"; line 3 empty; line 4 has a CRLF end.
        f << "int x = foo;\n"
          << "\tab\x07" "c\n"
          << "\n"
          << "abc\tdef\r\n";
        // The text may still sit in the stream's buffer; closing writes it out before the loader
        // opens the same path. The lines are registered as "t.qks", the name the locations use,
        // not under the path on disk.
        f.close();
        EXPECT_EQ(load_source_lines("t.qks", path_), 0);
    }
    void TearDown() override {
        std::remove(path_.c_str());
        Compiler_test::TearDown();
    }
    static Qk_location loc(int line1, int column, int length) {
        return Qk_location(intern_file_name("t.qks"), line1 - 1, column, length);
    }
    vtest::TempDir dir_;  // one per test: tests run side by side
    std::string path_;
};

TEST_F(Diagnostics_test, ErrorWithExcerptAndCaret) {
    // Column 9 is the 'f' of "foo": two spaces of indent plus eight columns put the caret under
    // it, and length 3 gives one caret and two tildes.
    error_at(loc(1, 9, 3), "unknown name '%s'", "foo");
    EXPECT_EQ(output(),
              "t.qks:1:9: error: unknown name 'foo'\n"
              "  int x = foo;\n"
              "          ^~~\n");
    EXPECT_EQ(error_count(), 1);
}

TEST_F(Diagnostics_test, ExcerptForms) {
    // The display and caret strings leave out the two-space indent, which the loop below adds to
    // both.
    struct Case {
        int line, column, length;
        const char* display;
        const char* caret;
    };
    const Case cases[] = {
        // A tab at the start widens to 8; byte 7 shows as \x07 and is 4 wide.
        {2, 4, 1, "        ab\\x07c", "          ^~~~"},
        {2, 1, 3, "        ab\\x07c", "^" "~~~~~~~~~"},
        // A tab after three characters expands to 5 spaces; CR of CRLF dropped.
        {4, 5, 3, "abc     def", "        ^~~"},
        // Empty line: column - 1 spaces and a caret.
        {3, 4, 1, "", "   ^"},
        // Past the end: the whole display width, then the excess, then ^.
        {1, 15, 1, "int x = foo;", "              ^"},
        {4, 9, 1, "abc     def", "            ^"},
        // Zero length inside the line: spaces only, kept to the start column.
        {1, 5, 0, "int x = foo;", "    "},
        // Length running past the end stops with the line.
        {1, 11, 10, "int x = foo;", "          ^~"},
    };
    for (const Case& c : cases) {
        // A note serves here because it leaves the error count at zero, as checked after the loop.
        // Each output() call empties the stream, so a case sees its own text only.
        note_at(loc(c.line, c.column, c.length), "n");
        const std::string expected = "t.qks:" + std::to_string(c.line) + ":" +
                                     std::to_string(c.column) + ": note: n\n  " + c.display +
                                     "\n  " + c.caret + "\n";
        EXPECT_EQ(output(), expected) << "line " << c.line << " column " << c.column;
    }
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Diagnostics_test, HeaderOnlyWithoutCachedLine) {
    note_at(Qk_location(intern_file_name("<stdin>"), 0, 3, 1), "a");
    note_at(Qk_location(nullptr, 4, 2, 1), "b");
    note_at(loc(9, 1, 1), "c");              // the file has four lines
    note_at(loc(0, 1, 1), "d");              // printed line 0
    EXPECT_EQ(output(),
              "<stdin>:1:3: note: a\n"
              "<unknown>:5:2: note: b\n"
              "t.qks:9:1: note: c\n"
              "t.qks:0:1: note: d\n");
}

TEST_F(Diagnostics_test, ColourForms) {
    // Bold marks the file name, blue the position, and the severity has its own colour: magenta
    // for a warning, red for an error, cyan for a note. The excerpt stays plain and the caret line
    // is green.
    diagnostic_state.use_colour = true;
    warning_at(loc(1, 9, 3), W_goto, "jump");
    EXPECT_EQ(output(),
              "\33[1mt.qks:\33[0m\33[1;34m1:9: \33[0m\33[1;35mwarning:\33[0m jump [-Wgoto]\33[0m\n"
              "  int x = foo;\n"
              "\33[1;32m          ^~~\33[0m\n");
    error_at(loc(3, 1, 1), "e");
    EXPECT_EQ(output(),
              "\33[1mt.qks:\33[0m\33[1;34m3:1: \33[0m\33[1;31merror:\33[0m e\33[0m\n"
              "  \n"
              "\33[1;32m  ^\33[0m\n");
    note_at(Qk_location(intern_file_name("<stdin>"), 0, 1, 1), "n");
    EXPECT_EQ(output(), "\33[1m<stdin>:\33[0m\33[1;34m1:1: \33[0m\33[1;36mnote:\33[0m n\33[0m\n");
}

TEST_F(Diagnostics_test, HereUsesStackTopElseCurrentLocation) {
    set_source_file("t.qks", 0, 9);
    // set_source_file leaves the length at 1, so it is widened by hand to cover "foo".
    current_location.length = 3;
    error_here("x");
    // A pushed node location takes precedence over current_location until it is popped. The range
    // covers the tab and "ab", 8 + 2 cells, hence a caret and nine tildes.
    push_node_location(loc(2, 1, 3));
    warning_here(W_general, "y");
    pop_node_location();
    EXPECT_EQ(output(),
              "t.qks:1:9: error: x\n  int x = foo;\n          ^~~\n"
              "t.qks:2:1: warning: y [-Wgeneral]\n          ab\\x07c\n  ^~~~~~~~~~\n");
}

TEST_F(Diagnostics_test, ReadyTextGeneralCategoryAndStoredTextForms) {
    set_source_file("t.qks", 0, 9);
    current_location.length = 3;
    error_here(std::string("100% sure"));        // not a format
    warning_here(std::string("50%"));
    // With no category given, the warning belongs to W_general, as the printed suffix shows.
    warning_at(loc(1, 5, 1), "w %d", 5);
    std::string stored;
    // The string argument receives the bare message, without location, severity or suffix. Length
    // 0 at column 1 leaves the caret line with its indent only.
    error_at(stored, loc(1, 1, 0), "e%s", "1");
    EXPECT_EQ(stored, "e1");
    // The earlier "e1" is replaced, not appended to.
    warning_here(stored, "w%d", 2);
    EXPECT_EQ(stored, "w2");
    EXPECT_EQ(output(),
              "t.qks:1:9: error: 100% sure\n  int x = foo;\n          ^~~\n"
              "t.qks:1:9: warning: 50% [-Wgeneral]\n  int x = foo;\n          ^~~\n"
              "t.qks:1:5: warning: w 5 [-Wgeneral]\n  int x = foo;\n      ^\n"
              "t.qks:1:1: error: e1\n  int x = foo;\n  \n"
              "t.qks:1:9: warning: w2 [-Wgeneral]\n  int x = foo;\n          ^~~\n");
    // The two error calls count; the three warnings do not.
    EXPECT_EQ(error_count(), 2);
    set_all_warnings(false);
    warning_at(loc(1, 5, 1), "silent");
    warning_here(std::string("silent"));
    EXPECT_EQ(error_count(), 2);
}

// Runs without the fixture since it prints nothing, and therefore resets the shared compiler state
// itself at both ends.
TEST(Locations, AdvanceOverTokens) {
    reset_compiler_state();
    // The line is zero-based here. The returned name is interned, so the checks below can compare
    // file names by pointer.
    const char* file = set_source_file("a.qks", 4, 7);
    EXPECT_EQ(current_location.length, 1);
    // Each call starts the token where the previous one ended: 7 + 3 gives column_after 10, which
    // is the next token's column.
    advance_location("abc", 3);
    EXPECT_EQ(current_location.file, file);
    EXPECT_EQ(current_location.line, 4);
    EXPECT_EQ(current_location.column, 7);
    EXPECT_EQ(current_location.length, 3);
    EXPECT_EQ(current_location.column_after, 10);
    // A token spanning lines keeps the length of its first line.
    advance_location("xy\nzzzz", 7);
    EXPECT_EQ(current_location.line, 4);
    EXPECT_EQ(current_location.column, 10);
    EXPECT_EQ(current_location.length, 2);
    EXPECT_EQ(current_location.line_after, 5);
    EXPECT_EQ(current_location.column_after, 5);
    // The newline comes first, so the token's first line is empty and its length 0; the 'q' after
    // it moves column_after to 2.
    advance_location("\nq", 2);
    EXPECT_EQ(current_location.length, 0);
    EXPECT_EQ(current_location.line_after, 6);
    EXPECT_EQ(current_location.column_after, 2);

    // Built from line_after and column_after, with a length of 1.
    Qk_location after = location_after_token();
    EXPECT_EQ(after.line, 6);
    EXPECT_EQ(after.column, 2);
    EXPECT_EQ(after.length, 1);
    EXPECT_EQ(after.file, file);
    // The file comes from the node stack when something is pushed.
    const char* other = intern_file_name("b.qks");
    push_node_location(Qk_location(other, 0, 1, 1));
    EXPECT_EQ(location_after_token().file, other);
    // A default-constructed location picks its file by the same rule: the top of the node stack,
    // else the current file.
    EXPECT_EQ(Qk_location().file, other);
    pop_node_location();
    EXPECT_EQ(Qk_location().file, file);

    Qk_location moved = offset_location(Qk_location(file, 2, 5, 9), "ab\ncd", 4, 2);
    EXPECT_EQ(moved.line, 3);
    EXPECT_EQ(moved.column, 2);
    EXPECT_EQ(moved.length, 2);
    EXPECT_EQ(intern_file_name("a.qks"), file);
    reset_compiler_state();
}

// -W engine: a table of option sequences and what a warning of one category
// then prints and counts.
struct Wcase {
    // Values as they follow -W on the command line, applied in this order.
    std::vector<const char*> options;
    WarningCategory category;
    const char* printed;   // "" when nothing is printed
    // 1 when the options turn the warning into an error, else 0.
    int errors;
};

// "NoErrorEqGotoThenAll_Goto": the options in order, then the category.
std::string camel(const std::string& text) {
    // GoogleTest accepts only letters, digits and underscores in parameter names, so '-' and '='
    // must go: "no-error=goto" becomes "NoErrorEqGoto".
    std::string out;
    bool upper = true;
    for (char c : text) {
        if (c == '-' || c == '_') {
            upper = true;
        } else if (c == '=') {
            out += "Eq";
            upper = true;
        } else {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF.
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return out;
}

// Names must be unique within the suite, so both the option order and the category go in. No
// options at all gives "Default", as in "Default_Goto".
std::string wcase_name(const Wcase& c) {
    std::string name;
    for (const char* o : c.options) name += (name.empty() ? "" : "Then") + camel(o);
    if (name.empty()) name = "Default";
    return name + "_" + camel(warning_names[c.category].name);
}

// GoogleTest finds this overload through the namespace of Wcase and prints the case name instead
// of its raw bytes.
void PrintTo(const Wcase& c, std::ostream* os) { *os << wcase_name(c); }

using Diagnostics_engine_test = Compiler_test;

class Warning_switches : public Compiler_test, public ::testing::WithParamInterface<Wcase> {};

TEST_P(Warning_switches, SeverityAndSuffix) {
    const Wcase& c = GetParam();
    for (const char* o : c.options) ASSERT_TRUE(parse_warning_option(o)) << o;
    // No lines are loaded for "<stdin>", so the output is the header alone.
    warning_at(Qk_location(intern_file_name("<stdin>"), 0, 1, 1), c.category, "w%d", 1);
    EXPECT_EQ(output(), c.printed);
    EXPECT_EQ(error_count(), c.errors);
}

// A category's own error setting beats the global one in either order: "error=goto" then
// "no-error" stays an error. "error=goto" also switches the category on, whereas plain "error" and
// "no-error=goto" leave a disabled one silent. "no-all" keeps the error settings, so a later "all"
// brings the error back.
INSTANTIATE_TEST_SUITE_P(
    Table, Warning_switches,
    ::testing::Values(
        Wcase{{}, W_goto, "<stdin>:1:1: warning: w1 [-Wgoto]\n", 0},
        Wcase{{"error"}, W_goto, "<stdin>:1:1: error: w1 [-Werror=goto]\n", 1},
        Wcase{{"error", "no-error"}, W_goto, "<stdin>:1:1: warning: w1 [-Wgoto]\n", 0},
        Wcase{{"error", "no-error=goto"}, W_goto, "<stdin>:1:1: warning: w1 [-Wgoto]\n", 0},
        Wcase{{"error=goto", "no-error"}, W_goto, "<stdin>:1:1: error: w1 [-Werror=goto]\n", 1},
        Wcase{{"no-goto", "error=goto"}, W_goto, "<stdin>:1:1: error: w1 [-Werror=goto]\n", 1},
        Wcase{{"error", "no-goto"}, W_goto, "", 0},
        Wcase{{"no-goto", "no-error=goto"}, W_goto, "", 0},
        Wcase{{"no-error=goto"}, W_goto, "<stdin>:1:1: warning: w1 [-Wgoto]\n", 0},
        Wcase{{"no-all"}, W_general, "", 0},
        Wcase{{"no-all", "error"}, W_general, "", 0},
        Wcase{{"no-all", "autonumber"}, W_autonumber,
              "<stdin>:1:1: warning: w1 [-Wautonumber]\n", 0},
        Wcase{{"error=goto", "no-all", "all"}, W_goto,
              "<stdin>:1:1: error: w1 [-Werror=goto]\n", 1},
        Wcase{{}, W_function_id_alias, "", 0},
        Wcase{{"error"}, W_function_id_alias, "", 0},
        Wcase{{"function-id-alias"}, W_function_id_alias,
              "<stdin>:1:1: warning: w1 [-Wfunction-id-alias]\n", 0},
        Wcase{{"error=function-id-alias"}, W_function_id_alias,
              "<stdin>:1:1: error: w1 [-Werror=function-id-alias]\n", 1},
        Wcase{{"all"}, W_function_id_alias,
              "<stdin>:1:1: warning: w1 [-Wfunction-id-alias]\n", 0},
        Wcase{{"unknown-escape-sequence", "no-unknown-escape-sequence"},
              W_unknown_escape_sequence, "", 0}),
    [](const auto& info) { return wcase_name(info.param); });

TEST_F(Diagnostics_engine_test, WarningValuesRecognised) {
    const char* accepted[] = {"error", "no-error", "all", "no-all", "goto", "no-goto",
                              "error=goto", "no-error=goto", "integer-coercion",
                              "shape-to-function", "constant-condition", "unreachable-code",
                              "implicit-return-type", "implicit-function-kind", "autonumber",
                              "missing-game", "missing-itemref", "constructor-arguments",
                              "unknown-directives", "unknown-escape-sequence",
                              "function-id-alias", "script-mismatch", "general"};
    for (const char* v : accepted) EXPECT_TRUE(parse_warning_option(v)) << v;
    // Matching is exact and case-sensitive over the whole value, the prefixes do not stack, and
    // "all" has no error= form.
    const char* rejected[] = {"error=all", "no-error=all", "no-no-goto", "Goto", "gotox",
                              "got", "error=", "no-", "", "error=error=goto", "-goto",
                              "error-goto", "no-error=no-goto"};
    for (const char* v : rejected) EXPECT_FALSE(parse_warning_option(v)) << v;
}

TEST_F(Diagnostics_engine_test, AllWarningsOffPrintsNothingEvenAsErrors) {
    ASSERT_TRUE(parse_warning_option("error"));
    set_all_warnings(false);
    for (int c = 0; c < W_count; ++c)
        warning_at(Qk_location(nullptr, 0, 1, 1), static_cast<WarningCategory>(c), "w");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(error_count(), 0);
    // Switching everything on includes function-id-alias, which is off by default, and the earlier
    // "error" still applies to it.
    set_all_warnings(true);
    warning_here(W_function_id_alias, "w");
    EXPECT_EQ(output(), "<unknown>:1:1: error: w [-Werror=function-id-alias]\n");
}

TEST_F(Diagnostics_engine_test, CategoryNamesInOrder) {
    const char* names[W_count] = {
        "goto", "integer-coercion", "shape-to-function", "constant-condition",
        "unreachable-code", "implicit-return-type", "implicit-function-kind", "autonumber",
        "missing-game", "missing-itemref", "constructor-arguments", "unknown-directives",
        "unknown-escape-sequence", "function-id-alias", "script-mismatch", "general"};
    for (int i = 0; i < W_count; ++i) {
        EXPECT_STREQ(warning_names[i].name, names[i]);
        EXPECT_EQ(warning_names[i].length, std::string(names[i]).size());
        // Index 13 is function-id-alias, the one category that starts disabled.
        EXPECT_EQ(diagnostic_state.warning_enabled[i], i != 13);
        // -1 is the state before any option: the category has no error setting of its own, and the
        // global switch decides.
        EXPECT_EQ(diagnostic_state.warning_error[i], -1);
    }
}

TEST_F(Diagnostics_engine_test, FormatMessageMeasuresFirst) {
    // Text cut off at a fixed size would lose the "|42" at the end. It also exceeds the 4096-byte
    // buffer of output(), which then reads in several rounds.
    std::string long_text(5000, 'x');
    error_here("%s|%d", long_text.c_str(), 42);
    EXPECT_EQ(output(), "<unknown>:1:1: error: " + long_text + "|42\n");
}

}  // namespace
