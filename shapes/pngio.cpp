/*
 * Reads and writes palette and 32-bit PNG images through libpng, passing pixels as plain byte rows
 * plus a row size and an offset. The import and export functions own the file, the libpng structs
 * and the buffers, and hand them to a body function that makes the libpng calls under setjmp. A
 * body returns false on an error jump, and its caller then releases everything and discards the
 * partial result. Palette images need extra work around the body: entries of alpha 0 are folded
 * into one index after reading, and the palette can be rotated before writing.
 */
#include "shapes/pngio.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

// libpng reports errors by a long jump back into the function that set it
// up. The functions that call setjmp therefore hold no object with a
// destructor of their own; buffers live in their callers.

namespace {

// libpng requires that an error handler does not return. The jump makes setjmp in the running body
// function yield 1, so that function returns false; the message text is dropped.
void on_png_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are swallowed and decoding or encoding goes on.
void on_png_warning(png_structp, png_const_charp) {}

// Returns null for a null name, a name that cannot be converted or a failed open, which callers
// treat alike. The caller closes the file.
std::FILE* open_png(const char* name, const char* mode) {
    std::string native;
    if (!name || !platform::native_name(name, native)) return nullptr;
    return std::fopen(native.c_str(), mode);
}

// Only a plain file is taken away: a device or pipe the image was written
// to in place is the user's, whatever reached it.
void remove_png(const char* name) {
    if (platform::kind_of(name) == platform::Kind::file) platform::remove_plain_file(name);
}

// Carries the results of read_png8_body out to its caller. The pointers lead to variables outside
// the function that calls setjmp, so values stored before an error jump stay well defined. The
// alpha values are kept here as a copy because drop_transparent_entries runs after the libpng
// structs are gone.
struct Png8_result {
    int* width;
    int* height;
    int* rowbytes;
    int* xoff;
    int* yoff;
    std::vector<unsigned char>* pixels;
    std::vector<unsigned char>* palette;
    int* pal_size;
    unsigned char trans[256];
    int num_trans;
};

// An interlaced image is decoded in place over several passes and needs its
// whole array at once; beyond this size its header is not believed.
constexpr std::size_t max_interlaced_bytes = std::size_t(1) << 28;

// Grows the pixel array row by row, so that a header claiming a large image
// whose data is missing costs only what was decoded.
unsigned char* next_row(std::vector<unsigned char>& pixels, std::size_t row, std::size_t rowbytes) {
    // Resizing may move the array, so the returned pointer holds only until the next call. Running
    // out of memory throws std::bad_alloc, which the import functions catch.
    pixels.resize((row + 1) * rowbytes);
    return pixels.data() + row * rowbytes;
}

bool read_png8_body(png_structp png, png_infop info, std::FILE* file, int transp_index, Png8_result& out) {
    // Reached a second time, with a nonzero value, when on_png_error jumps back from one of the
    // libpng calls below.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The caller has already consumed the 8 signature bytes, so libpng must be told not to expect
    // them.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
    *out.width = static_cast<int>(w);
    *out.height = static_cast<int>(h);
    // Width and height are already stored at this point, so they can be set even when the image is
    // refused.
    if (colour_type != PNG_COLOR_TYPE_PALETTE) return false;
    // Spreads pixels of 1, 2 or 4 bits to one byte each, so that a pixel byte is a palette index.
    if (bit_depth < 8) png_set_packing(png);

    png_colorp plte = nullptr;
    int num_palette = 0;
    if (png_get_PLTE(png, info, &plte, &num_palette) && num_palette > 0) {
        out.palette->resize(static_cast<std::size_t>(num_palette) * 3);
        for (int i = 0; i < num_palette; ++i) {
            (*out.palette)[3 * i] = plte[i].red;
            (*out.palette)[3 * i + 1] = plte[i].green;
            (*out.palette)[3 * i + 2] = plte[i].blue;
        }
        *out.pal_size = num_palette;
    }
    png_int_32 ox = 0, oy = 0;
    int unit = 0;
    // Offsets in another unit than pixels are ignored, leaving the zeros set by the caller.
    if (png_get_oFFs(png, info, &ox, &oy, &unit) && unit == PNG_OFFSET_PIXEL) {
        *out.xoff = ox;
        *out.yoff = oy;
    }
    out.num_trans = 0;
    png_bytep trans_alpha = nullptr;
    int num_trans = 0;
    // A transp_index of 256 or more turns transparency handling off: num_trans stays 0 and
    // drop_transparent_entries changes nothing.
    if (transp_index < 256 && *out.pal_size != 0 &&
        png_get_tRNS(png, info, &trans_alpha, &num_trans, nullptr) && trans_alpha) {
        out.num_trans = std::min(num_trans, 256);
        std::memcpy(out.trans, trans_alpha, static_cast<std::size_t>(out.num_trans));
    }
    // Must come before png_read_update_info, which settles the row size for the transformations
    // requested so far. The result is 1 for an image without interlacing.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    *out.rowbytes = static_cast<int>(rowbytes);
    // Later passes fill in pixels between those of earlier ones, so rows must persist. The limit
    // is tested by division because the product could overflow: with 1000 rows, a row may have at
    // most 268435 bytes.
    if (passes > 1) {
        // Every pass revisits every row.
        if (h != 0 && rowbytes > max_interlaced_bytes / h) return false;
        out.pixels->assign(rowbytes * h, 0);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 r = 0; r < h; ++r) png_read_row(png, out.pixels->data() + r * rowbytes, nullptr);
    } else {
        for (png_uint_32 r = 0; r < h; ++r) png_read_row(png, next_row(*out.pixels, r, rowbytes), nullptr);
    }
    return true;
}

// Takes the entries of alpha 0 out of the palette: their pixels become the
// transparent value and the values above them close the gaps.
void drop_transparent_entries(Png8_result& out, int transp_index) {
    // Entries without a stored alpha count as opaque, and so does partial alpha; just 0 marks an
    // entry for removal.
    bool any = false;
    for (int i = 0; i < out.num_trans && i < *out.pal_size; ++i) any = any || out.trans[i] == 0;
    if (!any) return;
    unsigned char map[256];
    int removed = 0;
    for (int v = 0; v < 256; ++v) {
        const bool clear = v < out.num_trans && v < *out.pal_size && out.trans[v] == 0;
        // With alphas 255, 0, 255 and transp_index 255, value 0 stays 0, 1 becomes 255 and 2
        // becomes 1, matching the palette once its middle entry is gone.
        map[v] = clear ? static_cast<unsigned char>(transp_index) : static_cast<unsigned char>(v - removed);
        if (clear) ++removed;
    }
    for (unsigned char& p : *out.pixels) p = map[p];
    std::vector<unsigned char>& palette = *out.palette;
    int kept = 0;
    for (int i = 0; i < *out.pal_size; ++i) {
        if (i < out.num_trans && out.trans[i] == 0) continue;
        // kept is at most i, so entries move towards the front and none is overwritten before it
        // is read. Until the first removal source and destination coincide, which memmove permits.
        std::memmove(&palette[3 * kept], &palette[3 * i], 3);
        ++kept;
    }
    *out.pal_size = kept;
    palette.resize(static_cast<std::size_t>(kept) * 3);
}

// Writes the image with a palette the caller has already rotated if needed. A non-null row_buffer
// is the sign that pixels must be rotated too; it must hold width bytes.
bool write_png8_body(png_structp png, png_infop info, std::FILE* file, int transp_index, int width, int height,
                     int rowbytes, int xoff, int yoff, const unsigned char* pixels, const png_color* plte,
                     int pal_size, const unsigned char* rotation, unsigned char* row_buffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte, pal_size);
    png_set_oFFs(png, info, xoff, yoff, PNG_OFFSET_PIXEL);
    if (transp_index < 256) {
        // The alpha list ends at the transparent entry, since entries beyond it count as opaque.
        // For index 255 that takes 256 values; after a rotation the entry is at 0 and one value is
        // enough.
        const int n = row_buffer ? 0 : transp_index;
        png_byte alpha[256];
        std::memset(alpha, 255, sizeof alpha);
        alpha[n] = 0;
        png_set_tRNS(png, info, alpha, n + 1, nullptr);
    }
    // Writes the chunks ahead of the image data, so the palette, offset and alpha must be set
    // before this call.
    png_write_info(png, info);
    for (int r = 0; r < height; ++r) {
        // rowbytes is the distance between source rows and may exceed width; the extra bytes are
        // not written.
        const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(r) * rowbytes;
        if (row_buffer) {
            for (int i = 0; i < width; ++i) row_buffer[i] = rotation[row[i]];
            png_write_row(png, row_buffer);
        } else {
            png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

// Reads from the current position of an open stream and leaves closing it to the caller.
bool import_png8(std::FILE* file, int transp_index, int& width, int& height, int& rowbytes, int& xoff, int& yoff,
                 std::vector<unsigned char>& pixels, std::vector<unsigned char>& palette, int& pal_size) {
    pixels.clear();
    palette.clear();
    pal_size = 0;
    xoff = yoff = 0;
    rowbytes = 0;
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Png8_result out{&width, &height, &rowbytes, &xoff, &yoff, &pixels, &palette, &pal_size, {}, 0};
    bool ok = false;
    // The vectors grow inside the body, so an allocation failure arrives here as an exception
    // rather than a jump. Catching it lets the libpng structs be destroyed below.
    try {
        ok = read_png8_body(png, info, file, transp_index, out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) drop_transparent_entries(out, transp_index);
    // Drops rows decoded before the failure. Width, height and offsets may keep what the header
    // gave.
    if (!ok) {
        pixels.clear();
        palette.clear();
        pal_size = 0;
    }
    return ok;
}

bool import_png8(const char* png_file, int transp_index, int& width, int& height, int& rowbytes, int& xoff,
                 int& yoff, std::vector<unsigned char>& pixels, std::vector<unsigned char>& palette,
                 int& pal_size) {
    // Cleared here as well, because a failed open returns before the stream version can do it.
    pixels.clear();
    palette.clear();
    pal_size = 0;
    std::FILE* file = open_png(png_file, "rb");
    if (!file) return false;
    const bool ok = import_png8(file, transp_index, width, height, rowbytes, xoff, yoff, pixels, palette, pal_size);
    std::fclose(file);
    return ok;
}

bool export_png8(const char* png_file, int transp_index, int width, int height, int rowbytes, int xoff, int yoff,
                 const unsigned char* pixels, const unsigned char* palette, int pal_size, bool rotate_transp) {
    if (width <= 0 || height <= 0 || !pixels) return false;
    std::FILE* file = open_png(png_file, "wb");
    if (!file) return false;
    const int n = std::clamp(pal_size, 0, 256);
    // An entry already at 0 needs no move, and an empty palette has nothing to rotate.
    const bool rotate = rotate_transp && transp_index != 0 && n > 0;
    // Entry k goes to (k + shift) mod n, so the transparent one lands at 0.
    const int shift = rotate ? (((n - transp_index) % n) + n) % n : 0;
    png_color plte[256] = {};
    for (int k = 0; k < n; ++k) {
        png_color& c = plte[(k + shift) % n];
        c.red = palette[3 * k];
        c.green = palette[3 * k + 1];
        c.blue = palette[3 * k + 2];
    }
    unsigned char rotation[256];
    // Uses the same shift as the palette, so each index below n still finds its colour.
    for (int v = 0; v < 256; ++v) rotation[v] = static_cast<unsigned char>(n > 0 ? (v + shift) % n : v);
    // Allocated here because an error jump out of the body would skip its destructor.
    std::vector<unsigned char> row_buffer(rotate ? static_cast<std::size_t>(width) : 0);
    bool ok = false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info)
        ok = write_png8_body(png, info, file, transp_index, width, height, rowbytes, xoff, yoff, pixels, plte, n,
                             rotation, rotate ? row_buffer.data() : nullptr);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // Buffered output may fail only when flushed or closed, for instance on a full disk, so
    // success is decided after both. A file that failed is removed once it is closed.
    if (std::fflush(file) != 0 || std::ferror(file)) ok = false;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) remove_png(png_file);
    return ok;
}

namespace {

// Takes any colour type, unlike the palette reader, and asks libpng to convert it. The caller must
// have read the signature and set the offsets to zero.
bool read_png32_body(png_structp png, png_infop info, std::FILE* file, int& width, int& height, int& rowbytes,
                     int& xoff, int& yoff, std::vector<unsigned char>& pixels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bit_depth = 0, colour_type = 0;
    png_get_IHDR(png, info, &w, &h, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    png_int_32 ox = 0, oy = 0;
    int unit = 0;
    if (png_get_oFFs(png, info, &ox, &oy, &unit) && unit == PNG_OFFSET_PIXEL) {
        xoff = ox;
        yoff = oy;
    }
    // Reduces 16-bit samples to 8 bits, then expands palette indices to colours and small grey
    // samples to whole bytes.
    png_set_strip_16(png);
    png_set_expand(png);
    // Stored transparency becomes an alpha channel. An 8-bit RGB image without it gets 255 after
    // each triple, which makes four bytes a pixel, fully opaque.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    } else if (bit_depth == 8 && colour_type == PNG_COLOR_TYPE_RGB) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked after the update, so it is the row size following the conversions, not that of the
    // file.
    const std::size_t bytes = png_get_rowbytes(png, info);
    rowbytes = static_cast<int>(bytes);
    if (passes > 1) {
        if (h != 0 && bytes > max_interlaced_bytes / h) return false;
        pixels.assign(bytes * h, 0);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 r = 0; r < h; ++r) png_read_row(png, pixels.data() + r * bytes, nullptr);
    } else {
        for (png_uint_32 r = 0; r < h; ++r) png_read_row(png, next_row(pixels, r, bytes), nullptr);
    }
    return true;
}

// Expects four bytes per pixel in the order red, green, blue, alpha, with rows from the top down.
bool write_png32_body(png_structp png, png_infop info, std::FILE* file, int width, int height, int rowbytes,
                      int xoff, int yoff, const unsigned char* pixels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_oFFs(png, info, xoff, yoff, PNG_OFFSET_PIXEL);
    png_write_info(png, info);
    for (int r = 0; r < height; ++r) png_write_row(png, pixels + static_cast<std::ptrdiff_t>(r) * rowbytes);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool import_png32(const char* png_file, int& width, int& height, int& rowbytes, int& xoff, int& yoff,
                  std::vector<unsigned char>& pixels, bool bottom_up) {
    pixels.clear();
    xoff = yoff = 0;
    std::FILE* file = open_png(png_file, "rb");
    if (!file) return false;
    unsigned char signature[8];
    // A wrong signature leaves png and info null, so that case runs through the same cleanup as
    // the others.
    bool ok = std::fread(signature, 1, 8, file) == 8 && png_sig_cmp(signature, 0, 8) == 0;
    png_structp png = ok ? png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning)
                         : nullptr;
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ok = false;
    if (png && info) {
        try {
            ok = read_png32_body(png, info, file, width, height, rowbytes, xoff, yoff, pixels);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!ok) {
        pixels.clear();
        return false;
    }
    // Swaps rows from the outside in, through one spare row. With 5 rows, 0 and 4 then 1 and 3
    // change places, and row 2 stays.
    if (bottom_up && height > 1) {
        const std::size_t bytes = static_cast<std::size_t>(rowbytes);
        std::vector<unsigned char> row(bytes);
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            unsigned char* a = pixels.data() + top * bytes;
            unsigned char* b = pixels.data() + bottom * bytes;
            std::memcpy(row.data(), a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, row.data(), bytes);
        }
    }
    return true;
}

// Returns false before opening the file when there is nothing to write, so an existing file is
// then left as it was.
bool export_png32(const char* png_file, int width, int height, int rowbytes, int xoff, int yoff,
                  const unsigned char* pixels) {
    if (width <= 0 || height <= 0 || !pixels) return false;
    std::FILE* file = open_png(png_file, "wb");
    if (!file) return false;
    bool ok = false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png && info) ok = write_png32_body(png, info, file, width, height, rowbytes, xoff, yoff, pixels);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (std::fflush(file) != 0 || std::ferror(file)) ok = false;
    if (std::fclose(file) != 0) ok = false;
    if (!ok) remove_png(png_file);
    return ok;
}
