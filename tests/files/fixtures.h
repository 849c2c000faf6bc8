// Helpers of the data-file library tests: archive fixtures come from the
// independent builder tests/fixtures/archives.py; reading objects back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/Q7file.h"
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

// Object index of an archive, with a NUL after it on request.
inline std::string read_all(Q7file& archive, std::uint32_t index, bool nul = false) {
    std::size_t n = 0;
    std::unique_ptr<unsigned char[]> bytes = archive.read_object(index, n, nul);
    return bytes_of(bytes.get(), n);
}

// body throws Exception with that source unit, line and message.
template <class Exception>
void expect_throw_at(const std::function<void()>& body, const char* source, int line, const std::string& what) {
    try {
        body();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.source_file(), source);
        EXPECT_EQ(e.line(), line);
        EXPECT_EQ(std::string(e.what()), what);
    }
}

}  // namespace ftest
