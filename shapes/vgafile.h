// Shapes: the engine's artwork, a numbered sequence of frames that are all
// either run-length encoded around a hot spot or all plain 8 x 8 tiles.
//
// Stored form of a shape (little-endian), as one archive object or a file:
//   RLE   u32 total length, u32 offset of each frame from the shape start,
//         then per frame: i16 xright, xleft, yabove, ybelow (in this order)
//         and its scan lines, the last followed by a u16 0. The frame count
//         is (first offset - 4) / 4.
//   flat  64-byte tiles (8 rows of 8 palette indices), nothing else.
// Scan line: u16 h, i16 x, i16 y (relative to the hot spot), covering h >> 1
// pixels; even h: the pixel bytes follow (raw line); odd h: runs follow, each
// a byte b covering b >> 1 pixels, then one byte repeated (b odd) or b >> 1
// literal bytes (b even). Pixels no line covers are transparent.
//
// Vga_file reads shape archives (Flex files whose object s is shape s), with
// later sources (patches) overriding earlier ones shape by shape, and loads
// frames only when asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/Q7file.h"
#include "files/databuf.h"

class Image_buffer8;

constexpr int c_tilesize = 8;

struct Rle_data {
    std::unique_ptr<unsigned char[]> bytes;
    int length = 0;
};

// Encodes a w x h block of palette indices (255 transparent) into scan
// lines around the hot spot (hx, hy), terminator included. The caller keeps
// every coordinate within the 16-bit fields.
Rle_data rle_encode(const unsigned char* pixels, int w, int h, int hx, int hy);

class Shape_frame {
public:
    Shape_frame() = default;
    // From a w x h block (row stride w, 255 transparent) with the hot spot at
    // column xoff, row yoff. A flat frame must be 8 x 8.
    Shape_frame(const unsigned char* pixels, int w, int h, int xoff, int yoff, bool setrle);
    // The same; a flat frame takes the buffer itself, an RLE frame encodes it
    // and the buffer stays with the caller.
    Shape_frame(std::unique_ptr<unsigned char[]>& pixels, int w, int h, int xoff, int yoff, bool setrle);
    virtual ~Shape_frame();
    Shape_frame(const Shape_frame&) = delete;
    Shape_frame& operator=(const Shape_frame&) = delete;

    // Reads frame framenum of the shape stored at (shapeoff, shapelen) of
    // the source and returns the shape's frame count.
    std::uint32_t read(IDataSource* shapes, std::uint64_t shapeoff, std::uint64_t shapelen, int framenum);
    // Reads and validates the frame whose bytes are [filepos, filepos + len).
    void get_rle_shape(IDataSource* shapes, std::uint64_t filepos, std::int64_t len);
    void encode(const unsigned char* pixels, int w, int h);
    unsigned char first_pixel(unsigned char def = 0) const;
    void write_to(ODataSource* out) const;
    void write_rle_to(ODataSource* out) const;
    Shape_frame* make_transposed() const;

    void draw(Image_buffer8* win, int x, int y) const;
    void draw_rle(Image_buffer8* win, int x, int y) const;
    void draw_rle_remapped(Image_buffer8* win, int x, int y, const unsigned char* table) const;
    void draw_rle_blended(Image_buffer8* win, int x, int y, const unsigned char* tables, int n) const;
    void draw_rle_shadow(Image_buffer8* win, int x, int y, const unsigned char* table) const;
    void draw_rle_outline(Image_buffer8* win, int x, int y, unsigned char colour) const;
    bool covers_point(int x, int y) const;
    void move_hot_spot(int new_xright, int new_ybelow);

    bool is_rle() const { return rle; }
    int get_width() const { return xleft + xright + 1; }
    int get_height() const { return yabove + ybelow + 1; }
    int get_xleft() const { return xleft; }
    int get_xright() const { return xright; }
    int get_yabove() const { return yabove; }
    int get_ybelow() const { return ybelow; }
    const unsigned char* get_data() const { return data.get(); }
    int get_size() const { return datalen; }

private:
    void make_empty();
    // True when the frame's box misses the clip rectangle (large frames only).
    bool rejected(Image_buffer8* win, int x, int y) const;
    // Walks the scan lines, calling line(x, y, count) for each.
    template <class Line>
    void for_each_line(Line line) const;

    std::unique_ptr<unsigned char[]> data;
    int datalen = 0;
    std::int16_t xleft = 0, xright = 0, yabove = 0, ybelow = 0;
    bool rle = false;
};

// One source of shapes: its data, whether it is a patch, and the index
// entries of its shapes ({offset, size} pairs), read in one go when a frame
// is first asked for, so that loading frames does not go back and forth
// between the index and the shapes.
struct Vga_source {
    std::unique_ptr<IDataSource> data;
    bool patch = false;
    std::vector<std::uint32_t> index;
    bool index_read = false;

    Vga_source(std::unique_ptr<IDataSource> source, bool is_patch) : data(std::move(source)), patch(is_patch) {}
};
using Vga_source_list = std::vector<Vga_source>;

class Shape {
public:
    explicit Shape(int n = 0);
    explicit Shape(Shape_frame* fr);
    virtual ~Shape();
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;
    Shape(Shape&&) noexcept;
    Shape& operator=(Shape&&) noexcept;

    Shape_frame* store_frame(Shape_frame* frame, int framenum);
    void replace_frame(Shape_frame* frame, int framenum);
    void insert_frame(Shape_frame* frame, int framenum);
    void remove_frame(int framenum);
    void set_frame_count(int n);
    void clear_frames();
    void load_all(IDataSource* shape_source);
    void write_to(ODataSource* out) const;

    // The frame loaders behind Vga_file::frame_at; sources and counts are the
    // archive's, k the only source to use (or -1 for the last that holds s).
    static Shape_frame* read_frame(Shape* shape, Vga_source_list& sources, int shapenum, int framenum, const std::vector<std::uint32_t>& counts, int k = -1);
    static Shape_frame* make_transposed_frame(Shape* shape, Vga_source_list& sources, int shapenum, int framenum, const std::vector<std::uint32_t>& counts);

    Shape_frame* get_frame(int framenum) const {
        return framenum >= 0 && static_cast<std::size_t>(framenum) < frames.size() ? frames[framenum].get() : nullptr;
    }
    std::uint32_t get_num_frames() const { return num_frames; }
    std::size_t entry_count() const { return frames.size(); }
    bool is_modified() const { return modified; }
    bool is_from_patch() const { return from_patch; }

protected:
    friend class Vga_file;
    std::vector<std::unique_ptr<Shape_frame>> frames;
    std::uint32_t num_frames = 0;
    bool modified = false;
    bool from_patch = false;
};

class Shape_file : public Shape {
public:
    explicit Shape_file(const char* nm);
    explicit Shape_file(IDataSource* shape_source);
    void load_path(const char* nm);
    std::uint32_t stored_size() const;
    // The RLE layout whatever the frames' kind; nothing for a shape without
    // frames (there is no frame whose offset could give the count).
    void save_to(ODataSource* out) const;
};

class Vga_file {
public:
    // A source: a file name and an object index (-1: the whole file).
    using Source_spec = FileSpec;
    using Source_list = Vga_source_list;
    struct Import {
        int source_shape = 0;
        int shape_index = -1;
        int source_index = -1;
    };

    Vga_file() = default;
    Vga_file(const char* nm, const char* patchnm = nullptr);
    explicit Vga_file(const std::vector<Source_spec>& sources);
    virtual ~Vga_file();
    Vga_file(const Vga_file&) = delete;
    Vga_file& operator=(const Vga_file&) = delete;

    bool open_paths(const char* nm, const char* patchnm = nullptr, bool resetimports = false);
    bool open_sources(const std::vector<Source_spec>& sources, bool resetimports = false);
    IDataSource* add_source(const Source_spec& spec, Source_list& target);

    Shape_frame* frame_at(int shapenum, int framenum);
    Shape* load_shape(int shapenum);
    virtual Shape* create_shape(int shapenum);
    bool add_imports(const Source_spec& spec, const std::vector<std::pair<int, int>>& imports);
    bool has_import(int shapenum) const { return import_map.count(shapenum) != 0; }
    bool find_import(int shapenum, Import& import) const;
    void reset();
    void clear_imports();

    int get_num_shapes() const { return static_cast<int>(shapes.size()); }
    // The frame count of a shape as far as it is known (frame_at(s, 0) learns
    // it); 0 for a shape number the archive does not hold.
    std::uint32_t get_num_frames(int shapenum) const {
        return shapenum >= 0 && static_cast<std::size_t>(shapenum) < shapes.size()
                   ? shapes[shapenum]->get_num_frames()
                   : 0;
    }
    bool is_flex() const { return flex; }
    const std::vector<std::uint32_t>& get_counts() const { return counts; }

private:
    Source_list sources;
    std::vector<std::uint32_t> counts;
    std::vector<std::unique_ptr<Shape>> shapes;  // stable addresses while the array grows
    Source_list import_sources;
    std::vector<std::uint32_t> import_counts;
    std::vector<std::unique_ptr<Shape>> imported_shapes;
    std::map<int, Import> import_map;
    bool flex = true;
};
