// Shapes: the run-length codec, frame reading and validation, shape writing,
// and the shape archive with patches and transposed frames.
#include "shapes/vgafile.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "files/utils.h"
#include "shapes/ibuf8.h"
#include "tests/harness/harness.h"
#include "tests/shapes/shape_fixtures.h"

using stest::hex;
using stest::shapes_py;
using stest::unhex;
using vtest::TempDir;

namespace {

// Encodes a block with its hot spot at (hx, hy) and gives the whole output in hex, including the
// zero word that ends it.
std::string encoded_hex(const std::vector<unsigned char>& pixels, int w, int h, int hx, int hy) {
    const Rle_data d = rle_encode(pixels.data(), w, h, hx, hy);
    return hex(d.bytes.get(), static_cast<std::size_t>(d.length));
}

// The frame drawn into a block of its own size, 255 where nothing is drawn.
std::vector<unsigned char> drawn(const Shape_frame& frame) {
    Image_buffer8 buffer(frame.get_width(), frame.get_height());
    // Drawing leaves transparent pixels untouched. Since 255 is also the value the encoder skips,
    // the result can be encoded again.
    buffer.fill_all8(255);
    // The position given is that of the hot spot, so passing the left and upper extents puts the
    // top left pixel at (0, 0).
    frame.draw(&buffer, frame.get_xleft(), frame.get_yabove());
    return std::vector<unsigned char>(buffer.get_bits(), buffer.get_bits() + frame.get_width() * frame.get_height());
}

// About three pixels in ten are transparent, four take a new value and three repeat the last one,
// which yields gaps, literal runs and repeats in one frame. The generator is defined by the
// standard, so a seed gives the same frame everywhere.
std::vector<unsigned char> random_frame(int w, int h, unsigned seed) {
    std::mt19937 rnd(seed);
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h);
    unsigned char value = 0;
    for (auto& p : px) {
        const unsigned roll = rnd() % 10;
        if (roll < 3) {
            p = 255;
        } else {
            // The remainder by 255 stops at 254, so an opaque pixel never turns into a transparent
            // one by chance.
            if (roll < 7) value = static_cast<unsigned char>(rnd() % 255);
            p = value;
        }
    }
    return px;
}

struct Read_result {
    std::uint32_t count;
    std::string err;
};

// Reads frame n from a source that starts at the shape. The length is passed separately from the
// bytes, and the result pairs the returned frame count with whatever was printed to standard
// error.
Read_result read_frame_of(Shape_frame& frame, const std::string& bytes, std::uint64_t length, int n) {
    IBufferDataSource source(bytes);
    testing::internal::CaptureStderr();
    const std::uint32_t count = frame.read(&source, 0, length, n);
    return {count, testing::internal::GetCapturedStderr()};
}

// Writes the low byte first, whatever the byte order of the machine: 400 gives 90 01 00 00.
std::string u32(std::uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// A one-frame RLE shape around the given scan-line data, header (xright,
// xleft, yabove, ybelow) = (1, 2, 3, 4).
std::string one_frame_shape(const std::string& lines) {
    const std::string frame = unhex("0100020003000400") + lines;
    // The first word is the total size and the second the offset of the only frame, both counted
    // from the start of the shape. With a bare terminator the frame has 10 bytes, so the words are
    // 18 and 8.
    return u32(static_cast<std::uint32_t>(8 + frame.size())) + u32(8) + frame;
}

}  // namespace

// --- rle_encode -----------------------------------------------------------------

struct Encode_case {
    // One block to encode: its pixels row by row, its size, its hot spot and the expected bytes in
    // hex. The hot spot is subtracted from the positions, so pixels left of it or above it get
    // negative coordinates.
    const char* name;
    std::vector<unsigned char> pixels;
    int w, h, hx, hy;
    std::string expected;
};

// Prints the case by its name in failure messages instead of as raw memory.
void PrintTo(const Encode_case& c, std::ostream* os) {
    *os << c.name;
}


class RleEncode : public testing::TestWithParam<Encode_case> {};

TEST_P(RleEncode, WritesTheScanLines) {
    const Encode_case& c = GetParam();
    EXPECT_EQ(encoded_hex(c.pixels, c.w, c.h, c.hx, c.hy), c.expected);
}

// Neighbouring values differ, even where 199 is followed by 0, and none is 255. The encoder
// therefore sees one opaque segment without a repeat.
std::vector<unsigned char> distinct(int n) {
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i % 200);
    return v;
}

// A scan line is a word with twice the pixel count plus 1 if it is encoded, then x and y, then the
// data; a zero word ends the frame. Within encoded data the run bytes follow the same scheme. In
// the first case 0f is 7 pixels encoded, 07 repeats the next byte three times, 04 precedes two
// literal pixels and 05 repeats the last value twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, RleEncode,
    testing::Values(
        // Runs: three p, literal q r, two s.
        Encode_case{"RepeatLiteralRepeat", {1, 1, 1, 2, 3, 4, 4}, 7, 1, 0, 0, "0f0000000000070104020305040000"},
        Encode_case{"LonePixelIsRawLine", {9}, 1, 1, 0, 0, "020000000000090000"},
        Encode_case{"TransparentBlock", {255, 255, 255, 255, 255, 255}, 3, 2, 1, 1, "0000"},
        // A literal run stops before the first of two equal pixels.
        Encode_case{"LiteralStopsBeforePair", {5, 6, 7, 7}, 4, 1, 0, 0, "0900000000000405060507" "0000"},
        // Two segments; coordinates relative to the hot spot.
        Encode_case{"SegmentsAroundHotSpot", {255, 5, 6, 255, 7}, 5, 1, 2, 0, "0400ffff00000506" "02000200000007" "0000"},
        Encode_case{"RowsBelowAndAbove", {3, 255, 255, 4}, 2, 2, 1, 1, "0200ffffffff03" "020000000000" "04" "0000"},
        // 200 equal pixels: runs of 127 and 73.
        Encode_case{"LongRepeatSplits", std::vector<unsigned char>(200, 8), 200, 1, 0, 0,
                    "910100000000ff08930" "80000"}),
    [](const testing::TestParamInfo<Encode_case>& info) { return std::string(info.param.name); });

TEST(RleEncodeLimits, LongLiteralSegmentIsOneRawLine) {
    const std::string out = encoded_hex(distinct(200), 200, 1, 0, 0);
    // h = 400, no 127 limit for raw lines.
    EXPECT_EQ(out.substr(0, 12), "900100000000");
    // Six bytes of line header, 200 pixels and the two-byte terminator, at two digits a byte. A
    // run byte anywhere would make it longer.
    EXPECT_EQ(out.size(), 2 * (6 + 200 + 2u));
}

TEST(RleEncodeLimits, LiteralRunsInEncodedLinesAreCutAt127) {
    // The equal pair at the end makes the whole line encoded; without it the 130 pixels would be
    // written raw and not be cut.
    std::vector<unsigned char> px = distinct(130);
    px.push_back(250);
    px.push_back(250);
    const std::string out = encoded_hex(px, 132, 1, 0, 0);
    // h = 265, literal 127 (fe), literal 3 (06), repeat 2 (05).
    EXPECT_EQ(out.substr(0, 14), "090100000000fe");
    // The second run byte follows six header bytes, the first run byte and its 127 pixels, at byte
    // 134.
    EXPECT_EQ(out.substr(2 * (7 + 127), 2), "06");
    // Three literal pixels later, at byte 138, come the repeat and the terminator.
    EXPECT_EQ(out.substr(2 * (7 + 127 + 1 + 3)), "05fa0000");
}

TEST(RleEncodeLimits, AgreesWithTheIndependentEncoder) {
    struct Size {
        // The sizes cover a single pixel, a square, rows wider than one byte can count, and a hot
        // spot outside the frame. With -3 and 50 the columns start at 3 and the rows at -50.
        int w, h, hx, hy;
    } sizes[] = {{1, 1, 0, 0}, {64, 64, 31, 60}, {300, 3, 299, 2}, {7, 40, -3, 50}};
    unsigned seed = 1;
    for (const Size& s : sizes) {
        const std::vector<unsigned char> px = random_frame(s.w, s.h, seed++);
        const std::string expected = shapes_py({"encode", std::to_string(s.w), std::to_string(s.h),
                                                std::to_string(s.hx), std::to_string(s.hy), hex(px)});
        // The builder ends its output with a newline, which the encoder does not write.
        EXPECT_EQ(encoded_hex(px, s.w, s.h, s.hx, s.hy) + "\n", expected) << s.w << "x" << s.h;
    }
}

TEST(ShapeFrame, ConstructorSetsExtentsFromTheHotSpot) {
    const std::vector<unsigned char> px = random_frame(5, 4, 9);
    const Shape_frame frame(px.data(), 5, 4, 1, 3, true);
    EXPECT_EQ(frame.get_xleft(), 1);
    // The hot spot's own column and row belong to neither side, so the right extent is 5 - 1 - 1 =
    // 3 and the lower one 4 - 3 - 1 = 0.
    EXPECT_EQ(frame.get_xright(), 3);
    EXPECT_EQ(frame.get_yabove(), 3);
    EXPECT_EQ(frame.get_ybelow(), 0);
    EXPECT_TRUE(frame.is_rle());
    EXPECT_EQ(drawn(frame), px);
}

TEST(ShapeFrame, FlatFrameKeepsItsTile) {
    std::vector<unsigned char> tile(64);
    // The values run from 200 to 255 and then start again, so the tile also holds 255, which a
    // flat frame must store as an ordinary byte.
    for (int i = 0; i < 64; ++i) tile[i] = static_cast<unsigned char>(200 + i % 56);
    const Shape_frame frame(tile.data(), 8, 8, 8, 8, false);
    EXPECT_FALSE(frame.is_rle());
    EXPECT_EQ(frame.get_xleft(), 8);
    // The hot spot lies just outside the tile, at (8, 8), so the extents to the right and below
    // are 8 - 8 - 1 = -1. Width and height still come out as 8.
    EXPECT_EQ(frame.get_xright(), -1);
    EXPECT_EQ(frame.get_yabove(), 8);
    EXPECT_EQ(frame.get_ybelow(), -1);
    EXPECT_EQ(hex(frame.get_data(), 64), hex(tile));
    EXPECT_EQ(drawn(frame), tile);
    EXPECT_EQ(frame.first_pixel(), 200);
}

TEST(ShapeFrame, FirstPixelNeedsALineAtTheHotSpot) {
    const std::vector<unsigned char> px{7, 8, 255, 9};
    // The first scan line starts at the hot spot, so its first pixel, 7, is returned.
    EXPECT_EQ(Shape_frame(px.data(), 2, 2, 0, 0, true).first_pixel(3), 7);
    // With the hot spot one column to the right the line starts at x = -1, and the default 3 is
    // returned although the pixel at the hot spot is 8.
    EXPECT_EQ(Shape_frame(px.data(), 2, 2, 1, 0, true).first_pixel(3), 3);
    const std::vector<unsigned char> empty(4, 255);
    // A fully transparent frame has no scan line at all, which also gives the default.
    EXPECT_EQ(Shape_frame(empty.data(), 2, 2, 0, 0, true).first_pixel(3), 3);
}

// --- Reading frames -------------------------------------------------------------

TEST(ShapeFrameRead, FormIsChosenByTheFirstWordAndTheLength) {
    // 25 bytes (odd): padded to 26 it is still run-length encoded.
    const std::string odd = one_frame_shape(unhex("020000000000090000"));
    ASSERT_EQ(odd.size(), 25u);
    // 18 bytes: padded to 19 (odd) it reads as flat.
    const std::string even = one_frame_shape(unhex("0000"));
    // The first word stays at 25 or 18 while the length passed in grows with the pad byte. One
    // extra byte is accepted after an odd total but not after an even one.
    struct Case {
        std::string bytes;
        bool rle;
        std::uint32_t count;
    } cases[] = {
        {odd, true, 1},
        {odd + '\0', true, 1},
        {even, true, 1},
        {even + '\0', false, 0},  // 19 / 64 tiles
    };
    for (const Case& c : cases) {
        Shape_frame frame;
        const Read_result r = read_frame_of(frame, c.bytes, c.bytes.size(), 0);
        EXPECT_EQ(frame.is_rle(), c.rle) << c.bytes.size();
        EXPECT_EQ(r.count, c.count) << c.bytes.size();
        // Reading such data as flat is an ordinary outcome, not damage, so nothing is printed.
        EXPECT_EQ(r.err, "");
    }
}

TEST(ShapeFrameRead, FlatShapeWrapsFrameNumbersAt32) {
    std::string tiles;
    // Each tile is filled with its own number, so the data shows which one was read.
    for (int t = 0; t < 40; ++t) tiles += std::string(64, static_cast<char>(t));
    Shape_frame frame;
    const Read_result r = read_frame_of(frame, tiles, tiles.size(), 35);
    // The count is not wrapped: all 40 tiles are reported, while frame 35 is read as 35 - 32 = 3.
    EXPECT_EQ(r.count, 40u);
    EXPECT_FALSE(frame.is_rle());
    EXPECT_EQ(hex(frame.get_data(), 64), hex(std::string(64, '\3')));
}

TEST(ShapeFrameRead, FrameBeyondTheCountIsNotRead) {
    const std::string bytes = one_frame_shape(unhex("0400000000000102" "0000"));
    Shape_frame frame;
    const Read_result r = read_frame_of(frame, bytes, bytes.size(), 1);
    // The count is returned even though the wanted frame is missing, so a caller can tell from it
    // that number 1 is out of range. The frame has no data, unlike a damaged one, which gets an
    // empty scan-line list.
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(frame.get_data(), nullptr);
}

TEST(ShapeFrameRead, HeaderOnlyFrameKeepsItsExtents) {
    // The total of 16 is used up by the two table words and the eight header bytes, leaving no
    // room for even a terminator.
    const std::string bytes = u32(16) + u32(8) + unhex("0100020003000400");
    Shape_frame frame;
    const Read_result r = read_frame_of(frame, bytes, bytes.size(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(frame.get_xright(), 1);
    EXPECT_EQ(frame.get_xleft(), 2);
    EXPECT_EQ(frame.get_yabove(), 3);
    EXPECT_EQ(frame.get_ybelow(), 4);
    // A terminator is supplied in place of the missing data, so code walking the scan lines finds
    // an end.
    EXPECT_EQ(hex(frame.get_data(), static_cast<std::size_t>(frame.get_size())), "0000");
}

// One damaged shape: the bytes, the frame to ask for, the count still expected from the table and
// the exact message.
struct Damage_case {
    const char* name;
    std::string bytes;
    int frame;
    std::uint32_t count;
    std::string err;
};

// Keeps the binary data out of failure messages by printing the case name alone.
void PrintTo(const Damage_case& c, std::ostream* os) {
    *os << c.name;
}


class DamagedShape : public testing::TestWithParam<Damage_case> {};

// Damaged data never fails the load: the frame comes back empty (1 x 1,
// nothing drawn) with a message naming where it lies.
TEST_P(DamagedShape, GivesAnEmptyFrame) {
    const Damage_case& c = GetParam();
    Shape_frame frame;
    const Read_result r = read_frame_of(frame, c.bytes, c.bytes.size(), c.frame);
    // A damaged frame does not lower the count; it is zero only in the cases where the table
    // itself cannot be used.
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(frame.is_rle());
    // With all extents zero, the hot spot alone makes up the width and the height of 1.
    EXPECT_EQ(frame.get_width(), 1);
    EXPECT_EQ(frame.get_height(), 1);
    EXPECT_EQ(hex(frame.get_data(), static_cast<std::size_t>(frame.get_size())), "0000");
}

// The position is where the frame starts in the source, not where the faulty byte lies. One-frame
// shapes thus report 8, just past their table, and a bad table reports 0.
std::string bad(int position) {
    return "Shape_frame::get_rle_shape: bad RLE data at " + std::to_string(position) + "\n";
}

// The frame count follows from the first offset: 12 leaves room for (12 - 4) / 4 = 2 offsets after
// the total. In RunBeyondLine the word 05 announces two pixels, but the run byte 07 repeats its
// value three times. In FrameStartBeyondTotal the offset 900 is reported as 22, the end of the
// shape. In FrameEndBeforeStart frame 0 starts at 12 while the next offset, which ends it, is 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedShape,
    testing::Values(
        // A raw line of 5 pixels with 2 bytes after it.
        Damage_case{"LineLongerThanData", one_frame_shape(unhex("0a0000000000010200")), 0, 1, bad(8)},
        Damage_case{"RunBeyondLine", one_frame_shape(unhex("050000000000070100" "00")), 0, 1, bad(8)},
        Damage_case{"NoTerminator", one_frame_shape(unhex("02000000000009")), 0, 1, bad(8)},
        Damage_case{"ShorterThanHeader", u32(12) + u32(8) + unhex("01000200"), 0, 1, bad(8)},
        // Frame table: the first offset below 4 or beyond the total.
        Damage_case{"FirstOffsetTooSmall", u32(10) + u32(2) + unhex("0000"), 0, 0, bad(0)},
        Damage_case{"FirstOffsetBeyondTotal", u32(10) + u32(64) + unhex("0000"), 0, 0, bad(0)},
        // Second frame's range runs past the total.
        Damage_case{"FrameStartBeyondTotal", u32(22) + u32(12) + u32(900) + unhex("0000000000000000" "0000"), 1, 2,
                    bad(22)},
        // The range ends before it starts.
        Damage_case{"FrameEndBeforeStart",
                    u32(32) + u32(12) + u32(10) + unhex("0000000000000000" "0000" "0000000000000000" "0000"), 0,
                    2, bad(12)}),
    [](const testing::TestParamInfo<Damage_case>& info) { return std::string(info.param.name); });

TEST(ShapeFrameRead, RunBytesOfZeroPixelsAreAccepted) {
    // Encoded line of 2 pixels: literal of 0, repeat of 0 (one value byte),
    // then repeat of 2.
    const std::string bytes = one_frame_shape(unhex("050000000000" "00" "01aa" "0507" "0000"));
    Shape_frame frame;
    const Read_result r = read_frame_of(frame, bytes, bytes.size(), 0);
    EXPECT_EQ(r.err, "");
    // The buffer is larger than the line, so that pixels painted beyond its two would be seen.
    Image_buffer8 buffer(6, 6);
    buffer.fill_all8(255);
    // The hot spot goes to (2, 3), and the line starts at offset (0, 0) from it.
    frame.draw(&buffer, 2, 3);
    EXPECT_EQ(buffer.get_pixel8(2, 3), 7);
    EXPECT_EQ(buffer.get_pixel8(3, 3), 7);
    // Neither empty run may paint or move the position: aa appears nowhere, and the two sevens
    // stay in the first two columns.
    EXPECT_EQ(buffer.get_pixel8(4, 3), 255);
}

// --- Writing shapes --------------------------------------------------------------

TEST(ShapeWrite, RleShapeMatchesTheIndependentLayoutWhereverItStarts) {
    const std::vector<unsigned char> a = random_frame(6, 5, 21), b = random_frame(3, 9, 22);
    Shape shape(2);
    shape.replace_frame(new Shape_frame(a.data(), 6, 5, 2, 4, true), 0);
    shape.replace_frame(new Shape_frame(b.data(), 3, 9, 0, 1, true), 1);
    EXPECT_TRUE(shape.is_modified());
    std::ostringstream stream;
    OStreamDataSource sink(&stream);
    // The shape starts at byte 6 of the sink. Its table must count from its own start, or the
    // offsets would differ from those in the builder's file.
    sink.write_bytes("prefix", 6);
    shape.write_to(&sink);
    TempDir dir;
    shapes_py({"shape", dir / "s.shp", "rle:6,5,2,4," + hex(a) + "/3,9,0,1," + hex(b)});
    EXPECT_EQ(hex(stream.str()), hex("prefix" + dir.read("s.shp")));
}

TEST(ShapeWrite, FlatShapeIsItsTiles) {
    std::vector<unsigned char> t0(64, 1), t1(64, 2);
    Shape shape(2);
    shape.replace_frame(new Shape_frame(t0.data(), 8, 8, 8, 8, false), 0);
    shape.replace_frame(new Shape_frame(t1.data(), 8, 8, 8, 8, false), 1);
    std::ostringstream stream;
    OStreamDataSource sink(&stream);
    shape.write_to(&sink);
    // A flat shape has neither a size word nor a frame table, just 64 bytes a tile, so the number
    // of frames can be told only from the length.
    EXPECT_EQ(stream.str(), std::string(64, '\1') + std::string(64, '\2'));
    Shape none(0);
    // A shape without frames adds nothing, not even an empty table, so the stream stays at 2 * 64
    // bytes.
    none.write_to(&sink);
    EXPECT_EQ(stream.str().size(), 128u);
}

TEST(ShapeWrite, StoreFrameOutOfRangeLeavesTheFrame) {
    Shape shape(2);
    Shape_frame frame;
    testing::internal::CaptureStderr();
    EXPECT_EQ(shape.store_frame(&frame, -1), nullptr);
    // Number 2 is the first one past the two slots. Both refused calls return null and name the
    // number and the slot count on standard error.
    EXPECT_EQ(shape.store_frame(&frame, 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Shape::store_frame:  framenum < 0 (-1 >= 2)\n"
              "Shape::store_frame:  framenum >= frames.size() (2 >= 2)\n");
}

TEST(ShapeFile, LoadsEveryFrameAndSavesTheRleLayout) {
    TempDir dir;
    // Frames are separated by slashes, each with width, height, hot spot and pixels. Their
    // different sizes make a wrong offset in the table visible.
    const std::string spec = "rle:4,4,1,1,gen:3/9,2,8,0,gen:4/1,1,0,0,07";
    shapes_py({"shape", dir / "s.shp", spec});
    Shape_file file((dir / "s.shp").c_str());
    ASSERT_EQ(file.get_num_frames(), 3u);
    // The stored size counts the table as well as the frames, so it equals the size of the whole
    // file.
    EXPECT_EQ(file.stored_size(), dir.read("s.shp").size());
    std::ostringstream stream;
    OStreamDataSource sink(&stream);
    file.save_to(&sink);
    EXPECT_EQ(hex(stream.str()), hex(dir.read("s.shp")));
}

// Frames made by the encoder come back byte for byte when drawn and encoded
// again.
TEST(ShapeFile, DecodeAndEncodeAgainGiveTheSameBytes) {
    TempDir dir;
    // The frames include one higher than 127 rows and one wider than 255 columns, so run limits
    // and positions that need a full word are exercised too.
    shapes_py({"shape", dir / "s.shp", "rle:64,64,32,63,gen:5/13,200,0,0,gen:6/300,2,150,1,gen:7"});
    Shape_file file((dir / "s.shp").c_str());
    ASSERT_EQ(file.get_num_frames(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Shape_frame* frame = file.get_frame(i);
        const std::vector<unsigned char> px = drawn(*frame);
        // The left and upper extents are the hot spot the constructor expects. Passing anything
        // else would shift each scan-line coordinate and change the bytes.
        const Shape_frame again(px.data(), frame->get_width(), frame->get_height(), frame->get_xleft(),
                                frame->get_yabove(), true);
        EXPECT_EQ(hex(again.get_data(), again.get_size()), hex(frame->get_data(), frame->get_size())) << i;
    }
}

TEST(ShapeFile, OffsetsOutOfOrderGiveAnEmptyShape) {
    // Three frames whose table runs back: every frame would overlap the
    // others.
    const std::string frame = unhex("0000000000000000" "0000");
    // Three frames of 10 bytes follow a 16-byte table, which makes a total of 46. Offsets in order
    // would be 16, 26 and 36; here the third goes back to 16.
    const std::string bytes = u32(16 + 30) + u32(16) + u32(36) + u32(16) + frame + frame + frame;
    IBufferDataSource source(bytes);
    testing::internal::CaptureStderr();
    Shape_file file(&source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bad(0));
    // Unlike a single damaged frame, which is replaced by an empty one, a table out of order
    // leaves the shape with no frames.
    EXPECT_EQ(file.get_num_frames(), 0u);
}

// --- Vga_file ----------------------------------------------------------------------

TEST(VgaFile, LoadsShapesOnDemand) {
    TempDir dir;
    shapes_py({"archive", dir / "a.vga", "rle:3,3,1,1,gen:1/2,2,0,0,0102ff03", "empty",
               "flat:" + hex(std::string(64, '\5') + std::string(64, '\6'))});
    Vga_file vga((dir / "a.vga").c_str());
    ASSERT_EQ(vga.get_num_shapes(), 3);
    EXPECT_TRUE(vga.is_flex());
    // Nothing is loaded by the constructor's caller beforehand: each shape is fetched at its first
    // use here.
    Shape* s0 = vga.load_shape(0);
    ASSERT_EQ(s0->get_num_frames(), 2u);
    EXPECT_EQ(drawn(*s0->get_frame(1)), (std::vector<unsigned char>{1, 2, 255, 3}));
    // Asking for a frame of an empty shape gives null, whereas loading that shape gives a shape
    // with zero frames.
    EXPECT_EQ(vga.frame_at(1, 0), nullptr);
    EXPECT_EQ(vga.load_shape(1)->get_num_frames(), 0u);
    Shape* s2 = vga.load_shape(2);
    ASSERT_EQ(s2->get_num_frames(), 2u);
    EXPECT_FALSE(s2->get_frame(1)->is_rle());
    // The second tile is filled with 6, which shows that frame 1 was not taken from the start of
    // the data.
    EXPECT_EQ(s2->get_frame(1)->get_data()[0], 6);
    // Shape 3 is one past the end; frame_at answers null for it instead of throwing.
    EXPECT_EQ(vga.frame_at(3, 0), nullptr);
}

TEST(VgaFile, PatchOverridesShapeByShape) {
    TempDir dir;
    // Path tokens outlive this test's objects, so the token is removed again at the end; otherwise
    // it would go on naming a deleted folder.
    define_path_token("<PATCH>", dir.path());
    shapes_py({"archive", dir / "a.vga", "rle:1,1,0,0,01", "rle:1,1,0,0,02", "rle:1,1,0,0,03"});
    shapes_py({"archive", dir / "p.vga", "empty", "rle:1,1,0,0,22"});
    // The same patch is opened once through the token and once by its plain path. Both must
    // override the shape, but only the first marks it as coming from a patch.
    for (const std::string& patch : std::vector<std::string>{"<PATCH>/p.vga", dir / "p.vga"}) {
        Vga_file vga((dir / "a.vga").c_str(), patch.c_str());
        ASSERT_EQ(vga.get_num_shapes(), 3);
        // The patch holds an empty shape 0, a shape 1 and nothing further. An empty or absent
        // entry falls back to the main archive, so just the middle value changes.
        const unsigned char expected[] = {1, 0x22, 3};
        for (int s = 0; s < 3; ++s) {
            Shape* shape = vga.load_shape(s);
            ASSERT_EQ(shape->get_num_frames(), 1u) << s;
            EXPECT_EQ(drawn(*shape->get_frame(0))[0], expected[s]) << s;
            EXPECT_EQ(shape->is_from_patch(), s == 1 && patch[0] == '<') << s;
        }
    }
    remove_path_token("<PATCH>");
}

TEST(VgaFile, ShapeFileIsShapeZeroLoadedWhole) {
    TempDir dir;
    shapes_py({"shape", dir / "s.shp", "rle:2,2,0,0,01020304/1,1,0,0,09"});
    Vga_file vga((dir / "s.shp").c_str());
    EXPECT_FALSE(vga.is_flex());
    ASSERT_EQ(vga.get_num_shapes(), 1);
    // The second frame is there without an earlier load_shape call.
    ASSERT_NE(vga.frame_at(0, 1), nullptr);
    EXPECT_EQ(drawn(*vga.frame_at(0, 1))[0], 9);
    EXPECT_EQ(vga.frame_at(0, 2), nullptr);
    // A single shape file has no room for a second shape, so creating number 1 is refused.
    EXPECT_EQ(vga.create_shape(1), nullptr);
}

TEST(VgaFile, FrameNumbersWithBit5AreTransposedFrames) {
    TempDir dir;
    // Frame 1 is 3 wide and 2 high, hot spot (2, 0).
    shapes_py({"archive", dir / "a.vga",
               "rle:1,1,0,0,01/3,2,2,0,010203040506/1,1,0,0,01/1,1,0,0,01/1,1,0,0,01"});
    Vga_file vga((dir / "a.vga").c_str());
    // 33 is 32 + 1, the transposition of frame 1. The rows 1 2 3 and 4 5 6 become 1 4, 2 5 and 3
    // 6.
    const Shape_frame* t = vga.frame_at(0, 33);
    ASSERT_NE(t, nullptr);
    // The transposed frame is kept in the shape under number 33, so asking again gives the same
    // object.
    EXPECT_EQ(t, vga.load_shape(0)->get_frame(33));
    // The extents change places in pairs: left with above and right with below. The frame's 2, 0,
    // 0, 1 for left, right, above and below become 0, 1, 2, 0.
    EXPECT_EQ(t->get_xleft(), 0);
    EXPECT_EQ(t->get_xright(), 1);
    EXPECT_EQ(t->get_yabove(), 2);
    EXPECT_EQ(t->get_ybelow(), 0);
    // Pixel (x, y) of the frame is pixel (y, x) of its transposition.
    EXPECT_EQ(drawn(*t), (std::vector<unsigned char>{1, 4, 2, 5, 3, 6}));
}

TEST(VgaFile, CreateShapeLimits) {
    TempDir dir;
    shapes_py({"archive", dir / "a.vga", "rle:1,1,0,0,01"});
    Vga_file vga((dir / "a.vga").c_str());
    // Number 2048 is refused; the accepted call below shows that numbers past the end of the
    // archive are allowed as such.
    EXPECT_EQ(vga.create_shape(2048), nullptr);
    ASSERT_NE(vga.create_shape(5), nullptr);
    // Creating shape 5 in an archive of one extends the count to 6, including the unused numbers
    // between.
    EXPECT_EQ(vga.get_num_shapes(), 6);
    Shape* s0 = vga.create_shape(0);
    // Creating a shape over an existing one discards its frames and marks it modified, even before
    // a new frame is put in.
    EXPECT_EQ(s0->get_num_frames(), 0u);
    EXPECT_TRUE(s0->is_modified());
}

TEST(VgaFile, MissingArchiveThrows) {
    TempDir dir;
    // A plain try block is used because the text of the exception is checked as well as its type.
    try {
        Vga_file vga((dir / "none.vga").c_str());
        FAIL() << "no exception";
    } catch (const file_open_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error opening file " + (dir / "none.vga"));
    }
}

TEST(VgaFile, CountsAndSizesAreBoundedByTheFile) {
    TempDir dir;
    // Object count 0xFFFFFFFF in a file that holds the index of two shapes,
    // and an index entry whose size runs far past the end.
    shapes_py({"archive", dir / "a.vga", "rle:2,1,0,0,0102", "rle:1,1,0,0,07"});
    std::string bytes = dir.read("a.vga");
    // The object count is at byte 84. The index starts at byte 128 with eight bytes an entry, an
    // offset and then a size, so 128 + 8 + 4 is the size of shape 1.
    bytes.replace(84, 4, u32(0xFFFFFFFFu));
    bytes.replace(128 + 8 + 4, 4, u32(0x7FFFFFFFu));
    vtest::write_file(dir / "a.vga", bytes);
    Vga_file vga((dir / "a.vga").c_str());
    // An index entry takes eight bytes, so a file cannot hold more than an eighth of its size in
    // entries, whatever count it claims.
    EXPECT_LE(vga.get_num_shapes(), static_cast<int>(bytes.size() / 8));
    Shape* s1 = vga.load_shape(1);
    ASSERT_EQ(s1->get_num_frames(), 1u);
    // The shape's data is still in the file, so once the size is cut to what is there the frame
    // reads normally.
    EXPECT_EQ(drawn(*s1->get_frame(0))[0], 7);
}

TEST(VgaFile, ImportsMapShapeNumbersToAnotherArchive) {
    TempDir dir;
    shapes_py({"archive", dir / "a.vga", "rle:1,1,0,0,01"});
    shapes_py({"archive", dir / "b.vga", "rle:1,1,0,0,0b", "rle:1,1,0,0,0c"});
    Vga_file vga((dir / "a.vga").c_str());
    // The pair maps shape 7 here to shape 1 of the other archive, whose pixel is 0c. Number 7 is
    // far beyond this archive's single shape, so the frame can only come from the import.
    EXPECT_TRUE(vga.add_imports(FileSpec(dir / "b.vga"), {{7, 1}}));
    EXPECT_TRUE(vga.has_import(7));
    ASSERT_NE(vga.frame_at(7, 0), nullptr);
    EXPECT_EQ(drawn(*vga.frame_at(7, 0))[0], 0x0c);
    // A missing archive is reported by the return value, yet the mapping for 7 is still replaced:
    // it stays findable with index -1, and the frame that loaded before is no longer returned.
    EXPECT_FALSE(vga.add_imports(FileSpec(dir / "none.vga"), {{7, 1}}));
    Vga_file::Import import;
    ASSERT_TRUE(vga.find_import(7, import));
    EXPECT_EQ(import.shape_index, -1);
    EXPECT_EQ(vga.frame_at(7, 0), nullptr);
}
