#include "files/databuf.h"

#include <array>
#include <iostream>

namespace {

// Slicing tables: row 0 is the classic byte-at-a-time table of the reflected
// polynomial 0xEDB88320; row k advances a byte through k further zero
// bytes, so that sixteen bytes fold in with sixteen independent lookups
// instead of sixteen dependent steps.
constexpr int crc_slices = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, crc_slices>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < crc_slices; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

// Four bytes as a little-endian word, whatever the machine's byte order.
inline std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint32_t crc_update(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    const auto& t = crc_tables;
    for (; n >= 16; n -= 16, p += 16) {
        const std::uint32_t a = le32(p) ^ crc, b = le32(p + 4), c = le32(p + 8), d = le32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    }
    for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace

// --- Read-ahead buffer ------------------------------------------------------------

std::unique_ptr<ReadAheadBuffer> ReadAheadBuffer::install(std::istream& in) {
    std::streambuf* inner = in.rdbuf();
    if (!inner || !in.good()) return nullptr;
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
    inner_end_ += got;
    setg(bytes_.get(), bytes_.get(), bytes_.get() + got);
    return traits_type::to_int_type(*gptr());
}

ReadAheadBuffer::int_type ReadAheadBuffer::pbackfail(int_type c) {
    if (gptr() == eback()) {
        // The byte before the window: read again from there.
        const std::streamoff start = window_start();
        if (start <= 0 || off_type(inner_->pubseekpos(start - 1, std::ios::in)) == -1) return traits_type::eof();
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
        return 0;
    }
    // Every byte up to the end of the file, read in large blocks rather than
    // one virtual call per byte: the main shape archive is several megabytes.
    std::istream& in = *source.stream();
    std::uint32_t crc = 0;
    constexpr std::size_t block_size = 1 << 18;
    std::unique_ptr<char[]> block(new char[block_size]);
    while (in.good()) {
        in.read(block.get(), static_cast<std::streamsize>(block_size));
        const std::streamsize got = in.gcount();
        if (got > 0)
            crc = crc_update(crc, reinterpret_cast<const unsigned char*>(block.get()), static_cast<std::size_t>(got));
    }
    return crc;
}
