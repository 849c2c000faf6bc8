// Workload and floor of the imgbundle benchmark.
//
//   bench_imgbundle_png_floor gen DIR     writes DIR/shapes.vga (1,000 shapes
//       of 8 frames of 64 x 64, about 30% transparent, runs and single
//       pixels), DIR/pal.flx and the scripts DIR/x.txt (export) and DIR/c.txt
//       (create from the exported files)
//   bench_imgbundle_png_floor floor DIR   writes the same 8,000 frames as PNG
//       files into DIR with libpng alone: the pixels already decoded and
//       rotated in memory, the same chunks (IHDR, PLTE of 256, tRNS of one,
//       oFFs) and libpng's default settings; prints the wall and processor
//       (user + system) seconds
//
// The floor is what any exporter of these frames must spend in libpng and
// in creating the files; imgbundle -x adds reading the archive, decoding and
// drawing the frames.
#include <png.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/Flex.h"
#include "files/databuf.h"
#include "shapes/vgafile.h"

namespace {

constexpr int shape_count = 1000;
constexpr int frames_per_shape = 8;
constexpr int side = 64;
constexpr int hot_x = 31, hot_y = 60;

// A small generator of its own, so both modes make the same frames.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Rows of stretches: transparent gaps, runs of one colour and single
// pixels; never 255 inside.
std::vector<unsigned char> frame_pixels(int shape, int frame) {
    Lcg rnd{static_cast<std::uint32_t>(shape * 97 + frame * 13 + 1)};
    std::vector<unsigned char> px(side * side);
    for (int y = 0; y < side; ++y) {
        int x = 0;
        while (x < side) {
            const std::uint32_t kind = rnd.next() % 10;
            const int length = 1 + static_cast<int>(rnd.next() % 12);
            const unsigned char value = static_cast<unsigned char>(rnd.next() % 255);
            for (int i = 0; i < length && x < side; ++i, ++x) {
                if (kind < 3) {
                    px[y * side + x] = 255;
                } else if (kind < 7) {
                    px[y * side + x] = value;
                } else {
                    px[y * side + x] = static_cast<unsigned char>(rnd.next() % 255);
                }
            }
        }
    }
    return px;
}

std::vector<unsigned char> palette8() {
    std::vector<unsigned char> p(768);
    for (int i = 0; i < 768; ++i) p[i] = static_cast<unsigned char>(((i * 5 + i / 3) % 64) << 2);
    return p;
}

std::string shape_prefix(int s) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d_", s);
    return name;
}

int generate(const std::string& dir) {
    {
        std::ofstream out(dir + "/shapes.vga", std::ios::binary);
        OStreamDataSource sink(&out, true);
        FlexWriter writer(sink, "Vorel image file", shape_count, 0);
        for (int s = 0; s < shape_count; ++s) {
            Shape shape(frames_per_shape);
            for (int f = 0; f < frames_per_shape; ++f) {
                const std::vector<unsigned char> px = frame_pixels(s, f);
                shape.replace_frame(new Shape_frame(px.data(), side, side, hot_x, hot_y, true), f);
            }
            shape.write_to(&sink);
            writer.close_object();
        }
        writer.flush();
        if (!out) return 1;
    }
    {
        std::ofstream out(dir + "/pal.flx", std::ios::binary);
        OStreamDataSource sink(&out, true);
        FlexWriter writer(sink, "palette", 1, 0);
        std::vector<unsigned char> p6 = palette8();
        for (auto& v : p6) v >>= 2;
        sink.write_bytes(p6.data(), p6.size());
        writer.close_object();
        writer.flush();
    }
    std::ofstream x(dir + "/x.txt"), c(dir + "/c.txt");
    x << "archive shapes.vga\npalette pal.flx\n";
    c << "archive new.vga\n";
    for (int s = 0; s < shape_count; ++s) {
        x << s << "/" << frames_per_shape << ": out/" << shape_prefix(s) << "\n";
        c << s << "/" << frames_per_shape << ": out/" << shape_prefix(s) << "\n";
    }
    return x && c ? 0 : 1;
}

void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

bool write_png(const std::string& name, const unsigned char* pixels, const png_color* plte, int xoff, int yoff) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, plte, 256);
        png_set_oFFs(png, info, xoff, yoff, PNG_OFFSET_PIXEL);
        png_byte alpha = 0;
        png_set_tRNS(png, info, &alpha, 1, nullptr);
        png_write_info(png, info);
        for (int r = 0; r < side; ++r) png_write_row(png, pixels + r * side);
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

int floor_run(const std::string& dir) {
    // Decoded and rotated before the clock starts: only libpng and the file
    // system are timed.
    std::vector<std::vector<unsigned char>> frames;
    frames.reserve(shape_count * frames_per_shape);
    for (int s = 0; s < shape_count; ++s)
        for (int f = 0; f < frames_per_shape; ++f) {
            std::vector<unsigned char> px = frame_pixels(s, f);
            for (auto& v : px) v = static_cast<unsigned char>(v + 1);
            frames.push_back(std::move(px));
        }
    const std::vector<unsigned char> p8 = palette8();
    png_color plte[256];
    for (int k = 0; k < 256; ++k) {
        png_color& c = plte[(k + 1) % 256];
        c.red = p8[3 * k];
        c.green = p8[3 * k + 1];
        c.blue = p8[3 * k + 2];
    }
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpu_start = cpu();
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < shape_count; ++s)
        for (int f = 0; f < frames_per_shape; ++f) {
            char name[64];
            std::snprintf(name, sizeof name, "/f%04d_%02d.png", s, f);
            if (!write_png(dir + name, frames[s * frames_per_shape + f].data(), plte, -(side - hot_x - 1),
                           -(side - hot_y - 1)))
                return 1;
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f\n", seconds, cpu() - cpu_start);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s gen|floor DIR\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "gen") return generate(argv[2]);
    if (mode == "floor") return floor_run(argv[2]);
    std::fprintf(stderr, "usage: %s gen|floor DIR\n", argv[0]);
    return 2;
}
