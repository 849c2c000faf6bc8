// Helpers of the script file tool tests (qkasm, rip, qkdeps): records and
// script files come from tests/fixtures/script_records.py.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace stest {

// Runs the record builder and returns its standard output.
inline std::string builder(const std::vector<std::string>& args) {
    const vtest::RunResult r = vtest::run_python("fixtures/script_records.py", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// A script file in dir made of the records the specs describe.
inline void write_script(const vtest::TempDir& dir, const std::vector<std::string>& specs,
                         const std::string& name = "quirkscript") {
    std::vector<std::string> args{"script", dir / name};
    args.insert(args.end(), specs.begin(), specs.end());
    builder(args);
}

// The bytes of hexadecimal text; spaces and line ends between the digits are
// skipped.
inline std::string hex_bytes(const std::string& hex) {
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace stest
