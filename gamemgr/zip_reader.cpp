/*
 * Reads ZIP archives from an IDataSource, using the central directory to find entries and zlib to
 * inflate them. unzOpen locates the end record and makes the first entry current; the navigation
 * functions move that current entry, and unzOpenCurrentFile prepares its data for
 * unzReadCurrentFile. Closing the entry compares the checksum gathered while reading. A handle
 * holds at most one open entry and borrows its source, which must outlive it. Reads begin with a
 * seek, so calls don't depend on where the source was left.
 */
#include "gamemgr/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iostream>
#include <new>

#include "files/databuf.h"

namespace {

constexpr std::uint32_t end_record_signature = 0x06054B50u;
constexpr std::uint32_t central_header_signature = 0x02014B50u;
constexpr std::uint32_t local_header_signature = 0x04034B50u;
constexpr std::uint64_t central_header_size = 46;
constexpr std::uint64_t local_header_size = 30;
constexpr std::uint64_t end_record_size = 22;

constexpr std::uint32_t flag_encrypted = 1u << 0;
constexpr std::uint32_t flag_data_descriptor = 1u << 3;

// A 16- or 32-bit number, low byte first. At the end of the source the
// missing bytes repeat the last one read (an archive cut inside a field still
// gives a value); before the end, a source that is not good or a read that
// fails is a source error.
int read_number(IDataSource& source, int width, std::uint32_t& value) {
    value = 0;
    std::uint32_t previous = 0;
    for (int i = 0; i < width; ++i) {
        // Starts as the previous byte and is replaced if the source still has one. A 16-bit field
        // cut after 0x12 therefore reads 0x1212, and a field that starts at the very end reads 0.
        std::uint32_t byte = previous;
        if (source.position() < source.size()) {
            if (!source.good()) return zip_source_error;
            byte = source.read_byte();
            if (source.failed()) {
                source.clear_error();
                return zip_source_error;
            }
        }
        // Bytes 50 4B 05 06 in this order give 0x06054B50, the end record's signature.
        value |= (byte & 0xFF) << (8 * i);
        previous = byte & 0xFF;
    }
    return zip_ok;
}

int read_u16(IDataSource& source, std::uint32_t& value) { return read_number(source, 2, value); }
int read_u32(IDataSource& source, std::uint32_t& value) { return read_number(source, 4, value); }

// A block of bytes at a position. When the source holds fewer bytes than
// asked for nothing is read and the block is zero-filled; no read passes the
// end of the source.
int read_block(IDataSource& source, std::uint64_t position, void* buffer, std::size_t count) {
    if (count == 0) return zip_ok;
    const std::uint64_t size = source.size();
    // Testing position first keeps the subtraction from wrapping below zero. A short source still
    // returns zip_ok with zeros, so a caller that must tell missing data from real zeros has to
    // check the size itself, as unzReadCurrentFile does.
    if (position > size || size - position < count) {
        std::memset(buffer, 0, count);
        return zip_ok;
    }
    source.seek(position);
    if (!source.good()) {
        source.clear_error();
        return zip_source_error;
    }
    source.read_bytes(buffer, count);
    if (source.failed()) {
        source.clear_error();
        return zip_source_error;
    }
    return zip_ok;
}

// Position of the end record in the source, or 0 when there is none (a hit
// at position 0 cannot leave room for a central directory anyway).
std::uint64_t find_end_record(IDataSource& source) {
    const std::uint64_t size = source.size();
    if (size < 5) return 0;
    // The search covers the last 65535 bytes at most; a signature further from the end is not
    // found.
    const std::uint64_t max_back = std::min<std::uint64_t>(size, 0xFFFF);
    unsigned char block[1028];
    std::uint64_t back = 4;
    while (back < max_back) {
        // Each step goes back 1024 bytes but reads up to 1028, so neighbouring blocks share at
        // least four bytes and a signature lying across a block border is still seen whole. For a
        // source of 3000 bytes the blocks start at 1972, 948 and 0.
        back = std::min(back + 1024, max_back);
        const std::uint64_t start = size - back;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(1028, back));
        source.seek(start);
        if (!source.good()) {
            source.clear_error();
            return 0;
        }
        source.read_bytes(block, count);
        if (source.failed()) {
            source.clear_error();
            return 0;
        }
        // Runs from the last place where four bytes fit down to 0, so the signature nearest the
        // end of the source wins.
        for (std::size_t i = count - 4 + 1; i-- > 0;) {
            const std::uint32_t word = block[i] | block[i + 1] << 8 | block[i + 2] << 16 |
                                       std::uint32_t(block[i + 3]) << 24;
            if (word == end_record_signature) return start + i;
        }
    }
    return 0;
}

// Splits the packed DOS date and time, whose seconds count in steps of two. 0x586F63C5 gives
// 12:30:10 on day 15, mon 2 and year 2024: the stored month 3 is made zero-based and the stored
// year 44 counts from 1980.
zip_date unpack_dos_time(std::uint32_t packed) {
    zip_date d;
    d.sec = 2 * (packed & 0x1F);
    d.min = (packed >> 5) & 0x3F;
    d.hour = (packed >> 11) & 0x1F;
    d.mday = (packed >> 16) & 0x1F;
    d.mon = ((packed >> 21) & 0x0F) - 1;
    d.year = ((packed >> 25) & 0x7F) + 1980;
    return d;
}

// Reads the current entry's central header; fills the buffers given as the
// header of unzGetCurrentFileInfo describes.
int read_current_header(unz_internal& zip, zip_entry_info* info_out, std::uint32_t* local_offset_out, char* name,
                        std::uint32_t name_size, void* extra, std::uint32_t extra_size, char* comment,
                        std::uint32_t comment_size) {
    IDataSource& source = *zip.source;
    // header_position is relative to the archive, so archive_start is added to allow for data in
    // front of it.
    const std::uint64_t header = zip.archive_start + zip.header_position;
    source.seek(header);
    if (!source.good()) {
        source.clear_error();
        return zip_source_error;
    }
    std::uint32_t signature = 0;
    if (int err = read_u32(source, signature)) return err;
    if (signature != central_header_signature) return zip_bad_archive;

    zip_entry_info info;
    std::uint32_t local_offset = 0;
    // The order of these arrays is the order of the fields in the header. Each read moves the
    // source on, so swapping two pointers would swap their values.
    std::uint32_t* const fields16a[] = {&info.version_made_by, &info.version_needed, &info.flag, &info.method};
    for (auto* f : fields16a)
        if (int err = read_u16(source, *f)) return err;
    std::uint32_t* const fields32[] = {&info.dos_time, &info.crc, &info.compressed_size, &info.uncompressed_size};
    for (auto* f : fields32)
        if (int err = read_u32(source, *f)) return err;
    std::uint32_t* const fields16b[] = {&info.name_length, &info.extra_length, &info.comment_length, &info.disk_start,
                                        &info.internal_attributes};
    for (auto* f : fields16b)
        if (int err = read_u16(source, *f)) return err;
    if (int err = read_u32(source, info.external_attributes)) return err;
    if (int err = read_u32(source, local_offset)) return err;
    info.date = unpack_dos_time(info.dos_time);

    // Name, extra field and comment follow one another after the fixed part.
    struct Field {
        void* buffer;
        std::uint32_t buffer_size;
        std::uint32_t length;
    };
    const Field fields[] = {{name, name_size, info.name_length},
                            {extra, extra_size, info.extra_length},
                            {comment, comment_size, info.comment_length}};
    std::uint64_t at = header + central_header_size;
    for (const Field& f : fields) {
        if (f.buffer != nullptr && f.buffer_size > 0) {
            // Copies no more than the buffer holds. A terminator is added only if room is left: a
            // five-character name in a buffer of five gets none.
            const std::uint32_t n = std::min(f.length, f.buffer_size);
            if (int err = read_block(source, at, f.buffer, n)) return err;
            if (f.length < f.buffer_size) static_cast<char*>(f.buffer)[n] = '\0';
        }
        // Advances by the full stored length even when the field was skipped or cut short, or the
        // next field would be read from the wrong place.
        at += f.length;
    }
    // Both results are written only after everything was read, so a failure leaves the caller's
    // old values. The three buffers may already have been changed by then.
    if (info_out) *info_out = info;
    if (local_offset_out) *local_offset_out = local_offset;
    return zip_ok;
}

// Makes the header at the handle's header position current.
int read_header_into_handle(unz_internal& zip) {
    const int err = read_current_header(zip, &zip.info, &zip.local_header_offset, nullptr, 0, nullptr, 0, nullptr, 0);
    // Guards the cached info: after a failed read it still describes an earlier entry, and this
    // flag stops stepping, locating and opening from using it.
    zip.header_ok = err == zip_ok;
    return err;
}

}  // namespace

file_in_zip_read_info_s::~file_in_zip_read_info_s() {
    // The flag is set only after inflateInit2 succeeded, so stored entries and failed set-ups skip
    // this call.
    if (stream_ready) inflateEnd(&stream);
}

// Returns nullptr on any failure. On success the caller owns the handle and gives it back through
// unzClose, which leaves the source alone.
unz_internal* unzOpen(IDataSource* source) {
    if (source == nullptr) return nullptr;
    const std::uint64_t end_record = find_end_record(*source);
    if (end_record == 0) return nullptr;

    // The search left the source somewhere behind the signature, so it goes back to read the
    // record from its start.
    source->seek(end_record);
    if (!source->good()) {
        source->clear_error();
        return nullptr;
    }
    std::uint32_t signature, disk, directory_disk, entries_here, entries, directory_size, directory_offset,
        comment_length;
    if (read_u32(*source, signature) || read_u16(*source, disk) || read_u16(*source, directory_disk) ||
        read_u16(*source, entries_here) || read_u16(*source, entries) || read_u32(*source, directory_size) ||
        read_u32(*source, directory_offset) || read_u16(*source, comment_length))
        return nullptr;
    // Archives split over several disks are refused.
    if (disk != 0 || directory_disk != 0 || entries_here != entries) return nullptr;
    // The directory must fit in front of the end record; this also keeps the subtraction for
    // archive_start from wrapping.
    if (end_record < std::uint64_t(directory_offset) + directory_size) return nullptr;

    auto zip = std::make_unique<unz_internal>();
    zip->source = source;
    zip->entry_count = entries;
    zip->comment_length = comment_length;
    // Finds how much other data precedes the archive. With the end record at 1500, a directory of
    // 200 bytes and a stored offset of 1000, the archive starts at 300.
    zip->archive_start = end_record - directory_offset - directory_size;
    zip->end_record_position = end_record;
    zip->directory_size = directory_size;
    zip->directory_offset = directory_offset;
    zip->entry_number = 0;
    zip->header_position = directory_offset;
    // The first header has to be valid, so an archive with an empty directory is refused too: its
    // end record stands where a central header is expected.
    if (read_header_into_handle(*zip) != zip_ok) return nullptr;
    return zip.release();
}

int unzClose(unz_internal* handle) {
    if (handle == nullptr) return zip_bad_parameter;
    // The checksum result is dropped here. A caller who wants it must call unzCloseCurrentFile
    // first.
    if (handle->open_entry) unzCloseCurrentFile(handle);
    delete handle;
    return zip_ok;
}

void unz_handle_reset(unz_internal*& slot, unz_internal* handle) {
    // Putting the same handle into its slot again must not close it, or the slot would keep a
    // dangling pointer.
    if (slot != nullptr && slot != handle) unzClose(slot);
    slot = handle;
}

void unz_handle_dispose(unz_internal*& slot) {
    if (slot != nullptr) unzClose(slot);
    // Emptied after closing, so a second dispose does nothing.
    slot = nullptr;
}

int unzGetGlobalInfo(unz_internal* handle, std::uint32_t* entry_count, std::uint32_t* comment_length) {
    if (handle == nullptr) return zip_bad_parameter;
    if (entry_count) *entry_count = handle->entry_count;
    if (comment_length) *comment_length = handle->comment_length;
    return zip_ok;
}

int unzGoToFirstFile(unz_internal* handle) {
    if (handle == nullptr) return zip_bad_parameter;
    // Moves the handle before reading: if the header then proves bad, the handle stays at the
    // first entry with header_ok false.
    handle->entry_number = 0;
    handle->header_position = handle->directory_offset;
    return read_header_into_handle(*handle);
}

int unzGoToNextFile(unz_internal* handle) {
    if (handle == nullptr) return zip_bad_parameter;
    if (!handle->header_ok) return zip_end_of_list;
    // At the last entry the handle stays where it is and that entry remains current.
    if (handle->entry_number + 1 >= handle->entry_count) return zip_end_of_list;
    // The next header follows the central lengths (a local extra field may
    // have another length than the central one).
    handle->header_position +=
        central_header_size + handle->info.name_length + handle->info.extra_length + handle->info.comment_length;
    // If the read below fails, the handle has already moved on and header_ok is false; further
    // calls then report the end of the list until a header is read successfully again.
    ++handle->entry_number;
    return read_header_into_handle(*handle);
}

// Orders names byte by byte; a case_sensitivity of 1 compares exactly and other values ignore
// case. A name that is the start of a longer one sorts first, as its terminator is the smallest
// byte.
int unzStringFileNameCompare(const char* name1, const char* name2, int case_sensitivity) {
    for (;; ++name1, ++name2) {
        unsigned char a = static_cast<unsigned char>(*name1);
        unsigned char b = static_cast<unsigned char>(*name2);
        if (case_sensitivity != 1) {
            // Goes through unsigned char because toupper is undefined for negative values other
            // than EOF.
            a = static_cast<unsigned char>(std::toupper(a));
            b = static_cast<unsigned char>(std::toupper(b));
        }
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

int unzLocateFile(unz_internal* handle, const char* name, int case_sensitivity) {
    if (handle == nullptr || name == nullptr) return zip_bad_parameter;
    // The limit matches the 256 bytes read from each entry's name below. A longer stored name is
    // cut to 256 characters and so cannot equal a wanted name of at most 255.
    if (std::strlen(name) >= 256) return zip_bad_parameter;
    if (!handle->header_ok) return zip_end_of_list;

    // A miss leaves the entry that was current before, all of it: opening
    // the "current" entry afterwards must not read the last one walked over.
    const std::uint32_t saved_number = handle->entry_number;
    const std::uint64_t saved_position = handle->header_position;
    const zip_entry_info saved_info = handle->info;
    const std::uint32_t saved_local = handle->local_header_offset;
    const bool saved_ok = handle->header_ok;

    int err = unzGoToFirstFile(handle);
    while (err == zip_ok) {
        // The extra, zeroed byte ends the string even when a name fills all 256 bytes and gets no
        // terminator from read_current_header.
        char current[257] = {};
        err = read_current_header(*handle, nullptr, nullptr, current, 256, nullptr, 0, nullptr, 0);
        if (err != zip_ok) break;
        // On a match the handle needs no further work: the step that reached this entry already
        // cached its header. With duplicate names the first in directory order is found.
        if (unzStringFileNameCompare(current, name, case_sensitivity) == 0) return zip_ok;
        err = unzGoToNextFile(handle);
    }
    // Reached after a read error as well as at the end of the list, so both restore the earlier
    // entry.
    handle->entry_number = saved_number;
    handle->header_position = saved_position;
    handle->info = saved_info;
    handle->local_header_offset = saved_local;
    handle->header_ok = saved_ok;
    return err;
}

int unzGetCurrentFileInfo(unz_internal* handle, zip_entry_info* info, char* name, std::uint32_t name_size, void* extra,
                          std::uint32_t extra_size, char* comment, std::uint32_t comment_size) {
    if (handle == nullptr) return zip_bad_parameter;
    // Reads the header from the source again instead of using the cached copy, because name, extra
    // field and comment are not kept in the handle.
    return read_current_header(*handle, info, nullptr, name, name_size, extra, extra_size, comment, comment_size);
}

int unzGetCurrentFileInfo(unz_internal* handle, zip_entry_info* info, std::string& name, void* extra,
                          std::uint32_t extra_size, char* comment, std::uint32_t comment_size) {
    if (handle == nullptr) return zip_bad_parameter;
    zip_entry_info header;
    // Takes two passes: the first learns the name's length, the second fills a string of exactly
    // that size. No terminator is written then, and the string supplies its own.
    if (int err = read_current_header(*handle, &header, nullptr, nullptr, 0, nullptr, 0, nullptr, 0)) return err;
    name.assign(header.name_length, '\0');
    return read_current_header(*handle, info, nullptr, name.data(), header.name_length, extra, extra_size, comment,
                               comment_size);
}

int unzOpenCurrentFile(unz_internal* handle) {
    if (handle == nullptr || !handle->header_ok) return zip_bad_parameter;
    if (handle->open_entry) {
        // The old entry is closed even when its checksum fails, but the new one is not opened in
        // that call. Calling again opens it, since nothing is left open.
        if (unzCloseCurrentFile(handle) == zip_crc_error) return zip_crc_error;
    }
    const zip_entry_info& central = handle->info;
    IDataSource& source = *handle->source;

    source.seek(handle->archive_start + handle->local_header_offset);
    if (!source.good()) {
        source.clear_error();
        return zip_bad_archive;
    }
    std::uint32_t signature, version, flag, method, dos_time, crc, compressed, uncompressed, name_length, extra_length;
    if (read_u32(source, signature) || read_u16(source, version) || read_u16(source, flag) ||
        read_u16(source, method) || read_u32(source, dos_time) || read_u32(source, crc) ||
        read_u32(source, compressed) || read_u32(source, uncompressed) || read_u16(source, name_length) ||
        read_u16(source, extra_length))
        return zip_bad_archive;
    if (signature != local_header_signature) return zip_bad_archive;
    // Just stored data (0) and deflate are supported, and both headers must agree on which it is.
    if (method != central.method || (method != 0 && method != Z_DEFLATED)) return zip_bad_archive;
    // With a data descriptor the local fields may be zero; the central
    // directory has the real values.
    if ((flag & flag_data_descriptor) == 0 &&
        (crc != central.crc || compressed != central.compressed_size || uncompressed != central.uncompressed_size))
        return zip_bad_archive;
    if (name_length != central.name_length) return zip_bad_archive;
    // Encrypted data would be read as if it were plain.
    if ((flag & flag_encrypted) != 0 || (central.flag & flag_encrypted) != 0) return zip_bad_archive;

    std::unique_ptr<file_in_zip_read_info_s> entry;
    try {
        entry = std::make_unique<file_in_zip_read_info_s>();
        entry->buffer.reset(new unsigned char[file_in_zip_read_info_s::buffer_size]);
    } catch (const std::bad_alloc&) {
        std::cerr << "unzOpenCurrentFile: make_unique<file_in_zip_read_info_s> failed" << std::endl;
        return zip_internal_error;
    }
    // Positions here leave out archive_start, which is added at each read. With a local offset of
    // 100, a name of 8 and an extra field of 4 bytes, the extra field starts at 138 and the data
    // at 142. The extra length must be the local one, as it may differ from the central one.
    entry->extra_offset = std::uint64_t(handle->local_header_offset) + local_header_size + name_length;
    entry->extra_size = extra_length;
    entry->extra_read = 0;
    entry->data_position = entry->extra_offset + extra_length;
    // Zero is the value zlib's crc32 starts from.
    entry->running_crc = 0;
    entry->expected_crc = central.crc;
    entry->compressed_left = central.compressed_size;
    entry->uncompressed_left = central.uncompressed_size;
    entry->method = method;
    entry->source = handle->source;
    entry->archive_start = handle->archive_start;
    if (method == Z_DEFLATED) {
        // A negative window size tells zlib to expect raw deflate data, without the zlib header
        // and trailer that ZIP entries don't have.
        if (inflateInit2(&entry->stream, -MAX_WBITS) != Z_OK) return zip_internal_error;
        entry->stream_ready = true;
    }
    // Handed over only when completely set up, so a failed open leaves the handle with no open
    // entry.
    handle->open_entry = std::move(entry);
    return zip_ok;
}

// Returns the number of bytes delivered, 0 at the end, or an error code. A call may give fewer
// bytes than asked for, and the next one continues where it stopped.
int unzReadCurrentFile(unz_internal* handle, void* buffer, std::uint32_t length) {
    if (handle == nullptr || !handle->open_entry) return zip_bad_parameter;
    file_in_zip_read_info_s& entry = *handle->open_entry;
    if (!entry.buffer) return zip_end_of_list;
    if (length == 0) return 0;
    if (buffer == nullptr) return zip_bad_parameter;

    // The count is returned as an int.
    const std::uint64_t space = std::min<std::uint64_t>({length, entry.uncompressed_left, INT_MAX});
    z_stream& stream = entry.stream;
    stream.next_out = static_cast<Bytef*>(buffer);
    stream.avail_out = static_cast<uInt>(space);
    int count = 0;
    while (stream.avail_out > 0) {
        // Refills only when the previous input is used up, since the new block overwrites the same
        // buffer. Input left over at the end of a call stays there for the next.
        if (stream.avail_in == 0 && entry.compressed_left > 0) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(file_in_zip_read_info_s::buffer_size, entry.compressed_left));
            const std::uint64_t at = entry.archive_start + entry.data_position;
            IDataSource& source = *entry.source;
            if (at > source.size() || source.size() - at < n) {
                // The source ends inside the entry's data: nothing is read
                // and the data ends here, so that a size claimed by a
                // damaged header costs neither time nor memory. The entry
                // then ends short and is not verified.
                entry.compressed_left = 0;
            } else {
                if (int err = read_block(source, at, entry.buffer.get(), n)) return err;
                entry.data_position += n;
                entry.compressed_left -= n;
                stream.next_in = entry.buffer.get();
                stream.avail_in = n;
            }
        }
        if (entry.method == 0) {
            // Stored data that runs out early ends with a short count, or 0 if nothing was copied.
            if (stream.avail_in == 0 && entry.compressed_left == 0) return count;
            const uInt n = std::min(stream.avail_out, stream.avail_in);
            std::memcpy(stream.next_out, stream.next_in, n);
            // The checksum covers the uncompressed bytes, so it is updated from the output in both
            // branches.
            entry.running_crc = static_cast<std::uint32_t>(crc32(entry.running_crc, stream.next_out, n));
            stream.next_in += n;
            stream.avail_in -= n;
            stream.next_out += n;
            stream.avail_out -= n;
            // Cannot wrap: n is at most avail_out, which began no larger than uncompressed_left
            // and shrinks along with it.
            entry.uncompressed_left -= n;
            entry.produced += n;
            count += static_cast<int>(n);
        } else {
            if (!entry.stream_ready) return zip_internal_error;
            Bytef* const before = stream.next_out;
            const int err = inflate(&stream, Z_SYNC_FLUSH);
            // inflate moves next_out itself, so the distance from the saved pointer is what this
            // turn produced.
            const uInt n = static_cast<uInt>(stream.next_out - before);
            entry.running_crc = static_cast<std::uint32_t>(crc32(entry.running_crc, before, n));
            entry.uncompressed_left -= std::min<std::uint64_t>(n, entry.uncompressed_left);
            entry.produced += n;
            count += static_cast<int>(n);
            // The stream's own end stops the read even with space left in the buffer. If the
            // header promised more, uncompressed_left stays above zero.
            if (err == Z_STREAM_END) return count;
            // An error takes the place of the count, even if earlier turns of the loop already put
            // bytes into the buffer.
            if (err != Z_OK) return err;
        }
    }
    return count;
}

int unzCloseCurrentFile(unz_internal* handle) {
    if (handle == nullptr || !handle->open_entry) return zip_bad_parameter;
    const file_in_zip_read_info_s& entry = *handle->open_entry;
    // Checks the checksum only when the whole entry was read; closing after a partial read gives
    // zip_ok. This must be worked out before the reset, which destroys the entry it refers to.
    const int result = entry.uncompressed_left == 0 && entry.running_crc != entry.expected_crc ? zip_crc_error : zip_ok;
    handle->open_entry.reset();
    return result;
}

long long unztell(unz_internal* handle) {
    if (handle == nullptr || !handle->open_entry) return zip_bad_parameter;
    // Counts uncompressed bytes delivered so far, not the position in the archive.
    return static_cast<long long>(handle->open_entry->produced);
}

int unzeof(unz_internal* handle) {
    if (handle == nullptr || !handle->open_entry) return zip_bad_parameter;
    // Goes by the expected uncompressed size. An entry whose data ends short keeps giving 0, so a
    // read loop should also stop when a read returns no bytes.
    return handle->open_entry->uncompressed_left == 0 ? 1 : 0;
}

// Hands out the local extra field piece by piece, with its own position apart from the entry's
// data. A field of 10 bytes read 4 at a time gives 4, 4, 2 and then 0; a null buffer asks how many
// bytes are left and consumes none.
int unzGetLocalExtrafield(unz_internal* handle, void* buffer, std::uint32_t length) {
    if (handle == nullptr || !handle->open_entry) return zip_bad_parameter;
    file_in_zip_read_info_s& entry = *handle->open_entry;
    const std::uint64_t left = entry.extra_size - std::min<std::uint64_t>(entry.extra_read, entry.extra_size);
    if (buffer == nullptr) return static_cast<int>(left);
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, left));
    if (n == 0) return 0;
    if (int err = read_block(*entry.source, entry.archive_start + entry.extra_offset + entry.extra_read, buffer, n))
        return err;
    // Moved on only after a successful read, so a failed piece can be asked for again.
    entry.extra_read += n;
    return static_cast<int>(n);
}

int unzGetGlobalComment(unz_internal* handle, char* buffer, std::uint32_t length) {
    if (handle == nullptr || (buffer == nullptr && length > 0)) return zip_bad_parameter;
    const std::uint32_t n = std::min(length, handle->comment_length);
    // The comment directly follows the 22 fixed bytes of the end record. A length of 0 is allowed
    // with a null buffer, because read_block then returns before touching it.
    if (int err = read_block(*handle->source, handle->end_record_position + end_record_size, buffer, n)) return err;
    // Terminated only when the comment is shorter than the buffer; otherwise the caller must rely
    // on the returned count.
    if (n < length) buffer[n] = '\0';
    return static_cast<int>(n);
}
