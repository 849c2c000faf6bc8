// Helpers of the image conversion tool tests: fixtures and independent
// checks come from tests/fixtures/image_tools.py (byte layouts, PIL).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace itest {

// Runs the fixture builder and returns its standard output.
inline std::string fixture(const std::vector<std::string>& args, const std::string& cwd = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const vtest::RunResult r = vtest::run_python("fixtures/image_tools.py", args, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

// "key value" lines of the builder's checks.
inline std::map<std::string, std::string> view(const std::vector<std::string>& args) {
    std::map<std::string, std::string> result;
    std::istringstream in(fixture(args));
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) result[line.substr(0, space)] = line.substr(space + 1);
    }
    return result;
}

inline vtest::RunResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                                 const std::string& cwd = {},
                                 std::vector<std::pair<std::string, std::string>> env = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return vtest::run_program(vtest::program_path(tool), args, options);
}

// Runs a real program of the system (ImageMagick) and expects success.
inline std::string run_system(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const vtest::RunResult r = vtest::run_program(program, args, options);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r.out;
}

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string unhex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace itest
