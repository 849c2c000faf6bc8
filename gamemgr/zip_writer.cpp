/*
 * Builds a zip archive in a stdio file: each entry's local header and data go out as they come,
 * while its central directory header waits in memory until zipClose writes the directory and the
 * end record. One zip_internal carries all state and has room for a single open entry, so the
 * order is zipOpen, then open, write and close per entry, then zipClose. Data enters the running
 * CRC, then a fixed output buffer, by deflate or plain copy, and flush_buffer empties that into
 * the file. CRC and sizes are known only at the end, so closing an entry seeks back to its local
 * header.
 */
#include "gamemgr/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

namespace {

constexpr std::uint32_t local_header_signature = 0x04034B50;
constexpr std::uint32_t central_header_signature = 0x02014B50;
constexpr std::uint32_t end_record_signature = 0x06054B50;
constexpr std::uint32_t version_needed = 20;
constexpr std::uint32_t version_made_by = 0;
constexpr std::size_t central_fixed_size = 46;
// Largest value the 32-bit size and offset fields hold (no zip64).
constexpr std::uint64_t max_32 = 0xFFFFFFFFu;
constexpr std::uint32_t max_16 = 0xFFFFu;

// Overwrites bytes in place, low byte first, so the vector must already reach at + bytes; there is
// no bounds check. The value 0x04034B50 in 4 bytes becomes 50 4B 03 04.
void put(std::vector<unsigned char>& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// The early return for size 0 lets callers pass a null pointer with no length, as happens with a
// missing extra field or archive comment.
int write_bytes(std::FILE* file, const void* data, std::size_t size) {
    if (size == 0) return zip_writer_ok;
    return std::fwrite(data, 1, size, file) == size ? zip_writer_ok : zip_writer_file_error;
}

bool tell(std::FILE* file, std::uint64_t& position) {
    long at = std::ftell(file);
    if (at < 0) return false;
    position = static_cast<std::uint64_t>(at);
    return true;
}

// Writes what waits in the entry's output buffer.
int flush_buffer(zip_internal* zip) {
    // Stored entries use next_out and avail_out as their write cursor too, so the reset below
    // serves both methods. The buffer is emptied even when the write fails; the sticky failed flag
    // then makes zipCloseFileInZip report the error. Since total_out grows only here, it is
    // complete only after the last flush.
    zip_entry_state& e = zip->entry;
    int err = write_bytes(zip->file, e.buffer, e.buffered);
    if (err != zip_writer_ok) e.failed = true;
    e.total_out += e.buffered;
    e.buffered = 0;
    e.stream.next_out = e.buffer;
    e.stream.avail_out = zip_entry_state::buffer_size;
    return err;
}

// A header may be split over two blocks: with 4050 of 4080 bytes used, a 100-byte header puts 30
// bytes in the last block and 70 in a new one. zipClose writes the blocks back to back, which
// joins the pieces again.
void append_central(zip_internal* zip, const std::vector<unsigned char>& header) {
    std::size_t done = 0;
    while (done < header.size()) {
        if (zip->central.empty() || zip->central.back()->used == zip_central_block::capacity)
            zip->central.push_back(std::make_unique<zip_central_block>());
        zip_central_block& block = *zip->central.back();
        std::size_t n = std::min(header.size() - done, zip_central_block::capacity - block.used);
        std::memcpy(block.data + block.used, header.data() + done, n);
        block.used += static_cast<std::uint32_t>(n);
        done += n;
    }
}

std::size_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

}  // namespace

// Writes at the current file position. The range check comes before the loop because the local
// array holds 4 bytes; higher bytes of the value are dropped.
int zip_put_value(std::FILE* file, std::uint64_t value, int bytes) {
    unsigned char out[4];
    if (bytes < 1 || bytes > 4) return zip_writer_file_error;
    for (int i = 0; i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    return write_bytes(file, out, static_cast<std::size_t>(bytes));
}

std::uint32_t zip_dos_date(const zip_time& t) {
    // Years are taken in full from 1980 on, as years since 1900 from 80, and
    // as years since 1980 below that; DOS counts from 1980 in 7 bits.
    std::uint32_t year = t.year;
    if (year >= 1980)
        year -= 1980;
    else if (year >= 80)
        year -= 80;
    year &= 0x7F;
    // The date holds the day in bits 0 to 4, the month from 1 in bits 5 to 8 and the year above;
    // the time counts seconds in steps of two. For 5 March 2024, 14:30:20 (mon 2), the year is 44,
    // the date 5 + 96 + 22528 = 0x5865 and the time 10 + 960 + 28672 = 0x73CA, giving 0x586573CA.
    // Fields are not range checked, so an oversized one spills into its neighbour.
    std::uint32_t date = t.mday + 32 * (t.mon + 1) + 512 * year;
    std::uint32_t time = t.sec / 2 + 32 * t.min + 2048 * t.hour;
    return ((date & 0xFFFF) << 16) | (time & 0xFFFF);
}

std::uint32_t zip_level_flag(int level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

zip_internal* zipOpen(const char* name, int append) {
    if (!name) return nullptr;
    // Frees the state on every early return, but the FILE inside is a plain pointer and has to be
    // closed by hand on those paths. On success the caller takes over the state, and zipClose
    // frees it.
    std::unique_ptr<zip_internal> zip;
    try {
        zip = std::make_unique<zip_internal>();
    } catch (const std::bad_alloc&) {
        std::cerr << "zipOpen: make_unique<zip_internal> failed" << std::endl;
        return nullptr;
    }
    if (append) {
        // Update mode, never "a": closing an entry seeks back to correct its
        // local header, and an append-mode stream would write that at the end.
        zip->file = std::fopen(name, "r+b");
        // Only a missing file is created here. After any other failure the name may belong to an
        // existing file, which "w+b" would empty.
        if (!zip->file && errno == ENOENT) zip->file = std::fopen(name, "w+b");
        // Update mode starts at offset 0, so without this seek the first entry would overwrite the
        // existing bytes.
        if (zip->file && std::fseek(zip->file, 0, SEEK_END) != 0) {
            std::fclose(zip->file);
            return nullptr;
        }
    } else {
        zip->file = std::fopen(name, "wb");
    }
    if (!zip->file) return nullptr;
    if (!tell(zip->file, zip->begin_position)) {
        std::fclose(zip->file);
        return nullptr;
    }
    return zip.release();
}

int zipOpenNewFileInZip(zip_internal* zip, const char* name, const zip_new_entry_info* info,
                        const void* local_extra, std::uint32_t local_extra_size,
                        const void* global_extra, std::uint32_t global_extra_size,
                        const char* comment, int method, int level) {
    // Tested before the open entry is closed, so a wrong method leaves that entry open. The length
    // checks further down come after the close.
    if (!zip || (method != 0 && method != Z_DEFLATED)) return zip_writer_bad_parameter;
    if (zip->entry_open) {
        int err = zipCloseFileInZip(zip);
        if (err != zip_writer_ok) return err;
    }
    if (!name) name = "-";
    if (!local_extra) local_extra_size = 0;
    if (!global_extra) global_extra_size = 0;
    std::size_t name_size = std::strlen(name);
    std::size_t comment_size = text_length(comment);
    // Each of these lengths, and the entry count in the end record, is stored in a 16-bit field.
    if (name_size > max_16 || comment_size > max_16 || local_extra_size > max_16 ||
        global_extra_size > max_16 || zip->entry_count >= max_16)
        return zip_writer_bad_parameter;

    zip_entry_state& e = zip->entry;
    e.dos_date = 0;
    // A packed date that is not 0 wins over the calendar time.
    if (info) e.dos_date = info->dos_date != 0 ? info->dos_date : zip_dos_date(info->time);
    e.flag = zip_level_flag(level);
    e.method = method;
    e.crc = 0;
    e.total_in = 0;
    e.total_out = 0;
    e.failed = false;
    if (!tell(zip->file, e.local_header_position)) return zip_writer_file_error;
    if (e.local_header_position > max_32) return zip_writer_bad_parameter;

    try {
        // Zero filling matters: the CRC and size fields stay 0 until the entry is closed. Name,
        // global extra field and comment follow the 46 fixed bytes in that order.
        e.central_header.assign(central_fixed_size + name_size + global_extra_size + comment_size, 0);
    } catch (const std::bad_alloc&) {
        return zip_writer_no_memory;
    }
    std::vector<unsigned char>& c = e.central_header;
    put(c, 0, central_header_signature, 4);
    put(c, 4, version_made_by, 2);
    put(c, 6, version_needed, 2);
    put(c, 8, e.flag, 2);
    put(c, 10, static_cast<std::uint32_t>(method), 2);
    put(c, 12, e.dos_date, 4);
    // CRC-32 and sizes (16, 20, 24) are filled in when the entry is closed.
    put(c, 28, name_size, 2);
    put(c, 30, global_extra_size, 2);
    put(c, 32, comment_size, 2);
    put(c, 34, 0, 2);
    put(c, 36, info ? info->internal_attributes : 0, 2);
    put(c, 38, info ? info->external_attributes : 0, 4);
    put(c, 42, e.local_header_position, 4);
    std::memcpy(c.data() + central_fixed_size, name, name_size);
    if (global_extra_size)
        std::memcpy(c.data() + central_fixed_size + name_size, global_extra, global_extra_size);
    if (comment_size)
        std::memcpy(c.data() + central_fixed_size + name_size + global_extra_size, comment, comment_size);

    std::vector<unsigned char> local(30, 0);
    put(local, 0, local_header_signature, 4);
    put(local, 4, version_needed, 2);
    put(local, 6, e.flag, 2);
    put(local, 8, static_cast<std::uint32_t>(method), 2);
    put(local, 10, e.dos_date, 4);
    put(local, 26, name_size, 2);
    put(local, 28, local_extra_size, 2);
    // A failure here or in deflateInit2 leaves entry_open false. Bytes already written stay in the
    // file, but no directory header points to them, and the next entry takes its own position from
    // tell.
    if (write_bytes(zip->file, local.data(), local.size()) != zip_writer_ok ||
        write_bytes(zip->file, name, name_size) != zip_writer_ok ||
        write_bytes(zip->file, local_extra, local_extra_size) != zip_writer_ok) {
        e.central_header.clear();
        return zip_writer_file_error;
    }

    e.buffered = 0;
    e.stream = z_stream{};
    e.stream.next_out = e.buffer;
    e.stream.avail_out = zip_entry_state::buffer_size;
    e.stream_ready = false;
    if (method == Z_DEFLATED) {
        // Negative window bits select raw deflate, without zlib's header and checksum, since zip
        // keeps its own CRC-32.
        int err = deflateInit2(&e.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        if (err != Z_OK) {
            e.central_header.clear();
            return err;
        }
        e.stream_ready = true;
    }
    zip->entry_open = true;
    return zip_writer_ok;
}

int zipWriteInFileInZip(zip_internal* zip, const void* data, std::uint32_t length) {
    if (!zip || !zip->entry_open) return zip_writer_bad_parameter;
    if (length == 0) return zip_writer_ok;
    if (!data) return zip_writer_bad_parameter;
    zip_entry_state& e = zip->entry;
    // Refused before any state changes, so the entry can still be closed with what it has. The sum
    // is 64 bits wide and cannot wrap.
    if (e.total_in + length > max_32) return zip_writer_bad_parameter;
    e.crc = static_cast<std::uint32_t>(crc32(e.crc, static_cast<const Bytef*>(data), length));
    e.total_in += length;

    const unsigned char* in = static_cast<const unsigned char*>(data);
    std::uint32_t left = length;
    e.stream.next_in = const_cast<Bytef*>(in);
    e.stream.avail_in = length;
    // A full buffer is flushed only when more output is due. Storing 20000 bytes into an empty
    // buffer copies 16384, flushes on the second pass and copies 3616, which wait for the next
    // flush. Deflate may also hold input back internally until the entry is closed.
    while (e.method == Z_DEFLATED ? e.stream.avail_in > 0 : left > 0) {
        if (e.stream.avail_out == 0) {
            int err = flush_buffer(zip);
            if (err != zip_writer_ok) return err;
        }
        if (e.method == Z_DEFLATED) {
            std::uint32_t before = e.stream.avail_out;
            int err = deflate(&e.stream, Z_NO_FLUSH);
            e.buffered += before - e.stream.avail_out;
            if (err != Z_OK) return err;
        } else {
            std::uint32_t n = std::min(left, e.stream.avail_out);
            std::memcpy(e.stream.next_out, in, n);
            in += n;
            left -= n;
            e.stream.next_out += n;
            e.stream.avail_out -= n;
            e.buffered += n;
        }
    }
    e.stream.next_in = nullptr;
    e.stream.avail_in = 0;
    return e.failed ? zip_writer_file_error : zip_writer_ok;
}

// The steps depend on each other: deflate must finish and the buffer be flushed before total_out
// is final, and only then can both headers get their values.
int zipCloseFileInZip(zip_internal* zip) {
    if (!zip || !zip->entry_open) return zip_writer_bad_parameter;
    zip_entry_state& e = zip->entry;
    int err = zip_writer_ok;
    if (e.method == Z_DEFLATED) {
        int z = Z_OK;
        // Z_FINISH returns Z_OK while output is still pending, so it is repeated until
        // Z_STREAM_END. Room is made first because deflate reports an error when given no output
        // space. A failed flush leaves the loop with z still Z_OK, and the failed flag carries
        // that error on.
        while (z == Z_OK) {
            if (e.stream.avail_out == 0 && flush_buffer(zip) != zip_writer_ok) break;
            std::uint32_t before = e.stream.avail_out;
            z = deflate(&e.stream, Z_FINISH);
            e.buffered += before - e.stream.avail_out;
        }
        if (z != Z_STREAM_END && z != Z_OK) err = z;
    }
    if (flush_buffer(zip) != zip_writer_ok || e.failed) err = zip_writer_file_error;
    if (e.stream_ready) {
        int end = deflateEnd(&e.stream);
        // A stream ended before it finished reports Z_DATA_ERROR; the
        // earlier failure is the one that tells what went wrong.
        if (err == zip_writer_ok) err = end;
        e.stream_ready = false;
    }
    // The limit on input does not cover this: deflate can make incompressible data slightly
    // larger.
    if (err == zip_writer_ok && e.total_out > max_32) err = zip_writer_bad_parameter;

    if (err == zip_writer_ok) {
        put(e.central_header, 16, e.crc, 4);
        put(e.central_header, 20, e.total_out, 4);
        put(e.central_header, 24, e.total_in, 4);
        try {
            append_central(zip, e.central_header);
        } catch (const std::bad_alloc&) {
            err = zip_writer_no_memory;
        }
    }
    e.central_header.clear();
    e.central_header.shrink_to_fit();

    if (err == zip_writer_ok) {
        // The CRC and both sizes lie together at offsets 14, 18 and 22 of the local header, so one
        // seek serves three writes. The second seek returns to the end of the data, where the next
        // entry or the directory must begin.
        std::uint64_t here = 0;
        if (!tell(zip->file, here) ||
            std::fseek(zip->file, static_cast<long>(e.local_header_position + 14), SEEK_SET) != 0 ||
            zip_put_value(zip->file, e.crc, 4) != 0 || zip_put_value(zip->file, e.total_out, 4) != 0 ||
            zip_put_value(zip->file, e.total_in, 4) != 0 ||
            std::fseek(zip->file, static_cast<long>(here), SEEK_SET) != 0)
            err = zip_writer_file_error;
    }
    // Only entries whose header reached the central directory are counted,
    // so the end record always agrees with the directory it closes.
    if (err == zip_writer_ok) ++zip->entry_count;
    zip->entry_open = false;
    return err;
}

int zipClose(zip_internal* zip, const char* comment) {
    if (!zip) return zip_writer_bad_parameter;
    // Takes ownership, so the state is freed on every path and the handle must not be used after
    // this call.
    std::unique_ptr<zip_internal> owned(zip);
    int err = zip_writer_ok;
    if (zip->entry_open) err = zipCloseFileInZip(zip);

    std::uint64_t central_offset = 0;
    // Read after the open entry is closed, because its last bytes move the position where the
    // directory starts.
    if (!tell(zip->file, central_offset)) err = zip_writer_file_error;
    std::uint64_t central_size = 0;
    for (const auto& block : zip->central) {
        if (err == zip_writer_ok) err = write_bytes(zip->file, block->data, block->used);
        central_size += block->used;
    }
    zip->central.clear();

    std::size_t comment_size = text_length(comment);
    if (err == zip_writer_ok &&
        (comment_size > max_16 || central_offset > max_32 || central_size > max_32))
        err = zip_writer_bad_parameter;
    if (err == zip_writer_ok) {
        std::vector<unsigned char> end(22, 0);
        put(end, 0, end_record_signature, 4);
        // The count appears twice, as entries on this disk and entries in total, which agree in a
        // single-disk archive.
        put(end, 8, zip->entry_count, 2);
        put(end, 10, zip->entry_count, 2);
        put(end, 12, central_size, 4);
        put(end, 16, central_offset, 4);
        put(end, 20, comment_size, 2);
        err = write_bytes(zip->file, end.data(), end.size());
        if (err == zip_writer_ok) err = write_bytes(zip->file, comment, comment_size);
    }
    // Closing flushes what stdio still holds, so a full disk may show only here. An earlier error
    // is kept in preference to this one.
    if (std::fclose(zip->file) != 0 && err == zip_writer_ok) err = zip_writer_file_error;
    zip->file = nullptr;
    return err;
}
