// Directives: every '#' line the scanner meets outside strings and comments.
// #include switches the scanner to another file (each name at most once per
// run), #game selects the intrinsic set, #autonumber the next automatic
// function number, #strictbraces the brace rule, and #line / "# n" renumber
// the source. Errors point at the directive line and change nothing else.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "frontend.h"
#include "function.h"
#include "funsym.h"

std::vector<std::string> include_folders;
bool strict_braces = false;

namespace {

// Compared with the number of saved locations, which leaves out the outermost source file: 21
// includes may be open at once and the 22nd is refused.
constexpr int max_open_includes = 21;

struct Saved_location {
    const char* file;
    int line;
    int column;
};

// Names as spelled in the directive, not resolved paths, so "a.h" and "./a.h" count as two. A name
// is added only when its file is about to be scanned, so an include that failed can be tried
// again.
std::set<std::string> included_names;
// One entry for each include still being read, innermost last. include_directive pushes and
// end_include_file pops, so the size is the nesting depth.
std::vector<Saved_location> saved_locations;

bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_space(const char* p, const char* end)
{
    while (p < end && is_space(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The bytes between the next pair of double quotes; false without them.
bool quoted_value(const char* p, const char* end, std::string& value)
{
    // Only white space may stand before the opening quote, and what follows the closing one is not
    // looked at: "a.h" x gives a.h. Escapes are not interpreted, and an empty pair of quotes
    // succeeds with an empty value.
    p = skip_space(p, end);
    if (p >= end || *p != '"')
        return false;
    ++p;
    const char* close = static_cast<const char*>(std::memchr(p, '"', end - p));
    if (!close)
        return false;
    value.assign(p, close - p);
    return true;
}

void game_directive(const char* p, const char* end)
{
    std::string name;
    if (!quoted_value(p, end, name)) {
        error_here("expected a quoted game name after #game");
        return;
    }
    int selector = 0;
    if (name == "embervault")
        selector = 1;
    else if (name == "coralatoll")
        selector = 2;
    else if (name == "coralbeta")
        selector = 3;
    if (selector == 0) {
        error_here("expected \"embervault\", \"coralatoll\", or \"coralbeta\" after #game");
        return;
    }
    select_game(selector);
}

void include_directive(const char* p, const char* end)
{
    if (include_depth() >= max_open_includes) {
        error_here("include nesting exceeds the limit of 21 files");
        return;
    }
    std::string name;
    if (!quoted_value(p, end, name)) {
        error_here("expected a quoted filename after #include");
        return;
    }
    // A repeated include is skipped without a message, which also keeps two files that include
    // each other from recursing.
    if (included_names.count(name))
        return;

    std::string path = name;
    FILE* stream = open_source_stream(path);
    // errno is saved right after each attempt, before another call can change it. The name as
    // written is tried first, then the folders in order, and the message gives the reason of the
    // last attempt.
    int last_error = errno;
    for (size_t i = 0; !stream && i < include_folders.size(); ++i) {
        path = include_folders[i] + "/" + name;
        stream = open_source_stream(path);
        last_error = errno;
    }
    if (!stream) {
        error_here("cannot open include file '%s': %s", name.c_str(), std::strerror(last_error));
        return;
    }

    // Done before any state changes: on failure the stream still belongs to this function and is
    // closed, and scanning goes on in the current file.
    if (const int code = load_source_lines(path, path)) {
        error_here("cannot open include file '%s': %s", name.c_str(), std::strerror(code));
        std::fclose(stream);
        return;
    }
    // The resume point must be read before set_source_file moves the current location into the new
    // file.
    Qk_location resume = location_after_token();
    saved_locations.push_back({resume.file, resume.line, resume.column});
    included_names.insert(name);
    set_source_file(path, 0, 1);
    scanner_begin_include(stream);
}

void autonumber_directive(const char* p, const char* end)
{
    std::string rest(p, end);
    const char* s = rest.c_str();
    char* after = nullptr;
    errno = 0;
    // Base 0 accepts decimal, hexadecimal and octal: 0x10 gives 16 and 010 gives 8. errno is
    // cleared first because strtoll sets it on overflow but does not reset it on success.
    long long n = std::strtoll(s, &after, 0);
    bool ok = after != s && errno != ERANGE && n >= 1 && n <= INT_MAX;
    if (ok) {
        const char* q = after;
        while (*q && is_space(static_cast<unsigned char>(*q)))
            ++q;
        // Only white space or a // comment may follow the number: "5 // x" passes, "5 x" does not.
        ok = *q == '\0' || (q[0] == '/' && q[1] == '/');
    }
    if (!ok) {
        error_here("expected a function number in the range 1..2147483647 after #autonumber");
        return;
    }
    set_autonumber(static_cast<int>(n));
}

}  // namespace

int include_depth()
{
    return static_cast<int>(saved_locations.size());
}

void handle_line_directive(const char* text)
{
    const char* end = text + std::strlen(text);
    char* after = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &after, 10);
    if (after == text || errno == ERANGE || n < 1 || n > 2147483646LL) {
        error_here("invalid line number in #line directive");
        return;
    }
    std::string file;
    if (!quoted_value(after, end, file)) {
        error_here("expected a quoted filename after line number");
        return;
    }
    set_source_file(file, static_cast<int>(n - 1), 1);
}

void handle_strictbraces_directive(const char* text)
{
    const char* end = text + std::strlen(text);
    std::string value;
    if (!quoted_value(text, end, value)) {
        error_here("expected a quoted Boolean value after #strictbraces");
        return;
    }
    if (value == "true")
        strict_braces = true;
    else if (value == "false")
        strict_braces = false;
    else
        error_here("expected \"true\" or \"false\" after #strictbraces");
}

void handle_directive(const char* text, size_t length)
{
    // The scanner never passes a NUL inside the line, so C string routines
    // see the whole of it.
    std::string line(text, length);
    // p, end and word_end point into the copy, whose terminating NUL the strlen and strtoll calls
    // in the handlers rely on.
    const char* p = line.c_str();
    const char* end = p + line.size();
    if (p < end && *p == '#')
        ++p;
    p = skip_space(p, end);
    if (p < end && *p >= '0' && *p <= '9') {
        handle_line_directive(p);
        return;
    }
    const char* word_end = p;
    while (word_end < end && !is_space(static_cast<unsigned char>(*word_end)))
        ++word_end;
    std::string word(p, word_end);
    // A lone '#' is accepted silently.
    if (word.empty())
        return;
    if (word == "line")
        handle_line_directive(word_end);
    else if (word == "game")
        game_directive(word_end, end);
    else if (word == "include")
        include_directive(word_end, end);
    else if (word == "autonumber")
        autonumber_directive(word_end, end);
    else if (word == "strictbraces")
        handle_strictbraces_directive(word_end);
    else
        warning_here(W_unknown_directives, "unknown directive '#%s' ignored", word.c_str());
}

bool end_include_file()
{
    // False tells the caller that the outermost file has ended and there is nothing to return to.
    if (saved_locations.empty())
        return false;
    Saved_location back = saved_locations.back();
    saved_locations.pop_back();
    // A null file name is replaced because a std::string cannot be built from a null pointer.
    set_source_file(back.file ? back.file : "", back.line, back.column);
    scanner_end_include();
    return true;
}

void finish_input()
{
    // Collapses the current location to the point after the last token, so that a later message
    // taken from it points at the end of the input and not at that token.
    Qk_location after = location_after_token();
    current_location.file = after.file;
    current_location.line = after.line;
    current_location.column = after.column;
    current_location.length = after.length;
    current_location.line_after = after.line;
    current_location.column_after = after.column;
}
