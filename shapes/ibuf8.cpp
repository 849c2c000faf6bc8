/*
 * Draws boxes, lines, copied images and run-length coded shapes into a memory buffer with one byte
 * per pixel. The rectangle and span fills, copies and remaps first go through clip_rect or
 * clip_span, which cut the area to the clip rectangle and report how much was lost at the left and
 * top, so that source data stays aligned. draw_line8 and blit_rle do their own clipping, while
 * fill_all8, fill_noise, get_pixel8 and move_area pay no regard to the clip rectangle. The two box
 * functions are put together from the clipped calls and take colour 255 to mean that nothing is
 * drawn.
 */
#include "shapes/ibuf8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Moves the caller's pointer past the two bytes, low byte first, so successive calls walk through
// the data.
int read_u16(const unsigned char*& p) {
    const int v = p[0] | (p[1] << 8);
    p += 2;
    return v;
}

int read_i16(const unsigned char*& p) {
    // Narrowing to 16 bits restores the sign: 0xFFFE becomes -2. blit_rle needs this for lines
    // that start left of or above the shape's origin.
    return static_cast<std::int16_t>(read_u16(p));
}

}  // namespace

// --- Image_buffer -----------------------------------------------------------

Image_buffer::Image_buffer(int w, int h, int depth_bits)
    : width(w), height(h), depth(depth_bits), line_width(w), clipx(0), clipy(0), clipw(w), cliph(h) {
    switch (depth) {
    case 8:
        pixel_size = 1;
        break;
    case 15:
    case 16:
        pixel_size = 2;
        break;
    case 32:
        pixel_size = 4;
        break;
    default:
        break;
    }
}

Image_buffer::~Image_buffer() {
    // bits may point inside the allocation, and delete[] needs its start, so the offset is taken
    // off again. With offset_y 2, line_width 10, offset_x 3 and one byte per pixel, the start lies
    // 23 bytes back.
    if (owns_data) delete[] (bits - (static_cast<std::ptrdiff_t>(offset_y) * line_width + offset_x) * pixel_size);
}

// Cuts a horizontal run to the clip rectangle. For a clip range of 0 to 9, x -3 and length 8
// become x 0, length 5 and skip 3, where skip is the number of source pixels to pass over. On
// false nothing is to be drawn, and x and length keep their old values.
bool Image_buffer::clip_span(int& x, int y, int& length, int& skip) const {
    skip = 0;
    if (length <= 0 || y < clipy || y >= clipy + cliph) return false;
    // 64-bit arithmetic: a far-off position must not wrap into the buffer.
    long long start = x, end = static_cast<long long>(x) + length;
    const long long left = clipx, right = static_cast<long long>(clipx) + clipw;
    if (start < left) {
        // The min keeps the result within int: a span far to the left can be further from the edge
        // than an int holds, but no more than length pixels can be skipped.
        skip = static_cast<int>(std::min(left - start, static_cast<long long>(length)));
        start = left;
    }
    end = std::min(end, right);
    if (end <= start) return false;
    x = static_cast<int>(start);
    length = static_cast<int>(end - start);
    return true;
}

// The same cut as clip_span in both directions. skip_x and skip_y tell a copying caller which
// source column and row belong to the new top left corner; x, y, w and h change only when the
// result is true.
bool Image_buffer::clip_rect(int& x, int& y, int& w, int& h, int& skip_x, int& skip_y) const {
    skip_x = skip_y = 0;
    if (w <= 0 || h <= 0) return false;
    long long x0 = x, y0 = y, x1 = static_cast<long long>(x) + w, y1 = static_cast<long long>(y) + h;
    const long long cx0 = clipx, cy0 = clipy;
    const long long cx1 = static_cast<long long>(clipx) + clipw, cy1 = static_cast<long long>(clipy) + cliph;
    if (x0 < cx0) {
        skip_x = static_cast<int>(std::min(cx0 - x0, static_cast<long long>(w)));
        x0 = cx0;
    }
    if (y0 < cy0) {
        skip_y = static_cast<int>(std::min(cy0 - y0, static_cast<long long>(h)));
        y0 = cy0;
    }
    x1 = std::min(x1, cx1);
    y1 = std::min(y1, cy1);
    if (x1 <= x0 || y1 <= y0) return false;
    x = static_cast<int>(x0);
    y = static_cast<int>(y0);
    w = static_cast<int>(x1 - x0);
    h = static_cast<int>(y1 - y0);
    return true;
}

void Image_buffer::draw_box_rings(int x, int y, int w, int h, int rings, unsigned char fill,
                                  unsigned char colour) {
    // Each ring lies one pixel further in, and the loop ends early when the box is used up: a
    // width of 5 leaves room for rings 5, 3 and 1 wide, however many are asked for.
    for (int i = 0; i < rings && w - 2 * i > 0 && h - 2 * i > 0; ++i) {
        if (colour == 255) break;
        const int rx = x + i, ry = y + i, rw = w - 2 * i, rh = h - 2 * i;
        fill_hline8(colour, rw, rx, ry);
        fill_hline8(colour, rw, rx, ry + rh - 1);
        draw_line8(colour, rx, ry, rx, ry + rh - 1, nullptr);
        draw_line8(colour, rx + rw - 1, ry, rx + rw - 1, ry + rh - 1, nullptr);
    }
    // The inside starts after all the requested rings, even if colour 255 left them undrawn. A 10
    // by 8 box at 0,0 with 2 rings has 6 by 4 pixels filled from 2,2.
    if (fill != 255) fill8(fill, w - 2 * rings, h - 2 * rings, x + rings, y + rings);
}

// --- Image_buffer8 ------------------------------------------------------------

Image_buffer8::Image_buffer8(int w, int h) : Image_buffer(w, h, 8) {
    // Negative sizes count as 0, and at least one byte is allocated so that bits is a real
    // allocation even for an empty image. The pixels start out uninitialised.
    const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    bits = new unsigned char[n ? n : 1];
    owns_data = true;
}

void Image_buffer8::fill_all8(unsigned char value) {
    if (width > 0 && height > 0)
        std::memset(bits, value, static_cast<std::size_t>(line_width) * static_cast<std::size_t>(height));
}

void Image_buffer8::fill8(unsigned char value, int w, int h, int x, int y) {
    int sx, sy;
    if (!clip_rect(x, y, w, h, sx, sy)) return;
    for (int row = 0; row < h; ++row) std::memset(at(x, y + row), value, static_cast<std::size_t>(w));
}

void Image_buffer8::fill_hline8(unsigned char value, int length, int x, int y) {
    int skip;
    if (clip_span(x, y, length, skip)) std::memset(at(x, y), value, static_cast<std::size_t>(length));
}

// Draws both end points and everything between them. With a table, value is ignored and each pixel
// on the line is replaced by its table entry instead.
void Image_buffer8::draw_line8(unsigned char value, int x0, int y0, int x1, int y1, const unsigned char* table) {
    if (clipw <= 0 || cliph <= 0) return;
    long long ax = x0, ay = y0, bx = x1, by = y1;
    const long long left = clipx, top = clipy;
    const long long right = static_cast<long long>(clipx) + clipw - 1;
    const long long bottom = static_cast<long long>(clipy) + cliph - 1;
    // Cut along x, then along y, moving each outside end onto the edge.
    auto cut = [](long long& pa, long long& qa, long long& pb, long long& qb, long long lo, long long hi) {
        if (pa > pb) {
            std::swap(pa, pb);
            std::swap(qa, qb);
        }
        if (pb < lo || pa > hi) return false;
        if (pa < lo) {
            // The line from -4,0 to 4,8 cut at a left edge of 0 gives 0 + 8 * 4 / 8 = 4, so it now
            // starts at 0,4.
            qa = qa + (qb - qa) * (lo - pa) / (pb - pa);
            pa = lo;
        }
        if (pb > hi) {
            qb = qa + (qb - qa) * (hi - pa) / (pb - pa);
            pb = hi;
        }
        return true;
    };
    if (!cut(ax, ay, bx, by, left, right)) return;
    // The arguments are swapped to cut along y. Afterwards ay is not greater than by, whatever
    // order the caller gave the ends in.
    if (!cut(ay, ax, by, bx, top, bottom)) return;
    if (ax < left || ax > right || bx < left || bx > right) return;
    const long long dx = bx - ax, dy = by - ay;
    const long long steps = std::max(std::llabs(dx), std::llabs(dy));
    // Tests each pixel again before at() turns it into an address, since the rounded coordinate on
    // the shorter axis is computed separately from the cut ends.
    auto plot = [&](long long px, long long py) {
        if (px < left || px > right || py < top || py > bottom) return;
        unsigned char* p = at(static_cast<int>(px), static_cast<int>(py));
        *p = table ? table[*p] : value;
    };
    if (steps == 0) {
        plot(ax, ay);
        return;
    }
    // One pixel per step along the longer axis; the other advances by a
    // 16.16 fixed-point fraction.
    if (std::llabs(dx) >= std::llabs(dy)) {
        const long long step_x = dx > 0 ? 1 : -1;
        const long long frac = (dy * 65536) / std::max(std::llabs(dx), 1LL);
        // Adding 32768, half a pixel, makes the shift round to the nearest row. From 0,0 to 4,2
        // frac is 32768, and the rows drawn are 0, 1, 1, 2, 2.
        long long fy = ay * 65536 + 32768;
        for (long long i = 0; i <= steps; ++i, fy += frac) plot(ax + i * step_x, fy >> 16);
    } else {
        const long long step_y = dy > 0 ? 1 : -1;
        const long long frac = (dx * 65536) / std::max(std::llabs(dy), 1LL);
        long long fx = ax * 65536 + 32768;
        for (long long i = 0; i <= steps; ++i, fx += frac) plot(fx >> 16, ay + i * step_y);
    }
}

void Image_buffer8::copy8(const unsigned char* src_pixels, int src_width, int src_height, int x, int y) {
    if (!src_pixels) {
        std::cerr << "WTF! src_pixels in Image_buffer8::copy8 was 0!" << std::endl;
        return;
    }
    int w = src_width, h = src_height, sx, sy;
    if (!clip_rect(x, y, w, h, sx, sy)) return;
    // Starts at the first source pixel that survived the clip. With 10 pixels per source row, one
    // row and two columns cut off, that is pixel 12. The rows then advance by the full src_width,
    // not by the clipped w.
    const unsigned char* from = src_pixels + static_cast<std::ptrdiff_t>(sy) * src_width + sx;
    for (int row = 0; row < h; ++row, from += src_width)
        std::memcpy(at(x, y + row), from, static_cast<std::size_t>(w));
}

void Image_buffer8::copy_hline8(const unsigned char* src_pixels, int length, int x, int y) {
    int skip;
    if (clip_span(x, y, length, skip)) std::memcpy(at(x, y), src_pixels + skip, static_cast<std::size_t>(length));
}

// Source values from first to last are translucent: each selects a 256-byte table indexed by the
// pixel already in the buffer. With first 244, source 246 over pixel 10 reads entry 2 * 256 + 10 =
// 522. Other values are stored as they are. tables must hold 256 bytes for each value in the
// range.
void Image_buffer8::copy_hline_blended8(const unsigned char* src_pixels, int length, int x, int y, int first,
                                        int last, const unsigned char* tables) {
    int skip;
    if (!clip_span(x, y, length, skip)) return;
    unsigned char* to = at(x, y);
    const unsigned char* from = src_pixels + skip;
    for (int i = 0; i < length; ++i) {
        const int v = from[i];
        to[i] = (v >= first && v <= last) ? tables[(v - first) * 256 + to[i]] : static_cast<unsigned char>(v);
    }
}

// Replaces pixels in place by their table entries, so calling it twice on the same span applies
// the table twice.
void Image_buffer8::remap_hline8(int length, int x, int y, const unsigned char* table) {
    int skip;
    if (!clip_span(x, y, length, skip)) return;
    unsigned char* to = at(x, y);
    for (int i = 0; i < length; ++i) to[i] = table[to[i]];
}

void Image_buffer8::remap_rect8(int w, int h, int x, int y, const unsigned char* table) {
    int sx, sy;
    if (!clip_rect(x, y, w, h, sx, sy)) return;
    for (int row = 0; row < h; ++row) {
        unsigned char* to = at(x, y + row);
        for (int i = 0; i < w; ++i) to[i] = table[to[i]];
    }
}

void Image_buffer8::copy_transparent8(const unsigned char* src_pixels, int src_width, int src_height, int x,
                                      int y) {
    if (!src_pixels) return;
    int w = src_width, h = src_height, sx, sy;
    if (!clip_rect(x, y, w, h, sx, sy)) return;
    const unsigned char* from = src_pixels + static_cast<std::ptrdiff_t>(sy) * src_width + sx;
    for (int row = 0; row < h; ++row, from += src_width) {
        unsigned char* to = at(x, y + row);
        for (int i = 0; i < w; ++i)
            if (from[i]) to[i] = from[i];
    }
}

unsigned char Image_buffer8::get_pixel8(int x, int y) {
    // Makes no range test, unlike put_pixel8, so the caller must pass a position inside the
    // buffer.
    return *at(x, y);
}

void Image_buffer8::put_pixel8(unsigned char value, int x, int y) {
    if (x >= clipx && x < clipx + clipw && y >= clipy && y < clipy + cliph) *at(x, y) = value;
}

// The caller owns the new buffer, whose pixels are not yet set.
Image_buffer* Image_buffer8::make_another(int w, int h) {
    return new Image_buffer8(w, h);
}

// Both areas must lie inside the buffer, as nothing is clipped here.
void Image_buffer8::move_area(int srcx, int srcy, int w, int h, int destx, int desty) {
    if (w <= 0 || h <= 0) return;
    // Moving down has to begin with the last row, or an overlapping move would overwrite source
    // rows before they are read: going down by one from the top would repeat the first row
    // throughout. memmove deals with overlap inside a row.
    if (desty > srcy) {
        for (int row = h - 1; row >= 0; --row)
            std::memmove(at(destx, desty + row), at(srcx, srcy + row), static_cast<std::size_t>(w));
    } else {
        for (int row = 0; row < h; ++row)
            std::memmove(at(destx, desty + row), at(srcx, srcy + row), static_cast<std::size_t>(w));
    }
}

void Image_buffer8::read_area(Image_buffer* dest, int x, int y) {
    int w = dest->get_width(), h = dest->get_height(), sx, sy;
    const int dest_line = dest->get_line_width();
    if (!clip_rect(x, y, w, h, sx, sy)) return;
    // The cut-off columns and rows are skipped in dest as well, so pixels keep their place.
    // Reading at x -2 with the clip starting at 0 leaves the first two columns of dest untouched.
    unsigned char* to = dest->get_bits() + static_cast<std::ptrdiff_t>(sy) * dest_line + sx;
    for (int row = 0; row < h; ++row, to += dest_line) std::memcpy(to, at(x, y + row), static_cast<std::size_t>(w));
}

void Image_buffer8::write_area(Image_buffer* src, int x, int y) {
    copy8(src->get_bits(), src->get_width(), src->get_height(), x, y);
}

void Image_buffer8::fill_noise(unsigned char a, unsigned char b, unsigned char c) {
    const std::size_t n = static_cast<std::size_t>(line_width) * static_cast<std::size_t>(std::max(height, 0));
    for (std::size_t i = 0; i < n; ++i) {
        // Of five equally likely outcomes two give a, two give b and one gives c, so the mix is
        // about 40, 40 and 20 percent.
        const int r = std::rand() % 5;
        bits[i] = r < 2 ? a : (r < 4 ? b : c);
    }
}

void Image_buffer8::draw_bevel_box(int x, int y, int w, int h, int rings, unsigned char fill, unsigned char c1,
                                   unsigned char k1, unsigned char c2, unsigned char k2, int flags) {
    // Bit 0x100 says that the low byte of flags holds the corner colour: 0x120 gives 0x20. Without
    // that bit the top left and bottom right corners take the fill colour.
    const unsigned char corner = (flags & 0x100) ? static_cast<unsigned char>(flags & 0xFF) : fill;
    auto put = [&](unsigned char v, int px, int py) {
        if (v != 255) put_pixel8(v, px, py);
    };
    for (int i = 0; i < rings && w - 2 * i > 0 && h - 2 * i > 0; ++i) {
        const int x0 = x + i, y0 = y + i, x1 = x + w - 1 - i, y1 = y + h - 1 - i;
        if (c1 != 255) {
            // The sides stop short of the corners, which are set separately below. A 6 pixel wide
            // ring has 4 pixels here, and a length of 0 or less draws nothing.
            fill_hline8(c1, x1 - x0 - 1, x0 + 1, y0);  // top row
            for (int py = y0 + 1; py < y1; ++py) put_pixel8(c1, x1, py);  // right column
        }
        if (c2 != 255) {
            fill_hline8(c2, x1 - x0 - 1, x0 + 1, y1);  // bottom row
            for (int py = y0 + 1; py < y1; ++py) put_pixel8(c2, x0, py);  // left column
        }
        // In a ring one pixel wide or high, corners fall on the same pixel and the later call
        // wins, so the order of these four matters.
        put(corner, x0, y0);
        put(corner, x1, y1);
        put(k1, x1, y0);
        put(k2, x0, y1);
    }
    if (fill != 255) fill8(fill, w - 2 * rings, h - 2 * rings, x + rings, y + rings);
}

// Draws a shape stored as a series of lines, with x and y as its origin. The data carries no total
// length: a zero header word ends it, so p must point at complete, well-formed data.
void Image_buffer8::blit_rle(int x, int y, const unsigned char* p, const unsigned char* table) {
    const long long left = clipx, right = static_cast<long long>(clipx) + clipw;
    const long long top = clipy, bottom = static_cast<long long>(clipy) + cliph;
    for (;;) {
        const int h = read_u16(p);
        if (h == 0) break;
        const long long line_x = static_cast<long long>(x) + read_i16(p);
        const long long line_y = static_cast<long long>(y) + read_i16(p);
        // The header's low bit marks an encoded line and the rest is the pixel count: 21 means 10
        // pixels, encoded.
        const int count = h >> 1;
        const bool encoded = (h & 1) != 0;
        const bool visible = line_y >= top && line_y < bottom && line_x < right && line_x + count > left;
        // row stands for column 0 of the line, so it can be indexed by buffer column. It is null
        // for a line outside the clip and is used only when visible is true.
        unsigned char* row = visible ? at(0, static_cast<int>(line_y)) : nullptr;
        if (!encoded) {
            if (visible) {
                const long long from = std::max(line_x, left), to = std::min(line_x + count, right);
                // Skips the pixels left of the clip. A line of 8 starting at -3 with the clip at 0
                // copies 5 pixels, beginning with its fourth.
                const unsigned char* src = p + (from - line_x);
                unsigned char* dst = row + from;
                if (table) {
                    for (long long i = 0; i < to - from; ++i) dst[i] = table[src[i]];
                } else {
                    std::memcpy(dst, src, static_cast<std::size_t>(to - from));
                }
            }
            // Done for hidden lines too, because the next header comes directly after these
            // pixels.
            p += count;
            continue;
        }
        long long column = line_x;
        // Each run starts with a byte holding its length above the low bit. With that bit set, one
        // value byte follows for the whole run; otherwise one byte per pixel follows. So 11 stands
        // for 5 pixels of the same value.
        for (int covered = 0; covered < count;) {
            const int b = *p++;
            const int n = b >> 1;
            const bool repeat = (b & 1) != 0;
            if (visible && n > 0) {
                const long long from = std::max(column, left), to = std::min(column + n, right);
                if (from < to) {
                    unsigned char* dst = row + from;
                    if (repeat) {
                        // One value serves the whole run, so clipping shortens the fill without
                        // moving the source, and the table is looked up just once.
                        std::memset(dst, table ? table[*p] : *p, static_cast<std::size_t>(to - from));
                    } else {
                        const unsigned char* src = p + (from - column);
                        if (table) {
                            for (long long i = 0; i < to - from; ++i) dst[i] = table[src[i]];
                        } else {
                            std::memcpy(dst, src, static_cast<std::size_t>(to - from));
                        }
                    }
                }
            }
            // p, column and covered advance even where nothing was drawn; otherwise the next run
            // would be decoded from the wrong byte or land in the wrong column.
            p += repeat ? 1 : n;
            column += n;
            covered += n;
        }
    }
}
