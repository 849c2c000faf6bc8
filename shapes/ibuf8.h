// Raster buffers with a clip rectangle: the abstract Image_buffer and its
// 8-bit palette-index form Image_buffer8. Every drawing operation clips
// against the clip rectangle except fill_all8, get_pixel8, move_area and
// fill_noise, which work on the whole buffer. Shape frames are drawn into
// these buffers (blit_rle8) before they become PNG images, and frame
// transposition uses one as scratch space.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

class Image_buffer {
public:
    Image_buffer(int w, int h, int depth);
    virtual ~Image_buffer();
    Image_buffer(const Image_buffer&) = delete;
    Image_buffer& operator=(const Image_buffer&) = delete;

    // The order of these operations is the class's interface order.
    virtual void fill_all8(unsigned char value) = 0;
    virtual void fill8(unsigned char value, int w, int h, int x, int y) = 0;
    virtual void fill_hline8(unsigned char value, int length, int x, int y) = 0;
    virtual void draw_line8(unsigned char value, int x0, int y0, int x1, int y1, const unsigned char* table) = 0;
    virtual void copy8(const unsigned char* src_pixels, int src_width, int src_height, int x, int y) = 0;
    virtual void copy_hline8(const unsigned char* src_pixels, int length, int x, int y) = 0;
    virtual void copy_hline_blended8(const unsigned char* src_pixels, int length, int x, int y, int first,
                                     int last, const unsigned char* tables) = 0;
    virtual void remap_hline8(int length, int x, int y, const unsigned char* table) = 0;
    virtual void remap_rect8(int w, int h, int x, int y, const unsigned char* table) = 0;
    virtual void copy_transparent8(const unsigned char* src_pixels, int src_width, int src_height, int x,
                                   int y) = 0;
    virtual unsigned char get_pixel8(int x, int y) = 0;
    virtual void put_pixel8(unsigned char value, int x, int y) = 0;
    virtual Image_buffer* make_another(int w, int h) = 0;
    virtual void move_area(int srcx, int srcy, int w, int h, int destx, int desty) = 0;
    virtual void read_area(Image_buffer* dest, int x, int y) = 0;
    virtual void write_area(Image_buffer* src, int x, int y) = 0;
    virtual void fill_noise(unsigned char a, unsigned char b, unsigned char c) = 0;
    virtual void draw_bevel_box(int x, int y, int w, int h, int rings, unsigned char fill, unsigned char c1,
                                unsigned char k1, unsigned char c2, unsigned char k2, int flags) = 0;
    virtual void draw_box_rings(int x, int y, int w, int h, int rings, unsigned char fill, unsigned char colour);

    int get_width() const { return width; }
    int get_height() const { return height; }
    int get_depth() const { return depth; }
    int get_pixel_size() const { return pixel_size; }
    int get_line_width() const { return line_width; }
    unsigned char* get_bits() const { return bits; }

    // The clip rectangle never reaches outside the buffer.
    void set_clip(int x, int y, int w, int h) {
        const long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
        const long long x1 = std::min<long long>(static_cast<long long>(x) + w, width);
        const long long y1 = std::min<long long>(static_cast<long long>(y) + h, height);
        clipx = static_cast<int>(x0);
        clipy = static_cast<int>(y0);
        clipw = static_cast<int>(std::max<long long>(x1 - x0, 0));
        cliph = static_cast<int>(std::max<long long>(y1 - y0, 0));
    }
    void clear_clip() { set_clip(0, 0, width, height); }
    void get_clip(int& x, int& y, int& w, int& h) const {
        x = clipx;
        y = clipy;
        w = clipw;
        h = cliph;
    }

protected:
    int width, height;
    int offset_x = 0, offset_y = 0;  // the pixel that bits addresses
    int depth;
    int pixel_size = 0;
    unsigned char* bits = nullptr;
    int line_width;
    int clipx, clipy, clipw, cliph;
    bool owns_data = false;

    // Clips the span [x, x + length) of row y; false when nothing is left.
    // The cut on the left is returned in skip.
    bool clip_span(int& x, int y, int& length, int& skip) const;
    // Clips the rectangle; the cuts on the left and top are returned.
    bool clip_rect(int& x, int& y, int& w, int& h, int& skip_x, int& skip_y) const;
};

class Image_buffer8 : public Image_buffer {
public:
    Image_buffer8(int w, int h);

    void fill_all8(unsigned char value) override;
    void fill8(unsigned char value, int w, int h, int x, int y) override;
    void fill_hline8(unsigned char value, int length, int x, int y) override;
    void draw_line8(unsigned char value, int x0, int y0, int x1, int y1, const unsigned char* table) override;
    void copy8(const unsigned char* src_pixels, int src_width, int src_height, int x, int y) override;
    void copy_hline8(const unsigned char* src_pixels, int length, int x, int y) override;
    void copy_hline_blended8(const unsigned char* src_pixels, int length, int x, int y, int first, int last,
                             const unsigned char* tables) override;
    void remap_hline8(int length, int x, int y, const unsigned char* table) override;
    void remap_rect8(int w, int h, int x, int y, const unsigned char* table) override;
    void copy_transparent8(const unsigned char* src_pixels, int src_width, int src_height, int x,
                           int y) override;
    unsigned char get_pixel8(int x, int y) override;
    void put_pixel8(unsigned char value, int x, int y) override;
    Image_buffer* make_another(int w, int h) override;
    void move_area(int srcx, int srcy, int w, int h, int destx, int desty) override;
    void read_area(Image_buffer* dest, int x, int y) override;
    void write_area(Image_buffer* src, int x, int y) override;
    void fill_noise(unsigned char a, unsigned char b, unsigned char c) override;
    void draw_bevel_box(int x, int y, int w, int h, int rings, unsigned char fill, unsigned char c1,
                        unsigned char k1, unsigned char c2, unsigned char k2, int flags) override;

    // Draw the scan lines of a run-length shape frame (terminated by a u16
    // 0) with the hot spot at (x, y). Every stored value is drawn, 255
    // included; the data must have passed the frame validator. With a
    // table every value v is drawn as table[v].
    void blit_rle8(int x, int y, const unsigned char* scan_lines) { blit_rle(x, y, scan_lines, nullptr); }
    void blit_rle_remapped8(int x, int y, const unsigned char* scan_lines, const unsigned char* table) {
        blit_rle(x, y, scan_lines, table);
    }

private:
    unsigned char* at(int x, int y) const {
        return bits + static_cast<std::ptrdiff_t>(y) * line_width + x;
    }
    void blit_rle(int x, int y, const unsigned char* scan_lines, const unsigned char* table);
};
