// Helpers of the archive and configuration tool tests: fixtures and
// independent checks come from tests/fixtures/archives.py.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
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
// disk. SIGXFSZ stays at its default: a tool that writes files ignores it
// itself, so that a write past the limit fails (EFBIG) and is reported
// instead of killing the tool half-way.
inline vtest::RunResult run_tool_with_file_limit(const std::string& tool, const std::vector<std::string>& args,
                                                 const std::string& cwd, rlim_t limit) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const std::string path = vtest::program_path(tool);
    return vtest::run_in_child(
        [&] {
            std::signal(SIGXFSZ, SIG_DFL);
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

// How run_tool_limited runs a tool: limits on the size of the files it
// writes (SIGXFSZ left at its default unless ignore_file_size_signal) and on
// its memory (an address space that may grow by memory_growth bytes over the
// test's, see vtest::run_with_memory_limit; 0 for no limit), standard output
// sent to a file (/dev/full), or the tool run as an ordinary user when the
// tests run as root (for whom no file is read-only).
struct ToolLimits {
    rlim_t file_size = RLIM_INFINITY;
    bool ignore_file_size_signal = false;
    std::size_t memory_growth = 0;
    std::string standard_output;
    bool as_ordinary_user = false;
};

inline vtest::RunResult run_tool_limited(const std::string& tool, const std::vector<std::string>& args,
                                         const std::string& cwd, const ToolLimits& limits) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const std::string path = vtest::program_path(tool);
    const auto run = [&] {
            std::signal(SIGXFSZ, limits.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
            rlimit files{limits.file_size, limits.file_size};
            ::setrlimit(RLIMIT_FSIZE, &files);
            if (!limits.standard_output.empty()) {
                const int fd = ::open(limits.standard_output.c_str(), O_WRONLY);
                if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
                ::close(fd);
            }
            if (limits.as_ordinary_user && ::geteuid() == 0) {
                const gid_t nobody = 65534;
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(125);
            }
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
    };
    if (limits.memory_growth != 0) return vtest::run_with_memory_limit(run, limits.memory_growth, options);
    return vtest::run_in_child(run, options);
}

// A folder an ordinary user may write in (see ToolLimits::as_ordinary_user)
// holding a file that user may not write; every other file in it that user
// may write.
inline void make_read_only(const vtest::TempDir& dir, const std::string& name) {
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::all);
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file())
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif

// Whether standard error tells of memory running out: the tool's own
// message, or in a sanitized build the sanitizer's report, which ends the
// program at the allocation that failed (its operator new never throws, so
// the tool cannot get to its message).
inline bool reports_out_of_memory(const std::string& err, const std::string& message) {
    if (sanitized_build) return err.find("AddressSanitizer: allocator is out of memory") != std::string::npos;
    return err == message;
}

// The names in a folder, sorted (to see that no temporary file stayed).
inline std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ttest
