// Stand-ins for the operating-system services the library and the programs
// use. Names arrive here in the library's text form ('\' separators, tokens
// already expanded); this layer turns them into native names at the system
// boundary. A name that still holds '<' or '>' (an undefined path token) is
// not a valid name: every call fails on it as "does not exist", as Windows
// does, so no folder literally named "<CONFIG>" is ever created.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Native form of a library name: every '\' becomes '/'. False when the name
// cannot be a file name here (it holds '<' or '>'); errno is then ENOENT.
bool native_name(const std::string& name, std::string& out);

enum class Kind { none, file, folder, other };
// What the name refers to, following symbolic links.
Kind kind_of(const std::string& name);
// True when the name is a symbolic link (not followed).
bool is_link(const std::string& name);

int make_folder(const std::string& name, int mode);   // 0 or -1 (errno set)
int remove_folder(const std::string& name);           // 0 or -1
int remove_plain_file(const std::string& name);       // 0 or -1; never a folder
int change_folder(const std::string& name);           // 0 or -1
int rename_file(const std::string& from, const std::string& to);  // 0 or -1
// The file a symbolic link finally refers to (in native form, '/'
// separators), or the name itself when it is no link.
std::string resolve_links(const std::string& name);
// Gives `to` the permission bits of `from`; false when either is missing.
bool copy_permissions(const std::string& from, const std::string& to);
// 0 when the user may write the existing file, else the errno of the check.
int write_access_error(const std::string& name);
// Whether a writer may replace the file a name refers to: 0 when it does
// not exist, is a pipe or device, or the user may write it, else the errno
// (EACCES for a file made read-only, EISDIR for a folder). Replacing goes
// through a new file, which the folder's permissions alone would allow;
// this keeps a file the user protected as safe as it is against a direct
// write. Every program that replaces files decides it here.
int replacement_refused(const std::string& name);
// A write past the file-size limit fails with EFBIG instead of ending the
// process (the default of SIGXFSZ), so that writers report it and clean up.
void ignore_file_size_signal();

// An open folder, as the runtime's opendir gives it.
struct Folder;
Folder* open_folder(const std::string& name);         // null on failure
void close_folder(Folder* folder);

// Wildcard search over one folder ('*' and '?' in the last component,
// matched without regard to letter case, like the Windows file search).
// Appends the matching names (without folder) in a stable order and returns
// 0, or returns the error code of the search: no_more_files when the folder
// was read to its end, not_found when nothing matched, or an errno value.
constexpr int no_more_files = -1;
constexpr int not_found = ENOENT;
int find_files(const std::string& mask, std::vector<std::string>& names);
// The system's text for an error code, ending with a line end as the
// Windows message texts do.
std::string error_text(int code);

// The local application data folder ($XDG_DATA_HOME, else
// $HOME/.local/share), created when missing; empty when there is none.
std::string local_appdata_folder();

bool is_terminal(int fd);

// Dynamic libraries. A bare name is searched as Windows searches it: the
// program's own folder, the dynamic loader's path, then the current folder.
// library_error is the text of the last failure, with a line end.
void* load_library(const std::string& name);
void* library_symbol(void* library, const char* name);
bool free_library(void* library);                     // false when unloading failed
std::string library_error();

// Console: whether a standard handle refers to something (a disk file, a
// character device or a pipe), and reopening a standard stream on a file.
bool stream_has_type(int fd);
bool stream_handle_valid(int fd);
bool has_console_window();
bool attach_parent_console();
bool detach_console();
bool is_disk_file(int fd);

}  // namespace platform
