// arcbundle: lists and extracts the objects of the engine's archives (Flex,
// IFF, Table, or any other file seen as one object) and builds Flex archives
// from a list of files or from an index file. Every archive it builds comes
// with a C header that gives each stored entry a macro with its entry number
// and the archive's CRC-32.
//
// A new archive and its header each replace the old file only once complete:
// each is written to a temporary file beside its target and renamed over it,
// so a run that stops half-way never leaves a damaged archive or header.
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/Flex.h"
#include "files/Q7fileman.h"
#include "files/databuf.h"
#include "files/utils.h"

namespace {

// Index files name slots up to this number; a larger one is a typing error,
// not an archive anybody could build.
constexpr long long max_slot = (1 << 20) - 1;

// --- Names ---------------------------------------------------------------------

bool is_text_name(const std::string& name) {
    const std::size_t n = name.size();
    if (n <= 4) return false;
    auto is = [&](std::size_t i, char c) { return std::tolower(static_cast<unsigned char>(name[i])) == c; };
    return name[n - 4] == '.' && is(n - 3, 't') && is(n - 2, 'x') && is(n - 1, 't');
}

bool is_null_name(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, "NULL") == 0;
}

bool is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Only the last path component changes: "data.d/sfx.flx" gives
// "data.d/sfx_flx".
void dots_to_underscores(std::string& name) {
    for (std::size_t i = name.size(); i-- > 0;) {
        if (is_separator(name[i])) break;
        if (name[i] == '.') name[i] = '_';
    }
}

std::string strip_directory(const std::string& name) {
    const std::size_t at = name.find_last_of("/\\:");
    return at == std::string::npos ? name : name.substr(at + 1);
}

std::string upper_cased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// gumps/fire.shp gives FIRE_SHP.
std::string entry_macro_name(const std::string& slot) {
    std::string name = strip_directory(slot);
    for (char& c : name)
        if (c == '.') c = '_';
    return upper_cased(name);
}

std::string macro_prefix(std::string archive_line) {
    dots_to_underscores(archive_line);
    return upper_cased(strip_directory(archive_line));
}

std::string extracted_name(std::uint32_t object) {
    char name[32];
    std::snprintf(name, sizeof name, "%05u.q7o", static_cast<unsigned>(object));
    return name;
}

void usage(const char* program) {
    std::cout << "Usage:\n" << program << " -[l|x|c] file [index]\n" << program << " -i indexfile\n";
}

// The object number after "-x": the usual base-0 rules, read as a 32-bit
// unsigned number, so "-1" is 4294967295 and too large a value saturates.
std::uint32_t parse_object_number(const char* text) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isalnum(static_cast<unsigned char>(*p))) return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const auto value = static_cast<std::uint32_t>(magnitude);
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

// --- Listing and extraction ------------------------------------------------------

int list_archive(const std::string& name) {
    Q7file* archive = ArchiveManager::open(FileSpec(name, -1), false);
    const std::uint32_t count = archive->object_count();
    std::cout << "Archive: " << name << '\n'
              << "Type: " << archive->archive_type() << '\n'
              << "Size: " << count << '\n'
              << "-------------------------\n";
    // The lines are gathered and written in large pieces: a formatted
    // write per number costs more than reading a small object.
    std::string pending;
    pending.reserve(1 << 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        archive->read_object(i, length);
        char line[48];
        char* end = std::to_chars(line, line + 20, i).ptr;
        *end++ = '\t';
        end = std::to_chars(end, line + sizeof line - 1, length).ptr;
        *end++ = '\n';
        pending.append(line, end);
        if (pending.size() >= (1 << 16) - sizeof line) {
            std::cout.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            pending.clear();
        }
    }
    std::cout.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    return 0;
}

// Writes one object into a file of its own. False (after a message) when
// the file could not be written; the caller goes on with the next object.
// The bytes replace a file of an earlier extraction only once they are all
// written, so a full disk keeps what that file held (perhaps edits).
bool write_entry_file(const ObjectSpec& object, const std::string& file_name) {
    try {
        PendingFile file(file_name, false);
        std::size_t length = 0;
        std::unique_ptr<unsigned char[]> bytes = read_object_of(object, length);
        if (bytes && length)
            file.stream().write(reinterpret_cast<const char*>(bytes.get()), static_cast<std::streamsize>(length));
        file.finish();
        file.commit();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return false;
    }
    return true;
}

int extract_one(const std::string& name, const char* number_text) {
    const std::uint32_t object = parse_object_number(number_text);
    const FileSpec spec(name, -1);
    const std::uint32_t count = object_count_of(spec);
    if (object >= count) {
        std::cerr << "Obj. #(" << object << ") is too large.  Flex size is " << count << ".\n";
        return 1;
    }
    return write_entry_file(ObjectSpec{spec, static_cast<std::int32_t>(object)}, extracted_name(object)) ? 0 : 1;
}

int extract_all(const std::string& name) {
    const FileSpec spec(name, -1);
    Q7file* archive = ArchiveManager::open(spec, false);
    const std::uint32_t count = archive->object_count();
    bool all_written = true;
    for (std::uint32_t i = 0; i < count; ++i)
        all_written = write_entry_file(ObjectSpec{spec, static_cast<std::int32_t>(i)}, extracted_name(i)) && all_written;
    return all_written ? 0 : 1;
}

// --- Creation ---------------------------------------------------------------------

// An entry file, opened once: whether it is empty and its bytes come from
// the same stream. Only whether it is empty matters: an empty one (or a name
// ending in "NULL") becomes an empty object without a header line.
class Entry_file {
public:
    explicit Entry_file(const std::string& name) {
        if (is_null_name(name)) return;
        const bool text = is_text_name(name);
        in_ = open_input_file(name, text);
        if (!in_) throw vorel_exception("Failed to open " + name);
        // Text mode may translate line ends: its positions are no byte
        // counts a read-ahead buffer could work with.
        if (!text) read_ahead_ = ReadAheadBuffer::install(*in_);
        empty_ = in_->peek() == std::char_traits<char>::eof();
    }
    bool empty() const { return empty_; }
    std::istream* stream() { return in_.get(); }

private:
    // Declared first so that it goes last: the stream reads through it.
    std::unique_ptr<ReadAheadBuffer> read_ahead_;
    std::unique_ptr<std::istream> in_;
    bool empty_ = true;
};

struct ArchivePlan {
    std::string archive_name;
    std::string header_name;
    std::string archive_title;  // as the header's first line shows it
    std::string prefix;         // P of the macros
    std::vector<std::string> slots;
};

// Writes the Flex into out and returns the header lines of the entries it
// stored.
std::string write_archive(std::ostream& out, const ArchivePlan& plan) {
    OStreamDataSource sink(&out, true);  // written through the sink alone
    FlexWriter writer(sink, "Vorel Archive", static_cast<std::uint32_t>(plan.slots.size()), 0);
    std::string defines;
    for (std::size_t i = 0; i < plan.slots.size(); ++i) {
        const std::string& slot = plan.slots[i];
        std::optional<Entry_file> entry;
        if (!slot.empty()) entry.emplace(slot);
        if (entry && !entry->empty()) {
            IStreamDataSource source(entry->stream());
            if (!source.good()) throw file_read_exception(slot);
            source.copy_to(sink);
            // A short copy (the file shrank or a read failed) would store a
            // truncated entry under a checksum that looks right.
            if (source.failed()) throw file_read_exception(slot);
            writer.close_object();
            defines += "#define\t" + plan.prefix + "_" + entry_macro_name(slot) + "\t\t" + std::to_string(i) + "\n";
        } else {
            writer.close_object();
        }
    }
    writer.flush();
    return defines;
}

int create_archive(const ArchivePlan& plan) {
    // Both files are made as temporaries first, the archive's first so that
    // a folder that cannot take it is reported under the archive's name.
    // Neither replaces its old file until both are complete: a header that
    // cannot be written must not leave a new archive beside a stale header.
    // The checksum is taken from the finished archive as it lies on disk.
    PendingFile archive(plan.archive_name, false);
    PendingFile header(plan.header_name, true);
    const std::string defines = write_archive(archive.stream(), plan);
    archive.finish();
    const std::uint32_t crc = file_crc32(archive.written_name(), false);
    if (crc == 0 && !IFileDataSource(archive.written_name(), false).good()) return 1;
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "%x", static_cast<unsigned>(crc));
    header.stream() << "// Header for \"" << plan.archive_title << "\" Created by arcbundle\n"
                    << "\n"
                    << "// DO NOT MODIFY\n"
                    << "\n"
                    << "#ifndef " << plan.prefix << "_INCLUDED\n"
                    << "#define " << plan.prefix << "_INCLUDED\n"
                    << "\n"
                    << defines << "\n"
                    << "#define\t" << plan.prefix << "_CRC32\t0x" << crc_text << "U\n"
                    << "\n"
                    << "#endif\n"
                    << "\n";
    header.finish();
    archive.commit();
    header.commit();
    return 0;
}

int create_from_arguments(int argc, char** argv) {
    ArchivePlan plan;
    plan.archive_name = argv[2];
    plan.slots.reserve(1200);
    for (int i = 3; i < argc; ++i) plan.slots.emplace_back(argv[i]);
    std::string header = plan.archive_name;
    dots_to_underscores(header);
    plan.header_name = header + ".h";
    plan.archive_title = strip_directory(plan.archive_name);
    plan.prefix = macro_prefix(plan.archive_name);
    return create_archive(plan);
}

void report_bad_index_line(int line_number) {
    std::cout.flush();
    std::cerr << "Line " << line_number
              << ": shapenumber not found. The correct format of a line with specified shape is "
                 "':shapenum:filename'.\n";
}

// Reads an index file into a plan: its first line names the archive, each
// further non-empty line a file, in the next slot or, as ":N:file", in slot
// N. Names are taken relative to the index's folder. Returns 0, or 1 after
// a message naming the line that cannot be read.
int read_index(std::istream& index, const std::string& index_source, const std::string& folder, ArchivePlan& plan) {
    std::string first;
    read_text_line(index, first, index_source);

    plan.archive_name = folder + first;
    std::string header = first;
    dots_to_underscores(header);
    plan.header_name = folder + header + ".h";
    plan.archive_title = strip_directory(plan.archive_name);
    plan.prefix = macro_prefix(first);
    plan.slots.reserve(1200);

    long long next = 0;
    int line_number = 1;
    std::string line;
    while (read_text_line(index, line, index_source)) {
        if (line.empty()) continue;
        ++line_number;
        long long slot = next;
        std::string file = line;
        if (line[0] == ':') {
            const char* digits = line.c_str() + 1;
            char* end = nullptr;
            errno = 0;
            slot = std::strtoll(digits, &end, 0);
            if (end == digits || *end != ':') {
                report_bad_index_line(line_number);
                return 1;
            }
            if (errno == ERANGE || slot < 0 || slot > max_slot) {
                std::cout.flush();
                std::cerr << "Line " << line_number << ": shape number " << std::string(digits, static_cast<const char*>(end))
                          << " is out of range (0 to " << max_slot << ").\n";
                return 1;
            }
            file = end + 1;
        } else if (slot > max_slot) {
            std::cout.flush();
            std::cerr << "Line " << line_number << ": shape number " << slot << " is out of range (0 to "
                      << max_slot << ").\n";
            return 1;
        }
        const auto at = static_cast<std::size_t>(slot);
        if (plan.slots.size() < at + 1) plan.slots.resize(at + 1);
        plan.slots[at] = folder + file;
        next = slot + 1;
    }
    return 0;
}

int create_from_index(const std::string& index_name) {
    const std::size_t slash = index_name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : index_name.substr(0, slash + 1);

    std::unique_ptr<std::istream> index = open_input_file(index_name, true);
    if (!index) {
        std::cerr << "Failed to open " << index_name << '\n';
        return 1;
    }
    ArchivePlan plan;
    if (const int status = read_index(*index, expand_path(index_name), folder, plan)) return status;
    index.reset();
    return create_archive(plan);
}

}  // namespace

#ifndef ARCBUNDLE_NO_MAIN
int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    platform::ignore_file_size_signal();
    watch_standard_output();
    const char* program = argc > 0 ? argv[0] : "arcbundle";
    if (argc < 3) {
        usage(program);
        return finish_standard_output(0);
    }
    const std::string mode = argv[1];
    if (mode.size() != 2 || mode[0] != '-' || std::string("lxci").find(mode[1]) == std::string::npos) {
        usage(program);
        return finish_standard_output(0);
    }
    try {
        int status = 0;
        switch (mode[1]) {
        case 'l':
            if (argc != 3) return 0;
            status = list_archive(argv[2]);
            break;
        case 'x':
            status = argc == 4 ? extract_one(argv[2], argv[3]) : extract_all(argv[2]);
            break;
        case 'c':
            status = create_from_arguments(argc, argv);
            break;
        case 'i':
            status = create_from_index(argv[2]);
            break;
        }
        return finish_standard_output(status);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << '\n';
        return finish_standard_output(1);
    }
}
#endif  // ARCBUNDLE_NO_MAIN
