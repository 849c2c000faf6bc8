// Helpers of the data-file library tests: archive fixtures come from the
// independent builder tests/fixtures/archives.py.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace ftest {

// Runs the builder; returns the file it wrote (dir/name).
inline std::string build_archive(const vtest::TempDir& dir, const std::string& name, const std::string& kind,
                                 std::vector<std::string> args) {
    const std::string path = dir / name;
    args.insert(args.begin(), {kind, path});
    const vtest::RunResult r = vtest::run_python("fixtures/archives.py", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

inline std::string bytes_of(const unsigned char* data, std::size_t n) {
    return data ? std::string(reinterpret_cast<const char*>(data), n) : std::string();
}

}  // namespace ftest
