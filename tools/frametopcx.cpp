// frametopcx: every frame of a shape file as an 8-bit PCX image, all frames
// on one canvas so that their hot spots coincide.
//
//   frametopcx <shape file> <output prefix> <palette file>
//
// The shape is run-length encoded exactly when its first 32-bit word equals
// the file size; any other file is a sequence of 64-byte 8 x 8 tiles.
// Frames are decoded one at a time when they are written, so memory stays
// at one frame and one canvas however many frames the shape has.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

namespace frametopcx {

// Frames that reach further than this from their hot spot are taken for
// damage: no artwork of the engine is that large, and the canvas of such a
// frame would not fit in memory.
constexpr int max_extent = 4095;

struct FrameBitmap {
    int16_t xleft = 0, yabove = 0, xright = 0, ybelow = 0;
    int width = 0, height = 0;
    uint32_t offset = 0;           // of the frame header (RLE) or the tile
};

struct FrameSet {
    bool rle = false;
    std::vector<FrameBitmap> frames;
    int canvas_width = 0, canvas_height = 0;
    int origin_x = 0, origin_y = 0;  // the largest xleft and yabove
};

using Palette = std::vector<uint8_t>;  // 768 bytes: red, green, blue

// Little-endian reads; false at the end of the file.
static bool fget_byte(FILE* f, uint8_t& v) {
    int c = std::fgetc(f);
    if (c == EOF) return false;
    v = static_cast<uint8_t>(c);
    return true;
}

static bool fget_u16(FILE* f, uint16_t& v) {
    uint8_t a, b;
    if (!fget_byte(f, a) || !fget_byte(f, b)) return false;
    v = static_cast<uint16_t>(a | (b << 8));
    return true;
}

static bool fget_s16(FILE* f, int16_t& v) {
    uint16_t u;
    if (!fget_u16(f, u)) return false;
    v = static_cast<int16_t>(u);
    return true;
}

static bool fget_u32(FILE* f, uint32_t& v) {
    uint16_t a, b;
    if (!fget_u16(f, a) || !fget_u16(f, b)) return false;
    v = a | (static_cast<uint32_t>(b) << 16);
    return true;
}

// A folder is no input file, though the runtime here would open one.
static FILE* open_input(const char* name, const char* mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return nullptr;
    return std::fopen(name, mode);
}

static long file_size(FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(f);
    std::rewind(f);
    return size;
}

// The frame headers and the canvas. Pixels are read later, per frame, by
// read_frame_pixels. False (after a message) for a file that cannot be used.
static bool read_frame_headers(FILE* f, long size, FrameSet& set) {
    uint32_t first = 0;
    set.rle = size >= 8 && fget_u32(f, first) && first == static_cast<uint64_t>(size);
    int max_xleft = -1, max_xright = -1, max_yabove = -1, max_ybelow = -1;
    if (set.rle) {
        uint32_t off0 = 0;
        if (!fget_u32(f, off0) || off0 < 4 || off0 > static_cast<uint64_t>(size)) {
            std::fputs("bad frame\n", stderr);
            return false;
        }
        const uint32_t count = (off0 - 4) / 4;
        std::printf("num_frames = %u\n", count);
        set.frames.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            FrameBitmap& fr = set.frames[i];
            bool ok = std::fseek(f, static_cast<long>(4 + 4 * i), SEEK_SET) == 0 && fget_u32(f, fr.offset) &&
                      static_cast<uint64_t>(fr.offset) + 8 <= static_cast<uint64_t>(size) &&
                      std::fseek(f, static_cast<long>(fr.offset), SEEK_SET) == 0 && fget_s16(f, fr.xright) &&
                      fget_s16(f, fr.xleft) && fget_s16(f, fr.yabove) && fget_s16(f, fr.ybelow);
            fr.width = fr.xleft + fr.xright + 1;
            fr.height = fr.yabove + fr.ybelow + 1;
            if (!ok || fr.width < 1 || fr.height < 1 || fr.xleft > max_extent || fr.xright > max_extent ||
                fr.yabove > max_extent || fr.ybelow > max_extent) {
                std::fputs("bad frame\n", stderr);
                return false;
            }
            if (fr.xleft > max_xleft) max_xleft = fr.xleft;
            if (fr.xright > max_xright) max_xright = fr.xright;
            if (fr.yabove > max_yabove) max_yabove = fr.yabove;
            if (fr.ybelow > max_ybelow) max_ybelow = fr.ybelow;
        }
        set.canvas_width = max_xleft + max_xright + 1;
        set.canvas_height = max_yabove + max_ybelow + 1;
        set.origin_x = max_xleft;
        set.origin_y = max_yabove;
    } else {
        const long count = size / 64;
        std::printf("num_frames = %ld\n", count);
        set.frames.resize(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i) {
            FrameBitmap& fr = set.frames[static_cast<size_t>(i)];
            fr.width = fr.height = 8;
            fr.xright = fr.ybelow = 7;
            fr.offset = static_cast<uint32_t>(64 * i);
        }
        set.canvas_width = set.canvas_height = 8;
    }
    std::printf("origin: x = %d, y = %d\n", set.origin_x, set.origin_y);
    return true;
}

// The pixels of one frame, width x height, 0 where no scan line draws.
// Scan lines are taken as they come: whatever falls outside the frame is
// dropped, and the end of the file ends the frame. False when a tile
// cannot be read whole.
static bool read_frame_pixels(FILE* f, const FrameSet& set, const FrameBitmap& fr, std::vector<uint8_t>& pixels) {
    const size_t area = static_cast<size_t>(fr.width) * static_cast<size_t>(fr.height);
    pixels.assign(area, 0);
    if (!set.rle) {
        return std::fseek(f, static_cast<long>(fr.offset), SEEK_SET) == 0 &&
               std::fread(pixels.data(), 1, 64, f) == 64;
    }
    if (std::fseek(f, static_cast<long>(fr.offset) + 8, SEEK_SET) != 0) return true;
    auto put = [&](int64_t& index, uint8_t value) {
        if (index >= 0 && static_cast<uint64_t>(index) < area) pixels[static_cast<size_t>(index)] = value;
        ++index;
    };
    uint16_t h;
    while (fget_u16(f, h) && h != 0) {
        int16_t x, y;
        if (!fget_s16(f, x) || !fget_s16(f, y)) break;
        int64_t index = (static_cast<int64_t>(x) + fr.xleft) + (static_cast<int64_t>(y) + fr.yabove) * fr.width;
        if (index < 0) index = 0;
        const int count = h >> 1;
        uint8_t v = 0;
        if ((h & 1) == 0) {
            for (int i = 0; i < count && fget_byte(f, v); ++i) put(index, v);
        } else if (h > 1) {
            for (int covered = 0; covered < count;) {
                uint8_t b;
                if (!fget_byte(f, b)) return true;
                const int n = (b >> 1) & 127;
                if (b & 1) {
                    if (!fget_byte(f, v)) return true;
                    for (int i = 0; i < n; ++i) put(index, v);
                } else {
                    for (int i = 0; i < n; ++i) {
                        if (!fget_byte(f, v)) return true;
                        put(index, v);
                    }
                }
                covered += n;
            }
        }
        if (std::feof(f)) break;
    }
    return true;
}

static bool read_shape_file(const char* name, FILE*& f, FrameSet& set) {
    f = open_input(name, "rb");
    if (!f) {
        std::fprintf(stderr, "Can't open %s\n", name);
        return false;
    }
    const long size = file_size(f);
    if (size < 0) {
        std::fprintf(stderr, "Can't open %s\n", name);
        return false;
    }
    return read_frame_headers(f, size, set);
}

static bool read_palette_file(const char* name, Palette& palette) {
    FILE* f = open_input(name, "rb");
    if (!f) {
        std::fprintf(stderr, "Can't open %s\n", name);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= 1536;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || (bytes.size() != 768 && bytes.size() != 1536)) {
        std::fprintf(stderr, "Not a valid palette file: %s\n", name);
        return false;
    }
    const size_t step = bytes.size() / 768;
    palette.resize(768);
    for (size_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(bytes[i * step] << 2);
    return true;
}

// One row: runs of at most 63 equal bytes; a single byte below 0xC0 stands
// for itself, everything else is 0xC0 + count followed by the value.
static void write_pcx_lines(std::vector<uint8_t>& out, int width, int height, int step, const uint8_t* pixels) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(step);
        for (int x = 0; x < width;) {
            const uint8_t v = row[x];
            int count = 1;
            while (count < 63 && x + count < width && row[x + count] == v) ++count;
            if (count == 1 && v < 0xC0) {
                out.push_back(v);
            } else {
                out.push_back(static_cast<uint8_t>(0xC0 + count));
                out.push_back(v);
            }
            x += count;
        }
    }
}

static void put_u16(std::vector<uint8_t>& out, size_t at, int v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// The whole image is built first and written in one go; a file that cannot
// be written whole is removed. False after a message.
static bool write_pcx_file(const uint8_t* pixels, const Palette& palette, int width, int height, const char* name) {
    std::vector<uint8_t> out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    put_u16(out, 8, width - 1);
    put_u16(out, 10, height - 1);
    put_u16(out, 12, 300);
    put_u16(out, 14, 300);
    out[65] = 1;
    put_u16(out, 66, width);
    put_u16(out, 68, 1);
    write_pcx_lines(out, width, height, width, pixels);
    out.push_back(12);
    out.insert(out.end(), palette.begin(), palette.end());

    // The image replaces a file of an earlier run only once it is written
    // whole: it goes to a temporary file beside it, renamed at the end. A
    // file the user may not write is not replaced.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = name;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    const bool exists = fs::exists(target, ec);
    const bool writable = !exists || (!fs::is_directory(target, ec) && ::access(target.c_str(), W_OK) == 0);
    FILE* f = nullptr;
    std::string temp;
    for (int i = 0; writable && i < 100 && !f; ++i) {
        temp = target.string() + ".tmp" + std::to_string(i);
        f = std::fopen(temp.c_str(), "wbx");
        if (!f && errno != EEXIST) break;
    }
    if (!f) {
        std::fprintf(stderr, "Can't open %s\n", name);
        return false;
    }
    bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    written = std::fclose(f) == 0 && written;
    if (written && exists) fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    if (written) {
        fs::rename(temp, target, ec);
        written = !ec;
    }
    if (!written) {
        std::fprintf(stderr, "Error writing to file %s\n", name);
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// The frame copied onto a canvas-sized image with its hot spot at the
// common origin.
static void place_on_canvas(const FrameSet& set, const FrameBitmap& fr, const std::vector<uint8_t>& pixels,
                            std::vector<uint8_t>& canvas) {
    canvas.assign(static_cast<size_t>(set.canvas_width) * static_cast<size_t>(set.canvas_height), 0);
    const int top = set.origin_y - fr.yabove, left = set.origin_x - fr.xleft;
    for (int j = 0; j < fr.height; ++j) {
        std::memcpy(&canvas[static_cast<size_t>(top + j) * static_cast<size_t>(set.canvas_width) +
                            static_cast<size_t>(left)],
                    &pixels[static_cast<size_t>(j) * static_cast<size_t>(fr.width)], static_cast<size_t>(fr.width));
    }
}

int run(int argc, char** argv) {
    if (argc < 4) {
        std::puts("Usage: frametopcx [input file] [output file prefix] [palette file]");
        return 0;
    }
    if (std::strlen(argv[2]) > 128) {
        std::fputs("Output file prefix too long!\n", stderr);
        return -1;
    }
    FILE* shape = nullptr;
    FrameSet set;
    int status = 0;
    Palette palette;
    if (!read_shape_file(argv[1], shape, set) || !read_palette_file(argv[3], palette)) {
        status = 1;
    } else {
        std::vector<uint8_t> pixels, canvas;
        for (size_t i = 0; i < set.frames.size(); ++i) {
            if (!read_frame_pixels(shape, set, set.frames[i], pixels)) {
                std::fprintf(stderr, "Error reading from file %s\n", argv[1]);
                status = 1;
                break;
            }
            place_on_canvas(set, set.frames[i], pixels, canvas);
            char name[300];
            std::snprintf(name, sizeof name, "%s%02i.pcx", argv[2], static_cast<int>(i));
            std::printf("Writing frame %d to %s...\n", static_cast<int>(i), name);
            if (!write_pcx_file(canvas.data(), palette, set.canvas_width, set.canvas_height, name)) status = 1;
        }
    }
    if (shape) std::fclose(shape);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("Error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

}  // namespace frametopcx

#ifndef FRAMETOPCX_NO_MAIN
int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write beyond the file-size limit then fails and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return frametopcx::run(argc, argv);
}
#endif
