// Reader of zip archives (PKWARE's layout: end of central directory record,
// central directory file headers, local file headers) over a borrowed
// IDataSource. Entries stored (method 0) or deflated (method 8) are read;
// deflated data goes through zlib's raw inflate and every entry read to its
// end is checked against the CRC-32 of the central directory. No multi-disk
// archives, zip64, encryption or other methods.
//
// A handle has a current entry; every operation returns one of the codes
// below (or, from a read, a negative zlib code). Typical use:
//
//   unz_internal* zip = unzOpen(&source);      // null: no archive found
//   unzLocateFile(zip, "identity", 2);          // or walk: unzGoToFirstFile/NextFile
//   unzGetCurrentFileInfo(zip, &info, ...);
//   unzOpenCurrentFile(zip); unzReadCurrentFile(zip, buf, n) ...;
//   unzCloseCurrentFile(zip);                   // -105: the data was damaged
//   unzClose(zip);                              // the source stays open
//
// All offsets inside the archive are taken relative to the archive's start,
// computed from the end record, so bytes in front of the zip data (a zip
// appended to another file) do no harm.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

class IDataSource;

// Result codes.
constexpr int zip_ok = 0;
constexpr int zip_end_of_list = -100;     // past the last entry, no such name, nothing open
constexpr int zip_bad_parameter = -102;   // no handle, no current or open entry, name too long
constexpr int zip_bad_archive = -103;     // signature, field or method that does not fit
constexpr int zip_internal_error = -104;  // no memory, or zlib would not start
constexpr int zip_crc_error = -105;       // an entry read to its end does not match its CRC-32
constexpr int zip_source_error = -106;    // the data source failed

// A DOS date and time unpacked (month 0 to 11, full year).
struct zip_date {
    std::uint32_t sec = 0;
    std::uint32_t min = 0;
    std::uint32_t hour = 0;
    std::uint32_t mday = 0;
    std::uint32_t mon = 0;
    std::uint32_t year = 0;
};

// The current entry's central directory header as read.
struct zip_entry_info {
    std::uint32_t version_made_by = 0;
    std::uint32_t version_needed = 0;
    std::uint32_t flag = 0;  // general purpose bits
    std::uint32_t method = 0;
    std::uint32_t dos_time = 0;  // packed: time in the low 16 bits, date in the high
    std::uint32_t crc = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t name_length = 0;
    std::uint32_t extra_length = 0;
    std::uint32_t comment_length = 0;
    std::uint32_t disk_start = 0;
    std::uint32_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
    zip_date date;
};

// State of the entry open for reading.
struct file_in_zip_read_info_s {
    static constexpr std::uint32_t buffer_size = 16384;

    file_in_zip_read_info_s() = default;
    ~file_in_zip_read_info_s();
    file_in_zip_read_info_s(const file_in_zip_read_info_s&) = delete;
    file_in_zip_read_info_s& operator=(const file_in_zip_read_info_s&) = delete;

    std::unique_ptr<unsigned char[]> buffer;
    z_stream stream{};
    bool stream_ready = false;
    std::uint64_t data_position = 0;  // next compressed byte, from the archive start
    std::uint64_t extra_offset = 0;   // from the archive start
    std::uint32_t extra_size = 0;
    std::uint64_t extra_read = 0;
    std::uint32_t running_crc = 0;   // of the bytes produced so far
    std::uint32_t expected_crc = 0;  // from the central directory
    std::uint64_t compressed_left = 0;
    std::uint64_t uncompressed_left = 0;
    std::uint64_t produced = 0;
    std::uint32_t method = 0;
    IDataSource* source = nullptr;
    std::uint64_t archive_start = 0;
};

// The handle.
struct unz_internal {
    IDataSource* source = nullptr;  // borrowed
    std::uint32_t entry_count = 0;
    std::uint32_t comment_length = 0;
    std::uint64_t archive_start = 0;        // where the zip data starts in the source
    std::uint32_t entry_number = 0;         // current entry, from 0
    std::uint64_t header_position = 0;      // its header, from the archive start
    bool header_ok = false;                 // its header was read successfully
    std::uint64_t end_record_position = 0;  // the end record, in the source
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    zip_entry_info info;
    std::uint32_t local_header_offset = 0;  // its local header, from the archive start
    std::unique_ptr<file_in_zip_read_info_s> open_entry;
};

unz_internal* unzOpen(IDataSource* source);
int unzClose(unz_internal* handle);
// Owning slots: reset closes what the slot held and stores the new handle;
// dispose closes what it holds and empties it.
void unz_handle_reset(unz_internal*& slot, unz_internal* handle);
void unz_handle_dispose(unz_internal*& slot);

int unzGetGlobalInfo(unz_internal* handle, std::uint32_t* entry_count, std::uint32_t* comment_length);
int unzGoToFirstFile(unz_internal* handle);
int unzGoToNextFile(unz_internal* handle);
// Case sensitivity 1 compares bytes; any other value ignores letter case.
int unzLocateFile(unz_internal* handle, const char* name, int case_sensitivity);

// Reads the current entry's central header again. Each buffer may be null;
// a buffer gets the smaller of its size and the field's length, and a zero
// byte after it when the field is shorter than the buffer.
int unzGetCurrentFileInfo(unz_internal* handle, zip_entry_info* info, char* name, std::uint32_t name_size, void* extra,
                          std::uint32_t extra_size, char* comment, std::uint32_t comment_size);
// The same with the name as a text, sized to the name.
int unzGetCurrentFileInfo(unz_internal* handle, zip_entry_info* info, std::string& name, void* extra,
                          std::uint32_t extra_size, char* comment, std::uint32_t comment_size);

int unzOpenCurrentFile(unz_internal* handle);
// Bytes produced (0 at the end of the entry), or a negative code.
int unzReadCurrentFile(unz_internal* handle, void* buffer, std::uint32_t length);
int unzCloseCurrentFile(unz_internal* handle);
long long unztell(unz_internal* handle);
int unzeof(unz_internal* handle);
int unzGetLocalExtrafield(unz_internal* handle, void* buffer, std::uint32_t length);
int unzGetGlobalComment(unz_internal* handle, char* buffer, std::uint32_t length);
int unzStringFileNameCompare(const char* name1, const char* name2, int case_sensitivity);
