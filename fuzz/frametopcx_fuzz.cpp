// frametopcx's shape reader over arbitrary bytes: frame headers, scan-line
// decoding into the frame and placement on the canvas.
#include <cstdint>
#include <cstdio>

#define FRAMETOPCX_NO_MAIN
#include "tools/frametopcx.cpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader reports what it finds on standard output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    frametopcx::FrameSet set;
    if (frametopcx::read_frame_headers(f, static_cast<long>(size), set)) {
        std::vector<uint8_t> pixels, canvas;
        for (const auto& frame : set.frames) {
            if (!frametopcx::read_frame_pixels(f, set, frame, pixels)) break;
            frametopcx::place_on_canvas(set, frame, pixels, canvas);
        }
    }
    std::fclose(f);
    return 0;
}
