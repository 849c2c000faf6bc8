/*
 * Serves stream reads from a movable window of bytes held in memory, and computes a whole-file
 * checksum on top of that. The window and the inner stream are tied by one number, inner_end_,
 * which must equal the inner stream's position whenever a method returns. Refills advance it,
 * while direct reads, seeks outside the window and failed reads empty the window and set it anew.
 * Positions and nearby seeks can therefore be worked out from the get pointers alone.
 */
#include "files/databuf.h"

#include <zlib.h>

#include <iostream>

// --- Read-ahead buffer ------------------------------------------------------------

std::unique_ptr<ReadAheadBuffer> ReadAheadBuffer::install(std::istream& in) {
    std::streambuf* inner = in.rdbuf();
    if (!inner || !in.good()) return nullptr;
    // A seek by zero only asks for the position; a negative answer means the stream cannot tell
    // it, and no window could be kept in step.
    const std::streamoff at = inner->pubseekoff(0, std::ios::cur, std::ios::in);
    if (at < 0) return nullptr;
    auto buffer = std::make_unique<ReadAheadBuffer>(inner, at);
    in.rdbuf(buffer.get());
    return buffer;
}

ReadAheadBuffer::ReadAheadBuffer(std::streambuf* inner, std::streamoff position)
    : inner_(inner), bytes_(new char[capacity]), inner_end_(position) {
    setg(bytes_.get(), bytes_.get(), bytes_.get());
}

// Empties the window at a known inner position. With all three pointers equal, window_start()
// equals inner_end_ and the next read has to refill.
void ReadAheadBuffer::drop(std::streamoff inner_position) {
    inner_end_ = inner_position;
    setg(bytes_.get(), bytes_.get(), bytes_.get());
}

ReadAheadBuffer::int_type ReadAheadBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::streamsize got = 0;
    try {
        got = inner_->sgetn(bytes_.get(), capacity);
    } catch (...) {
        // A failed read leaves the inner stream anywhere: ask it.
        drop(inner_->pubseekoff(0, std::ios::cur, std::ios::in));
        throw;
    }
    // At the end the bytes read last stay, so that they can be put back.
    if (got <= 0) return traits_type::eof();
    // Must grow together with the new window: a refill of 65536 bytes at position 100 gives
    // inner_end_ 65636, and window_start() is 100 again.
    inner_end_ += got;
    setg(bytes_.get(), bytes_.get(), bytes_.get() + got);
    return traits_type::to_int_type(*gptr());
}

// Called when there is no byte to step back to, or when the byte put back differs from the one
// there. A differing byte is changed in the window only, never in the inner stream.
ReadAheadBuffer::int_type ReadAheadBuffer::pbackfail(int_type c) {
    if (gptr() == eback()) {
        // The byte before the window: read again from there.
        const std::streamoff start = window_start();
        if (start <= 0 || off_type(inner_->pubseekpos(start - 1, std::ios::in)) == -1) return traits_type::eof();
        // The refill below then starts one byte earlier: for a window starting at 65536 it reads
        // from 65535, leaving the wanted byte at gptr().
        drop(start - 1);
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) return traits_type::eof();
    } else {
        gbump(-1);
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) *gptr() = traits_type::to_char_type(c);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ReadAheadBuffer::xsgetn(char* destination, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0) {
            const std::streamsize n = std::min(buffered, count - done);
            std::memcpy(destination + done, gptr(), static_cast<std::size_t>(n));
            gbump(static_cast<int>(n));
            done += n;
            continue;
        }
        const std::streamsize left = count - done;
        // With 10000 bytes asked for and 100 buffered, 9900 remain and are read directly; with
        // 3000 buffered, the remaining 7000 are below 8192 and go through a refill.
        if (left < direct_read) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
            continue;
        }
        std::streamsize got = 0;
        try {
            got = inner_->sgetn(destination + done, left);
        } catch (...) {
            drop(inner_->pubseekoff(0, std::ios::cur, std::ios::in));
            throw;
        }
        if (got > 0) {
            // The bytes went past the window, so its old contents no longer end where the inner
            // stream stands.
            drop(inner_end_ + got);
            done += got;
        }
        if (got < left) break;
    }
    return done;
}

std::streamsize ReadAheadBuffer::showmanyc() {
    const std::streamsize buffered = egptr() - gptr();
    return buffered > 0 ? buffered : inner_->in_avail();
}

ReadAheadBuffer::pos_type ReadAheadBuffer::seekoff(off_type offset, std::ios::seekdir direction,
                                                   std::ios::openmode which) {
    if (!(which & std::ios::in)) return pos_type(off_type(-1));
    if (direction == std::ios::cur) {
        // The inner stream is ahead by the unread bytes: inner_end_ 65536 with 60000 unread means
        // the reader is at 5536.
        const std::streamoff here = inner_end_ - (egptr() - gptr());
        return offset == 0 ? pos_type(here) : seekpos(pos_type(here + offset), which);
    }
    if (direction == std::ios::beg) return seekpos(pos_type(offset), which);
    const pos_type result = inner_->pubseekoff(offset, direction, std::ios::in);
    // A seek that fails leaves the inner stream where it stood.
    if (off_type(result) != -1) drop(off_type(result));
    return result;
}

ReadAheadBuffer::pos_type ReadAheadBuffer::seekpos(pos_type position, std::ios::openmode which) {
    if (!(which & std::ios::in)) return pos_type(off_type(-1));
    const std::streamoff target = off_type(position);
    const std::streamoff start = window_start();
    // The end itself counts as inside: the window is then used up and the next refill continues
    // from inner_end_ without an inner seek.
    if (target >= start && target <= inner_end_) {
        setg(eback(), eback() + (target - start), egptr());
        return position;
    }
    const pos_type result = inner_->pubseekpos(position, std::ios::in);
    if (off_type(result) != -1) drop(off_type(result));
    return result;
}

int ReadAheadBuffer::sync() { return inner_->pubsync(); }

// --- Checksum ---------------------------------------------------------------------

std::uint32_t file_crc32(const std::string& name, bool quiet) {
    IFileDataSource source(name, false);
    if (!source.good()) {
        if (!quiet) std::cerr << "Could not open file '" << expand_path(name) << "\n";
        // An empty file also gives 0, so callers cannot tell the two apart by the result.
        return 0;
    }
    // Every byte up to the end of the file, read in large blocks rather than
    // one virtual call per byte: the main shape archive is several megabytes.
    // zlib's crc32 starts from all ones and inverts its result; handing it
    // the inverted register and inverting once at the end gives the start-0,
    // uninverted checksum, block after block.
    std::istream& in = *source.stream();
    uLong crc = 0xFFFFFFFFul;
    constexpr std::size_t block_size = 1 << 18;
    std::unique_ptr<char[]> block(new char[block_size]);
    while (in.good()) {
        in.read(block.get(), static_cast<std::streamsize>(block_size));
        const std::streamsize got = in.gcount();
        // The last block is usually short and sets the fail state, yet its bytes still count:
        // 300000 bytes arrive as 262144 and then 37856.
        if (got > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(block.get()), static_cast<uInt>(got));
    }
    return static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFul);
}
