// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform {

bool native_name(const std::string& name, std::string& out) {
    if (name.find_first_of("<>") != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    out = name;
    std::replace(out.begin(), out.end(), '\\', '/');
    return true;
}

Kind kind_of(const std::string& name) {
    std::string n;
    struct stat st;
    if (!native_name(name, n) || ::stat(n.c_str(), &st) != 0)
        return Kind::none;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISREG(st.st_mode)) return Kind::file;
    return Kind::other;
}

bool is_link(const std::string& name) {
    std::string n;
    struct stat st;
    return native_name(name, n) && ::lstat(n.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Windows accepts "dir\." for "dir"; Linux refuses to create or remove it.
static std::string without_trailing_dot(std::string n) {
    while (n.size() > 2 && n.compare(n.size() - 2, 2, "/.") == 0)
        n.resize(n.size() - 2);
    while (n.size() > 1 && n.back() == '/')
        n.pop_back();
    return n;
}

int make_folder(const std::string& name, int mode) {
    std::string n;
    if (!native_name(name, n)) return -1;
    return ::mkdir(without_trailing_dot(n).c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : -1;
}

int remove_folder(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return -1;
    return ::rmdir(without_trailing_dot(n).c_str()) == 0 ? 0 : -1;
}

int remove_plain_file(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return -1;
    return ::unlink(n.c_str()) == 0 ? 0 : -1;
}

int change_folder(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return -1;
    return ::chdir(n.c_str()) == 0 ? 0 : -1;
}

int rename_file(const std::string& from, const std::string& to) {
    std::string a, b;
    if (!native_name(from, a) || !native_name(to, b)) return -1;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : -1;
}

std::string resolve_links(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return name;
    struct stat st;
    if (::lstat(n.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char* real = ::realpath(n.c_str(), nullptr);
    if (!real) return name;
    std::string result = real;
    std::free(real);
    return result;
}

bool copy_permissions(const std::string& from, const std::string& to) {
    std::string a, b;
    struct stat st;
    if (!native_name(from, a) || !native_name(to, b) || ::stat(a.c_str(), &st) != 0) return false;
    return ::chmod(b.c_str(), st.st_mode & 07777) == 0;
}

int write_access_error(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return ENOENT;
    return ::access(n.c_str(), W_OK) == 0 ? 0 : errno;
}

int replacement_refused(const std::string& name) {
    switch (kind_of(name)) {
    case Kind::none:
    case Kind::other:
        return 0;
    case Kind::folder:
        return EISDIR;
    case Kind::file:
        break;
    }
    return write_access_error(name);
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

struct Folder {
    DIR* dir;
};

Folder* open_folder(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) return nullptr;
    DIR* d = ::opendir(n.c_str());
    if (!d) return nullptr;
    return new Folder{d};
}

void close_folder(Folder* folder) {
    if (!folder) return;
    ::closedir(folder->dir);
    delete folder;
}

int find_files(const std::string& mask, std::vector<std::string>& names) {
    std::string n;
    if (!native_name(mask, n)) return not_found;
    std::string folder = ".", pattern = n;
    if (auto slash = n.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : n.substr(0, slash);
        pattern = n.substr(slash + 1);
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        int e = errno;
        return e == ENOTDIR ? not_found : e;
    }
    // Windows masks know only '*' and '?': brackets match themselves.
    std::string glob;
    for (char c : pattern) {
        if (c == '[' || c == ']') glob += '\\';
        glob += c;
    }
    std::vector<std::string> found;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (::fnmatch(glob.c_str(), e->d_name, FNM_CASEFOLD) == 0)
            found.emplace_back(e->d_name);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return err;
    if (found.empty()) return not_found;
    // The Windows search reports names in the folder's order, which on NTFS
    // is sorted without regard to case; sort the same way so that listings
    // do not depend on the file system.
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::stable_sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
        auto ua = upper(a), ub = upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    names.insert(names.end(), found.begin(), found.end());
    return no_more_files;
}

std::string error_text(int code) {
    return std::string(std::strerror(code)) + "\n";
}

std::string local_appdata_folder() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return {};
        base = std::string(home) + "/.local/share";
    }
    // Like the shell's "create" flag: make the folder and its parents.
    struct stat st;
    if (::stat(base.c_str(), &st) != 0) {
        for (size_t pos = 1; pos != std::string::npos;) {
            pos = base.find('/', pos + 1);
            std::string part = base.substr(0, pos);
            if (::stat(part.c_str(), &st) != 0 && ::mkdir(part.c_str(), 0755) != 0)
                return {};
        }
    } else if (!S_ISDIR(st.st_mode)) {
        return {};
    }
    return base;
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// The text of the last failed load or lookup; dlerror forgets it once read.
static std::string last_library_error;

static void* open_library(const std::string& file) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = ::dlerror();
        last_library_error = e ? e : "unknown error";
    }
    return handle;
}

// A bare name is looked for as Windows looks for a library: in the program's
// own folder, then along the dynamic loader's path, then in the current
// folder. A name with a folder in it is opened as it stands.
void* load_library(const std::string& name) {
    std::string n;
    if (!native_name(name, n)) {
        last_library_error = name + ": " + std::strerror(ENOENT);
        return nullptr;
    }
    if (n.find('/') != std::string::npos) return open_library(n);
    char self[4096];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
        std::string folder(self, static_cast<size_t>(len));
        folder.resize(folder.rfind('/') + 1);
        // A file that is there but does not load is the answer, as on Windows.
        if (::access((folder + n).c_str(), F_OK) == 0) return open_library(folder + n);
    }
    if (void* handle = open_library(n)) return handle;
    if (::access(n.c_str(), F_OK) == 0) return open_library("./" + n);
    return nullptr;
}

void* library_symbol(void* library, const char* name) {
    if (!library) return nullptr;
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (!symbol) {
        const char* e = ::dlerror();
        last_library_error = e ? e : std::string("undefined symbol: ") + name;
    }
    return symbol;
}

bool free_library(void* library) {
    if (!library) return false;
    if (::dlclose(library) == 0) return true;
    const char* e = ::dlerror();
    last_library_error = e ? e : "unknown error";
    return false;
}

std::string library_error() {
    return (last_library_error.empty() ? std::string("unknown error") : last_library_error) + "\n";
}

// The runtime keeps its standard streams whether or not a descriptor is open
// behind them, so there is always a handle to reopen.
bool stream_handle_valid(int) { return true; }

bool stream_has_type(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ||
           S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode);
}

bool is_disk_file(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// There is no console to attach to on POSIX systems.
bool has_console_window() { return false; }
bool attach_parent_console() { return false; }
bool detach_console() { return false; }

}  // namespace platform
