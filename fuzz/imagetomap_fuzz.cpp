// imagetomap's mapping-file reader over arbitrary text: the pairs are
// searched for a few colour keys as they are for every palette colour.
// fuzz-link: SDL3::SDL3 SDL3_image::SDL3_image vorel_platform
#include <cstdint>
#include <string>

#define IMAGETOMAP_NO_MAIN
#include "tools/imagetomap.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool broken = false;
    for (const char* key : {"000000", "ff00aa", "28e107"}) {
        unsigned chunk = 0;
        imagetomap::find_chunk(text, key, chunk, broken);
    }
    return 0;
}
