// Writer of zip archives (PKWARE's layout), entry by entry, over C stdio.
// Entries are stored (method 0) or deflated (method 8, zlib's raw deflate),
// each with its CRC-32. Typical use:
//
//   zip_internal* zip = zipOpen("out.zip", 0);          // null: no file
//   zipOpenNewFileInZip(zip, "dir/a.txt", &info, nullptr, 0, nullptr, 0,
//                       nullptr, 8, 9);
//   zipWriteInFileInZip(zip, data, size);
//   zipCloseFileInZip(zip);                              // patches the local header
//   zipClose(zip, "comment");                            // frees the state
//
// The local header is written with CRC-32 and sizes 0 and corrected when the
// entry is closed, so the file must be seekable. Offsets in the central
// directory are file positions: an archive appended to other bytes (append
// flag) is still found by readers that compute the archive start. No zip64:
// sizes and offsets of 4 GiB or more and more than 65535 entries are refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <zlib.h>

// Result codes (besides zlib's own, passed on from deflate).
constexpr int zip_writer_ok = 0;
constexpr int zip_writer_file_error = -1;      // a write, seek, tell or close failed
constexpr int zip_writer_bad_parameter = -102; // no state or entry, bad method, too large for zip
constexpr int zip_writer_no_memory = -104;     // the entry's central header

// A calendar time (month 0 to 11; year in full, or 81 to 1979 as years since
// 1900, or below 80 as years since 1980).
struct zip_time {
    std::uint32_t sec = 0;
    std::uint32_t min = 0;
    std::uint32_t hour = 0;
    std::uint32_t mday = 0;
    std::uint32_t mon = 0;
    std::uint32_t year = 0;
};

// What the caller gives for a new entry.
struct zip_new_entry_info {
    zip_time time;
    std::uint32_t dos_date = 0;              // packed date (high half) and time; used when not 0
    std::uint32_t internal_attributes = 0;
    std::uint32_t external_attributes = 0;
};

// The central directory is kept in blocks of this size until the archive is
// closed.
struct zip_central_block {
    static constexpr std::size_t capacity = 4080;
    std::uint32_t used = 0;
    unsigned char data[capacity];
};

// State of the entry being written.
struct zip_entry_state {
    static constexpr std::uint32_t buffer_size = 16384;

    z_stream stream{};
    bool stream_ready = false;
    std::uint32_t buffered = 0;              // bytes waiting in `buffer`
    std::uint64_t local_header_position = 0;
    std::vector<unsigned char> central_header;  // 46 bytes + name + extra + comment
    std::uint32_t flag = 0;
    int method = 0;
    unsigned char buffer[buffer_size];
    std::uint32_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint64_t total_in = 0;              // uncompressed bytes taken in
    std::uint64_t total_out = 0;             // compressed bytes produced
    bool failed = false;                     // a write of this entry failed
};

struct zip_internal {
    std::FILE* file = nullptr;
    std::vector<std::unique_ptr<zip_central_block>> central;  // first .. last block
    bool entry_open = false;
    zip_entry_state entry;
    std::uint64_t begin_position = 0;        // where writing began in the file
    std::uint32_t entry_count = 0;
};

// Opens `name` (a native file name, no path tokens) for a new archive. With
// `append` clear the file is created empty; set, an existing file is kept
// and the archive follows its bytes (a missing file is created). Null when
// the file does not open.
zip_internal* zipOpen(const char* name, int append);
// Starts an entry, closing one still open. A null name is written as "-";
// a null `info` gives date 0 and no attributes.
int zipOpenNewFileInZip(zip_internal* zip, const char* name, const zip_new_entry_info* info,
                        const void* local_extra, std::uint32_t local_extra_size,
                        const void* global_extra, std::uint32_t global_extra_size,
                        const char* comment, int method, int level);
int zipWriteInFileInZip(zip_internal* zip, const void* data, std::uint32_t length);
int zipCloseFileInZip(zip_internal* zip);
// Finishes the archive (closing an open entry), closes the file and frees
// the state whatever the outcome.
int zipClose(zip_internal* zip, const char* comment);

// Writes the low `bytes` (2 to 4) bytes of a value, low byte first; 0 or -1.
int zip_put_value(std::FILE* file, std::uint64_t value, int bytes);
// The packed DOS date (high half) and time of a calendar time.
std::uint32_t zip_dos_date(const zip_time& time);
// The general purpose flag that records a compression level.
std::uint32_t zip_level_flag(int level);
