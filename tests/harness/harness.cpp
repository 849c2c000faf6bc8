/*
 * Runs test code and programs in forked children, and offers small helpers for files and temporary
 * folders. All the run functions end in one routine that forks, feeds the input, collects both
 * outputs and turns the way the child ended into a status. Options take effect in the child only,
 * so the test process keeps its environment and working folder. Failures inside the child are told
 * apart by exit codes from 124 to 127, while failures in the parent throw.
 */
#include "tests/harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vtest {
namespace {

void apply_options_in_child(const RunOptions& o) {
    // Names are removed before values are set, so a variable found in both lists ends up set.
    for (auto& name : o.unset_env) ::unsetenv(name.c_str());
    for (auto& [k, v] : o.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) _exit(126);
}

// Forks; the child runs `child` with stdin/stdout/stderr on pipes. The
// parent feeds the input and collects both outputs until the child ends.
RunResult fork_and_capture(const std::function<void()>& child, const RunOptions& o) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    // The child inherits a copy of unflushed stdio buffers and flushes them itself below; without
    // this, earlier test output would turn up in the captured text.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // The originals must go once they are duplicated. If the child kept the write end of its
        // own input pipe, it would never see the end of its input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        apply_options_in_child(o);
        child();
        std::fflush(stdout);
        std::fflush(stderr);
        // Leaves without running the exit handlers and static destructors copied from the test
        // process.
        _exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    size_t written = 0;
    int in_fd = in[1];
    // With no input the pipe is closed at once, so the child reads end of file. Otherwise writes
    // are made non-blocking: a blocking write could wait on a child that is itself stuck on a full
    // output pipe.
    if (o.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    // Runs until both outputs reach end of file, not until the child exits, so a process that
    // inherited the pipes also keeps it waiting. There is no timeout.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, o.input.data() + written, o.input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A partial write keeps its position for the next round. Closing after the last
                // byte gives the child its end of input; a write error drops the rest.
                if (w < 0 || written == o.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                ::close(fds[i].fd);
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            } else {
                (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives 128 plus its number, so signal 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

std::string program_path(const std::string& name) { return std::string(VOREL_BIN_DIR) + "/" + name; }

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    // A name without a slash is looked up in the build's program folder, never through PATH.
    std::string path = program.find('/') == std::string::npos ? program_path(program) : program;
    return fork_and_capture(
        [&] {
            // An ignored signal stays ignored across execv, so the default is restored for the new
            // program.
            std::signal(SIGPIPE, SIG_DFL);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(path.c_str()));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            // Reached only when execv fails; the message goes into the captured stderr.
            std::perror("execv");
            _exit(127);
        },
        options);
}

RunResult run_in_child(const std::function<void()>& body, const RunOptions& options) {
    return fork_and_capture(body, options);
}

RunResult run_with_memory_limit(const std::function<void()>& body, std::size_t max_growth,
                                const RunOptions& options) {
    return fork_and_capture(
        [&] {
            // The first field of statm is the address space's size in pages.
            unsigned long pages = 0;
            // The limit covers the whole address space, so the size already in use is measured and
            // the allowed growth added. With 5000 pages of 4096 bytes, the limit is 20480000 plus
            // max_growth.
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            if (pages == 0) _exit(125);
            const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                                 static_cast<rlim_t>(max_growth);
            // Lowering the hard limit too keeps an unprivileged body from raising it again.
            const rlimit rl{limit, limit};
            if (::setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
            // An exception must end the child here, not unwind into the
            // test run it was forked from.
            try {
                body();
            } catch (...) {
                // _exit does not flush stdio, so output printed before the exception would be
                // lost.
                std::fflush(stdout);
                _exit(124);
            }
        },
        options);
}

RunResult run_python(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& options) {
    std::vector<std::string> a{std::string(VOREL_TEST_DIR) + "/" + script};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(VOREL_PYTHON, a, options);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file sets the fail state on the string stream, but str() still returns an empty
    // string.
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/vorel-test-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    // mkdtemp needs a terminated, writable buffer, because it replaces the X characters in place.
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added before the iterator steps into the folder. Links are skipped
        // because the change would reach their target, perhaps outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // The error code overloads keep this destructor from throwing when cleanup fails.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    std::string full = *this / name;
    // The name may contain subfolders; missing ones are created first.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    write_file(full, bytes);
    return full;
}

std::string TempDir::read(const std::string& name) const { return read_file(*this / name); }

}  // namespace vtest
