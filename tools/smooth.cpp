// smooth: a 192 x 192 palette image recoloured pixel by pixel through
// plug-in libraries, saved as BMP.
//
//   smooth [-h] [-c configfile] [-i inputimage] [-o outputimage.bmp] [-d debuglevel]
//
// The configuration file names the plug-ins, one "[name]" section each
// (loaded from "libsmooth_<name>.dll"), and under each section the palette
// colours that plug-in handles, one "RRGGBB text" line per colour. Every
// pixel of such a colour is handed to the plug-ins of its palette index;
// the colour they return is mapped into the output palette, which grows by
// new colours while it has room.
//
// Plug-ins are C libraries exporting init_plugin, plugin_parse,
// plugin_apply and deinit_plugin; SmoothGlobals and SmoothTarget below are
// the memory layout they see.
#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <new>
#include <string>

#include "platform/platform.h"

namespace smooth {

struct SmoothTarget {
    SDL_Surface* surface;                  // output image
    const SDL_PixelFormatDetails* format;  // its pixel format
    SDL_Palette* palette;                  // its palette as it grows
    int used;                              // colours used in that palette
    int x, y;                              // pixel being processed
};

struct SmoothGlobals {
    int debug;
    SDL_Surface* surface;                  // input image
    const SDL_PixelFormatDetails* format;
    SDL_Palette* palette;
    int colours;                           // colours of the input palette
    const char* input_name;
    const char* output_name;
    const char* config_name;
    SmoothTarget target;
};

// Plug-ins are built against this layout (x86-64 and ARM64, natural
// alignment); it must never move.
static_assert(offsetof(SmoothGlobals, debug) == 0);
static_assert(offsetof(SmoothGlobals, surface) == 8);
static_assert(offsetof(SmoothGlobals, format) == 16);
static_assert(offsetof(SmoothGlobals, palette) == 24);
static_assert(offsetof(SmoothGlobals, colours) == 32);
static_assert(offsetof(SmoothGlobals, input_name) == 40);
static_assert(offsetof(SmoothGlobals, output_name) == 48);
static_assert(offsetof(SmoothGlobals, config_name) == 56);
static_assert(offsetof(SmoothGlobals, target) == 64);
static_assert(offsetof(SmoothTarget, surface) == 0);
static_assert(offsetof(SmoothTarget, format) == 8);
static_assert(offsetof(SmoothTarget, palette) == 16);
static_assert(offsetof(SmoothTarget, used) == 24);
static_assert(offsetof(SmoothTarget, x) == 28);
static_assert(offsetof(SmoothTarget, y) == 32);

extern "C" {
using InitPlugin = int (*)(SmoothGlobals*);
using PluginParse = int (*)(const char*);
using PluginApply = int (*)(int, SmoothTarget*);
using DeinitPlugin = void (*)(void);
}

// One node per loaded library (handle set) in the loaded list, one per
// configuration line (function set) in the apply chains.
struct PluginNode {
    PluginNode* next;
    PluginApply apply;
    void* handle;
};

static SmoothGlobals globals;
static PluginNode* loaded = nullptr;    // newest first
static PluginNode* chains[256];         // per input palette index, in file order
static PluginNode* chain_ends[256];
static std::string image_name = "rough.bmp", output_name = "smoothed.bmp", config_name = "smooth.conf";

// Debug lines go to standard output at once, so that they interleave with
// what plug-ins print.
static void say(int level, const char* format, ...) {
    if (globals.debug < level) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

static void print_usage(const char* program) {
    std::printf("Usage: %s [-h] [-c configfile] [-i inputimage] [-o outputimage.bmp] [-d debuglevel]\n\n", program);
    std::printf("-h\t\t\tShows this help\n");
    std::printf("-c configfile\t\tSpecify config file for conversion\n");
    std::printf("\t\t\t\t(default: smooth.conf)\n");
    std::printf("-i inputimage\t\tImage to convert from. Any indexed format supported by SDL_Image\n");
    std::printf("\t\t\t\t(default: rough.bmp)\n");
    std::printf("-o outputimage.bmp\tImage to convert to. The image will be in BMP.\n");
    std::printf("\t\t\t\t(default: smoothed.bmp)\n");
    std::printf("-d debuglevel\t\tInteger value for debug level; the higher, the more debug information\n");
    std::printf("\t\t\t\t(default: 0, max effect: 4)\n");
}

static bool is_switch(const char* arg) { return arg[0] == '-' && arg[1] != '\0' && arg[2] == '\0'; }

static bool parse_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; i += 2) {
        if (!is_switch(argv[i])) {
            print_usage(argv[0]);
            return false;
        }
        const char s = argv[i][1];
        if (s == 'h') {
            print_usage(argv[0]);
            std::fflush(stdout);
            std::exit(std::ferror(stdout) ? 1 : 0);
        }
        if (s != 'c' && s != 'i' && s != 'o' && s != 'd') {
            print_usage(argv[0]);
            return false;
        }
        if (i + 1 >= argc || is_switch(argv[i + 1])) {
            std::printf("missing value for switch '%c'\n", s);
            return false;
        }
        const char* value = argv[i + 1];
        switch (s) {
        case 'c': config_name = value; break;
        case 'i': image_name = value; break;
        case 'o': output_name = value; break;
        default:
            globals.debug = std::atoi(value);
            std::printf("debug value: %d\n", globals.debug);
            std::fflush(stdout);
            break;
        }
    }
    return true;
}

// Starts the video subsystem; on a machine without a display, and unless
// the user chose a driver, the dummy driver stands in (no window is opened).
static bool start_sdl() {
    if (SDL_Init(SDL_INIT_VIDEO)) return true;
    if (std::getenv("SDL_VIDEO_DRIVER")) return false;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    return SDL_Init(SDL_INIT_VIDEO);
}

// A new palette for the surface holding the colours of `from`: exactly
// that many for a converted image (so that it keeps its colour count), the
// whole palette of the pixel format for the output image (so that it has
// room for new colours).
static bool copy_palette(SDL_Surface* surface, const SDL_Palette* from, bool exact) {
    SDL_Palette* palette = exact ? SDL_CreatePalette(from->ncolors) : SDL_CreateSurfacePalette(surface);
    if (!palette) {
        std::fprintf(stderr, "ERROR: Palette build : %s\n", SDL_GetError());
        return false;
    }
    bool ok = from->ncolors <= palette->ncolors && SDL_SetPaletteColors(palette, from->colors, 0, from->ncolors);
    if (ok && exact) ok = SDL_SetSurfacePalette(surface, palette);
    if (exact) SDL_DestroyPalette(palette);  // the surface holds its own reference
    if (!ok) std::fprintf(stderr, "ERROR: Palette transfer : %s\n", SDL_GetError());
    return ok;
}

static bool load_image(const char* name) {
    say(1, "Reading from %s\n", name);
    if (std::strcmp(name, "-") == 0) return false;
    SDL_IOStream* io = SDL_IOFromFile(name, "rb");
    SDL_Surface* surface = io ? IMG_Load_IO(io, true) : nullptr;
    if (!surface) {
        std::fprintf(stderr, "ERROR: %s\n", SDL_GetError());
        return false;
    }
    globals.surface = surface;
    const SDL_PixelFormatDetails* details = SDL_GetPixelFormatDetails(surface->format);
    SDL_Palette* palette = SDL_GetSurfacePalette(surface);
    const int bits = details ? details->bits_per_pixel : 0;
    if (palette && bits < 8) {
        std::fprintf(stderr, "WARNING: The image file is not in 8 bpp (reported %d). Converting it to 8 bpp.\n", bits);
        // Converting against the image's own palette keeps every pixel's
        // index; a plain conversion would map them into a default palette.
        SDL_Surface* converted = SDL_ConvertSurfaceAndColorspace(surface, SDL_PIXELFORMAT_INDEX8, palette,
                                                                 SDL_GetSurfaceColorspace(surface), 0);
        if (!converted) {
            std::fprintf(stderr, "ERROR: Conversion : %s\n", SDL_GetError());
            return false;
        }
        const bool copied = copy_palette(converted, palette, true);
        SDL_DestroySurface(surface);
        globals.surface = surface = converted;
        if (!copied) return false;
        details = SDL_GetPixelFormatDetails(surface->format);
        palette = SDL_GetSurfacePalette(surface);
    }
    if (!palette || !details || details->bits_per_pixel != 8) {
        std::fprintf(stderr, "ERROR: The image file is not in 8 bpp (reported %d). Please convert it.\n",
                     details ? details->bits_per_pixel : 0);
        return false;
    }
    if (surface->w != 192 || surface->h != 192) {
        std::fprintf(stderr, "ERROR: The image file is not 192x192 pixels. Please modify it.\n");
        return false;
    }
    globals.format = details;
    globals.palette = palette;
    globals.colours = palette->ncolors;
    say(2, "The image file uses %d colours\n", globals.colours);

    SmoothTarget& target = globals.target;
    target.surface = SDL_DuplicateSurface(surface);
    if (!target.surface) {
        std::fprintf(stderr, "ERROR: %s\n", SDL_GetError());
        return false;
    }
    if (!copy_palette(target.surface, palette, false)) return false;
    target.format = SDL_GetPixelFormatDetails(target.surface->format);
    target.palette = SDL_GetSurfacePalette(target.surface);
    target.used = globals.colours;
    return true;
}

static FILE* open_config(const char* name) {
    say(1, "\nConfig file: %s\n********************\n", name);
    if (std::strcmp(name, "-") == 0) {
        if (image_name == "-") {
            std::fprintf(stderr, "ERROR: Already using stdin for inputimage\n");
            return nullptr;
        }
        return stdin;
    }
    std::error_code ec;
    // A folder is no configuration file, though the runtime here would open one.
    FILE* f = std::filesystem::is_directory(name, ec) ? nullptr : std::fopen(name, "r");
    if (!f) std::fprintf(stderr, "ERROR: Couldn't open config file %s\n", name);
    return f;
}

// One line into a 1024-byte buffer, its line end included; a CR before
// the line end is not part of the line. At most 1023 characters are read.
static size_t read_line(FILE* f, char (&line)[1024]) {
    size_t n = 0;
    while (n < sizeof line - 1) {
        int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::fgetc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}

static void push_plugin_node(void* handle) {
    PluginNode* node = new (std::nothrow) PluginNode{loaded, nullptr, handle};
    if (!node) {
        std::fprintf(stderr, "ERROR: Couldn't allocate memory\nCouldn't create node\n");
        return;
    }
    loaded = node;
}

static void add_apply_node(int index, PluginApply apply) {
    PluginNode* node = new (std::nothrow) PluginNode{nullptr, apply, nullptr};
    if (!node) {
        std::fprintf(stderr, "ERROR: Couldn't allocate memory\nCouldn't create node\n");
        return;
    }
    if (chain_ends[index])
        chain_ends[index]->next = node;
    else
        chains[index] = node;
    chain_ends[index] = node;
}

static bool load_section(const char* line, size_t length, std::string& library_name, void*& library) {
    if (!library_name.empty()) say(3, "freeing %s\n", library_name.c_str());
    library_name.clear();
    library = nullptr;
    if (globals.debug != 0) {
        std::printf("\nsection %s", line);
        std::fflush(stdout);
    }
    // The name runs up to the "]" and the line end.
    const std::string name = length > 3 ? std::string(line + 1, length - 3) : std::string();
    if (name.empty()) {
        std::fprintf(stderr, "ERROR: No plugin name in section line %s\n", line);
        return false;
    }
    // A name selects a plug-in from the search; it never points elsewhere.
    if (name.find_first_of("/\\") != std::string::npos) {
        std::fprintf(stderr, "ERROR: Plugin name %s must not contain '/' or '\\'\n", name.c_str());
        return false;
    }
    library_name = "libsmooth_" + name + ".dll";
    say(3, "Plugin to load: %s\n", library_name.c_str());
    library = platform::load_library(library_name);
    if (!library) {
        std::fprintf(stderr, "%s\n", platform::library_error().c_str());
        return false;
    }
    say(3, "Adding %s to list\n", library_name.c_str());
    push_plugin_node(library);
    if (auto init = reinterpret_cast<InitPlugin>(platform::library_symbol(library, "init_plugin"))) init(&globals);
    return true;
}

static bool read_data_line(const char* line, void* library) {
    say(2, "line read: %s", line);
    unsigned r, g, b;
    if (std::sscanf(line, "%02x%02x%02x", &r, &g, &b) != 3) {
        std::fprintf(stderr, "ERROR: couldn't read the slave value of %s\n", line);
        return false;
    }
    const int index = static_cast<int>(SDL_MapRGB(globals.format, globals.palette, static_cast<Uint8>(r),
                                                  static_cast<Uint8>(g), static_cast<Uint8>(b)) &
                                       0xFF);
    say(4, "slave is %02x%02x%02x (idx=%d: r=%u g=%u b=%u)\n", r, g, b, index, r, g, b);
    if (auto parse = reinterpret_cast<PluginParse>(platform::library_symbol(library, "plugin_parse")))
        parse(line);
    else
        std::fprintf(stderr, "%s\n", platform::library_error().c_str());
    if (auto apply = reinterpret_cast<PluginApply>(platform::library_symbol(library, "plugin_apply")))
        add_apply_node(index, apply);
    else
        std::fprintf(stderr, "%s\n", platform::library_error().c_str());
    return true;
}

static bool read_config(FILE* f) {
    std::rewind(f);
    char line[1024];
    std::string library_name;
    void* library = nullptr;
    bool ok = true;
    for (size_t length; ok && (length = read_line(f, line)) > 0;) {
        say(3, "length of line: %d\n", static_cast<int>(length));
        if (length >= sizeof line - 1) {
            std::fprintf(stderr, "ERROR: Too many characters in line %s\n", line);
            ok = false;
        } else if (line[0] == '\n' || line[0] == '\r' || line[0] == '#' || line[0] == ';') {
            say(4, "skipping: %s", line);
        } else if (line[0] == '[') {
            ok = load_section(line, length, library_name, library);
        } else if (!library) {
            std::fprintf(stderr,
                         "WARNING: line entered before first section. Use comments (# or ;) please.\n"
                         "Ignoring line: %s",
                         line);
        } else {
            ok = read_data_line(line, library);
        }
    }
    if (!ok) return false;
    if (!library_name.empty()) say(3, "freeing %s\n", library_name.c_str());
    say(1, "********************\nEnd of config file\n\n");
    return true;
}

static Uint32 rgb_of(const SDL_Color& c) { return (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | c.b; }

static void smooth_image() {
    SmoothTarget& target = globals.target;
    SDL_Surface* in = globals.surface;
    SDL_Surface* out = target.surface;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 192; ++x) {
            target.x = x;
            target.y = y;
            const int b = globals.format->bytes_per_pixel == 1
                              ? static_cast<const Uint8*>(in->pixels)[y * in->pitch + x]
                              : 0;
            SDL_LockSurface(out);
            SDL_Palette* palette = target.palette;
            Uint32 c = b < palette->ncolors ? rgb_of(palette->colors[b]) : 0;
            if (chains[b]) {
                const Uint32 original = c;
                for (PluginNode* node = chains[b]; node; node = node->next)
                    c = static_cast<Uint32>(node->apply(static_cast<int>(original), &target)) & 0xFFFFFF;
            }
            const Uint8 r = static_cast<Uint8>(c >> 16), g = static_cast<Uint8>(c >> 8), bl = static_cast<Uint8>(c);
            int j = static_cast<int>(SDL_MapRGB(target.format, palette, r, g, bl));
            // Entries at and beyond the used count are not colours of the
            // image yet (the palette is cut there when it is saved), so a
            // match there is no match.
            const bool found = j < target.used && rgb_of(palette->colors[j]) == c;
            if (!found && target.used < palette->ncolors) {
                const SDL_Color colour{r, g, bl, SDL_ALPHA_OPAQUE};
                SDL_SetPaletteColors(palette, &colour, target.used, 1);
                j = target.used++;
            }
            static_cast<Uint8*>(out->pixels)[y * out->pitch + x] = static_cast<Uint8>(j);
            SDL_UnlockSurface(out);
        }
    }
}

// The image replaces a file of an earlier run only once it is written
// whole: it goes to a temporary file beside it, renamed at the end, so a
// failed write leaves that file as it was. A file the user may not write is
// not replaced.
static bool save_bmp_whole(SDL_Surface* surface, const char* name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = name;
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    const bool exists = fs::exists(target, ec);
    if (exists) {
        SDL_IOStream* probe = SDL_IOFromFile(target.c_str(), "r+b");
        if (!probe) {
            std::fprintf(stderr, "ERROR: %s\n", SDL_GetError());
            return false;
        }
        SDL_CloseIO(probe);
    }
    std::string temp;
    FILE* reserved = nullptr;
    for (int i = 0; i < 100 && !reserved; ++i) {
        temp = target.string() + ".tmp" + std::to_string(i);
        reserved = std::fopen(temp.c_str(), "wbx");
        if (!reserved && errno != EEXIST) break;
    }
    if (!reserved) {
        std::fprintf(stderr, "ERROR: Couldn't create %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    std::fclose(reserved);
    bool saved = SDL_SaveBMP(surface, temp.c_str());
    if (!saved) std::fprintf(stderr, "ERROR: %s\n", SDL_GetError());
    if (saved && exists) fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    if (saved) {
        fs::rename(temp, target, ec);
        if (ec) {
            std::fprintf(stderr, "ERROR: Couldn't write %s: %s\n", name, ec.message().c_str());
            saved = false;
        }
    }
    if (!saved) fs::remove(temp, ec);
    return saved;
}

static bool save_image(const char* name) {
    say(1, "Writing to %s\n", name);
    if (std::strcmp(name, "-") == 0) {
        std::fprintf(stderr, "ERROR: Can't write output to stdout.\n");
        return false;
    }
    const size_t length = std::strlen(name);
    if (length < 4 || SDL_strcasecmp(name + length - 4, ".bmp") != 0)
        std::fprintf(stderr, "WARNING: it seems the output file does not end with .bmp. Creating a BMP anyway.\n");
    SmoothTarget& target = globals.target;
    say(2, "The smoothed image file uses %d of %d colours\n", target.used, target.palette->ncolors);
    SDL_Palette* cut = SDL_CreatePalette(target.used);
    if (!cut || !SDL_SetPaletteColors(cut, target.palette->colors, 0, target.used) ||
        !SDL_SetSurfacePalette(target.surface, cut)) {
        std::fprintf(stderr, "ERROR: %s\n", SDL_GetError());
        if (cut) SDL_DestroyPalette(cut);
        return false;
    }
    SDL_DestroyPalette(cut);  // the surface holds it now
    target.palette = SDL_GetSurfacePalette(target.surface);
    return save_bmp_whole(target.surface, name);
}

// Plug-ins are told of the end newest first, each just before it is
// unloaded; then the chains and the images go.
static void release_everything() {
    while (loaded) {
        PluginNode* node = loaded;
        if (auto deinit = reinterpret_cast<DeinitPlugin>(platform::library_symbol(node->handle, "deinit_plugin")))
            deinit();
        if (!platform::free_library(node->handle)) {
            std::fprintf(stderr, "ERROR: problem with delete node!\n");
            break;
        }
        loaded = node->next;
        delete node;
    }
    for (int i = 0; i < 256; ++i) {
        while (PluginNode* node = chains[i]) {
            chains[i] = node->next;
            delete node;
        }
        chain_ends[i] = nullptr;
    }
    if (globals.target.surface) SDL_DestroySurface(globals.target.surface);
    if (globals.surface) SDL_DestroySurface(globals.surface);
    globals.target.surface = globals.surface = nullptr;
}

static int finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("Error writing to standard output\n", stderr);
        return 1;
    }
    return status;
}

int run(int argc, char** argv) {
    if (!parse_arguments(argc, argv)) {
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: command line invalid\n");
        return finish(-1);
    }
    globals.input_name = image_name.c_str();
    globals.output_name = output_name.c_str();
    globals.config_name = config_name.c_str();
    if (!start_sdl()) {
        std::printf("Couldn't initialise SDL: %s\n", SDL_GetError());
        return finish(-1);
    }
    bool ok = load_image(globals.input_name);
    FILE* config = ok ? open_config(globals.config_name) : nullptr;
    ok = ok && config && read_config(config);
    if (config && std::fclose(config) != 0) std::perror("");
    if (ok) smooth_image();
    ok = ok && save_image(globals.output_name);
    if (ok) {
        std::printf("Done!\n");
        std::fflush(stdout);
    }
    release_everything();
    SDL_Quit();
    return finish(ok ? 0 : -1);
}

}  // namespace smooth

#ifndef SMOOTH_NO_MAIN
int main(int argc, char** argv) {
    // A write beyond the file-size limit then fails and is reported.
    platform::ignore_file_size_signal();
    return smooth::run(argc, argv);
}
#endif
