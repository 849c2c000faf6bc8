// PNG palette images: reading files made by the independent builder, PIL and
// ImageMagick; writing files that pngcheck, PIL and an independent chunk
// reader accept. PNG bytes are never compared: only decoded fields.
#include "shapes/pngio.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/shapes/shape_fixtures.h"

using stest::field;
using stest::hex;
using stest::shapes_py;
using vtest::TempDir;

namespace {

// The sizes start at -1, which no image has, so a width set by the importer can be told from one
// it never reached.
struct Image {
    bool ok = false;
    int width = -1, height = -1, rowbytes = 0, xoff = 0, yoff = 0, pal_size = 0;
    std::vector<unsigned char> pixels, palette;
};

// Index 255 is the default for transparent pixels. Passing 256 names an index that no 8-bit pixel
// can hold.
Image import(const std::string& name, int transparent = 255) {
    Image im;
    im.ok = import_png8(name.c_str(), transparent, im.width, im.height, im.rowbytes, im.xoff, im.yoff, im.pixels,
                        im.palette, im.pal_size);
    return im;
}

// Colour i is (i, 100 + i, 200 - i), each cut to one byte, so every entry is different. Entry 2
// gives 0266c6.
std::string palette_hex(int n) {
    std::string p;
    for (int i = 0; i < n; ++i) p += std::string{char(i), char(100 + i), char(200 - i)};
    return hex(p);
}

}  // namespace

// The number of colours is two to the power of the depth, so each case fills the whole palette its
// depth allows.
struct Depth_case {
    const char* name;
    int depth;
    int colours;
};

// GoogleTest finds this overload by argument type and prints the case name; otherwise it would
// fall back to dumping the bytes of the struct.
void PrintTo(const Depth_case& c, std::ostream* os) {
    *os << c.name;
}


class PngImportDepth : public testing::TestWithParam<Depth_case> {};

TEST_P(PngImportDepth, UnpacksToOneBytePerPixel) {
    const Depth_case& c = GetParam();
    TempDir dir;
    // 7 x 3: rows that do not end on a byte boundary at depths below 8.
    std::vector<unsigned char> px(21);
    // The remainder keeps each index within the palette, while the step of 5 varies the
    // neighbours. With 16 colours the row starts 0, 5, 10, 15, 4.
    for (int i = 0; i < 21; ++i) px[i] = static_cast<unsigned char>((i * 5) % c.colours);
    shapes_py({"png", dir / "a.png", "7", "3", "--depth", std::to_string(c.depth), "--palette",
               palette_hex(c.colours), hex(px)});
    const Image im = import(dir / "a.png");
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(im.width, 7);
    EXPECT_EQ(im.height, 3);
    // A row takes one byte per pixel without padding, even though at depth 1 the file packs these
    // seven pixels into a single byte with one bit spare.
    EXPECT_EQ(im.rowbytes, 7);
    EXPECT_EQ(hex(im.pixels), hex(px));
    EXPECT_EQ(im.pal_size, c.colours);
    EXPECT_EQ(hex(im.palette), palette_hex(c.colours));
    EXPECT_EQ(im.xoff, 0);
    EXPECT_EQ(im.yoff, 0);
}

// The last argument turns each case into a readable test name; such names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, PngImportDepth,
                         testing::Values(Depth_case{"OneBit", 1, 2}, Depth_case{"TwoBit", 2, 4},
                                         Depth_case{"FourBit", 4, 16}, Depth_case{"EightBit", 8, 256}),
                         [](const testing::TestParamInfo<Depth_case>& info) { return std::string(info.param.name); });

TEST(PngImport, EntriesOfAlphaZeroLeaveThePalette) {
    TempDir dir;
    // Entries 2 and 5 transparent, entry 6 half transparent.
    shapes_py({"png", dir / "a.png", "6", "1", "--palette", palette_hex(8), "--trns", "ffff00ffff0080",
               "0205060300" "07"});
    const Image im = import(dir / "a.png");
    ASSERT_TRUE(im.ok);
    // Pixels 2 and 5 become 255, and the entries behind them move down to close the gaps: 3
    // becomes 2, 6 becomes 4 and 7 becomes 5. Entry 6 stays because its alpha is 80, not zero.
    EXPECT_EQ(hex(im.pixels), "ffff04020005");
    EXPECT_EQ(im.pal_size, 6);
    std::string kept;
    // Each entry takes six hex digits, so entry e starts at 6 * e.
    for (const int e : {0, 1, 3, 4, 6, 7}) kept += palette_hex(8).substr(6 * e, 6);
    EXPECT_EQ(hex(im.palette), kept);
    // Without a transparent index below 256, tRNS is not used.
    const Image raw = import(dir / "a.png", 256);
    EXPECT_EQ(hex(raw.pixels), "020506030007");
    EXPECT_EQ(raw.pal_size, 8);
}

TEST(PngImport, OffsetsOnlyInPixels) {
    TempDir dir;
    // The third number is the unit of the oFFs chunk: 0 for pixels, 1 for micrometres. Offsets in
    // micrometres are ignored without failing the import.
    shapes_py({"png", dir / "px.png", "2", "1", "--palette", palette_hex(2), "--offs", "-3,7,0", "0001"});
    shapes_py({"png", dir / "um.png", "2", "1", "--palette", palette_hex(2), "--offs", "-3,7,1", "0001"});
    const Image px = import(dir / "px.png");
    EXPECT_EQ(px.xoff, -3);
    EXPECT_EQ(px.yoff, 7);
    const Image um = import(dir / "um.png");
    ASSERT_TRUE(um.ok);
    EXPECT_EQ(um.xoff, 0);
    EXPECT_EQ(um.yoff, 0);
}

TEST(PngImport, InterlacedImage) {
    TempDir dir;
    // At 9 x 10 each of the seven interlace passes holds some pixels. The values repeat every 16,
    // not every 9, so rows put in the wrong order would differ.
    std::vector<unsigned char> px(9 * 10);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i % 16);
    shapes_py({"png", dir / "i.png", "9", "10", "--palette", palette_hex(16), "--interlace", hex(px)});
    const Image im = import(dir / "i.png");
    ASSERT_TRUE(im.ok);
    EXPECT_EQ(hex(im.pixels), hex(px));
}

TEST(PngImport, FailuresAreFalse) {
    TempDir dir;
    // Colour type 2 is RGB and type 0 is grey. Both are valid PNG files, refused because they have
    // no palette indices to return.
    shapes_py({"png", dir / "rgb.png", "2", "1", "--type", "2", "0102030405ff"});
    shapes_py({"png", dir / "grey.png", "2", "1", "--type", "0", "0102"});
    shapes_py({"png", dir / "good.png", "4", "4", "--palette", palette_hex(4), "00010203000102030001020300010203"});
    const std::string good = dir.read("good.png");
    // The last 20 bytes are the 12 of IEND, the 4 of the IDAT checksum and 4 of compressed data,
    // so the image data itself is incomplete.
    dir.write("cut.png", good.substr(0, good.size() - 20));
    std::string crc = good;
    crc[crc.size() - 13] ^= 0x55;  // the CRC of IDAT
    dir.write("crc.png", crc);
    dir.write("text.png", "not a PNG file at all");
    for (const char* name : {"rgb.png", "grey.png", "cut.png", "crc.png", "text.png", "missing.png"}) {
        const Image im = import(dir / name);
        EXPECT_FALSE(im.ok) << name;
        // A failed import must not hand back rows decoded before the error was met.
        EXPECT_TRUE(im.pixels.empty()) << name;
    }
    EXPECT_EQ(import(dir / "rgb.png").width, 2);  // the header was read
}

// Files made by independent tools, in their own palette forms.
TEST(PngImport, ReadsPilAndImageMagickFiles) {
    TempDir dir;
    std::vector<unsigned char> px(8 * 3);
    // Only indices 0 and 1 occur, so the same pixels can be stored at each of the three depths.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i % 2 ? 1 : (i / 3) % 2);
    for (const char* bits : {"1", "4", "8"}) {
        const std::string name = dir / (std::string("pil") + bits + ".png");
        shapes_py({"pil-write", name, "8", "3", bits, hex(px), "--palette", palette_hex(16)});
        const std::string info = shapes_py({"pnginfo", name});
        // The fields are width, height, depth, colour type 3 for a palette, then compression,
        // filter and interlace. This confirms that the file really has the depth under test before
        // it is imported.
        EXPECT_EQ(field(info, "IHDR"), std::string("8 3 ") + bits + " 3 0 0 0") << bits;
        const Image im = import(name);
        ASSERT_TRUE(im.ok) << bits;
        EXPECT_EQ(hex(im.pixels), hex(px)) << bits;
        // Twelve hex digits cover the two colours in use; the length of the rest of the palette is
        // left open.
        EXPECT_EQ(hex(im.palette).substr(0, 12), palette_hex(2)) << bits;
    }
    // ImageMagick writes the colours it finds in its own order: compare the
    // colours pixel by pixel.
    const std::string ppm = "P6\n3 2\n255\n" + std::string("\xff\x00\x00\x00\xff\x00\xff\x00\x00", 9) +
                            std::string("\x00\x00\xff\x00\xff\x00\x00\x00\xff", 9);
    dir.write("in.ppm", ppm);
    // The PNG8 prefix makes the tool write palette indices, which the importer needs, instead of
    // choosing a colour type itself.
    const auto r = vtest::run_program("/usr/bin/convert", {dir / "in.ppm", "-type", "Palette", "PNG8:" + (dir / "im.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Image im = import(dir / "im.png");
    ASSERT_TRUE(im.ok);
    ASSERT_EQ(im.pixels.size(), 6u);
    std::string colours;
    for (const unsigned char p : im.pixels) colours += hex(im.palette.data() + 3 * p, 3);
    EXPECT_EQ(colours, "ff000000ff00ff00000000ff00ff000000ff");
}

TEST(PngExport, RotatesTheTransparentEntryToZero) {
    TempDir dir;
    const std::vector<unsigned char> palette = stest::test_palette();
    // The indices include both ends of the range, 0 and 254, besides the transparent 255, to show
    // where the rotation wraps.
    const std::vector<unsigned char> px{255, 0, 1, 254, 7, 255};
    ASSERT_TRUE(export_png8((dir / "e.png").c_str(), 255, 3, 2, 3, -2, -1, px.data(), palette.data(), 256, true));

    const auto check = vtest::run_program("/usr/bin/pngcheck", {"-v", dir / "e.png"});
    EXPECT_EQ(check.status, 0) << check.out;

    const std::string info = shapes_py({"pnginfo", dir / "e.png"});
    EXPECT_EQ(field(info, "IHDR"), "3 2 8 3 0 0 0");
    // One byte is enough: PNG treats entries past the end of tRNS as opaque, and the transparent
    // entry is now the first.
    EXPECT_EQ(field(info, "tRNS"), "00");
    EXPECT_EQ(field(info, "oFFs"), "-2 -1 0");
    // Entry k of the engine palette is PNG entry k + 1; 255 becomes 0.
    const std::string rotated = hex(palette).substr(6 * 255) + hex(palette).substr(0, 6 * 255);
    EXPECT_EQ(field(info, "PLTE"), rotated);

    const std::string pil = shapes_py({"pil", dir / "e.png"});
    EXPECT_EQ(field(pil, "mode"), "P");
    EXPECT_EQ(field(pil, "size"), "3 2");
    EXPECT_EQ(field(pil, "transparency"), "0");
    EXPECT_EQ(field(pil, "palette"), rotated);
    // 255 becomes 0 and the others go up by one: 0 to 1, 1 to 2, 254 to ff and 7 to 8.
    EXPECT_EQ(field(pil, "pixels"), "000102ff0800");

    // Reading it back gives the pixels and the palette without entry 255.
    const Image im = import(dir / "e.png");
    ASSERT_TRUE(im.ok);
    // The import drops the transparent entry 0, which moves the other indices down by one and so
    // undoes the rotation.
    EXPECT_EQ(hex(im.pixels), hex(px));
    EXPECT_EQ(im.xoff, -2);
    EXPECT_EQ(im.yoff, -1);
    EXPECT_EQ(im.pal_size, 255);
    EXPECT_EQ(hex(im.palette), hex(palette).substr(0, 6 * 255));
}

TEST(PngExport, WithoutRotationTheTransparentEntryStaysInPlace) {
    TempDir dir;
    const std::vector<unsigned char> palette = stest::test_palette();
    const std::vector<unsigned char> px{255, 0};
    ASSERT_TRUE(export_png8((dir / "e.png").c_str(), 255, 2, 1, 2, 0, 0, px.data(), palette.data(), 256, false));
    const std::string info = shapes_py({"pnginfo", dir / "e.png"});
    // With the transparent entry last, the table must spell out 255 opaque entries, 510 digits of
    // f, before its zero.
    EXPECT_EQ(field(info, "tRNS"), std::string(510, 'f') + "00");
    EXPECT_EQ(field(info, "PLTE"), hex(palette));
    EXPECT_EQ(field(shapes_py({"pil", dir / "e.png"}), "pixels"), "ff00");
}

TEST(PngExport, FailuresAreFalseAndLeaveNoFile) {
    TempDir dir;
    const std::vector<unsigned char> palette = stest::test_palette();
    const std::vector<unsigned char> px{1};
    // The folder "no" does not exist, so the file cannot be opened.
    EXPECT_FALSE(export_png8((dir / "no/e.png").c_str(), 255, 1, 1, 1, 0, 0, px.data(), palette.data(), 256, true));
    // No palette: libpng refuses the image half-way.
    EXPECT_FALSE(export_png8((dir / "e.png").c_str(), 255, 1, 1, 1, 0, 0, px.data(), palette.data(), 0, true));
    EXPECT_FALSE(vtest::path_exists(dir / "e.png"));
}

TEST(Png32, RoundTripKeepsPixelsAndOffsets) {
    TempDir dir;
    // Four RGBA pixels with alpha 255, 0, 128 and 255. The colour 4, 5, 6 under alpha zero must
    // survive, so nothing may be multiplied by alpha or cleared.
    const std::vector<unsigned char> px{1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255};
    ASSERT_TRUE(export_png32((dir / "r.png").c_str(), 2, 2, 8, 5, -6, px.data()));
    int w = 0, h = 0, rowbytes = 0, x = 0, y = 0;
    std::vector<unsigned char> back;
    ASSERT_TRUE(import_png32((dir / "r.png").c_str(), w, h, rowbytes, x, y, back, false));
    EXPECT_EQ(hex(back), hex(px));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, -6);
    ASSERT_TRUE(import_png32((dir / "r.png").c_str(), w, h, rowbytes, x, y, back, true));
    // The last argument asks for the bottom row first. A row is 8 bytes, 16 hex digits, so the two
    // halves of the string change places.
    EXPECT_EQ(hex(back), hex(px).substr(16) + hex(px).substr(0, 16));
    // A palette image is expanded, its tRNS becoming alpha.
    shapes_py({"png", dir / "p.png", "2", "1", "--palette", "0a0b0c0d0e0f", "--trns", "00", "0001"});
    ASSERT_TRUE(import_png32((dir / "p.png").c_str(), w, h, rowbytes, x, y, back, false));
    // The tRNS chunk covers just the first entry, so the second gets full alpha.
    EXPECT_EQ(hex(back), "0a0b0c000d0e0fff");
}
