// framesplit: a shape file split into one file per frame, and frame files
// packed back into a shape file.
//
//   framesplit <shape file>                  split
//   framesplit <shape file> <frame files>    pack
//
// A frame file of a run-length shape is itself a one-frame shape file; a
// frame file of a tile shape is one 64-byte tile. The shape is run-length
// encoded exactly when its first 32-bit word equals the file size.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace framesplit {

using Bytes = std::vector<uint8_t>;

// Files are read whole; integers are little-endian.
static uint32_t u32_at(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

static void put_u32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Frame f of "obj.shp" is "obj_00f.shp": the number goes before the
// extension, which is the part after the last '.' of the last name
// component; '\' and '/' both end a folder name.
std::string frame_file_name(const std::string& name, int frame) {
    char number[16];
    std::snprintf(number, sizeof number, "_%03i", frame);
    const size_t dot = name.rfind('.');
    const size_t sep = name.find_last_of("\\/");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

// The whole file, or false when it does not open or cannot be read.
static bool read_whole_file(const std::string& name, Bytes& bytes, bool& opened) {
    opened = false;
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return false;  // the runtime here would open it
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    opened = true;
    bytes.clear();
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

static bool is_rle(const Bytes& b) { return b.size() >= 8 && u32_at(b, 0) == b.size(); }

// A shape or frame file replaces the named file only once it is complete:
// it is written beside it under a temporary name and renamed over it, so a
// failure leaves the old file as it was, and a file that is also one of the
// inputs has been read before it is replaced.
static bool replace_file(const std::string& name, const Bytes& bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = name;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    const bool exists = fs::exists(target, ec);
    if (exists) {
        // The user must be allowed to write the file we are about to replace.
        FILE* probe = std::fopen(target.string().c_str(), "r+b");
        if (!probe) {
            std::fprintf(stderr, "Can't create %s\n", name.c_str());
            return false;
        }
        std::fclose(probe);
    }
    std::string temp;
    FILE* f = nullptr;
    for (int i = 0; i < 100 && !f; ++i) {
        temp = target.string() + ".tmp" + std::to_string(i);
        f = std::fopen(temp.c_str(), "wbx");
    }
    if (!f) {
        std::fprintf(stderr, "Can't create %s\n", name.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok && exists) {
        fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    }
    if (ok) {
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        std::fprintf(stderr, "Error writing to file %s\n", name.c_str());
        fs::remove(temp, ec);
    }
    return ok;
}

// The frames of a shape as the byte ranges they occupy; false when the
// offsets point outside the file.
static bool frame_ranges(const Bytes& shape, std::vector<std::pair<size_t, size_t>>& ranges) {
    if (!is_rle(shape)) {
        for (size_t i = 0; i < shape.size() / 64; ++i) ranges.emplace_back(64 * i, 64 * i + 64);
        return true;
    }
    const uint32_t off0 = u32_at(shape, 4);
    if (off0 < 4 || off0 > shape.size()) return false;
    const uint32_t count = (off0 - 4) / 4;
    for (uint32_t f = 0; f < count; ++f) {
        const uint32_t start = u32_at(shape, 4 + 4 * f);
        const uint32_t end = f + 1 < count ? u32_at(shape, 8 + 4 * f) : static_cast<uint32_t>(shape.size());
        if (start > end || end > shape.size()) return false;
        ranges.emplace_back(start, end);
    }
    return true;
}

// The first frame of a run-length shape file: a one-frame file runs from
// its offset to the end, a longer one up to the second offset.
static bool first_frame(const Bytes& in, size_t& start, size_t& end) {
    start = u32_at(in, 4);
    uint64_t stop = in.size();
    if (start >= 9) {
        if (in.size() < 12) return false;
        stop = u32_at(in, 8);
    }
    if (start > stop || stop > in.size()) return false;
    end = static_cast<size_t>(stop);
    return true;
}

static int split_shape(const std::string& name) {
    Bytes shape;
    bool opened;
    if (!read_whole_file(name, shape, opened)) {
        std::fprintf(stderr, opened ? "Error reading from file %s\n" : "Can't open %s\n", name.c_str());
        return 1;
    }
    std::vector<std::pair<size_t, size_t>> ranges;
    const bool rle = is_rle(shape);
    if (!frame_ranges(shape, ranges)) {
        std::fprintf(stderr, "Error reading from file %s\n", name.c_str());
        return 1;
    }
    std::printf("num_frames = %zu\n", ranges.size());
    for (size_t f = 0; f < ranges.size(); ++f) {
        const std::string out = frame_file_name(name, static_cast<int>(f));
        std::printf("%s\n", out.c_str());
        Bytes bytes;
        if (rle) {
            const size_t length = ranges[f].second - ranges[f].first;
            bytes.resize(8);
            put_u32(bytes, 0, static_cast<uint32_t>(length + 8));
            put_u32(bytes, 4, 8);
        }
        bytes.insert(bytes.end(), shape.begin() + static_cast<long>(ranges[f].first),
                     shape.begin() + static_cast<long>(ranges[f].second));
        if (!replace_file(out, bytes)) return 1;
    }
    std::printf("done\n");
    return 0;
}

static int pack_shape(const std::string& name, const std::vector<std::string>& inputs) {
    const size_t n = inputs.size();
    Bytes out(4 + 4 * n, 0);
    bool tiles = false;
    for (size_t d = 0; d < n; ++d) {
        Bytes in;
        bool opened;
        if (!read_whole_file(inputs[d], in, opened)) {
            std::fprintf(stderr, opened ? "Error reading from file %s\n" : "Can't open %s\n", inputs[d].c_str());
            return 1;
        }
        std::printf("reading %s...\n", inputs[d].c_str());
        if (is_rle(in)) {
            if (tiles) {
                std::printf("Error: can't mix 8x8 tiles and non-tile shapes!\n");
                return 1;
            }
            size_t o0, end;
            if (!first_frame(in, o0, end)) {
                std::fprintf(stderr, "Error reading from file %s\n", inputs[d].c_str());
                return 1;
            }
            if (out.size() + (end - o0) > UINT32_MAX) {
                std::fprintf(stderr, "Error: shape %s would exceed 4 GB\n", name.c_str());
                return 1;
            }
            put_u32(out, 4 + 4 * d, static_cast<uint32_t>(out.size()));
            out.insert(out.end(), in.begin() + o0, in.begin() + static_cast<long>(end));
        } else {
            if (d > 0 && !tiles) {
                std::printf("Error: can't mix 8x8 tiles and non-tile shapes!\n");
                return 1;
            }
            if (in.size() < 64) {
                std::fprintf(stderr, "Error reading from file %s\n", inputs[d].c_str());
                return 1;
            }
            if (!tiles) out.clear();  // a tile shape has no header
            tiles = true;
            out.resize(64 * (d + 1));
            std::memcpy(&out[64 * d], in.data(), 64);
        }
    }
    if (!tiles) put_u32(out, 0, static_cast<uint32_t>(out.size()));
    if (!replace_file(name, out)) return 1;
    std::printf("done\n");
    return 0;
}

int run(int argc, char** argv) {
    int status;
    if (argc < 2) {
        std::printf("Usage: To split: framesplit [shape file]\n");
        std::printf("     or to pack: framesplit [shape file] [frame files]\n");
        status = 0;
    } else if (argc == 2) {
        status = split_shape(argv[1]);
    } else {
        status = pack_shape(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("Error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

}  // namespace framesplit

#ifndef FRAMESPLIT_NO_MAIN
int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write beyond the file-size limit then fails and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return framesplit::run(argc, argv);
}
#endif
