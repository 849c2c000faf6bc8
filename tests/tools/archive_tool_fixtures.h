// Helpers of the archive and configuration tool tests: fixtures and
// independent checks come from tests/fixtures/archives.py.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace ttest {

// Runs the fixture builder and returns its standard output.
inline std::string fixture(const std::vector<std::string>& args, const std::string& cwd = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const vtest::RunResult r = vtest::run_python("fixtures/archives.py", args, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

// A Flex archive built by the fixture builder from object specs
// ("hex:..", "text:..", "fill:N:B", "file:..", "empty").
inline std::string make_flex(const vtest::TempDir& dir, const std::string& name, std::vector<std::string> objects,
                             const std::string& title = "fixture") {
    const std::string path = dir / name;
    objects.insert(objects.begin(), {"flex", path, "--title", title});
    fixture(objects);
    return path;
}

inline vtest::RunResult run_tool(const std::string& tool, const std::vector<std::string>& args,
                                 const std::string& cwd = {}, const std::string& input = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    options.input = input;
    return vtest::run_program(vtest::program_path(tool), args, options);
}

// Runs a tool whose files may not grow beyond limit bytes, as on a full
// disk: a write past the limit fails (EFBIG) instead of raising SIGXFSZ.
inline vtest::RunResult run_tool_with_file_limit(const std::string& tool, const std::vector<std::string>& args,
                                                 const std::string& cwd, rlim_t limit) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const std::string path = vtest::program_path(tool);
    return vtest::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        },
        options);
}

// The names in a folder, sorted (to see that no temporary file stayed).
inline std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ttest
