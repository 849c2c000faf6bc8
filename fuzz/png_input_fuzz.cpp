// PNG images from outside, read as palette images the way imgbundle reads
// them, with and without a transparent index.
// fuzz-link: vorel_shapes PNG::PNG
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "shapes/pngio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    for (const int transparent : {255, 256}) {
        std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!file) return 0;
        int w = 0, h = 0, rowbytes = 0, x = 0, y = 0, pal_size = 0;
        std::vector<unsigned char> pixels, palette;
        if (import_png8(file, transparent, w, h, rowbytes, x, y, pixels, palette, pal_size)) {
            if (pixels.size() != static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(h)) __builtin_trap();
            if (palette.size() != static_cast<std::size_t>(pal_size) * 3) __builtin_trap();
        }
        std::fclose(file);
    }
    return 0;
}
