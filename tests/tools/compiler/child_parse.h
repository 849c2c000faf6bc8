// Helpers for the front-end tests. The compiler's state is process-wide
// (one compilation per process), so every case runs in a forked child.
#pragma once

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "frontend.h"
#include "tests/harness/harness.h"

namespace child_parse {

struct Compiled {
    int status = -1;           // child's exit status
    int result = -9;           // parse result
    int errors = -1;           // error count after the parse
    std::string err;           // everything printed on standard error
    std::vector<std::string> headers;  // "file:line:col: kind: text" lines only
};

inline std::vector<std::string> header_lines(const std::string& err)
{
    static const std::regex header(R"(^[^ ].*:[0-9]+:[0-9]+: (error|warning|note): .*$)");
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        if (std::regex_match(line, header))
            lines.push_back(line);
    }
    return lines;
}

// Parses `source` as the file "t.qk" in a child process. setup runs first
// in the child (include folders, game selection, ...).
inline Compiled compile(const std::string& source, const std::function<void()>& setup = {},
                        const vtest::RunOptions& options = {})
{
    vtest::RunResult r = vtest::run_in_child(
        [&] {
            if (setup)
                setup();
            int result = parse_source_text("t.qk", source);
            std::printf("result %d errors %d\n", result, error_count());
            std::fflush(stdout);
        },
        options);
    Compiled c;
    c.status = r.status;
    c.err = r.err;
    c.headers = header_lines(r.err);
    std::sscanf(r.out.c_str(), "result %d errors %d", &c.result, &c.errors);
    return c;
}

inline std::string join(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

}  // namespace child_parse
