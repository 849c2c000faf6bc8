// imagetomap: a 192 x 192 palette image turned into the engine's map file
// "q7map" in the current folder. Every pixel is one map chunk; the mapping
// file says which chunk number each palette colour stands for.
//
//   imagetomap <image file> <mapping file>
//
// The mapping file holds pairs of a colour, written as six hexadecimal
// digits, and a decimal chunk number, separated by white space. The map is
// 12 x 12 blocks of 16 x 16 little-endian 16-bit chunk numbers.
#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace imagetomap {

constexpr size_t map_size = 0x12000;

// The mapping file's pairs, read like "%s %u" from the start for every
// colour: the first pair whose word is the colour's key wins. A word of any
// length is fine; a word without a number after it ends the pairs.
struct MappingScanner {
    const std::string& text;
    size_t pos = 0;
    bool broken = false;  // the pairs ended at a word without a number

    void skip_space() {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    }

    bool next(std::string& word, unsigned& number) {
        skip_space();
        const size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == start) return false;
        word.assign(text, start, pos - start);
        skip_space();
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
        const size_t digits = pos;
        uint32_t value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
        if (pos == digits) {
            broken = true;
            return false;
        }
        number = negative ? 0u - value : value;
        return true;
    }
};

static bool same_key(const std::string& word, const char* key) {
    if (word.size() != 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != key[i]) return false;
    return true;
}

// The chunk number of a colour key; false when no pair names it. Sets
// broken when the pairs ended early at a word without a number.
bool find_chunk(const std::string& mapping, const char* key, unsigned& chunk, bool& broken) {
    MappingScanner scan{mapping};
    std::string word;
    unsigned number = 0;
    while (scan.next(word, number)) {
        if (same_key(word, key)) {
            chunk = number;
            return true;
        }
    }
    broken = broken || scan.broken;
    return false;
}

// Byte offset of the pixel (x, y) in the map.
size_t map_offset(int x, int y) {
    return static_cast<size_t>(512 * ((y / 16) * 12 + x / 16) + 2 * ((y % 16) * 16 + x % 16));
}

static bool read_text_file(const char* name, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) return false;  // the runtime here would open it
    FILE* f = std::fopen(name, "r");
    if (!f) return false;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

// Starts the video subsystem; on a machine without a display, and unless
// the user chose a driver, the dummy driver stands in (no window is opened).
static bool start_sdl() {
    if (SDL_Init(SDL_INIT_VIDEO)) return true;
    if (std::getenv("SDL_VIDEO_DRIVER")) return false;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    return SDL_Init(SDL_INIT_VIDEO);
}

// "q7map" is replaced only by a whole map: the map goes to a temporary file
// beside it, renamed over it at the end, so a failed write leaves the map of
// an earlier run as it was. A map the user may not write is not replaced.
static bool write_map(const std::vector<uint8_t>& map) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = "q7map";
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    const bool exists = fs::exists(target, ec);
    if (exists) {
        FILE* probe = std::fopen(target.c_str(), "r+b");
        if (!probe) {
            std::perror("Can't open file q7map");
            return false;
        }
        std::fclose(probe);
    }
    std::string temp;
    FILE* out = nullptr;
    for (int i = 0; i < 100 && !out; ++i) {
        temp = target.string() + ".tmp" + std::to_string(i);
        out = std::fopen(temp.c_str(), "wbx");
        if (!out && errno != EEXIST) break;
    }
    if (!out) {
        std::perror("Can't open file q7map");
        return false;
    }
    bool written = std::fwrite(map.data(), 1, map.size(), out) == map.size();
    int error = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && exists) fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    if (written) {
        fs::rename(temp, target, ec);
        if (ec) {
            written = false;
            error = ec.value();
        }
    }
    if (!written) {
        fs::remove(temp, ec);
        errno = error;
        std::perror("Can't write file q7map");
    }
    return written;
}

struct Colour {
    SDL_Color rgb{};
    unsigned chunk = 0;
    bool found = false;
    int converted = 0;
};

static int convert(const char* image_name, const char* mapping_name) {
    SDL_Surface* image = IMG_Load(image_name);
    if (!image) {
        std::fprintf(stderr, "Couldn't load %s: %s\n", image_name, SDL_GetError());
        return -1;
    }
    struct Release {
        SDL_Surface*& s;
        ~Release() { SDL_DestroySurface(s); }
    } release{image};

    const SDL_PixelFormatDetails* details = SDL_GetPixelFormatDetails(image->format);
    SDL_Palette* palette = SDL_GetSurfacePalette(image);
    int bits = details ? details->bits_per_pixel : 0;
    if (palette && bits < 8) {
        std::fprintf(stderr, "The image file is not in 8 bpp (reported %d). Converting it to 8 bpp.\n", bits);
        // Converting against the image's own palette keeps every pixel's
        // index; a plain conversion would map them into a default palette.
        SDL_Surface* converted = SDL_ConvertSurfaceAndColorspace(image, SDL_PIXELFORMAT_INDEX8, palette,
                                                                 SDL_GetSurfaceColorspace(image), 0);
        if (!converted) {
            std::fprintf(stderr, "Couldn't convert %s: %s\n", image_name, SDL_GetError());
            return -1;
        }
        SDL_Palette* old = palette;
        SDL_Surface* original = image;
        image = converted;
        // The new palette holds exactly the old colours, so the colour count
        // (and the mapping lines) stay those of the image.
        SDL_Palette* fresh = SDL_CreatePalette(old->ncolors);
        if (!fresh) {
            std::fprintf(stderr, "Couldn't build palette for %s: %s\n", image_name, SDL_GetError());
            SDL_DestroySurface(original);
            return -1;
        }
        const bool set = SDL_SetPaletteColors(fresh, old->colors, 0, old->ncolors) && SDL_SetSurfacePalette(image, fresh);
        SDL_DestroyPalette(fresh);
        if (!set) {
            std::fprintf(stderr, "Couldn't transfer palette for %s: %s\n", image_name, SDL_GetError());
            SDL_DestroySurface(original);
            return -1;
        }
        SDL_DestroySurface(original);
        details = SDL_GetPixelFormatDetails(image->format);
        palette = SDL_GetSurfacePalette(image);
        bits = details ? details->bits_per_pixel : 0;
    }
    if (!palette || bits != 8) {
        std::printf("The image file is not in 8 bpp ( reported %d ). Please convert it.\n", bits);
        return -1;
    }
    if (image->w != 192 || image->h != 192) {
        std::printf("The image file is not 192x192 pixels. Please modify it.\n");
        return -1;
    }
    const int count = palette->ncolors < 256 ? palette->ncolors : 256;
    std::printf("The image file uses %d colours\n", palette->ncolors);

    std::string mapping;
    if (!read_text_file(mapping_name, mapping)) {
        std::fprintf(stderr, "Error: could not open file %s\n", mapping_name);
        return 1;
    }
    std::vector<Colour> colours(256);
    bool broken = false;
    for (int i = 0; i < count; ++i) {
        Colour& c = colours[static_cast<size_t>(i)];
        SDL_GetRGB(static_cast<Uint32>(i), details, palette, &c.rgb.r, &c.rgb.g, &c.rgb.b);
        char key[8];
        std::snprintf(key, sizeof key, "%02x%02x%02x", c.rgb.r, c.rgb.g, c.rgb.b);
        c.found = find_chunk(mapping, key, c.chunk, broken);
    }
    if (broken)
        std::fprintf(stderr, "Warning: a colour in %s has no chunk number after it; the rest of the file is ignored\n",
                     mapping_name);
    std::printf("Colour map is successfully loaded from %s\n", mapping_name);
    for (int i = 0; i < count; ++i) {
        const Colour& c = colours[static_cast<size_t>(i)];
        if (c.found)
            std::printf("mapping[%3d] = color %02x%02x%02x -> chunk %04x (%5d)\n", i, c.rgb.r, c.rgb.g, c.rgb.b,
                        c.chunk, static_cast<int>(c.chunk));
    }

    std::vector<uint8_t> map(map_size, 0);
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 192; ++x) {
            const int p = details->bytes_per_pixel == 1
                              ? static_cast<const Uint8*>(image->pixels)[y * image->pitch + x]
                              : 0;
            Colour& c = colours[static_cast<size_t>(p)];
            if (c.found) {
                ++c.converted;
                const size_t at = map_offset(x, y);
                map[at] = static_cast<uint8_t>(c.chunk & 0xFF);
                map[at + 1] = static_cast<uint8_t>((c.chunk >> 8) & 0xFF);
            } else {
                std::printf("Picture at %3d x %3d, Not expected pixel is %02x\n", x, y, p);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const Colour& c = colours[static_cast<size_t>(i)];
        if (c.found)
            std::printf("mapping[%3d] = color %02x%02x%02x -> chunk %04x (%5d), converted %5d times\n", i, c.rgb.r,
                        c.rgb.g, c.rgb.b, c.chunk, static_cast<int>(c.chunk), c.converted);
    }

    return write_map(map) ? 0 : -1;
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Usage: %s <image file> <mapping file>\n"
                    "You can name <image file> and <mapping file> the way you want.\n",
                    argv[0]);
        return -1;
    }
    if (!start_sdl()) {
        std::printf("Couldn't initialise SDL: %s\n", SDL_GetError());
        return -1;
    }
    int status = convert(argv[1], argv[2]);
    SDL_Quit();
    if (status == 0) std::printf("Done!\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("Error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

}  // namespace imagetomap

#ifndef IMAGETOMAP_NO_MAIN
int main(int argc, char** argv) {
    // A write beyond the file-size limit then fails and is reported.
    platform::ignore_file_size_signal();
    return imagetomap::run(argc, argv);
}
#endif
