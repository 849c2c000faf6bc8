// Helpers of the shape tests: shapes, archives and PNG files come from the
// independent builder tests/fixtures/shapes.py, which also reads back what
// the C++ code wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace stest {

// Runs the builder and returns its standard output.
inline std::string shapes_py(const std::vector<std::string>& args) {
    const vtest::RunResult r = vtest::run_python("fixtures/shapes.py", args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string hex(const unsigned char* data, std::size_t n) {
    return hex(std::string(reinterpret_cast<const char*>(data), n));
}

inline std::string hex(const std::vector<unsigned char>& v) {
    return hex(v.data(), v.size());
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The value of a "key value" line of the builder's output.
inline std::string field(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

// A grey ramp palette: 256 entries of 8-bit red, green, blue.
inline std::vector<unsigned char> test_palette() {
    std::vector<unsigned char> p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<unsigned char>(i);
        p[3 * i + 1] = static_cast<unsigned char>(255 - i);
        p[3 * i + 2] = static_cast<unsigned char>((i * 7) & 0xFF);
    }
    return p;
}

}  // namespace stest
