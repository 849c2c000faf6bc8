/*
 * Loads, builds, draws and saves 8-bit palette frames kept either as flat 8x8 tiles or as
 * run-length encoded scan lines positioned relative to a hot spot. Vga_file opens the sources and
 * hands out frames: from a Flex archive, frame_at passes a frame not yet held to
 * Shape::read_frame, which locates the shape in the index and has Shape_frame decode it; a plain
 * shape file is loaded whole when opened. Encoded bytes are checked once on loading, and the code
 * that walks them afterwards has no bounds checks and relies on their closing zero word. Frames
 * belong to their Shape, so the pointers handed out are borrowed.
 */
#include "shapes/vgafile.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "files/Flex.h"
#include "files/Q7fileman.h"
#include "files/utils.h"
#include "shapes/ibuf8.h"

namespace {

const char* const vgafile_source = "shapes/vgafile";

// Transposition draws the frame whole: a box beyond this comes from damaged
// extents, not from artwork, and is not transposed.
constexpr long long max_transposed_pixels = 1LL << 26;

// Low byte first, read bytewise so that p needs no alignment: bytes 34 12 (hex) give 0x1234.
inline int get_u16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

// Scan-line positions count from the hot spot and may be negative, so the 16 bits are taken as
// signed: FF FF gives -1, not 65535.
inline int get_i16(const unsigned char* p) {
    return static_cast<std::int16_t>(get_u16(p));
}

// Keeps the low 16 bits, so a negative value survives a round trip: -3 is stored as FD FF and
// get_i16 reads it back as -3.
inline void put_u16(unsigned char* p, int v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void append_u16(std::vector<unsigned char>& out, int v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// The position is a byte offset in the source: the shape's start when its offset table is bad, the
// frame's start when the frame itself is.
void report_bad_rle(std::uint64_t position) {
    std::cerr << "Shape_frame::get_rle_shape: bad RLE data at " << position << std::endl;
}

// A shape at (offset, length) is run-length encoded when its first word is
// its length, or (for lengths padded to even) its length minus one.
bool is_rle_shape(std::uint32_t first, std::uint64_t length) {
    // A length of 100 accepts a first word of 100 or 99, while 101 accepts only 101. Adding in 64
    // bits keeps a first word of 0xFFFFFFFF from wrapping to 0.
    return first == length || (length != 0 && length % 2 == 0 && length == std::uint64_t(first) + 1);
}

// Whether the scan-line data is well formed up to its terminator.
bool valid_scan_lines(const unsigned char* data, std::size_t len) {
    // p never passes len, because each advance is preceded by a check that enough bytes remain.
    // The unsigned differences len - p therefore cannot wrap.
    std::size_t p = 0;
    for (;;) {
        if (len - p < 2) return false;
        // The terminator is a lone two-byte word, so it has to be recognised before the six bytes
        // of a full line header (count word, x, y) are demanded. Bytes after it are accepted
        // unread.
        const int h = get_u16(data + p);
        if (h == 0) return true;
        if (len - p < 6) return false;
        p += 6;
        // Bit 0 of the word says whether the line is encoded and the rest is its pixel count: 10
        // is five plain pixels, 11 is five pixels in blocks.
        const std::size_t count = static_cast<std::size_t>(h >> 1);
        if ((h & 1) == 0) {
            if (len - p < count) return false;
            p += count;
            continue;
        }
        // The blocks must add up to exactly the line's count. One that would overshoot is refused,
        // since the drawing code would write beyond the line. A block of zero pixels still
        // consumes its bytes, so the loop ends at the end of the data at the latest.
        for (std::size_t covered = 0; covered < count;) {
            if (p >= len) return false;
            const int b = data[p];
            const std::size_t m = static_cast<std::size_t>(b >> 1);
            if (m > count - covered) return false;
            ++p;
            // An odd block byte is followed by one value to repeat, an even one by m separate
            // pixels.
            const std::size_t need = (b & 1) ? 1 : m;
            if (len - p < need) return false;
            p += need;
            covered += m;
        }
    }
}

// The offset table of an RLE shape is sound when the offsets rise from the
// end of the table to the shape's total: frames then occupy disjoint byte
// ranges, so loading every frame takes no more memory than the shape holds.
bool offsets_in_order(IDataSource* source, std::uint64_t shapeoff, std::uint32_t total, std::uint32_t count) {
    // An earlier error would otherwise make failed() below condemn a good table.
    source->clear_error();
    source->seek(shapeoff + 4);
    // Callers derive count from the first offset, so the end of the table is at most that offset
    // and the sum cannot overflow. With two frames and a total of 40, offsets 12 and 26 pass,
    // while 26 and 12 fail.
    std::uint32_t previous = 4 + 4 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t off = source->read_u32();
        if (source->failed() || off < previous || off > total) return false;
        previous = off;
    }
    return true;
}

}  // namespace

// --- rle_encode -------------------------------------------------------------

Rle_data rle_encode(const unsigned char* pixels, int w, int h, int hx, int hy) {
    // A stretch of one row's opaque pixels, start being its column: either one value repeated or a
    // literal sequence.
    struct Run {
        int start, length;
        bool repeat;
    };
    std::vector<unsigned char> out;
    // Only a first guess at the size; the vector grows if the data needs more. A negative width or
    // height counts as zero here and makes the loops below do nothing.
    out.reserve(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)) / 2 + 16);
    std::vector<Run> runs;
    for (int r = 0; r < h; ++r) {
        const unsigned char* row = pixels + static_cast<std::ptrdiff_t>(r) * w;
        int x = 0;
        while (x < w) {
            // Value 255 is transparent and never stored; it only separates lines, so one row can
            // yield several. With hx = 2, the row 255 7 7 7 255 9 gives an encoded line of three
            // pixels at x = -1 (header 7, block bytes 7 7) and a plain line of one pixel at x = 3
            // (header 2, byte 9).
            if (row[x] == 255) {
                ++x;
                continue;
            }
            const int seg_start = x;
            int seg_end = x;
            while (seg_end < w && row[seg_end] != 255) ++seg_end;
            runs.clear();
            for (int p = seg_start; p < seg_end;) {
                int q = p + 1;
                // Comparing against w rather than seg_end is enough: the pixel at seg_end is 255
                // and cannot equal an opaque one, so no repeat crosses the segment's end.
                if (p + 1 < w && row[p + 1] == row[p]) {
                    while (q < seg_end && row[q] == row[p]) ++q;
                    runs.push_back({p, q - p, true});
                } else {
                    // A literal run stops before the first of two equal pixels.
                    while (q < seg_end && (q == w - 1 || row[q] != row[q + 1])) ++q;
                    // The row 5 6 7 7 becomes the literal 5 6 followed by a repeat of two 7s. The
                    // test for the last column in the loop keeps row[q + 1] inside the row.
                    runs.push_back({p, q - p, false});
                }
                p = q;
            }
            const int length = seg_end - seg_start;
            // A segment without any repeat goes out as plain pixels under an even header, which
            // saves the block bytes.
            const bool raw = runs.size() == 1 && !runs[0].repeat;
            append_u16(out, 2 * length + (raw ? 0 : 1));
            append_u16(out, seg_start - hx);
            append_u16(out, r - hy);
            if (raw) {
                out.insert(out.end(), row + seg_start, row + seg_end);
            } else {
                for (const Run& run : runs) {
                    for (int done = 0; done < run.length;) {
                        // A block byte has seven bits for its count, so longer runs are split. A
                        // repeat of 300 pixels becomes blocks of 127, 127 and 46, with block bytes
                        // 255, 255 and 93.
                        const int k = std::min(127, run.length - done);
                        if (run.repeat) {
                            out.push_back(static_cast<unsigned char>(2 * k + 1));
                            out.push_back(row[run.start]);
                        } else {
                            out.push_back(static_cast<unsigned char>(2 * k));
                            out.insert(out.end(), row + run.start + done, row + run.start + done + k);
                        }
                        done += k;
                    }
                }
            }
            x = seg_end;
        }
    }
    // The zero word ends the data for every reader. A wholly transparent image, or one without
    // rows, consists of just these two bytes.
    append_u16(out, 0);
    Rle_data result;
    result.length = static_cast<int>(out.size());
    result.bytes.reset(new unsigned char[out.size()]);
    std::memcpy(result.bytes.get(), out.data(), out.size());
    return result;
}

// --- Shape_frame ------------------------------------------------------------

Shape_frame::Shape_frame(const unsigned char* pixels, int w, int h, int xoff, int yoff, bool setrle)
    : xleft(static_cast<std::int16_t>(xoff)),
      xright(static_cast<std::int16_t>(w - xoff - 1)),
      yabove(static_cast<std::int16_t>(yoff)),
      ybelow(static_cast<std::int16_t>(h - yoff - 1)),
      rle(setrle) {
    // The encoder gets the same offsets that set the extents above, which keeps line positions and
    // box in agreement: for w = 10 and xoff = 9, xleft is 9, xright is 0 and columns run from -9
    // to 0.
    if (rle) {
        Rle_data encoded = rle_encode(pixels, w, h, xoff, yoff);
        data = std::move(encoded.bytes);
        datalen = encoded.length;
        return;
    }
    // A flat frame can only be a tile: the copy below takes c_tilesize * c_tilesize bytes whatever
    // w and h say.
    if (!(w == c_tilesize && h == c_tilesize)) vorel_check_failed("w == c_tilesize && h == c_tilesize", vgafile_source);
    data.reset(new unsigned char[c_tilesize * c_tilesize]);
    std::memcpy(data.get(), pixels, c_tilesize * c_tilesize);
    datalen = c_tilesize * c_tilesize;
}

// Takes the caller's buffer only for a flat tile, leaving the caller's pointer null. When
// encoding, it just reads the buffer, which stays the caller's.
Shape_frame::Shape_frame(std::unique_ptr<unsigned char[]>& pixels, int w, int h, int xoff, int yoff, bool setrle)
    : xleft(static_cast<std::int16_t>(xoff)),
      xright(static_cast<std::int16_t>(w - xoff - 1)),
      yabove(static_cast<std::int16_t>(yoff)),
      ybelow(static_cast<std::int16_t>(h - yoff - 1)),
      rle(setrle) {
    if (rle) {
        Rle_data encoded = rle_encode(pixels.get(), w, h, xoff, yoff);
        data = std::move(encoded.bytes);
        datalen = encoded.length;
        return;
    }
    if (!(w == c_tilesize && h == c_tilesize)) vorel_check_failed("w == c_tilesize && h == c_tilesize", vgafile_source);
    data = std::move(pixels);
    datalen = c_tilesize * c_tilesize;
}

Shape_frame::~Shape_frame() = default;

// Two zero bytes are the scan-line terminator, so code walking the frame stops at once instead of
// having to handle missing data. The extents are left to the caller, because a frame stored with
// extents but no pixels keeps them.
void Shape_frame::make_empty() {
    data.reset(new unsigned char[2]());
    datalen = 2;
    rle = true;
}

// Returns the number of frames in the shape, not whether this frame was good: a damaged frame
// turns into an empty one and the count is still returned. A frame number outside an encoded shape
// also returns the count but leaves the data as it was, which read_frame uses to decide on a
// transposed frame.
std::uint32_t Shape_frame::read(IDataSource* shapes, std::uint64_t shapeoff, std::uint64_t shapelen, int framenum) {
    rle = false;
    if (shapeoff == 0 && shapelen == 0) return 0;
    shapes->clear_error();
    shapes->seek(shapeoff);
    const std::uint32_t total = shapes->read_u32();
    const std::uint32_t first = shapes->read_u32();
    if (is_rle_shape(total, shapelen)) {
        rle = true;
        // A first offset outside the shape leaves nothing to read.
        if (first < 4 || first > total || shapes->failed()) {
            report_bad_rle(shapeoff);
            xleft = xright = yabove = ybelow = 0;
            make_empty();
            return 0;
        }
        // The first frame starts right behind the offset table, so its offset reveals the table's
        // length: 16 means (16 - 4) / 4 = 3 frames.
        const std::uint32_t count = (first - 4) / 4;
        if (framenum < 0 || static_cast<std::uint32_t>(framenum) >= count) return count;
        std::uint32_t start = first, end = total;
        if (framenum == 0) {
            // The source already stands behind the first offset, so the next word is the second
            // one, where frame 0 ends. With a total of 40 and offsets 12 and 26, frame 0 is bytes
            // 12 to 26 and frame 1 is 26 to 40.
            if (count > 1) end = shapes->read_u32();
        } else {
            shapes->seek(shapeoff + 4 + 4 * static_cast<std::uint64_t>(framenum));
            start = shapes->read_u32();
            // The last frame has no following offset and keeps the shape's total as its end.
            if (static_cast<std::uint32_t>(framenum) + 1 < count) end = shapes->read_u32();
        }
        if (shapes->failed() || start > total || end > total) {
            report_bad_rle(shapeoff + std::min(start, total));
            xleft = xright = yabove = ybelow = 0;
            make_empty();
            return count;
        }
        // The subtraction is signed because the offsets may be out of order. An end before the
        // start gives a negative length, which get_rle_shape refuses.
        get_rle_shape(shapes, shapeoff + start, static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start));
        return count;
    }
    // The hot spot of a tile lies just outside its lower right corner: 8 to the left and -1 to the
    // right still add up to a width of 8, and draw places the tile at x - 8, y - 8.
    xleft = c_tilesize;
    xright = -1;
    yabove = c_tilesize;
    ybelow = -1;
    shapes->clear_error();
    // Tiles lie back to back without a table, 64 bytes each. Only the low five bits of the number
    // choose one, so 33 reads tile 1.
    shapes->seek(shapeoff + static_cast<std::uint64_t>(c_tilesize * c_tilesize) * (framenum & 31));
    // Zeroed first, so that each pixel has a defined value even if the source ends early; a flat
    // tile has no failure path.
    data.reset(new unsigned char[c_tilesize * c_tilesize]());
    shapes->read_bytes(data.get(), c_tilesize * c_tilesize);
    datalen = c_tilesize * c_tilesize;
    // Only whole tiles count: 2048 bytes hold 32, and so do 2100. The limit is applied before
    // narrowing to 32 bits.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(shapelen / (c_tilesize * c_tilesize), 0xFFFFFFFFu));
}

void Shape_frame::get_rle_shape(IDataSource* shapes, std::uint64_t filepos, std::int64_t len) {
    rle = true;
    // A position beyond the end gives 0 rather than a wrapped difference. Testing the length
    // against this before allocating keeps a damaged length from asking for more memory than the
    // source has bytes.
    const std::uint64_t available = shapes->size() > filepos ? shapes->size() - filepos : 0;
    if (len < 8 || static_cast<std::uint64_t>(len) > available) {
        report_bad_rle(filepos);
        xleft = xright = yabove = ybelow = 0;
        make_empty();
        return;
    }
    shapes->clear_error();
    shapes->seek(filepos);
    // The stored order is right, left, above, below. write_rle_to and Shape::write_to use the same
    // order, so all three must change together.
    xright = static_cast<std::int16_t>(shapes->read_u16());
    xleft = static_cast<std::int16_t>(shapes->read_u16());
    yabove = static_cast<std::int16_t>(shapes->read_u16());
    ybelow = static_cast<std::int16_t>(shapes->read_u16());
    // Eight bytes are the extents alone: a valid frame without pixels, which keeps its box.
    if (len == 8) {
        make_empty();
        return;
    }
    const std::size_t n = static_cast<std::size_t>(len - 8);
    // Not cleared first: a short read fails the frame and drops the bytes.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[n]);
    shapes->read_bytes(bytes.get(), n);
    // This check is what allows for_each_line and move_hot_spot to follow the counts in the data
    // without testing for its end.
    if (shapes->failed() || !valid_scan_lines(bytes.get(), n)) {
        report_bad_rle(filepos);
        xleft = xright = yabove = ybelow = 0;
        make_empty();
        return;
    }
    data = std::move(bytes);
    datalen = static_cast<int>(n);
}

// Uses the frame's current xleft and yabove as the hot spot, so the extents must be set before the
// call. It changes neither them nor the rle flag.
void Shape_frame::encode(const unsigned char* pixels, int w, int h) {
    Rle_data encoded = rle_encode(pixels, w, h, xleft, yabove);
    data = std::move(encoded.bytes);
    datalen = encoded.length;
}

// For an encoded frame this is the pixel at the hot spot, and only if the first stored line begins
// exactly there; otherwise the result is def. The pixel follows the six header bytes directly in a
// plain line, and one block byte later in an encoded one.
unsigned char Shape_frame::first_pixel(unsigned char def) const {
    if (!data || datalen <= 0) return def;
    if (!rle) return data[0];
    if (datalen < 8 || get_u16(data.get()) == 0) return def;
    if (get_i16(data.get() + 2) != 0 || get_i16(data.get() + 4) != 0) return def;
    return (get_u16(data.get()) & 1) ? data[7] : data[6];
}

// A tile is written as bare pixels, since its extents are fixed and read restores them without a
// header.
void Shape_frame::write_to(ODataSource* out) const {
    if (rle) {
        write_rle_to(out);
    } else if (data) {
        out->write_bytes(data.get(), static_cast<std::size_t>(datalen));
    }
}

void Shape_frame::write_rle_to(ODataSource* out) const {
    out->write_u16(static_cast<std::uint16_t>(xright));
    out->write_u16(static_cast<std::uint16_t>(xleft));
    out->write_u16(static_cast<std::uint16_t>(yabove));
    out->write_u16(static_cast<std::uint16_t>(ybelow));
    if (data) out->write_bytes(data.get(), static_cast<std::size_t>(datalen));
}

// Calls line(x, y, count, encoded, p) for each stored line, with x and y relative to the hot spot
// and p at the first pixel, or at the first block byte if encoded. The callback cannot end the
// walk early. The loop ends only at the zero word, so data set by any new route must carry one.
template <class Line>
void Shape_frame::for_each_line(Line line) const {
    if (!rle || !data) return;
    const unsigned char* p = data.get();
    for (;;) {
        const int h = get_u16(p);
        if (h == 0) return;
        const int x = get_i16(p + 2), y = get_i16(p + 4);
        p += 6;
        const int count = h >> 1;
        line(x, y, count, (h & 1) != 0, p);
        if (!(h & 1)) {
            p += count;
            continue;
        }
        // The blocks have to be stepped through even though the callback got the line, because the
        // header gives its length in pixels, not in bytes.
        for (int covered = 0; covered < count;) {
            const int b = *p++;
            p += (b & 1) ? 1 : (b >> 1);
            covered += b >> 1;
        }
    }
}

namespace {

// Calls pixel(column, value) for each of the line's pixels in order.
template <class Pixel>
void line_pixels(const unsigned char* p, int x, int count, bool encoded, Pixel pixel) {
    if (!encoded) {
        for (int i = 0; i < count; ++i) pixel(x + i, p[i]);
        return;
    }
    // For count 5, the bytes 7 5 4 8 9 give 5 5 5 8 9: block byte 7 repeats the next value three
    // times, and block byte 4 announces two literal pixels.
    for (int covered = 0; covered < count;) {
        const int b = *p++;
        const int n = b >> 1;
        for (int i = 0; i < n; ++i) pixel(x + covered + i, (b & 1) ? p[0] : p[i]);
        p += (b & 1) ? 1 : n;
        covered += n;
    }
}

}  // namespace

// Mirrors the frame about the diagonal through its hot spot: the pixel at (x, y) moves to (y, x),
// which is why the extents swap in pairs. The result is encoded even when the frame is a flat
// tile, and it belongs to the caller. Null means there was no data or the box is too large.
Shape_frame* Shape_frame::make_transposed() const {
    if (!data) return nullptr;
    auto frame = std::make_unique<Shape_frame>();
    frame->xleft = yabove;
    frame->xright = ybelow;
    frame->yabove = xleft;
    frame->ybelow = xright;
    frame->rle = true;
    // The transposed box is height x width. Encoding it gives the same scan
    // lines as encoding any larger square around it (the rest is
    // transparent), without the square's memory for long thin frames.
    const int w = std::max(get_height(), 1), h = std::max(get_width(), 1);
    if (static_cast<long long>(w) * h > max_transposed_pixels) return nullptr;
    Image_buffer8 buffer(w, h);
    // Pixels no line touches must hold 255, or the encoder would store the gaps as opaque.
    buffer.fill_all8(255);
    if (rle) {
        for_each_line([&](int x, int y, int count, bool encoded, const unsigned char* p) {
            // A row relative to the hot spot becomes a column. A line at x = -3, y = 2 starts in
            // column yabove + 2, row xleft - 3, and runs downwards, so it is copied as a strip one
            // pixel wide and count high.
            const int column = frame->xleft + y;
            if (!encoded) {
                buffer.copy8(p, 1, count, column, frame->yabove + x);
                return;
            }
            int row = frame->yabove + x;
            for (int covered = 0; covered < count;) {
                const int b = *p++;
                const int n = b >> 1;
                if (b & 1) {
                    buffer.fill8(*p, 1, n, column, row);
                    ++p;
                } else {
                    if (n > 0) buffer.copy8(p, 1, n, column, row);
                    p += n;
                }
                row += n;
                covered += n;
            }
        });
    } else {
        // A tile lies left of and above its hot spot: pixel (c, r) of the
        // tile is at (c - 8, r - 8) from it.
        for (int r = 0; r < c_tilesize; ++r)
            for (int c = 0; c < c_tilesize; ++c)
                buffer.put_pixel8(data[r * c_tilesize + c], frame->xleft + (r - yabove),
                                  frame->yabove + (c - xleft));
    }
    // Relies on the swapped extents set at the top, which encode takes as the hot spot within the
    // buffer.
    frame->encode(buffer.get_bits(), w, h);
    return frame.release();
}

// True only when the whole box misses the clip rectangle, which saves walking the lines. Boxes of
// at most 7 by 7 pixels skip the test and are left to the clipping of the drawing itself. The
// edges are computed in 64 bits so that extreme positions cannot overflow.
bool Shape_frame::rejected(Image_buffer8* win, int x, int y) const {
    if (xleft + xright <= 6 && yabove + ybelow <= 6) return false;
    int cx, cy, cw, ch;
    win->get_clip(cx, cy, cw, ch);
    const long long x0 = static_cast<long long>(x) - xleft, x1 = static_cast<long long>(x) + xright;
    const long long y0 = static_cast<long long>(y) - yabove, y1 = static_cast<long long>(y) + ybelow;
    return x1 < cx || x0 >= static_cast<long long>(cx) + cw || y1 < cy || y0 >= static_cast<long long>(cy) + ch;
}

// The one drawing method here that takes both forms; those named draw_rle require an encoded
// frame. A frame without data draws nothing.
void Shape_frame::draw(Image_buffer8* win, int x, int y) const {
    if (!data) return;
    if (!rle) {
        win->copy8(data.get(), c_tilesize, c_tilesize, x - c_tilesize, y - c_tilesize);
        return;
    }
    if (rejected(win, x, y)) return;
    win->blit_rle8(x, y, data.get());
}

void Shape_frame::draw_rle(Image_buffer8* win, int x, int y) const {
    if (!rle) vorel_check_failed("rle", vgafile_source);
    if (!data || rejected(win, x, y)) return;
    win->blit_rle8(x, y, data.get());
}

void Shape_frame::draw_rle_remapped(Image_buffer8* win, int x, int y, const unsigned char* table) const {
    if (!rle) vorel_check_failed("rle", vgafile_source);
    if (!data || rejected(win, x, y)) return;
    win->blit_rle_remapped8(x, y, data.get(), table);
}

namespace {

// Applies change(destination, value) to every pixel of the frame's lines
// that lies inside the clip rectangle.
template <class Change>
void change_clipped(Image_buffer8* win, int x, int y, int line_x, int line_y, int count, bool encoded,
                    const unsigned char* p, Change change) {
    int cx, cy, cw, ch;
    win->get_clip(cx, cy, cw, ch);
    const long long row = static_cast<long long>(y) + line_y;
    // Testing the row first skips the whole line and also keeps the pointer below from being
    // formed for a row outside the buffer.
    if (row < cy || row >= static_cast<long long>(cy) + ch) return;
    unsigned char* line = win->get_bits() + row * win->get_line_width();
    // Columns are tested one by one rather than cutting the line beforehand, since an encoded line
    // can only be entered at its first block.
    line_pixels(p, line_x, count, encoded, [&](int column, unsigned char value) {
        const long long px = static_cast<long long>(x) + column;
        if (px >= cx && px < static_cast<long long>(cx) + cw) change(line[px], value);
    });
}

}  // namespace

void Shape_frame::draw_rle_blended(Image_buffer8* win, int x, int y, const unsigned char* tables, int n) const {
    if (!rle) vorel_check_failed("rle", vgafile_source);
    if (!data || rejected(win, x, y)) return;
    // The n values just below 255 are translucent, each with its own 256-byte table indexed by the
    // pixel already in the buffer. With n = 3, first is 252, so value 253 uses the second table at
    // offset 256. Other values overwrite the pixel.
    const int first = 255 - n;
    for_each_line([&](int lx, int ly, int count, bool encoded, const unsigned char* p) {
        change_clipped(win, x, y, lx, ly, count, encoded, p, [&](unsigned char& d, unsigned char v) {
            d = (v >= first && v <= 254) ? tables[(v - first) * 256 + d] : v;
        });
    });
}

// The frame's own colours are ignored: it serves as a mask, and each buffer pixel under it is
// replaced through the table.
void Shape_frame::draw_rle_shadow(Image_buffer8* win, int x, int y, const unsigned char* table) const {
    if (!rle) vorel_check_failed("rle", vgafile_source);
    if (!data || rejected(win, x, y)) return;
    for_each_line([&](int lx, int ly, int count, bool encoded, const unsigned char* p) {
        change_clipped(win, x, y, lx, ly, count, encoded, p, [&](unsigned char& d, unsigned char) { d = table[d]; });
    });
}

void Shape_frame::draw_rle_outline(Image_buffer8* win, int x, int y, unsigned char colour) const {
    if (!rle) vorel_check_failed("rle", vgafile_source);
    if (!data || rejected(win, x, y)) return;
    // An empty frame has only the two terminator bytes, so the row at offset 4 must not be read.
    if (get_u16(data.get()) == 0) return;
    const int first_row = get_i16(data.get() + 4);
    // Counted from the first stored line by the height of the box less one: with a first row of
    // -4, yabove 4 and ybelow 0, the last row is 0.
    const int last_row = first_row + yabove + ybelow;
    for_each_line([&](int lx, int ly, int count, bool, const unsigned char*) {
        if (ly == first_row || ly == last_row) {
            win->fill_hline8(colour, count, x + lx, y + ly);
        } else {
            // Between those rows only the two ends of each line are coloured. A row broken by
            // transparent pixels has several lines, so the edges of inner gaps are outlined as
            // well.
            win->put_pixel8(colour, x + lx, y + ly);
            win->put_pixel8(colour, x + lx + count - 1, y + ly);
        }
    });
}

bool Shape_frame::covers_point(int x, int y) const {
    if (!rle) return x >= -xleft && x < xright && y >= -yabove && y < ybelow;
    bool covered = false;
    for_each_line([&](int lx, int ly, int count, bool, const unsigned char*) {
        // A line also counts as hit one pixel beyond either end, but not in the rows above or
        // below. Three pixels starting at column 2 cover 2 to 4 and answer to 1 to 5.
        if (ly == y && x >= lx - 1 && x <= lx + count) covered = true;
    });
    return covered;
}

// Moves the hot spot within an encoded frame while size and pixels stay the same. In a frame 10
// wide, changing xright from 0 to 3 makes xleft 6 and adds 3 to each line's x, so the leftmost
// pixel goes from -9 to -6. The bytes are edited in place and the data keeps its length. Flat
// tiles and frames without data are left alone.
void Shape_frame::move_hot_spot(int new_xright, int new_ybelow) {
    if (!rle || !data) return;
    const int w = get_width(), h = get_height();
    const int xr = std::min(new_xright, w), yb = std::min(new_ybelow, h);
    const int dx = xr - xright, dy = yb - ybelow;
    xright = static_cast<std::int16_t>(xr);
    ybelow = static_cast<std::int16_t>(yb);
    xleft = static_cast<std::int16_t>(w - 1 - xr);
    yabove = static_cast<std::int16_t>(h - 1 - yb);
    unsigned char* p = data.get();
    for (;;) {
        const int hdr = get_u16(p);
        // Has to come before the two writes, because the terminator has no position fields and
        // writing them would run past the data.
        if (hdr == 0) break;
        put_u16(p + 2, get_i16(p + 2) + dx);
        put_u16(p + 4, get_i16(p + 4) + dy);
        p += 6;
        const int count = hdr >> 1;
        if (!(hdr & 1)) {
            p += count;
            continue;
        }
        for (int covered = 0; covered < count;) {
            const int b = *p++;
            p += (b & 1) ? 1 : (b >> 1);
            covered += b >> 1;
        }
    }
}

// --- Shape ------------------------------------------------------------------

Shape::Shape(int n) : frames(static_cast<std::size_t>(std::max(n, 0))), num_frames(static_cast<std::uint32_t>(std::max(n, 0))) {}

// Takes ownership of the frame.
Shape::Shape(Shape_frame* fr) : num_frames(1) {
    frames.emplace_back(fr);
}

Shape::~Shape() = default;
Shape::Shape(Shape&&) noexcept = default;
Shape& Shape::operator=(Shape&&) noexcept = default;

// Takes ownership only on success; after a null result the frame is still the caller's to delete.
// The slot's previous frame is destroyed, so pointers to it become invalid. The modified flag
// stays as it is, since this also serves frames merely being loaded.
Shape_frame* Shape::store_frame(Shape_frame* frame, int framenum) {
    if (framenum < 0) {
        std::cerr << "Shape::store_frame:  framenum < 0 (" << framenum << " >= " << frames.size() << ")" << std::endl;
        return nullptr;
    }
    if (static_cast<std::size_t>(framenum) >= frames.size()) {
        std::cerr << "Shape::store_frame:  framenum >= frames.size() (" << framenum << " >= " << frames.size() << ")"
                  << std::endl;
        return nullptr;
    }
    frames[framenum].reset(frame);
    return frame;
}

// Unlike store_frame this is an edit: it sets modified, and it always takes the frame over. The
// list is first grown to the frame count so that the slot exists.
void Shape::replace_frame(Shape_frame* frame, int framenum) {
    if (!(framenum >= 0 && static_cast<unsigned>(framenum) < num_frames))
        vorel_check_failed("framenum >= 0 && static_cast<unsigned>(framenum) < num_frames", vgafile_source);
    if (frames.size() < num_frames) frames.resize(num_frames);
    frames[framenum].reset(frame);
    modified = true;
}

// A number equal to the count appends. Frames from that position on move up by one, so their
// numbers change.
void Shape::insert_frame(Shape_frame* frame, int framenum) {
    if (!(framenum >= 0 && static_cast<unsigned>(framenum) <= num_frames))
        vorel_check_failed("framenum >= 0 && static_cast<unsigned>(framenum) <= num_frames", vgafile_source);
    if (frames.size() < num_frames) frames.resize(num_frames);
    frames.emplace(frames.begin() + framenum, frame);
    ++num_frames;
    modified = true;
}

// Destroys the frame and moves the later ones down by one, so numbers held elsewhere then refer to
// the following frame.
void Shape::remove_frame(int framenum) {
    if (!(framenum >= 0 && static_cast<unsigned>(framenum) < num_frames))
        vorel_check_failed("framenum >= 0 && static_cast<unsigned>(framenum) < num_frames", vgafile_source);
    if (static_cast<std::size_t>(framenum) < frames.size()) frames.erase(frames.begin() + framenum);
    --num_frames;
    modified = true;
}

// Compares with the list's length and does nothing, not even setting modified, if they agree.
// Shrinking destroys the frames cut off; growing adds null slots, which have to be filled before
// write_to.
void Shape::set_frame_count(int n) {
    if (n < 0 || static_cast<std::size_t>(n) == frames.size()) return;
    frames.resize(static_cast<std::size_t>(n));
    num_frames = static_cast<std::uint32_t>(n);
    modified = true;
}

void Shape::clear_frames() {
    frames.clear();
    num_frames = 0;
}

// Treats everything from the source's current position to its end as one shape. Frame 0 is read
// first because that yields both the frame count and the form of the shape.
void Shape::load_all(IDataSource* shape_source) {
    clear_frames();
    const std::uint64_t start = shape_source->position();
    const std::uint64_t size = shape_source->size();
    const std::uint64_t length = size > start ? size - start : 0;
    auto frame = std::make_unique<Shape_frame>();
    const std::uint32_t count = frame->read(shape_source, start, length, 0);
    if (count > 0 && frame->is_rle()) {
        shape_source->clear_error();
        shape_source->seek(start);
        const std::uint32_t total = shape_source->read_u32();
        // Comes before the list is sized, so a damaged table leaves the shape empty instead of
        // reserving room for a false count.
        if (!offsets_in_order(shape_source, start, total, count)) {
            report_bad_rle(start);
            return;
        }
    }
    num_frames = count;
    frames.resize(count);
    if (count == 0) return;
    frames[0] = std::move(frame);
    for (std::uint32_t i = 1; i < count; ++i) {
        auto next = std::make_unique<Shape_frame>();
        next->read(shape_source, start, length, static_cast<int>(i));
        frames[i] = std::move(next);
    }
}

// Writes tiles as bare pixels one after another, and encoded frames as total length, offset table,
// then extents and data of each. The first frame decides the form and the others must match it,
// because a shape has a single layout. No frames means no output.
void Shape::write_to(ODataSource* out) const {
    if (num_frames == 0) return;
    if (!(!frames.empty() && frames[0])) vorel_check_failed("!frames.empty() && frames[0]", vgafile_source);
    const bool flat = !frames[0]->is_rle();
    // Laid out in memory and written at once: the offsets count from where
    // the shape starts, wherever that is in the sink.
    std::string bytes;
    if (!flat) {
        std::size_t size = 4 + 4 * static_cast<std::size_t>(num_frames);
        for (std::uint32_t j = 0; j < num_frames && j < frames.size(); ++j)
            if (frames[j]) size += 8 + static_cast<std::size_t>(frames[j]->get_size());
        bytes.reserve(size);
        // Leaves room for the total and the table; the offsets are filled in as each frame's place
        // becomes known.
        bytes.assign(4 + 4 * static_cast<std::size_t>(num_frames), '\0');
    }
    for (std::uint32_t j = 0; j < num_frames; ++j) {
        const Shape_frame* frame = j < frames.size() ? frames[j].get() : nullptr;
        if (!(frame != nullptr && flat == !frame->is_rle()))
            vorel_check_failed("frame != nullptr && flat == !frame->is_rle()", vgafile_source);
        if (!flat) {
            // Taken before the extents are appended, so it points at them. Two frames with two
            // bytes of data each start at 12 and 22, and the total is 32.
            const std::uint32_t at = static_cast<std::uint32_t>(bytes.size());
            for (int b = 0; b < 4; ++b) bytes[4 + 4 * j + b] = static_cast<char>((at >> (8 * b)) & 0xFF);
            unsigned char header[8];
            put_u16(header, frame->get_xright());
            put_u16(header + 2, frame->get_xleft());
            put_u16(header + 4, frame->get_yabove());
            put_u16(header + 6, frame->get_ybelow());
            bytes.append(reinterpret_cast<const char*>(header), 8);
        }
        if (frame->get_data()) bytes.append(reinterpret_cast<const char*>(frame->get_data()), frame->get_size());
    }
    if (!flat) {
        const std::uint32_t total = static_cast<std::uint32_t>(bytes.size());
        // The total goes in last, when the size is known. On reading, its match with the stored
        // length is what marks the shape as encoded.
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<char>((total >> (8 * b)) & 0xFF);
    }
    out->write_bytes(bytes.data(), bytes.size());
}

// Reads one frame from source k, or with k < 0 from the last source that holds the shape, and
// stores it in the shape, which owns it. The first read also fixes the shape's frame count. Null
// means the shape or frame could not be had.
Shape_frame* Shape::read_frame(Shape* shape, Vga_source_list& sources, int shapenum, int framenum, const std::vector<std::uint32_t>& counts, int k) {
    if (shapenum < 0) return nullptr;
    IDataSource* source = nullptr;
    bool patch = false;
    std::uint64_t offset = 0, length = 0;
    // Where shape s lies in source i: its index entry, with the length cut
    // to the bytes the source holds.
    auto holds = [&](std::size_t i) {
        if (i >= sources.size() || i >= counts.size() || static_cast<std::uint32_t>(shapenum) >= counts[i])
            return false;
        Vga_source& from = sources[i];
        IDataSource* s = from.data.get();
        // The index is read once per source and kept. It starts at byte 128 with two little-endian
        // words per shape, offset and length, so shape 5 has words 10 and 11.
        if (!from.index_read) {
            // The count was cut to the entries the source holds.
            std::vector<unsigned char> bytes(8 * static_cast<std::size_t>(counts[i]));
            s->clear_error();
            s->seek(128);
            if (!bytes.empty()) s->read_bytes(bytes.data(), bytes.size());
            from.index.resize(2 * static_cast<std::size_t>(counts[i]));
            for (std::size_t e = 0; e < from.index.size(); ++e)
                from.index[e] = std::uint32_t(bytes[4 * e]) | (std::uint32_t(bytes[4 * e + 1]) << 8) |
                                (std::uint32_t(bytes[4 * e + 2]) << 16) | (std::uint32_t(bytes[4 * e + 3]) << 24);
            from.index_read = true;
        }
        const std::uint32_t off = from.index[2 * static_cast<std::size_t>(shapenum)];
        const std::uint32_t len = from.index[2 * static_cast<std::size_t>(shapenum) + 1];
        // A zero offset or length is an empty slot. Returning false lets the search go on to an
        // earlier source.
        if (off == 0 || len == 0 || off >= s->size()) return false;
        source = s;
        patch = from.patch;
        offset = off;
        length = std::min<std::uint64_t>(len, s->size() - off);
        return true;
    };
    if (k < 0) {
        bool found = false;
        // Runs backwards so that a later source, such as the patch file open_paths puts last,
        // overrides the shapes of earlier ones.
        for (std::size_t i = sources.size(); i-- > 0 && !found;) found = holds(i);
        if (!found) return nullptr;
    } else if (!holds(static_cast<std::size_t>(k))) {
        return nullptr;
    }
    shape->from_patch = patch;
    auto frame = std::make_unique<Shape_frame>();
    const std::uint32_t c = frame->read(source, offset, length, framenum);
    if (shape->num_frames == 0) {
        if (c > 0 && frame->is_rle()) {
            source->clear_error();
            source->seek(offset);
            const std::uint32_t total = source->read_u32();
            // Checked once, when the shape's count is still unknown, and before the list is sized
            // by it.
            if (!offsets_in_order(source, offset, total, c)) {
                report_bad_rle(offset);
                return nullptr;
            }
        }
        shape->num_frames = c;
        shape->frames.resize(c);
    }
    // An encoded shape keeps the full number. If it has 40 frames, 33 is a frame of its own; if it
    // has 20, bit 32 asks for frame 1 transposed. Tiles drop the high bits and so always take the
    // storing branch.
    const int g = frame->is_rle() ? framenum : (framenum & 31);
    if (!(g & 32) || (g >= 0 && static_cast<std::uint32_t>(g) < c)) {
        Shape_frame* stored = shape->store_frame(frame.get(), g);
        // The pointer is given up only after the shape has accepted it; a refused frame is deleted
        // here.
        if (stored) frame.release();
        return stored;
    }
    return make_transposed_frame(shape, sources, shapenum, framenum & 31, counts);
}

Shape_frame* Shape::make_transposed_frame(Shape* shape, Vga_source_list& sources, int shapenum, int framenum, const std::vector<std::uint32_t>& counts) {
    Shape_frame* frame = shape->get_frame(framenum);
    // Calls back into read_frame, but only one level deep: framenum is below 32 here, so that call
    // takes the storing branch.
    if (!frame) frame = read_frame(shape, sources, shapenum, framenum, counts, -1);
    if (!frame) return nullptr;
    Shape_frame* transposed = frame->make_transposed();
    if (!transposed) return nullptr;
    const std::size_t entry = static_cast<std::size_t>(framenum | 32);
    // Transposed frames sit at their number plus 32, beyond the frame count, which stays
    // unchanged. Frame 3 goes to entry 35, so the list grows to at least 36 while num_frames does
    // not.
    if (shape->frames.size() < entry + 1) shape->frames.resize(entry + 1);
    shape->frames[entry].reset(transposed);
    return transposed;
}

// --- Shape_file -------------------------------------------------------------

Shape_file::Shape_file(const char* nm) {
    load_path(nm);
}

Shape_file::Shape_file(IDataSource* shape_source) {
    load_all(shape_source);
}

// The source lives only for this call, which is enough because load_all reads all frames at once.
void Shape_file::load_path(const char* nm) {
    IFileDataSource source(nm, false);
    load_all(&source);
}

// Agrees with what save_to writes for one or more frames: 4 bytes for the total, then per frame 4
// for its offset, 8 for its extents and its data, or 2 bytes where there is none.
std::uint32_t Shape_file::stored_size() const {
    std::uint32_t size = 4;
    for (std::uint32_t i = 0; i < num_frames; ++i) {
        const Shape_frame* frame = get_frame(static_cast<int>(i));
        size += 12 + static_cast<std::uint32_t>(frame && frame->get_data() ? frame->get_size() : 2);
    }
    return size;
}

void Shape_file::save_to(ODataSource* out) const {
    if (num_frames == 0) return;
    // Stands in for a missing frame: eight zero bytes of extents and the two-byte terminator,
    // matching the 8 + 2 counted in the offsets.
    static const unsigned char empty_frame[10] = {};
    std::vector<std::uint32_t> offsets(num_frames);
    // The sizes are added up in a first pass so that total and offsets can be written ahead of the
    // frames, without going back in the sink. After the loop, at holds the total.
    std::uint32_t at = 4 + 4 * num_frames;
    for (std::uint32_t i = 0; i < num_frames; ++i) {
        offsets[i] = at;
        const Shape_frame* frame = get_frame(static_cast<int>(i));
        at += 8 + static_cast<std::uint32_t>(frame && frame->get_data() ? frame->get_size() : 2);
    }
    out->write_u32(at);
    for (const std::uint32_t off : offsets) out->write_u32(off);
    for (std::uint32_t i = 0; i < num_frames; ++i) {
        const Shape_frame* frame = get_frame(static_cast<int>(i));
        if (frame && frame->get_data()) {
            frame->write_rle_to(out);
        } else {
            out->write_bytes(empty_frame, sizeof empty_frame);
        }
    }
}

// --- Vga_file ---------------------------------------------------------------

Vga_file::Vga_file(const char* nm, const char* patchnm) {
    open_paths(nm, patchnm, false);
}

Vga_file::Vga_file(const std::vector<Source_spec>& list) {
    open_sources(list, false);
}

Vga_file::~Vga_file() = default;

// The patch file goes last in the list, which gives its shapes precedence in read_frame. An index
// of -1 opens the named file itself rather than an object inside it.
bool Vga_file::open_paths(const char* nm, const char* patchnm, bool resetimports) {
    std::vector<Source_spec> list{Source_spec(nm, -1)};
    if (patchnm) list.emplace_back(patchnm, -1);
    return open_sources(list, resetimports);
}

// Returns a borrowed pointer, the source being owned by target. If it does not open, the result is
// null and target is unchanged.
IDataSource* Vga_file::add_source(const Source_spec& spec, Source_list& target) {
    std::unique_ptr<IDataSource> source;
    bool patch = false;
    if (spec.index == -1) {
        source = make_file_source(spec);
        patch = spec.name.size() >= 7 && spec.name.compare(0, 7, "<PATCH>") == 0;
    } else {
        source = make_object_source(spec, spec.index);
    }
    if (!source->good()) return nullptr;
    target.emplace_back(std::move(source), patch);
    return target.back().data.get();
}

namespace {

// The object count of a Flex source, cut to the index entries it holds.
std::uint32_t flex_count(IDataSource* source) {
    // The count is at byte 84 and the eight-byte entries start at 128, so a source of 1128 bytes
    // has room for 125. The cut keeps read_frame from allocating an index for entries that are not
    // there.
    source->clear_error();
    source->seek(84);
    const std::uint32_t count = source->read_u32();
    const std::uint64_t size = source->size();
    const std::uint64_t room = size > 128 ? (size - 128) / 8 : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
}

}  // namespace

// Drops the current shapes and sources before opening, so pointers to old frames become invalid
// even if this throws. Sources that do not open are skipped, and it throws only if none is left.
// For an archive the result says whether the first file exists.
bool Vga_file::open_sources(const std::vector<Source_spec>& list, bool resetimports) {
    shapes.clear();
    sources.clear();
    counts.clear();
    if (resetimports) clear_imports();
    std::uint32_t largest = 0;
    for (const Source_spec& spec : list) {
        IDataSource* source = add_source(spec, sources);
        if (!source) continue;
        flex = Flex::detect(*source);
        // Counts stay in step with the sources: a source that is not a Flex
        // archive holds no shape numbers.
        const std::uint32_t count = flex ? flex_count(source) : 0;
        counts.push_back(count);
        largest = std::max(largest, count);
    }
    if (sources.empty()) throw file_open_exception(list.empty() ? std::string() : list.front().name, vgafile_source, 1266);
    if (flex) {
        // Sized by the largest count, so a patch can add numbers beyond the main archive. The
        // shapes start empty and are filled frame by frame on request.
        shapes.resize(largest);
        for (auto& shape : shapes) shape = std::make_unique<Shape>();
        return file_exists(list.front().name);
    }
    // Without an archive there is exactly one shape, number 0, loaded whole from the last source
    // that opened.
    counts.assign(1, 1);
    shapes.clear();
    shapes.push_back(std::make_unique<Shape>());
    IDataSource* last = sources.back().data.get();
    last->clear_error();
    last->seek(0);
    shapes[0]->load_all(last);
    return true;
}

// Imports take precedence over the file's own shapes. A frame already held is returned directly;
// otherwise it is read and kept, so asking again is cheap.
Shape_frame* Vga_file::frame_at(int shapenum, int framenum) {
    if (const auto it = import_map.find(shapenum); it != import_map.end()) {
        const Import& import = it->second;
        // An import whose source did not open has shape_index -1. It yields null rather than
        // falling back to the file's own shape of that number.
        if (import.shape_index < 0 || static_cast<std::size_t>(import.shape_index) >= imported_shapes.size())
            return nullptr;
        Shape* shape = imported_shapes[import.shape_index].get();
        if (Shape_frame* frame = shape->get_frame(framenum)) return frame;
        return Shape::read_frame(shape, import_sources, import.source_shape, framenum, import_counts,
                                 import.source_index);
    }
    if (shapenum < 0 || static_cast<std::size_t>(shapenum) >= shapes.size()) return nullptr;
    Shape* shape = shapes[shapenum].get();
    if (Shape_frame* frame = shape->get_frame(framenum)) return frame;
    // A shape file was loaded whole; it has no index to read frames from.
    if (!flex) return nullptr;
    return Shape::read_frame(shape, sources, shapenum, framenum, counts, -1);
}

Shape* Vga_file::load_shape(int shapenum) {
    Shape* shape = nullptr;
    if (const auto it = import_map.find(shapenum); it != import_map.end()) {
        if (it->second.shape_index < 0 || static_cast<std::size_t>(it->second.shape_index) >= imported_shapes.size())
            return nullptr;
        shape = imported_shapes[it->second.shape_index].get();
    } else {
        if (shapenum < 0 || static_cast<std::size_t>(shapenum) >= shapes.size()) return nullptr;
        shape = shapes[shapenum].get();
    }
    // Must come first: the shape's frame count is 0 until a frame has been read, and the loop
    // below would otherwise do nothing. Frames that cannot be read are passed over.
    frame_at(shapenum, 0);
    for (std::uint32_t i = 1; i < shape->get_num_frames(); ++i) frame_at(shapenum, static_cast<int>(i));
    return shape;
}

// Gives an empty shape for a number from 0 to 2047. An existing shape loses its frames and is
// marked modified; a number past the end extends an archive, with empty shapes filling the gap. A
// single-shape file cannot be extended.
Shape* Vga_file::create_shape(int shapenum) {
    if (shapenum < 0 || shapenum >= 2048) return nullptr;
    if (static_cast<std::size_t>(shapenum) >= shapes.size()) {
        if (!flex) return nullptr;
        while (shapes.size() <= static_cast<std::size_t>(shapenum)) shapes.push_back(std::make_unique<Shape>());
        return shapes[shapenum].get();
    }
    Shape* shape = shapes[shapenum].get();
    shape->clear_frames();
    shape->modified = true;
    return shape;
}

bool Vga_file::add_imports(const Source_spec& spec, const std::vector<std::pair<int, int>>& imports) {
    clear_imports();
    IDataSource* source = add_source(spec, import_sources);
    // Imports are shape numbers of a Flex archive; anything else opens as
    // nothing to import from.
    if (source && !Flex::detect(*source)) {
        import_sources.pop_back();
        // The pop above destroyed the source, so the pointer must not be used again; null leads to
        // the failure path below.
        source = nullptr;
    }
    if (source) {
        import_counts.push_back(flex_count(source));
        const int source_index = static_cast<int>(import_sources.size()) - 1;
        for (const auto& [target, source_shape] : imports) {
            imported_shapes.push_back(std::make_unique<Shape>());
            // Each pair gets a Shape of its own, even if two name the same source shape. If a
            // target occurs twice, the later pair wins.
            import_map[target] = Import{source_shape, static_cast<int>(imported_shapes.size()) - 1, source_index};
        }
        return true;
    }
    // The targets are still recorded, with -1 for shape and source, so frame_at knows them as
    // imports and returns null for them.
    for (const auto& [target, source_shape] : imports) import_map[target] = Import{source_shape, -1, -1};
    return false;
}

// Also true for imports whose source failed to open, so check shape_index before using it. When
// the result is false, import is left as it was.
bool Vga_file::find_import(int shapenum, Import& import) const {
    const auto it = import_map.find(shapenum);
    if (it == import_map.end()) return false;
    import = it->second;
    return true;
}

// Drops the shapes, sources and counts together, since counts and sources share their indices.
// Imports stay; clear_imports removes those.
void Vga_file::reset() {
    shapes.clear();
    sources.clear();
    counts.clear();
}

// All four go together, because the map holds indices into the other lists.
void Vga_file::clear_imports() {
    imported_shapes.clear();
    import_sources.clear();
    import_counts.clear();
    import_map.clear();
}
