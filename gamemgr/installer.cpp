#include "gamemgr/installer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <new>
#include <ostream>

#include "files/databuf.h"
#include "files/utils.h"

namespace {

// A result of read_whole_entry that no reader code can be.
constexpr int entry_no_memory = 1;
// Entries are read in pieces, so that memory follows the data the archive
// really holds, not the size its directory claims.
constexpr std::uint32_t read_piece = 65536;

// Opens the current entry, reads exactly `size` bytes of it into `data` and
// closes it with its CRC check. 0; entry_no_memory; a reader code; or -103
// when the entry ends before its size. `failed_at_close` tells that opening
// and reading went well but the close reported a mismatch.
int read_whole_entry(unz_internal* zip, std::uint64_t size, std::string& data,
                     bool* failed_at_close = nullptr) {
    data.clear();
    int err = unzOpenCurrentFile(zip);
    if (err != zip_ok) return err;
    // The reader fills a block that lies beyond the end of the archive with
    // zeros and no error; an entry whose data the archive does not hold in
    // full is damaged, whatever its CRC-32 says.
    const file_in_zip_read_info_s& entry = *zip->open_entry;
    const std::uint64_t source_size = entry.source->size();
    const std::uint64_t data_start = entry.archive_start + entry.data_position;
    if (data_start > source_size || source_size - data_start < entry.compressed_left) {
        unzCloseCurrentFile(zip);
        return zip_bad_archive;
    }
    try {
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, read_piece)));
        char piece[read_piece];
        while (data.size() < size) {
            auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_piece, size - data.size()));
            int n = unzReadCurrentFile(zip, piece, want);
            if (n < 0) {
                err = n;
                break;
            }
            if (n == 0) {
                // Fewer bytes than the directory promised: the rest of the
                // file would be made up.
                err = zip_bad_archive;
                break;
            }
            data.append(piece, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        unzCloseCurrentFile(zip);
        data.clear();
        data.shrink_to_fit();
        return entry_no_memory;
    }
    int closed = unzCloseCurrentFile(zip);
    if (err == zip_ok && closed != zip_ok) {
        if (failed_at_close) *failed_at_close = true;
        err = closed;
    }
    return err;
}

void say(std::ostream& stream, const std::string& text) { stream << text << std::endl; }

// Writes a whole file through a temporary file, so that a failure never
// leaves a half-written file in place of an earlier one. 0; 1 when the file
// did not open; 2 when writing it failed.
int write_whole_file(const std::string& name, const std::string& data) {
    try {
        write_file_safely(name, [&](std::ostream& out) {
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            return true;
        });
    } catch (const file_open_exception&) {
        return 1;
    } catch (const vorel_exception&) {
        return 2;
    }
    return 0;
}

// Walks the archive once and refuses it when any entry name would leave the
// destination. 0, a reader code, or -103 with `bad_name` set.
int check_entry_names(unz_internal* zip, std::string& bad_name) {
    int err = unzGoToFirstFile(zip);
    while (err == zip_ok) {
        std::string name;
        err = unzGetCurrentFileInfo(zip, nullptr, name, nullptr, 0, nullptr, 0);
        if (err != zip_ok) return err;
        if (!zip_entry_name_is_safe(name)) {
            bad_name = name;
            return zip_bad_archive;
        }
        err = unzGoToNextFile(zip);
    }
    return err == zip_end_of_list ? zip_ok : err;
}

}  // namespace

bool zip_entry_name_is_safe(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

int ExtractZip(unz_internal* zip, const std::string& destination) {
    std::string bad_name;
    int err = check_entry_names(zip, bad_name);
    if (err != zip_ok) {
        if (!bad_name.empty())
            say(std::cerr, "ExtractZip: refusing file outside the destination folder: " + bad_name);
        return err;
    }
    err = unzGoToFirstFile(zip);
    if (err != zip_ok) return err;
    std::string data;
    while (err == zip_ok) {
        zip_entry_info info;
        std::string name;
        err = unzGetCurrentFileInfo(zip, &info, name, nullptr, 0, nullptr, 0);
        if (err != zip_ok) return err;
        std::string output = destination;
        if (output.empty() || output.back() != '/') output += '/';
        output += name;
        std::string_view folder = directory_part(output);
        if (!folder.empty()) make_directory(std::string(folder), 0755, true);

        if (name.back() != '/') {
            err = read_whole_entry(zip, info.uncompressed_size, data);
            if (err == entry_no_memory) {
                say(std::cerr, "ExtractZip: Failed to allocate extract buffer of size " +
                                   std::to_string(info.uncompressed_size) + " for file " + name);
                return zip_internal_error;
            }
            if (err != zip_ok) {
                say(std::cerr, "ExtractZip: error trying to extract file: " + name);
                return err;
            }
            int written = write_whole_file(output, data);
            if (written == 1) {
                say(std::cerr, "ExtractZip: exception trying open file \"" + expand_path(output) + "\" for writing");
                return zip_source_error;
            }
            if (written == 2) {
                say(std::cerr, "ExtractZip: error trying to write file " + expand_path(output));
                return zip_source_error;
            }
        }
        err = unzGoToNextFile(zip);
    }
    return err == zip_end_of_list ? zip_ok : err;
}
