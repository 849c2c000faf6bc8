// imgbundle: converts between a shape archive and PNG images as a script
// directs. The script names the archive, the palette file and, per shape
// number, the prefix of its PNG files, its frame count and whether it is
// flat:
//
//   # comment
//   archive shapes.vga
//   palette palettes.flx
//   12/3: hero            hero00.png .. hero02.png
//   5/20: tiles.png(4 down) flat    one sheet of 8 x 8 tiles, 4 per column
//   all: dump_            every shape of the archive, as dump_0012_00.png ..
//
// "-x" exports the listed shapes' frames as 8-bit palette PNG images, "-c"
// creates the archive from PNG images, "-u" replaces the listed shapes of an
// existing archive and keeps the others. Creating or updating also makes a
// missing palette file from the first PNG read. The archive is written to a
// temporary file that replaces the old one only when everything was written,
// so a failed run leaves it as it was (and an archive the user may not
// write is not replaced at all).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/Flex.h"
#include "files/Q7fileman.h"
#include "files/databuf.h"
#include "files/utils.h"
#include "platform/platform.h"
#include "shapes/ibuf8.h"
#include "shapes/palette.h"
#include "shapes/pngio.h"
#include "shapes/vgafile.h"

namespace {

const char* const tool_source = "tools/imgbundle";

// The transparent pixel value of shape frames.
constexpr int transparent = 255;
// Shape numbers are 16-bit in the engine; the entry array and the archive
// index follow the largest number named.
constexpr long long max_shape_number = 0xFFFF;
// Exported frames are drawn whole into memory: a box beyond this many pixels
// comes from damaged extents, not from artwork.
constexpr long long max_frame_pixels = 8192LL * 8192LL;

// A failure reported with its message on standard error and status 1. It is
// thrown rather than exiting so that a half-written archive is cleaned up.
struct Tool_failure {
    std::string message;
};

[[noreturn]] void fail(std::string message) {
    throw Tool_failure{std::move(message)};
}

void warn(const std::string& message) {
    std::cout.flush();
    std::cerr << message << '\n';
}

[[noreturn]] void usage() {
    std::cout.flush();
    std::cerr << "Usage: imgbundle -[x|c|u] script\n";
    std::exit(finish_standard_output(1));
}

struct ShapeEntry {
    std::optional<std::string> name;  // prefix of the PNG files (the sheet when tiled)
    int frame_count = 0;
    bool flat = false;
    bool by_columns = false;
    int tiles_per_run = 0;
};

struct Script {
    std::optional<std::string> archive;
    std::optional<std::string> palette;
    std::vector<ShapeEntry> entries;
};

std::string line_prefix(int line_number) {
    return "Line #" + std::to_string(line_number) + ":  ";
}

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t skip_blanks(const std::string& text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

// The name after a seven-letter keyword: from the first non-blank character
// to the next blank.
std::string read_name_token(int line_number, const std::string& text, std::size_t cursor) {
    const std::size_t start = skip_blanks(text, cursor);
    if (start >= text.size()) fail(line_prefix(line_number) + "Expecting a name");
    std::size_t end = start;
    while (end < text.size() && !is_blank(text[end])) ++end;
    return text.substr(start, end - start);
}

// A number with C's base-0 rules ("0x" hexadecimal, a leading 0 octal),
// followed by blanks, which are skipped.
int read_number_token(int line_number, const char* message, const std::string& text, std::size_t& cursor) {
    const char* start = text.c_str() + cursor;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 0);
    if (end == start) fail("Line " + std::to_string(line_number) + ":  " + message);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN) fail(line_prefix(line_number) + "Number out of range");
    cursor = skip_blanks(text, static_cast<std::size_t>(end - text.c_str()));
    return static_cast<int>(value);
}

// The tiled form of a name, "sheet.png(4 down)": text without '(', then
// '(', a number, optional blanks and a word.
struct Tiled_name {
    std::string name;
    int tiles_per_run = 0;
    bool by_columns = false;
};

std::optional<Tiled_name> parse_tiled(int line_number, const std::string& name) {
    const std::size_t paren = name.find('(');
    if (paren == std::string::npos || paren == 0) return std::nullopt;
    std::size_t at = skip_blanks(name, paren + 1);
    const std::size_t number_start = at;
    if (at < name.size() && (name[at] == '+' || name[at] == '-')) ++at;
    const std::size_t digits = at;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
    if (at == digits) return std::nullopt;
    errno = 0;
    const long long tiles = std::strtoll(name.c_str() + number_start, nullptr, 10);
    const std::size_t word = skip_blanks(name, at);
    if (word >= name.size()) return std::nullopt;
    if (errno == ERANGE || tiles > INT_MAX || tiles < INT_MIN) fail(line_prefix(line_number) + "Number out of range");
    return Tiled_name{name.substr(0, paren), static_cast<int>(tiles), name.compare(word, 4, "down") == 0};
}

// "%s%04d_" cut to a buffer of the prefix's length plus 6 bytes, as the
// archive listing has always named its files.
std::string listing_prefix(const std::string& prefix, int shape) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", shape);
    std::string name = prefix + number + "_";
    if (name.size() > prefix.size() + 5) name.resize(prefix.size() + 5);
    return name;
}

std::string frame_png_name(const std::string& prefix, int frame) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", frame);
    return prefix + number + ".png";
}

void list_archive(Script& script, const std::string& prefix) {
    Vga_file archive(script.archive->c_str());
    const int count = archive.get_num_shapes();
    script.entries.resize(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        const Shape_frame* first = archive.frame_at(j, 0);
        const std::uint32_t frames = archive.get_num_frames(j);
        if (frames == 0) continue;
        ShapeEntry& entry = script.entries[j];
        entry.name = listing_prefix(prefix, j);
        entry.frame_count = static_cast<int>(std::min<std::uint32_t>(frames, INT_MAX));
        // Flat shapes stay flat when the listing is packed again.
        entry.flat = first && !first->is_rle();
    }
}

void parse_shape_line(Script& script, int line_number, const std::string& text, std::size_t cursor,
                      bool counts_must_be_positive) {
    const int shape = read_number_token(line_number, "Shape # missing", text, cursor);
    if (cursor >= text.size() || text[cursor] != '/') fail(line_prefix(line_number) + "Missing '/' after shape number");
    ++cursor;
    const int frames = read_number_token(line_number, "Frame count missing", text, cursor);
    if (cursor >= text.size() || text[cursor] != ':') fail(line_prefix(line_number) + "Missing ':' after frame count");
    if (shape < 0) fail(line_prefix(line_number) + "Negative shape number");
    if (shape > max_shape_number) fail(line_prefix(line_number) + "Shape number too large");
    if (frames < 0 && counts_must_be_positive) fail(line_prefix(line_number) + "Negative frame count");
    const std::size_t start = skip_blanks(text, cursor + 1);
    if (start >= text.size()) fail(line_prefix(line_number) + "Missing filename");
    // The name ends at the first blank outside parentheses.
    std::size_t end = start;
    int depth = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth <= 0 && is_blank(c)) break;
    }
    std::string name = text.substr(start, end - start);
    const std::size_t rest = skip_blanks(text, end);
    const bool flat = text.compare(rest, 4, "flat") == 0;
    const std::optional<Tiled_name> tiled = parse_tiled(line_number, name);
    if (tiled && !flat) fail(line_prefix(line_number) + "Tiled file not specified 'flat'");

    if (static_cast<std::size_t>(shape) >= script.entries.size()) script.entries.resize(static_cast<std::size_t>(shape) + 1);
    ShapeEntry& entry = script.entries[shape];
    entry.name = tiled ? tiled->name : name;
    entry.frame_count = frames;
    entry.flat = flat;
    if (tiled) {
        entry.tiles_per_run = tiled->tiles_per_run;
        entry.by_columns = tiled->by_columns;
    }
}

Script read_script(const std::string& script_name, char mode) {
    std::unique_ptr<std::istream> in = open_input_file(script_name, true);
    if (!in) fail("Failed to open " + script_name);
    Script script;
    script.entries.reserve(1200);
    const bool counts_must_be_positive = mode == 'c' || mode == 'u';
    std::string text;
    int line_number = 0;
    while (read_text_line(*in, text, expand_path(script_name))) {
        ++line_number;
        if (text.size() > 1023) fail("Line #" + std::to_string(line_number) + " is too long");
        // The script is text: a NUL ends the line.
        if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        if (text.empty()) continue;
        const std::size_t at = skip_blanks(text, 0);
        if (at < text.size() && text[at] == '#') continue;
        if (text.compare(at, 7, "archive") == 0) {
            script.archive = read_name_token(line_number, text, at + 7);
        } else if (text.compare(at, 7, "palette") == 0) {
            script.palette = read_name_token(line_number, text, at + 7);
        } else if (text.compare(at, 4, "all:") == 0) {
            if (!script.archive) fail(line_prefix(line_number) + "Archive name not given before 'all'");
            const std::size_t start = skip_blanks(text, at + 4);
            if (start >= text.size()) fail(line_prefix(line_number) + "Missing filename");
            std::size_t end = start;
            while (end < text.size() && !is_blank(text[end])) ++end;
            list_archive(script, text.substr(start, end - start));
            break;
        } else {
            parse_shape_line(script, line_number, text, at, counts_must_be_positive);
        }
    }
    if (!script.archive) fail("No archive name (i.e., 'shapes.vga') given");
    return script;
}

// --- -x ---------------------------------------------------------------------

std::vector<unsigned char> read_export_palette(const std::string& name) {
    if (!file_exists(name)) throw file_open_exception(expand_path(name), tool_source, 0);
    std::size_t length = 0;
    const std::unique_ptr<unsigned char[]> bytes = read_object_of(ObjectSpec{FileSpec(name), 0}, length);
    if (!bytes || length < 768) fail("Palette '" + name + "' has fewer than 256 colours");
    std::vector<unsigned char> palette(768);
    // Stored as 6-bit values.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<unsigned char>(bytes[i] << 2);
    return palette;
}

int export_shapes(const Script& script) {
    if (!script.palette) fail("No palette name (i.e., 'palettes.flx') given");
    const std::vector<unsigned char> palette = read_export_palette(*script.palette);
    Vga_file archive(script.archive->c_str());
    std::vector<unsigned char> pixels;
    for (std::size_t i = 0; i < script.entries.size(); ++i) {
        const ShapeEntry& entry = script.entries[i];
        if (!entry.name) continue;
        const int shapenum = static_cast<int>(i);
        if (shapenum >= archive.get_num_shapes()) {
            warn("Shape #" + std::to_string(shapenum) + " > #shapes in file");
            continue;
        }
        Shape* shape = archive.load_shape(shapenum);
        const int actual = shape ? static_cast<int>(std::min<std::uint32_t>(shape->get_num_frames(), INT_MAX)) : 0;
        if (actual != entry.frame_count)
            warn("Warning: # frames (" + std::to_string(entry.frame_count) + ") given for shape " +
                 std::to_string(shapenum) + " doesn't match actual count (" + std::to_string(actual) + ")");
        for (int j = 0; j < actual; ++j) {
            const Shape_frame* frame = shape->get_frame(j);
            const std::string where = "frame #" + std::to_string(j) + " of shape #" + std::to_string(shapenum);
            if (!frame) fail("Cannot read " + where + " from the archive");
            const long long w = static_cast<long long>(frame->get_xleft()) + frame->get_xright() + 1;
            const long long h = static_cast<long long>(frame->get_yabove()) + frame->get_ybelow() + 1;
            if (w < 1 || h < 1 || w * h > max_frame_pixels)
                fail("Cannot export " + where + ": its size " + std::to_string(w) + "x" + std::to_string(h) +
                     " is damaged");
            const std::string png_name = frame_png_name(*entry.name, j);
            std::cout << "Writing " << png_name << '\n';
            Image_buffer8 buffer(static_cast<int>(w), static_cast<int>(h));
            buffer.fill_all8(transparent);
            frame->draw(&buffer, frame->get_xleft(), frame->get_yabove());
            const bool rle = frame->is_rle();
            // The image goes to a temporary file renamed over an earlier
            // export only once it is whole: a full disk keeps that file (the
            // author may have edited it), and one the user may not write is
            // refused.
            std::unique_ptr<PendingFile> png;
            try {
                png = std::make_unique<PendingFile>(png_name, false);
                png->finish();
            } catch (const vorel_exception&) {
                throw file_write_exception(png_name, tool_source, 465);
            }
            if (!export_png8(png->written_name().c_str(), transparent, static_cast<int>(w), static_cast<int>(h),
                             static_cast<int>(w), rle ? -frame->get_xright() : 0, rle ? -frame->get_ybelow() : 0,
                             buffer.get_bits(), palette.data(), 256, true))
                throw file_write_exception(png_name, tool_source, 465);
            png->commit();
        }
        // Each shape number is exported once: its frames are not needed again.
        if (shape) shape->clear_frames();
    }
    return 0;
}

// --- -c and -u ----------------------------------------------------------------

struct Png8 {
    int width = 0, height = 0, rowbytes = 0, xoff = 0, yoff = 0, pal_size = 0;
    std::vector<unsigned char> pixels, palette;
};

Png8 read_png(const std::string& name, int source_line) {
    Png8 png;
    if (!import_png8(name.c_str(), transparent, png.width, png.height, png.rowbytes, png.xoff, png.yoff, png.pixels,
                     png.palette, png.pal_size))
        throw file_read_exception(name, tool_source, source_line);
    return png;
}

// The palette file still to be made from the first PNG read, if any.
struct Pending_palette {
    std::optional<std::string> name;

    void create_from(const Png8& png) {
        if (!name) return;
        create_palette(*name, png.palette.data(), png.pal_size);
        name.reset();
    }
};

bool fits_i16(long long v) {
    return v >= INT16_MIN && v <= INT16_MAX;
}

Shape_frame* make_frame(const Png8& png, const std::string& name, bool flat) {
    // Rows as one block of width bytes each.
    std::vector<unsigned char> block;
    const unsigned char* pixels = png.pixels.data();
    if (png.rowbytes != png.width) {
        block.resize(static_cast<std::size_t>(png.width) * static_cast<std::size_t>(png.height));
        for (int r = 0; r < png.height; ++r)
            std::memcpy(block.data() + static_cast<std::size_t>(r) * png.width,
                        png.pixels.data() + static_cast<std::size_t>(r) * png.rowbytes,
                        static_cast<std::size_t>(std::min(png.width, png.rowbytes)));
        pixels = block.data();
    }
    if (flat) {
        if (png.width != c_tilesize || png.height != c_tilesize || png.rowbytes != c_tilesize)
            fail("Image in '" + name + "' is not flat");
        return new Shape_frame(pixels, c_tilesize, c_tilesize, c_tilesize, c_tilesize, false);
    }
    // The hot spot from the offsets, so that an exported frame comes back
    // with the extents it was exported with.
    const long long w = png.width, h = png.height;
    const long long hx = w + png.xoff - 1, hy = h + png.yoff - 1;
    if (w > INT16_MAX || h > INT16_MAX || !fits_i16(hx) || !fits_i16(hy) || !fits_i16(w - hx - 1) ||
        !fits_i16(h - hy - 1))
        fail("Image in '" + name + "' does not fit a shape frame: its size or hot spot is beyond 16 bits");
    return new Shape_frame(pixels, png.width, png.height, static_cast<int>(hx), static_cast<int>(hy), true);
}

void import_shape(ODataSource& sink, FlexWriter& writer, const std::string& prefix, int count, bool flat,
                  Pending_palette& palette) {
    std::vector<std::unique_ptr<Shape_frame>> frames;
    for (int j = 0; j < count; ++j) {
        const std::string name = frame_png_name(prefix, j);
        std::cout << "Reading " << name << '\n';
        const Png8 png = read_png(name, 630);
        frames.emplace_back(make_frame(png, name, flat));
        palette.create_from(png);
    }
    // The shape is built once its frames are there: its size follows the
    // images read, not the count in the script.
    Shape shape(count);
    for (int j = 0; j < count; ++j) shape.replace_frame(frames[j].release(), j);
    shape.write_to(&sink);
    writer.close_object();
}

void import_tiled(ODataSource& sink, FlexWriter& writer, const ShapeEntry& entry, Pending_palette& palette) {
    const std::string& name = *entry.name;
    const long long frames = entry.frame_count, per_run = entry.tiles_per_run;
    const long long runs = (frames + per_run - 1) / per_run;
    std::cout << "Reading " << name << " tiled" << (entry.by_columns ? ", by cols" : ", by rows") << " first\n";
    const Png8 png = read_png(name, 570);
    const long long need_w = c_tilesize * (entry.by_columns ? runs : per_run);
    const long long need_h = c_tilesize * (entry.by_columns ? per_run : runs);
    if (png.width < need_w || png.height < need_h)
        fail("File " + name + " image is too small.  " + std::to_string(need_w) + "x" + std::to_string(need_h) +
             " required");
    for (long long j = 0; j < frames; ++j) {
        const long long tile_row = entry.by_columns ? j % per_run : j / per_run;
        const long long tile_col = entry.by_columns ? j / per_run : j % per_run;
        for (int r = 0; r < c_tilesize; ++r) {
            const std::size_t at = static_cast<std::size_t>((tile_row * c_tilesize + r) * png.rowbytes + tile_col * c_tilesize);
            sink.write_bytes(png.pixels.data() + at, c_tilesize);
        }
    }
    writer.close_object();
    palette.create_from(png);
}

Pending_palette pending_palette(const Script& script) {
    Pending_palette pending;
    if (!script.palette) return pending;
    if (file_exists(*script.palette)) {
        std::cout << "Palette file '" << *script.palette << "' exists, so we won't overwrite it\n";
    } else {
        pending.name = script.palette;
    }
    return pending;
}

int create_archive(const Script& script) {
    Pending_palette palette = pending_palette(script);
    write_file_safely(*script.archive, [&](std::ostream& out) {
        OStreamDataSource sink(&out, true);
        FlexWriter writer(sink, "Vorel image file", static_cast<std::uint32_t>(script.entries.size()), 0);
        for (const ShapeEntry& entry : script.entries) {
            if (!entry.name) {
                writer.close_object();
            } else if (entry.tiles_per_run < 1) {
                import_shape(sink, writer, *entry.name, entry.frame_count, entry.flat, palette);
            } else {
                import_tiled(sink, writer, entry, palette);
            }
        }
        writer.flush();
        return true;
    });
    return 0;
}

int update_archive(const Script& script) {
    Pending_palette palette = pending_palette(script);
    // The old objects are copied from the old file while the new one is
    // written beside it; the old file is replaced only at the end.
    Q7DataFile<Flex> old(FileSpec(*script.archive, -1));
    const std::uint32_t old_count = old.object_count();
    const std::uint32_t count = std::max(static_cast<std::uint32_t>(script.entries.size()), old_count);
    write_file_safely(*script.archive, [&](std::ostream& out) {
        OStreamDataSource sink(&out, true);
        FlexWriter writer(sink, "Vorel image file", count, 0);
        for (std::uint32_t j = 0; j < count; ++j) {
            const ShapeEntry* entry = j < script.entries.size() ? &script.entries[j] : nullptr;
            if (entry && entry->name) {
                import_shape(sink, writer, *entry->name, entry->frame_count, entry->flat, palette);
                continue;
            }
            if (j < old_count) {
                std::size_t length = 0;
                const std::unique_ptr<unsigned char[]> bytes = old.read_object(j, length);
                if (bytes && length) sink.write_bytes(bytes.get(), length);
            }
            writer.close_object();
        }
        writer.flush();
        return true;
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // A file that may not grow further is a failed write, reported as such.
    platform::ignore_file_size_signal();
    watch_standard_output();
    if (argc < 3 || argv[1][0] != '-') usage();
    const char mode = argv[1][1];
    int status = 1;
    try {
        const Script script = read_script(argv[2], mode);
        switch (mode) {
        case 'x':
            status = export_shapes(script);
            break;
        case 'c':
            status = create_archive(script);
            break;
        case 'u':
            status = update_archive(script);
            break;
        default:
            usage();
        }
    } catch (const Tool_failure& failure) {
        warn(failure.message);
        return finish_standard_output(1);
    } catch (const std::bad_alloc&) {
        warn("Out of memory");
        return finish_standard_output(1);
    } catch (const std::exception& e) {
        warn(e.what());
        return finish_standard_output(1);
    }
    return finish_standard_output(status);
}
