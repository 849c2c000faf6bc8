// smooth's configuration reader over arbitrary text, against a 16-colour
// image. Sections name plug-ins that are not there, so reading stops at
// the first one; everything before it (comments, stray lines, long lines,
// section names) is read as a user's file would be.
// fuzz-link: SDL3::SDL3 SDL3_image::SDL3_image vorel_platform dl
#include <cstdint>
#include <cstdio>

#define SMOOTH_NO_MAIN
#include "tools/smooth.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    SDL_Surface* image = SDL_CreateSurface(192, 192, SDL_PIXELFORMAT_INDEX8);
    if (!image) return 0;
    SDL_Palette* palette = SDL_CreateSurfacePalette(image);
    SDL_Color colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = SDL_Color{Uint8(i * 16), Uint8(255 - i * 16), Uint8(i * 7), 255};
    SDL_SetPaletteColors(palette, colours, 0, 16);
    smooth::globals = {};
    smooth::globals.surface = image;
    smooth::globals.format = SDL_GetPixelFormatDetails(image->format);
    smooth::globals.palette = palette;
    smooth::globals.colours = palette->ncolors;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f) {
        smooth::read_config(f);
        std::fclose(f);
    }
    smooth::release_everything();
    return 0;
}
