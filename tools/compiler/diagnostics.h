// Source locations and the diagnostics of qkc.
//
// The scanner advances the current location token by token; the parser pushes
// the location of the construct it is building on the node-location stack.
// Every syntax-tree node and symbol copies "the location here" (the stack top,
// else the current location) when it is constructed. Errors, warnings and
// notes are printed on standard error as
//     file:line:column: kind: text
// followed by the source line and a caret line under the located token.
// The state is process-wide: one compilation per process (tests reset it).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define QK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QK_PRINTF(fmt, args)
#endif

// Interns a file name: the returned pointer stays valid until the program
// ends, and equal names give the same pointer (locations compare files by it).
const char* intern_file_name(const std::string& name);

// Base of every syntax-tree node and symbol. line is 0-based (printed plus 1),
// column 1-based, length in bytes of the located text on its first line.
struct Qk_location {
    const char* file;
    int line;
    int column;
    int length;

    // The location here: top of the node-location stack, else the current one.
    Qk_location();
    Qk_location(const char* file, int line, int column, int length)
        : file(file), line(line), column(column), length(length) {}
};

// Where the scanner stands. line/column are the start of the last token,
// line_after/column_after where the next token starts.
struct CurrentLocation {
    const char* file = nullptr;
    int line = 0;
    int column = 1;
    int length = 0;
    int line_after = 0;
    int column_after = 1;
};
extern CurrentLocation current_location;

// Locations of the constructs the parser is building; the top is the last.
extern std::vector<Qk_location> node_location_stack;
inline void push_node_location(const Qk_location& loc) { node_location_stack.push_back(loc); }
inline void pop_node_location() {
    if (!node_location_stack.empty()) node_location_stack.pop_back();
}

// Inline: every token, node and symbol takes one.
inline Qk_location::Qk_location() {
    if (!node_location_stack.empty()) {
        *this = node_location_stack.back();
    } else {
        file = current_location.file;
        line = current_location.line;
        column = current_location.column;
        length = current_location.length;
    }
}

// Keeps a location pushed for the lifetime of the guard.
class Node_location_guard {
public:
    explicit Node_location_guard(const Qk_location& loc) { push_node_location(loc); }
    ~Node_location_guard() { pop_node_location(); }
    Node_location_guard(const Node_location_guard&) = delete;
    Node_location_guard& operator=(const Node_location_guard&) = delete;
};

// Location keeping, for the scanner, the directives and the program entry.
const char* set_source_file(const std::string& name, int line, int column);
void advance_location(const char* text, int n);
Qk_location location_after_token();
Qk_location offset_location(const Qk_location& base, const char* text, int n, int length);
// Caches the lines of a source file for the excerpts; silent when it does not
// open. Returns 0, or the errno of a read that failed part-way: the file is
// then no source that can be compiled (the caller reports it as it reports a
// file that does not open), and no excerpt is shown from what was read.
[[nodiscard]] int load_source_lines(const std::string& name, const std::string& path);

// Warning categories. The numbers and names are those of the -W switches and
// of the " [-Wname]" suffix: keep this order in step with warning_names.
enum WarningCategory : int {
    W_goto = 0,
    W_integer_coercion = 1,
    W_shape_to_function = 2,
    W_constant_condition = 3,
    W_unreachable_code = 4,
    W_implicit_return_type = 5,
    W_implicit_function_kind = 6,
    W_autonumber = 7,
    W_missing_game = 8,
    W_missing_itemref = 9,
    W_constructor_arguments = 10,
    W_unknown_directives = 11,
    W_unknown_escape_sequence = 12,
    W_function_id_alias = 13,
    W_script_mismatch = 14,
    W_general = 15,
    W_count = 16
};

struct Warning_name {
    const char* name;
    size_t length;
};
extern const Warning_name warning_names[W_count];

struct DiagnosticState {
    bool use_colour = false;
    bool warning_enabled[W_count];
    int warning_error[W_count];  // -1 follow warnings_are_errors, 0 never, 1 always
    bool warnings_are_errors = false;
    int error_count = 0;
    DiagnosticState();
};
extern DiagnosticState diagnostic_state;

inline int error_count() { return diagnostic_state.error_count; }
inline bool warning_enabled(WarningCategory cat) { return diagnostic_state.warning_enabled[cat]; }

// Reporting. Texts are printf formats.
void error_at(const Qk_location& loc, const char* format, ...) QK_PRINTF(2, 3);
void error_here(const char* format, ...) QK_PRINTF(1, 2);
void warning_at(const Qk_location& loc, WarningCategory cat, const char* format, ...) QK_PRINTF(3, 4);
void warning_here(WarningCategory cat, const char* format, ...) QK_PRINTF(2, 3);
void note_at(const Qk_location& loc, const char* format, ...) QK_PRINTF(2, 3);
// The same with a ready text, or in category general when no category is
// given, or storing the formatted text in `out` before reporting it.
void error_here(const std::string& text);
void warning_here(const std::string& text);
void warning_at(const Qk_location& loc, const char* format, ...) QK_PRINTF(2, 3);
void warning_here(const char* format, ...) QK_PRINTF(1, 2);
void error_at(std::string& out, const Qk_location& loc, const char* format, ...) QK_PRINTF(3, 4);
void error_here(std::string& out, const char* format, ...) QK_PRINTF(2, 3);
void warning_at(std::string& out, const Qk_location& loc, const char* format, ...) QK_PRINTF(3, 4);
void warning_here(std::string& out, const char* format, ...) QK_PRINTF(2, 3);

// The common step of every warning: category suffix, severity, count.
void report_warning(const Qk_location& loc, WarningCategory cat, const std::string& text);
// Prints one message; line is 1-based here. kind: 0 error, 1 warning, 2 note.
void print_diagnostic(const std::string& text, const char* file, int line, int column,
                      int length, int kind);
std::string format_message(const char* format, va_list args);

// -W switches and -u.
void set_all_warnings(bool on);
bool parse_warning_option(const std::string& value);

// Where the messages go (standard error unless a test redirects them).
void set_diagnostic_stream(FILE* stream);

// Back to the state at program start: location, stacks, switches, count and
// line cache (interned names stay valid). For tests.
void reset_diagnostics();
