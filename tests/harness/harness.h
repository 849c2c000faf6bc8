// Test helpers: temporary folders, file bytes, running a built program or a
// piece of code in a child process with its output captured.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

struct RunResult {
    int status = -1;        // exit status 0..255, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
};

struct RunOptions {
    std::string cwd;                                        // empty: current folder
    std::string input;                                      // standard input bytes
    std::vector<std::pair<std::string, std::string>> env;   // set (added or replaced)
    std::vector<std::string> unset_env;                     // removed
};

// Full path of a built program, such as program_path("qkc").
std::string program_path(const std::string& name);

// Runs a program with arguments (argv[0] is the program path).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Runs body in a forked child; its standard output and error are captured.
// When body returns, the child ends with status 0; exit() inside body gives
// its status. Use for code paths that end the process.
RunResult run_in_child(const std::function<void()>& body, const RunOptions& options = {});

// run_in_child with a child whose address space may grow by at most
// max_growth bytes over what it had when it started: an allocation past that
// fails (std::bad_alloc, or the sanitizer's out-of-memory report), so the
// child does not end with status 0. A bound on memory, unlike one on time,
// does not depend on how busy the machine is.
RunResult run_with_memory_limit(const std::function<void()>& body, std::size_t max_growth,
                                const RunOptions& options = {});

// Runs /usr/bin/python3 on a script under tests/ (fixture builders).
RunResult run_python(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool path_exists(const std::string& path);

// A fresh temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file below the folder, creating its sub-folders.
    std::string write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace vtest
