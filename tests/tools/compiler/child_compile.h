// Helpers of the loop, switch, conversation and script tests: a source is
// parsed and compiled in a child process (the compiler's state is
// process-wide), and the code bytes of every function record come back as
// hexadecimal, one entry per record in output order.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "frontend.h"
#include "child_parse.h"
#include "function.h"
#include "tests/harness/harness.h"

namespace child_compile {

struct Record {
    std::string code;     // hexadecimal, upper case, bytes separated by spaces
    std::string data;     // the string data, as hexadecimal
    int locals = -1;
};

struct Result {
    int status = -1;      // the child's exit status: 0 unless it crashed or hung
    int errors = -1;
    std::vector<Record> records;
    std::vector<std::string> headers;   // "t.qk:L:C: kind: text" lines
    std::string err;
};

inline std::string hex(const std::string& bytes, size_t from, size_t to) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = from; i < to && i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline unsigned u16_at(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// Splits concatenated records of the 16-bit form.
inline std::vector<Record> split_records(const std::string& bytes) {
    std::vector<Record> out;
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        const size_t size = u16_at(bytes, at + 2);
        const size_t d = u16_at(bytes, at + 4);
        const size_t end = at + 4 + size;
        Record r;
        r.data = hex(bytes, at + 6, at + 6 + d);
        const size_t tables = at + 6 + d;
        r.locals = static_cast<int>(u16_at(bytes, tables + 2));
        const size_t e = u16_at(bytes, tables + 4);
        r.code = hex(bytes, tables + 6 + 2 * e, end);
        out.push_back(r);
        at = end;
    }
    return out;
}

// Parses the source as "t.qk"; when no error was counted, every unit
// writes its records. A child that does not end normally (a crash, an abort
// or the alarm) fails the calling test whatever its rows expect.
inline Result compile(const std::string& source) {
    vtest::RunResult r = vtest::run_in_child([&] {
        alarm(30);   // a generation that never ends fails instead of hanging the run
        parse_source_text("t.qk", source);
        std::ostringstream out;
        if (error_count() == 0)
            for (auto& unit : DesignUnitList) unit->gen_code(out);
        const std::string bytes = out.str();
        std::printf("errors %d\n", error_count());
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    });
    Result res;
    res.status = r.status;
    EXPECT_EQ(r.status, 0) << "the compilation of\n" << source << "ended abnormally:\n" << r.err;
    res.err = r.err;
    res.headers = child_parse::header_lines(r.err);
    const size_t nl = r.out.find('\n');
    if (nl == std::string::npos) return res;
    std::sscanf(r.out.c_str(), "errors %d", &res.errors);
    res.records = split_records(r.out.substr(nl + 1));
    return res;
}

// The code of the only (or first) record; empty when there is none.
inline std::string code_of(const std::string& source) {
    Result r = compile(source);
    EXPECT_EQ(r.errors, 0) << r.err;
    return r.records.empty() ? std::string() : r.records[0].code;
}

// A source and every message header its compilation must report, in order.
struct Message_case {
    const char* name;
    const char* source;
    const char* headers;
};

// Failures and test lists name the case, not its bytes.
inline void PrintTo(const Message_case& c, std::ostream* os) { *os << c.name; }

inline void expect_messages(const Message_case& c) {
    Result r = compile(c.source);
    EXPECT_EQ(child_parse::join(r.headers), c.headers) << r.err;
}

}  // namespace child_compile
