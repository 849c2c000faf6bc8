/*
 * Formats errors, warnings and notes, prints them with the source line they point at where it is
 * known, and counts the errors. The variadic functions build the text and pass it to report_error
 * or report_warning, which settle the severity before print_diagnostic writes to the chosen
 * stream. Excerpts come from a cache that load_source_lines must have filled under the same file
 * name; otherwise the header line stands alone. The position of the current token is tracked
 * alongside, moved on by advance_location. The state is global, and reset_diagnostics restores
 * most of it between runs.
 */
#include "diagnostics.h"
#include "frontend.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

// Lines are stored from zero and columns from one. line and column mark the start of the last
// token, line_after and column_after the place just past it.
CurrentLocation current_location;
std::vector<Qk_location> node_location_stack;
DiagnosticState diagnostic_state;

namespace {

// std::set nodes never move, so c_str() of an element stays valid.
std::set<std::string>& interned_names() {
    // Local to the function, so it is constructed on first use even if that happens during static
    // initialisation elsewhere.
    static std::set<std::string> names;
    return names;
}

// A source file's text with the start and length of each line (a string per
// line would cost a large source an allocation per line). The line index is
// built when the first excerpt of the file is printed: most compilations
// print none.
struct Source_lines {
    // Must be complete before the first call of size or operator[], because the index is built
    // once and not refreshed.
    std::string text;
    size_t size() const { return index().size(); }
    std::string_view operator[](size_t i) const {
        // There is no range check here: i has to be below size().
        const auto& [start, length] = index()[i];
        return std::string_view(text).substr(start, length);
    }

private:
    // Offsets instead of views, so the index stays right if the object moves. mutable lets the
    // const accessors build it on demand.
    mutable std::vector<std::pair<size_t, size_t>> lines;
    mutable bool indexed = false;
    const std::vector<std::pair<size_t, size_t>>& index() const {
        if (indexed) return lines;
        indexed = true;
        // One line per newline plus an unfinished last one is the most there can be, so the vector
        // does not grow again.
        lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        size_t start = 0;
        // The text "ab\r\ncd" gives the entries (0, 2) and (4, 2). A newline at the very end opens
        // no further line, and an empty text has no lines.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            const bool last = end == std::string::npos;
            if (last) end = text.size();
            size_t stop = end;
            if (stop > start && text[stop - 1] == '\r') --stop;
            lines.emplace_back(start, stop - start);
            start = last ? end : end + 1;
        }
        return lines;
    }
};
// Keyed by the name that diagnostics print, which may differ from the path that was opened.
std::map<std::string, Source_lines> source_line_cache;
FILE* diag_stream = nullptr;

FILE* out() { return diag_stream ? diag_stream : stderr; }

}  // namespace

// Indexed by warning category, so the order must follow the enum. The number is the length of the
// name; find_category compares it first, and a wrong one would make the option unknown.
const Warning_name warning_names[W_count] = {
    {"goto", 4},
    {"integer-coercion", 16},
    {"shape-to-function", 17},
    {"constant-condition", 18},
    {"unreachable-code", 16},
    {"implicit-return-type", 20},
    {"implicit-function-kind", 22},
    {"autonumber", 10},
    {"missing-game", 12},
    {"missing-itemref", 15},
    {"constructor-arguments", 21},
    {"unknown-directives", 18},
    {"unknown-escape-sequence", 23},
    {"function-id-alias", 17},
    {"script-mismatch", 15},
    {"general", 7},
};

DiagnosticState::DiagnosticState() {
    for (int i = 0; i < W_count; ++i) {
        // function-id-alias is the one category that has to be asked for.
        warning_enabled[i] = i != W_function_id_alias;
        // -1 follows the global warnings_are_errors switch, 1 makes the category an error, and 0
        // keeps it a warning.
        warning_error[i] = -1;
    }
}

// Equal names give the same pointer and no name is ever removed, so a location can hold the bare
// pointer for the rest of the run.
const char* intern_file_name(const std::string& name) {
    return interned_names().insert(name).first->c_str();
}

const char* set_source_file(const std::string& name, int line, int column) {
    CurrentLocation& c = current_location;
    c.file = intern_file_name(name);
    // Start and end are set alike, so the next advance_location begins its token exactly here.
    c.line = c.line_after = line;
    c.column = c.column_after = column;
    c.length = 1;
    return c.file;
}

// Lines print as the stored line + 1, and "#line" reaches up to line
// 2147483646: later lines stop at the largest line that still prints.
static constexpr int max_stored_line = 2147483646;

// The token starts where the last one ended. Its length covers only the part on its first line,
// because an excerpt shows a single line: "ab\ncd" gives length 2, moves line_after on by one and
// leaves column_after at 3.
void advance_location(const char* text, int n) {
    CurrentLocation& c = current_location;
    c.line = c.line_after;
    c.column = c.column_after;
    // Most tokens are short and stay on one line.
    int i = 0;
    while (i < n && text[i] != '\n') ++i;
    if (i == n) {
        c.length = n;
        c.column_after += n;
        return;
    }
    c.length = 0;
    bool first_line = true;
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\n') {
            if (c.line_after < max_stored_line) ++c.line_after;
            c.column_after = 1;
            first_line = false;
        } else {
            ++c.column_after;
            if (first_line) ++c.length;
        }
    }
}

// The file comes from the innermost node location when there is one, but the line and column are
// those of the current token's end.
Qk_location location_after_token() {
    const char* file =
        node_location_stack.empty() ? current_location.file : node_location_stack.back().file;
    return Qk_location(file, current_location.line_after, current_location.column_after, 1);
}

// Walks n bytes of text onward from base. From column 5, the text "a\nbc" with n 4 ends on the
// next line at column 3.
Qk_location offset_location(const Qk_location& base, const char* text, int n, int length) {
    Qk_location loc = base;
    for (int i = 0; i < n; ++i) {
        if (text[i] == '\n') {
            if (loc.line < max_stored_line) ++loc.line;
            loc.column = 1;
        } else {
            ++loc.column;
        }
    }
    loc.length = length;
    return loc;
}

// Returns 0, or an errno value when reading fails midway. A file that cannot be opened also gives
// 0, and its diagnostics then have no excerpt. The first text loaded for a name is kept until the
// reset.
int load_source_lines(const std::string& name, const std::string& path) {
    if (source_line_cache.count(name)) return 0;
    // A pipe's bytes were read once when it was opened; reading it again
    // here would take them from the scanner.
    if (const std::string* copy = source_copy(path)) {
        source_line_cache[name].text = *copy;
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) return 0;
        Source_lines& cached = source_line_cache[name];
        // Read in one go (line-by-line stream reads cost a large source
        // several per cent of its compile time), into a text of the file's
        // size when the file tells it.
        in.seekg(0, std::ios::end);
        // A stream that cannot seek gives -1 and nothing is reserved. The failed seek leaves error
        // flags behind, which must be cleared or the read loop would stop at once.
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        in.clear();
        in.seekg(0, std::ios::beg);
        in.clear();
        if (size > 0) cached.text.reserve(static_cast<size_t>(size));
        char buf[1 << 16];
        // Cleared so that an older errno is not taken for the cause of a read error.
        errno = 0;
        // The last read usually falls short and sets the fail state, so gcount decides whether
        // there are still bytes to keep.
        while (in.read(buf, sizeof buf) || in.gcount() > 0)
            cached.text.append(buf, static_cast<size_t>(in.gcount()));
        // An I/O error is no end of the file.
        if (in.bad()) {
            const int code = errno != 0 ? errno : EIO;
            // A partial text must not stay in the cache, where later calls would take it for the
            // whole file.
            source_line_cache.erase(name);
            return code;
        }
    }
    return 0;
}

// Formats twice: once to learn the length, then into a string of that size. The first pass uses up
// its argument list, hence the copy. The caller still has to end args.
std::string format_message(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return "unable to format diagnostic";
    std::string text(static_cast<size_t>(n), '\0');
    // The size counts the terminating null, which lands on the string's own terminator.
    std::vsnprintf(text.data(), static_cast<size_t>(n) + 1, format, args);
    return text;
}

// The line counts from one here, so callers add 1 to the stored line. kind is 0 for an error, 1
// for a warning and 2 for a note; other values print as an error.
void print_diagnostic(const std::string& text, const char* file, int line, int column,
                      int length, int kind) {
    const char* name = file ? file : "<unknown>";
    FILE* f = out();
    static const char* const plain_kinds[] = {"error: ", "warning: ", "note: "};
    static const char* const colour_kinds[] = {"\33[1;31merror:\33[0m ",
                                               "\33[1;35mwarning:\33[0m ",
                                               "\33[1;36mnote:\33[0m "};
    if (kind < 0 || kind > 2) kind = 0;
    const bool colour = diagnostic_state.use_colour;
    std::string header;
    if (colour) {
        header = std::string("\33[1m") + name + ":\33[0m\33[1;34m" + std::to_string(line) + ":" +
                 std::to_string(column) + ": \33[0m" + colour_kinds[kind] + text + "\33[0m\n";
    } else {
        header = std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                 ": " + plain_kinds[kind] + text + "\n";
    }
    std::fwrite(header.data(), 1, header.size(), f);
    std::fflush(f);

    if (line <= 0) return;
    auto it = source_line_cache.find(name);
    // The text may have fewer lines than the position claims, for example after a #line directive,
    // so the line number is checked before it is used as an index.
    if (it == source_line_cache.end() || it->second.size() < static_cast<size_t>(line)) return;
    const std::string_view src = it->second[static_cast<size_t>(line) - 1];

    // Positions are byte offsets into the source line; widths follow the
    // display form (tabs expanded, unprintable bytes as \xHH).
    const long start = static_cast<long>(column) - 1;
    // The marked bytes run from start up to, but not including, end. For a tab followed by x,
    // column 2 and length 1 give start 1 and end 2: the tab adds eight spaces to both rows and the
    // caret lands under x.
    const long end = start + length;
    std::string display, caret;
    for (size_t i = 0; i < src.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(src[i]);
        size_t width;
        if (b == '\t') {
            // A tab runs to the next multiple of 8: after 3 characters it is 5 wide, after 8 a
            // full 8.
            width = 8 - display.size() % 8;
            display.append(width, ' ');
        } else if (b >= 32 && b <= 126) {
            width = 1;
            display.push_back(static_cast<char>(b));
        } else {
            static const char hex[] = "0123456789ABCDEF";
            // The byte 0xC3 shows as \xC3 and takes four columns, so the marker below has to widen
            // by four as well.
            width = 4;
            display += "\\x";
            display.push_back(hex[b >> 4]);
            display.push_back(hex[b & 15]);
        }
        const long pos = static_cast<long>(i);
        // The marker is finished, but the rest of the line is still needed for display.
        if (pos >= end) continue;
        if (pos < start) {
            caret.append(width, ' ');
        } else if (pos == start) {
            caret.push_back('^');
            caret.append(width - 1, '~');
        } else {
            caret.append(width, '~');
        }
    }
    const long src_len = static_cast<long>(src.size());
    // A position at or past the end of the line still gets a caret. For "ab" and column 5, start
    // is 4: the loop gave two spaces, two more are added here, then the caret.
    if (src.empty() || start >= src_len) {
        if (start > src_len) caret.append(static_cast<size_t>(start - src_len), ' ');
        caret.push_back('^');
    }
    std::string excerpt = "  " + display + "\n";
    if (colour) excerpt += "\33[1;32m";
    excerpt += "  " + caret;
    if (colour) excerpt += "\33[0m";
    excerpt += "\n";
    std::fwrite(excerpt.data(), 1, excerpt.size(), f);
    std::fflush(f);
}

void report_warning(const Qk_location& loc, WarningCategory cat, const std::string& text) {
    if (cat < 0 || cat >= W_count || !diagnostic_state.warning_enabled[cat]) return;
    const int severity = diagnostic_state.warning_error[cat];
    // A category's own setting wins over the global switch, so one set to 0 stays a warning even
    // when warnings_are_errors is on.
    const bool is_error = severity == 1 || (severity == -1 && diagnostic_state.warnings_are_errors);
    std::string full = text + (is_error ? " [-Werror=" : " [-W") + warning_names[cat].name + "]";
    print_diagnostic(full, loc.file, loc.line + 1, loc.column, loc.length, is_error ? 0 : 1);
    // Only warnings raised to errors are counted; plain ones leave no trace in the state.
    if (is_error) ++diagnostic_state.error_count;
}

static void report_error(const Qk_location& loc, const std::string& text) {
    print_diagnostic(text, loc.file, loc.line + 1, loc.column, loc.length, 0);
    ++diagnostic_state.error_count;
}

void error_at(const Qk_location& loc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_error(loc, text);
}

void error_here(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_error(Qk_location(), text);
}

void warning_at(const Qk_location& loc, WarningCategory cat, const char* format, ...) {
    // report_warning checks this again; testing here first spares a disabled warning the
    // formatting.
    if (cat < 0 || cat >= W_count || !diagnostic_state.warning_enabled[cat]) return;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_warning(loc, cat, text);
}

void warning_here(WarningCategory cat, const char* format, ...) {
    if (cat < 0 || cat >= W_count || !diagnostic_state.warning_enabled[cat]) return;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_warning(Qk_location(), cat, text);
}

void error_here(const std::string& text) { report_error(Qk_location(), text); }

void warning_here(const std::string& text) {
    if (diagnostic_state.warning_enabled[W_general]) report_warning(Qk_location(), W_general, text);
}

void warning_at(const Qk_location& loc, const char* format, ...) {
    if (!diagnostic_state.warning_enabled[W_general]) return;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_warning(loc, W_general, text);
}

void warning_here(const char* format, ...) {
    if (!diagnostic_state.warning_enabled[W_general]) return;
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    report_warning(Qk_location(), W_general, text);
}

// Also leaves the formatted text in the caller's string. Inside these overloads the parameter
// hides the function out().
void error_at(std::string& out, const Qk_location& loc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = format_message(format, args);
    va_end(args);
    report_error(loc, out);
}

void error_here(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = format_message(format, args);
    va_end(args);
    report_error(Qk_location(), out);
}

void warning_at(std::string& out, const Qk_location& loc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = format_message(format, args);
    va_end(args);
    // The caller gets the text even when the warning is off, so the formatting cannot be skipped
    // as in the other overloads.
    if (diagnostic_state.warning_enabled[W_general]) report_warning(loc, W_general, out);
}

void warning_here(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    out = format_message(format, args);
    va_end(args);
    if (diagnostic_state.warning_enabled[W_general]) report_warning(Qk_location(), W_general, out);
}

void note_at(const Qk_location& loc, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_message(format, args);
    va_end(args);
    // No category is checked and nothing is counted for a note.
    print_diagnostic(text, loc.file, loc.line + 1, loc.column, loc.length, 2);
}

// Turning all on includes function-id-alias, which is off by default. The error settings of the
// categories are left alone.
void set_all_warnings(bool on) {
    for (bool& e : diagnostic_state.warning_enabled) e = on;
}

static int find_category(const std::string& name) {
    for (int i = 0; i < W_count; ++i) {
        if (warning_names[i].length == name.size() &&
            std::memcmp(warning_names[i].name, name.data(), name.size()) == 0)
            return i;
    }
    return -1;
}

bool parse_warning_option(const std::string& value) {
    DiagnosticState& d = diagnostic_state;
    // Tested before the "no-" prefix is removed: afterwards only "error" would be left, which is
    // no category name and would be rejected.
    if (value == "no-error") {
        d.warnings_are_errors = false;
        return true;
    }
    if (value == "error") {
        d.warnings_are_errors = true;
        return true;
    }
    // The prefixes come off in a fixed order, "no-" and then "error=". So "no-error=goto" ends as
    // goto with positive false and error_switch true, while "error=no-goto" looks for a category
    // named no-goto and fails.
    std::string rest = value;
    bool positive = true;
    if (rest.compare(0, 3, "no-") == 0) {
        positive = false;
        rest.erase(0, 3);
    }
    // Only enabling has a form for all categories; "error=all" is looked up as a category named
    // all and rejected.
    if (rest == "all") {
        set_all_warnings(positive);
        return true;
    }
    bool error_switch = false;
    if (rest.size() >= 6 && rest.compare(0, 6, "error=") == 0) {
        error_switch = true;
        rest.erase(0, 6);
    }
    const int cat = find_category(rest);
    // Nothing has been changed yet, so an unknown name leaves the settings as they were.
    if (cat < 0) return false;
    if (error_switch) {
        if (positive) {
            // Making a category an error also enables it, or the option would have no effect on a
            // disabled one. The opposite form only pins the severity and does not touch whether
            // the warning is shown.
            d.warning_error[cat] = 1;
            d.warning_enabled[cat] = true;
        } else {
            d.warning_error[cat] = 0;
        }
    } else {
        d.warning_enabled[cat] = positive;
    }
    return true;
}

// The stream is borrowed and nothing here closes it. Null goes back to stderr.
void set_diagnostic_stream(FILE* stream) { diag_stream = stream; }

// Warning options and the error count return to their defaults, and sources are read afresh by the
// next load. The chosen stream stays, and so do the interned names, which keeps file pointers in
// existing locations valid.
void reset_diagnostics() {
    current_location = CurrentLocation();
    node_location_stack.clear();
    diagnostic_state = DiagnosticState();
    source_line_cache.clear();
}
