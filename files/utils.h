// Path tokens, the standard folders and case-tolerant file access.
//
// Every name the library opens, tests, creates or removes goes through
// expand_path first: a leading "<TOKEN>" is replaced by its folder, '/'
// becomes '\', and a trailing separator gets "." appended. The openers then
// try the expanded name and, when it does not open, the same name with more
// and more of its trailing components upper-cased.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "files/exceptions.h"
#include "platform/platform.h"

// --- Path tokens ------------------------------------------------------------

void define_path_token(const std::string& token, const std::string& value);
void remove_path_token(const std::string& token);
void copy_path_token(const std::string& destination, const std::string& source);
bool has_path_token(const std::string& token);
void save_path_tokens();
void restore_path_tokens();
std::string expand_path(const std::string& name);

void to_upper_in_place(std::string& text);
std::string to_upper_copy(std::string_view text);

// --- Standard folders -------------------------------------------------------

std::string query_local_appdata();
const std::string& user_data_directory();
void set_user_data_directory(const std::string& folder);
void setup_user_directories();
void setup_data_directory(const std::string& configured_path, const std::string& program_path);
int change_directory(const std::string& path);

// Numbered map folders: "<STATIC>/", 3 gives "<STATIC>/map03/".
void map_directory_name(const char* base, int map_number, char* out);
int find_next_map(int first_map, int count);

// --- File access ------------------------------------------------------------

using input_opener = std::function<std::unique_ptr<std::istream>(const char*, std::ios::openmode)>;
using output_opener = std::function<std::unique_ptr<std::ostream>(const char*, std::ios::openmode)>;
void set_input_opener(input_opener opener);
void set_output_opener(output_opener opener);

std::unique_ptr<std::istream> open_input_file(const std::string& name, bool is_text = false);
std::unique_ptr<std::ostream> open_output_file(const std::string& name, bool is_text = false);
platform::Folder* open_directory(const std::string& name);  // close with platform::close_folder
bool file_exists(const std::string& name);
void remove_file(const std::string& name);
std::unique_ptr<std::istream> open_static_input(const std::string& name, bool is_text = false);

int make_directory(const std::string& name, int mode = 0755, bool parents = false);
int remove_directory(const std::string& name, bool recursive = false);

std::string_view directory_part(std::string_view path);
std::string_view file_name_part(std::string_view path);

void copy_file(const std::string& source, const std::string& destination);

int list_files(const std::string& mask, std::vector<std::string>& names, int quiet = 0);

// Reads one line from a text stream: the line end is LF, and a CR right
// before it (files written on Windows) is not part of the line. Returns false
// at the end of the input when nothing was read. A read that fails (an I/O
// error, memory running out inside a long line) is no end of the input: it
// throws file_read_exception naming source_name, with errno ENOMEM when
// memory ran out.
bool read_text_line(std::istream& in, std::string& line, const std::string& source_name = "(input)");

// Flushes standard output and checks that everything written to it
// arrived. Returns status when it did; otherwise prints "error writing to
// standard output: REASON" on standard error and returns 1. Every program
// ends through this, so that output cut short by a full disk is no success.
int finish_standard_output(int status);
// Puts a recorder in front of standard output's buffer that keeps the errno
// of the first failed write, which later calls would overwrite before
// finish_standard_output can name it. Programs call it first thing.
void watch_standard_output();

// Whether a writer may replace the file a name refers to (see
// platform::replacement_refused, where it lives so that programs built
// without this library decide it the same way).
using platform::replacement_refused;

// A file being written to replace a target: the bytes go to a temporary
// file beside it (or, for a pipe or device, straight to it), and commit
// renames the temporary over the target only after every byte was written
// and checked. Until committed, the destructor removes the temporary, so the
// target keeps what it held. Throws file_open_exception naming the target
// when it may not be replaced or no temporary can be made.
class PendingFile {
public:
    explicit PendingFile(const std::string& name, bool is_text = false);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    std::ostream& stream() { return out_; }
    // The name the bytes are going to (the temporary, or the device),
    // readable once finish returned.
    const std::string& written_name() const { return temp_.empty() ? target_ : temp_; }
    // Flushes and closes; throws file_write_exception (temporary removed)
    // when a write failed.
    void finish();
    // Renames the finished temporary over the target; throws
    // file_write_exception when that fails.
    void commit();
    // Removes the temporary; the target stays as it was.
    void abandon();

private:
    std::string expanded_;
    std::string target_;
    std::string temp_;
    std::vector<char> buffer_;
    std::ofstream out_;
    bool finished_ = false;
};

// Writes a file through a temporary file in the same folder that is renamed
// over the target only after every byte was written and checked, so that a
// failure half-way never loses what the target held. The writer gets the
// temporary file's stream and returns false to abandon the file. Throws
// file_open_exception / file_write_exception naming the target.
void write_file_safely(const std::string& name,
                       const std::function<bool(std::ostream&)>& writer,
                       bool is_text = false);
