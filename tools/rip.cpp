// rip: takes a compiled script file apart into one file per function and puts
// it back together.
//
//   rip <number>     extract one function (hexadecimal number)
//   rip all          extract every function
//   rip index        list the functions only
//   rip put <number> write an edited function back into the script file
//   rip glue         rebuild the script file from the index and the functions
//
// It works on "quirkscript" and "index" in the current folder; a function's
// file is named after its number ("001A.qko") and holds the record exactly as
// stored. The script file must be made of records alone, as qkc writes it with
// -b. The script file and function files are only ever replaced as a whole:
// the new bytes go to a temporary file that is renamed over the old one, so a
// failed run leaves them as they were.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Reading the script file and the index (also used by the fuzz target).
namespace rip {

std::string hex4(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", number);
    return text;
}

unsigned u16_at(std::string_view bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}
uint32_t u32_at(std::string_view bytes, size_t at) {
    return u16_at(bytes, at) | static_cast<uint32_t>(u16_at(bytes, at + 2)) << 16;
}

struct Header {
    bool wide = false;
    unsigned number = 0;
    uint32_t size = 0;   // bytes after the header
    size_t length = 0;   // 4 or 8
};

// Reads a record header at `at`; false when the bytes end inside it.
bool read_header(std::string_view bytes, size_t at, Header& header) {
    if (bytes.size() - at < 4) return false;
    header.wide = u16_at(bytes, at) == 0xFFFF;
    if (header.wide) {
        if (bytes.size() - at < 8) return false;
        header.number = u16_at(bytes, at + 2);
        header.size = u32_at(bytes, at + 4);
        header.length = 8;
    } else {
        header.number = u16_at(bytes, at);
        header.size = u16_at(bytes, at + 2);
        header.length = 4;
    }
    return true;
}

// The whole record at `at` of a script file; a text saying what is wrong
// when there is none rip can use.
std::string next_record(std::string_view script, size_t at, Header& record) {
    if (script.size() - at >= 2 && u16_at(script, at) == 0xFFFE)
        return "The record at offset " + std::to_string(at) + " has a 32-bit function number, which rip does not handle.";
    if (!read_header(script, at, record)) return "quirkscript ends inside a record header.";
    if (script.size() - at - record.length < record.size)
        return "Function " + hex4(record.number) + " is cut short in quirkscript.";
    return "";
}

// The index's lines, read as a reader with a ten-byte line buffer reads them:
// pieces of at most nine characters, and a last line without a line end is
// not used.
std::vector<std::string> index_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        std::string piece;
        bool ended = false;
        while (piece.size() < 9) {
            if (at == text.size()) {
                ended = true;
                break;
            }
            piece.push_back(text[at++]);
            if (piece.back() == '\n') break;
        }
        if (ended) break;
        if (!piece.empty() && piece.back() == '\n') {
            piece.pop_back();
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        }
        lines.push_back(piece);
    }
    return lines;
}

}  // namespace rip

#ifndef RIP_NO_MAIN

using namespace rip;

namespace {

namespace fs = std::filesystem;

const char* const script_name = "quirkscript";
const char* const index_name = "index";

// A file written through a temporary file beside it; the rename at the end
// replaces the old file in one step. A device or pipe is written in place.
class Output_file {
public:
    bool open(const std::string& name) {
        std::error_code ec;
        const fs::file_status named = fs::status(name, ec);
        if (fs::exists(named) && !fs::is_regular_file(named) && !fs::is_directory(named)) {
            file_ = std::fopen(name.c_str(), "wb");
            return file_ != nullptr;
        }
        target_ = name;
        if (fs::is_symlink(target_, ec)) {
            fs::path real = fs::weakly_canonical(target_, ec);
            if (!ec) target_ = real;
        }
        existing_ = fs::status(target_, ec);
        if (fs::is_directory(existing_)) return false;
        // A file the user may not write is not replaced either.
        if (fs::exists(existing_) && ::access(target_.c_str(), W_OK) != 0) return false;
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            char leaf[32];
            std::snprintf(leaf, sizeof leaf, ".rip-%08x.tmp", static_cast<unsigned>(seed()));
            temp_ = target_.parent_path() / leaf;
            file_ = std::fopen(temp_.c_str(), "wbx");
            if (!file_ && errno != EEXIST) break;
        }
        if (!file_) temp_.clear();
        return file_ != nullptr;
    }

    bool write(std::string_view bytes) {
        good_ = good_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
        return good_;
    }

    bool commit() {
        bool good = good_ && std::fflush(file_) == 0;
        good = std::fclose(file_) == 0 && good;
        file_ = nullptr;
        if (temp_.empty()) return good;
        std::error_code ec;
        if (good && fs::exists(existing_)) fs::permissions(temp_, existing_.permissions(), ec);
        if (good) {
            fs::rename(temp_, target_, ec);
            good = !ec;
        }
        if (!good) abandon();
        temp_.clear();
        return good;
    }

    void abandon() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!temp_.empty()) {
            std::error_code ec;
            fs::remove(temp_, ec);
        }
        temp_.clear();
    }

    ~Output_file() { abandon(); }

private:
    std::FILE* file_ = nullptr;
    bool good_ = true;
    fs::path target_;
    fs::path temp_;
    fs::file_status existing_;
};

bool is_directory(const std::string& name) {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The whole content of an open file; false when a read fails.
bool read_all(std::FILE* file, std::string& bytes) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    return !std::ferror(file);
}

// A function file, also under its upper-case name (an index line typed by
// hand in lower case names the file rip wrote in upper case).
std::FILE* open_function_file(const std::string& stem) {
    std::string upper = stem;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& candidate : {stem + ".qko", upper + ".qko"}) {
        if (is_directory(candidate)) continue;
        if (std::FILE* file = std::fopen(candidate.c_str(), "rb")) return file;
    }
    return nullptr;
}

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

void syntax() {
    print("Syntax: rip <number>\tGets function <number> out of quirkscript (and index)\n"
          "\trip all\t\tGets all functions out of quirkscript (and index)\n"
          "\trip glue\tRecreate quirkscript file (needs all functions)\n"
          "\trip index\tOnly get index\n"
          "\trip put <nr>\tInserts function <nr> into the quirkscript file\n");
}

// A function number as rip's command line writes it: hexadecimal digits.
bool parse_number(const std::string& word, unsigned& number) {
    std::string_view digits = word;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    if (digits.empty()) return false;
    unsigned value = 0;
    for (char c : digits) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
        if (value > 0xFFFF) return false;
    }
    number = value;
    return true;
}

enum class Job { one, all, index, put };

// Writes one record to its function file.
bool extract(std::string_view record, unsigned number) {
    print("Writing function: " + hex4(number) + "... ");
    const std::string name = hex4(number) + ".qko";
    Output_file file;
    if (!file.open(name)) {
        print("Can't open file " + name + "\n");
        return false;
    }
    if (!file.write(record) || !file.commit()) {
        print("Can't write file " + name + "\n");
        return false;
    }
    print("done\n");
    return true;
}

// Replaces the body of the record at `at` in `script` by the body of its
// function file, after checking that the file holds that very record.
bool put(std::string& script, size_t at, const Header& record) {
    print("Reading function: " + hex4(record.number) + "... ");
    const std::string name = hex4(record.number) + ".qko";
    std::FILE* in = open_function_file(hex4(record.number));
    if (!in) {
        print("Can't open file " + name + "\n");
        return false;
    }
    std::string bytes;
    bool read = read_all(in, bytes);
    std::fclose(in);
    if (!read) {
        print("Can't open file " + name + "\n");
        return false;
    }
    Header file;
    if (!read_header(bytes, 0, file)) {
        print("File " + name + " ends inside its header.\n");
        return false;
    }
    const char* problem = nullptr;
    if (file.wide && !record.wide)
        problem = "Wrong header (q7) in object";
    else if (!file.wide && record.wide)
        problem = "Wrong header (extended) in object";
    else if (file.number != record.number)
        problem = "Wrong function in object";
    else if (file.size != record.size)
        problem = "Wrong size in object";
    if (problem) {
        print(std::string(problem) + "\n");
        return false;
    }
    if (bytes.size() - file.length < file.size) {
        print("File " + name + " is shorter than its size.\n");
        return false;
    }
    script.replace(at + record.length, record.size, bytes, file.length, file.size);
    print("done\n");
    return true;
}

int walk(Job job, unsigned selected) {
    std::FILE* in = is_directory(script_name) ? nullptr : std::fopen(script_name, "r+b");
    if (!in) {
        print("Can't open quirkscript file.\n");
        return 1;
    }
    std::string script;
    bool read = read_all(in, script);
    std::fclose(in);
    if (!read) {
        print("Can't open quirkscript file.\n");
        return 1;
    }
    std::FILE* index = std::fopen(index_name, "w");
    if (!index) {
        print("Can't create index file.\n");
        return 1;
    }
    int status = 0;
    bool patched = false;
    static const char symbol_table_start[] = "\xFF\xFF\xFF\xFF" "YSKQ";
    if (script.compare(0, 8, symbol_table_start, 8) == 0) {
        print("quirkscript starts with a symbol table; rip needs a file compiled with -b.\n");
        status = 1;
    }
    for (size_t at = 0; status == 0 && at < script.size();) {
        Header record;
        const std::string problem = next_record(script, at, record);
        if (!problem.empty()) {
            print(problem + "\n");
            status = 1;
            break;
        }
        const bool chosen = record.number == selected;
        if (job == Job::all || job == Job::index || chosen) {
            if (std::fprintf(index, "%04X\n", record.number) < 0) {
                print("Can't write index file.\n");
                status = 1;
                break;
            }
        }
        if (job == Job::all || (chosen && job != Job::index)) {
            bool ok = job == Job::put
                          ? put(script, at, record)
                          : extract(std::string_view(script).substr(at, record.length + record.size), record.number);
            if (!ok) {
                status = 1;
                break;
            }
            patched = patched || job == Job::put;
        }
        at += record.length + record.size;
    }
    if (std::fclose(index) != 0 && status == 0) {
        print("Can't write index file.\n");
        status = 1;
    }
    if (status == 0 && patched) {
        Output_file out;
        if (!out.open(script_name) || !out.write(script) || !out.commit()) {
            print("Can't write quirkscript file.\n");
            status = 1;
        }
    }
    if (status == 0) print("All done\n");
    return status;
}


int glue() {
    std::FILE* index = is_directory(index_name) ? nullptr : std::fopen(index_name, "r");
    std::string text;
    bool read = index && read_all(index, text);
    if (index) std::fclose(index);
    if (!read) {
        print("Can't open index file.\n");
        return 1;
    }
    Output_file out;
    if (!out.open(script_name)) {
        print("Can't create quirkscript file.\n");
        return 1;
    }
    const std::vector<std::string> lines = index_lines(text);
    // Every function must be there before the old script file is replaced.
    for (const std::string& line : lines) {
        std::FILE* file = open_function_file(line);
        if (!file) {
            print("Can't open file " + line + ".qko\n");
            return 1;
        }
        std::fclose(file);
    }
    for (const std::string& line : lines) {
        print("Writing function: " + line + "... ");
        const std::string name = line + ".qko";
        std::FILE* file = open_function_file(line);
        std::string bytes;
        bool ok = file && read_all(file, bytes);
        if (file) std::fclose(file);
        if (!ok) {
            print("Can't open file " + name + "\n");
            return 1;
        }
        if (!out.write(bytes)) {
            print("Can't write quirkscript file.\n");
            return 1;
        }
        print("done\n");
    }
    if (!out.commit()) {
        print("Can't write quirkscript file.\n");
        return 1;
    }
    return 0;
}

int run(int argc, char** argv) {
    print("rip 1.0 - Vorel Quirkscript function extractor\n"
          "Written by the Vorel toolchain developers\n");
    if (argc < 2) {
        syntax();
        return 0;
    }
    std::string word = argv[1];
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "glue") return glue();
    if (word == "all") return walk(Job::all, 0x10000);
    if (word == "index") return walk(Job::index, 0x10000);
    unsigned number = 0;
    if (word == "put") {
        if (argc != 3 || !parse_number(argv[2], number)) {
            syntax();
            return 0;
        }
        return walk(Job::put, number);
    }
    if (!parse_number(argv[1], number)) {
        syntax();
        return 0;
    }
    return walk(Job::one, number);
}

}  // namespace

int main(int argc, char** argv) {
    // A write over the file size limit fails and is reported instead of
    // killing the program.
    signal(SIGXFSZ, SIG_IGN);
    int status = run(argc, argv);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("rip: error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

#endif  // RIP_NO_MAIN
