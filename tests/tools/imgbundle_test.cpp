// imgbundle: the script, export of shapes to PNG images, creation and update
// of archives from PNG images, palette files; messages, streams, statuses,
// and the old archive kept whenever a run fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using ttest::folder_names;
using ttest::run_tool;
using vtest::TempDir;

namespace {

const char* const usage_text = "Usage: imgbundle -[x|c|u] script\n";

// Runs the shape builder and returns its output. A failing builder records a test failure here but
// does not stop the test, so later comparisons may fail as a result of it.
std::string shapes_py(const std::vector<std::string>& args, const std::string& cwd = {}) {
    vtest::RunOptions options;
    options.cwd = cwd;
    const vtest::RunResult r = vtest::run_python("fixtures/shapes.py", args, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

// Finds the first line that starts with the key and a blank; the blank keeps "1" from matching a
// line for "10". A missing key gives "<no key>", which tells it apart from a key with an empty
// value, such as an empty archive object.
std::string field(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return "<no " + key + ">";
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// The engine palette of the fixtures: 256 colours of 6-bit values.
std::string palette6() {
    std::string p;
    // i / 3 is the colour number, so the pattern shifts from one colour to the next: bytes 0 to 3
    // are 0, 5, 10, 16.
    for (int i = 0; i < 768; ++i) p += static_cast<char>((i * 5 + i / 3) % 64);
    return p;
}

// The PLTE an export writes for it: 8-bit values, entry 255 first.
std::string exported_plte() {
    std::string p8;
    for (const unsigned char c : palette6()) p8 += static_cast<char>(c << 2);
    // Entry 255 begins at byte 765. Its three bytes move to the front and the 255 other colours
    // follow, so colour v is found at entry v + 1.
    return hex(p8.substr(3 * 255) + p8.substr(0, 3 * 255));
}

// Pixel indices as exported: 255 (transparent) is entry 0, v is v + 1.
std::string exported_pixels(const std::string& pixels_hex) {
    std::string out;
    // The wrap does both jobs: 255 + 1 is 256 and leaves 0, while 254 becomes 255 and 0 becomes 1.
    for (const unsigned char v : unhex(pixels_hex)) out += static_cast<char>((v + 1) & 0xFF);
    return hex(out);
}

std::string tile_hex(int seed) {
    std::string t;
    // Taking the value modulo 250 keeps 255, the transparent index, out of a tile; seed 1 begins
    // with 31, 38, 45.
    for (int i = 0; i < 64; ++i) t += static_cast<char>((seed * 31 + i * 7) % 250);
    return hex(t);
}

// Frames of the fixture archive: W,H,HX,HY,PIXELS.
const std::string frame_a = "3,2,1,1,0102ff0304fe";
// One literal for each row. Transparent pixels open the first row and close the second, and the
// hot spot lies at column 0 of the last row, so the offsets differ from those of frame_a.
const std::string frame_b = "4,3,0,2,ffff0707" "0809ffff" "0a0a0a0b";
const std::string frame_c = "1,1,0,0,2a";

// A fresh folder with the palette pal.flx and the archive shapes.vga, whose four objects cover the
// kinds the tool must tell apart: run-length, empty and flat. The tool runs in this folder, so
// scripts can use bare file names.
struct Fixture {
    TempDir dir;

    Fixture() {
        shapes_py({"archive", dir / "pal.flx", "raw:" + hex(palette6())});
        // 0: RLE of two frames, 1: empty, 2: flat of two tiles, 3: RLE of one.
        shapes_py({"archive", dir / "shapes.vga", "--title", "Vorel image file", "rle:" + frame_a + "/" + frame_b,
                   "empty", "flat:" + tile_hex(1) + tile_hex(2), "rle:" + frame_c});
    }

    // Writes the script to s.txt before the run. An empty script leaves the present s.txt alone,
    // so a test can repeat a run with the same script or write s.txt itself beforehand.
    vtest::RunResult run(const std::vector<std::string>& args, const std::string& script = {}) const {
        if (!script.empty()) dir.write("s.txt", script);
        return run_tool("imgbundle", args, dir.path());
    }
    std::string objects(const std::string& archive) const { return shapes_py({"parse-flex", dir / archive}); }
};

// Every exported PNG is checked by pngcheck, an independent chunk reader and
// PIL: palette image, rotated palette, one transparent entry, offsets, pixels.
void expect_exported(const TempDir& dir, const std::string& name, int w, int h, int xoff, int yoff,
                     const std::string& pixels_hex) {
    SCOPED_TRACE(name);
    const auto check = vtest::run_program("/usr/bin/pngcheck", {"-v", dir / name});
    EXPECT_EQ(check.status, 0) << check.out;
    const std::string info = shapes_py({"pnginfo", dir / name});
    EXPECT_EQ(field(info, "IHDR"), std::to_string(w) + " " + std::to_string(h) + " 8 3 0 0 0");
    EXPECT_EQ(field(info, "PLTE"), exported_plte());
    // A single alpha byte of 0: entry 0 is transparent, and by the PNG standard the entries past
    // the end of tRNS are opaque.
    EXPECT_EQ(field(info, "tRNS"), "00");
    EXPECT_EQ(field(info, "oFFs"), std::to_string(xoff) + " " + std::to_string(yoff) + " 0");
    const std::string pil = shapes_py({"pil", dir / name});
    EXPECT_EQ(field(pil, "mode"), "P");
    EXPECT_EQ(field(pil, "transparency"), "0");
    EXPECT_EQ(field(pil, "palette"), exported_plte());
    EXPECT_EQ(field(pil, "pixels"), exported_pixels(pixels_hex));
}

std::string pixels_of(const std::string& frame) {
    return frame.substr(frame.rfind(',') + 1);
}

}  // namespace

TEST(Imgbundle, Usage) {
    Fixture f;
    f.dir.write("s.txt", "archive shapes.vga\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-x"}, {"x", "s.txt"}, {"-q", "s.txt"}, {"-", "s.txt"}}) {
        // s.txt is valid here, so the message must come from the arguments: none at all, no
        // script, a mode without the dash, an unknown letter and a bare dash.
        const auto r = f.run(args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_text);
    }
    // The script is read before the mode is looked at.
    const auto r = f.run({"-q", "s.txt"}, "0/1 a\n");
    EXPECT_EQ(r.err, "Line #1:  Missing ':' after frame count\n");
}

struct Script_case {
    const char* name;
    std::string script;
    std::string err;
};

void PrintTo(const Script_case& c, std::ostream* os) {
    *os << c.name;
}


class ImgbundleScript : public testing::TestWithParam<Script_case> {};

// Reading the script is common to the three modes, so a bad line must give the same message in
// each, before a file is exported or the archive touched. The folder list also catches a temporary
// file left behind.
TEST_P(ImgbundleScript, StopsWithTheMessage) {
    const Script_case& c = GetParam();
    Fixture f;
    const std::string before = f.dir.read("shapes.vga");
    for (const char* mode : {"-x", "-c", "-u"}) {
        const auto r = f.run({mode, "s.txt"}, c.script);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.out, "") << mode;
        EXPECT_EQ(r.err, c.err) << mode;
    }
    EXPECT_EQ(f.dir.read("shapes.vga"), before);
    EXPECT_EQ(folder_names(f.dir.path()), (std::vector<std::string>{"pal.flx", "s.txt", "shapes.vga"}));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ImgbundleScript,
    testing::Values(
        Script_case{"MissingSlash", "archive shapes.vga\n\n0 1: a\n", "Line #3:  Missing '/' after shape number\n"},
        // "08" reads as 0 (octal) and stops at the 8.
        Script_case{"OctalStopsAtEight", "archive shapes.vga\n08/1: f\n", "Line #2:  Missing '/' after shape number\n"},
        Script_case{"MissingColon", "archive shapes.vga\n0/1 a\n", "Line #2:  Missing ':' after frame count\n"},
        Script_case{"ShapeNumberMissing", "archive shapes.vga\n/1: a\n", "Line 2:  Shape # missing\n"},
        Script_case{"OnlyBlanks", "archive shapes.vga\n   \n", "Line 2:  Shape # missing\n"},
        Script_case{"FrameCountMissing", "archive shapes.vga\n0/: a\n", "Line 2:  Frame count missing\n"},
        Script_case{"MissingFilename", "archive shapes.vga\r\n0/1:   \r\n", "Line #2:  Missing filename\n"},
        Script_case{"TiledNotFlat", "archive shapes.vga\n5/20: tiles.png(4 down)\n",
                    "Line #2:  Tiled file not specified 'flat'\n"},
        Script_case{"KeywordWithoutName", "# c\narchive   \n", "Line #2:  Expecting a name\n"},
        Script_case{"AllBeforeArchive", "all: x\n", "Line #1:  Archive name not given before 'all'\n"},
        Script_case{"AllWithoutPrefix", "archive shapes.vga\nall:  \n", "Line #2:  Missing filename\n"},
        Script_case{"LineTooLong", "archive shapes.vga\n#" + std::string(1023, 'x') + "\n", "Line #2 is too long\n"},
        Script_case{"NoArchive", "# nothing\n0/1: a\n", "No archive name (i.e., 'shapes.vga') given\n"},
        Script_case{"NegativeShape", "archive shapes.vga\n-1/1: a\n", "Line #2:  Negative shape number\n"},
        Script_case{"HugeShape", "archive shapes.vga\n0x10000/1: a\n", "Line #2:  Shape number too large\n"},
        Script_case{"NumberOutOfRange", "archive shapes.vga\n1/99999999999: a\n", "Line #2:  Number out of range\n"}),
    [](const testing::TestParamInfo<Script_case>& info) { return std::string(info.param.name); });

TEST(Imgbundle, MissingScript) {
    Fixture f;
    const auto r = f.run({"-x", "none.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening file none.txt\n");
}

TEST(Imgbundle, ExportWritesCheckedPngFiles) {
    Fixture f;
    // Comments, an empty line, Windows line ends, a 1023-character line,
    // hexadecimal and octal numbers, a later line replacing an earlier one.
    const std::string script = "# export\r\narchive shapes.vga\r\npalette pal.flx\r\n\r\n0/2: a\r\n0x2/02: t flat\r\n" +
                               std::string("#") + std::string(1022, 'y') + "\n3/1: old\n3/1: c\n9/1: far\n";
    // Shape 3 is listed twice and the later name counts; shape 9 lies beyond the four objects,
    // which gives a message but keeps status 0. 0x2 and 02 both read as 2.
    const auto r = f.run({"-x", "s.txt"}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Writing a00.png\nWriting a01.png\nWriting t00.png\nWriting t01.png\nWriting c00.png\n");
    EXPECT_EQ(r.err, "Shape #9 > #shapes in file\n");
    // The offset is the hot spot measured from the right and bottom ends: x is HX - (W - 1), y is
    // HY - (H - 1). Frame a has 1 - 2 = -1 and 1 - 1 = 0; frame b has 0 - 3 = -3 and 2 - 2 = 0.
    expect_exported(f.dir, "a00.png", 3, 2, -1, 0, pixels_of(frame_a));
    expect_exported(f.dir, "a01.png", 4, 3, -3, 0, pixels_of(frame_b));
    expect_exported(f.dir, "t00.png", 8, 8, 0, 0, tile_hex(1));
    expect_exported(f.dir, "t01.png", 8, 8, 0, 0, tile_hex(2));
    expect_exported(f.dir, "c00.png", 1, 1, 0, 0, pixels_of(frame_c));
    EXPECT_FALSE(vtest::path_exists(f.dir / "old00.png"));
}

TEST(Imgbundle, ExportWarnsOnFrameCount) {
    Fixture f;
    const auto r = f.run({"-x", "s.txt"}, "archive shapes.vga\npalette pal.flx\n0/5: a\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Writing a00.png\nWriting a01.png\n");
    EXPECT_EQ(r.err, "Warning: # frames (5) given for shape 0 doesn't match actual count (2)\n");
}

TEST(Imgbundle, ExportFailures) {
    Fixture f;
    // 700 bytes hold 233 whole colours, short of 256.
    f.dir.write("short.pal", std::string(700, '\1'));
    struct Case {
        std::string script, out, err;
    } cases[] = {
        {"archive shapes.vga\n0/2: a\n", "", "No palette name (i.e., 'palettes.flx') given\n"},
        {"archive shapes.vga\npalette none.flx\n0/2: a\n", "", "Error opening file none.flx\n"},
        {"archive shapes.vga\npalette short.pal\n0/2: a\n", "", "Palette 'short.pal' has fewer than 256 colours\n"},
        {"archive none.vga\npalette pal.flx\n0/2: a\n", "", "Error opening file none.vga\n"},
        {"archive shapes.vga\npalette pal.flx\n0/2: nodir/a\n", "Writing nodir/a00.png\n",
         "Error writing to file nodir/a00.png\n"},
    };
    // The last case gets as far as the first frame: "Writing" is printed before the write fails,
    // so standard output names the file in question. The other cases end before such a line.
    for (const Case& c : cases) {
        const auto r = f.run({"-x", "s.txt"}, c.script);
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(Imgbundle, ExportOfDamagedFrames) {
    Fixture f;
    // Shape 0: a frame whose scan line runs past its data (an empty frame
    // with a warning); shape 1: a frame whose extents give no pixels.
    shapes_py({"archive", f.dir / "bad.vga", "rle:2,1,0,0,lines:0a0000000000010200",
               "raw:" + std::string("12000000" "08000000" "0000fbff00000000" "0000")});
    const auto r = f.run({"-x", "s.txt"}, "archive bad.vga\npalette pal.flx\n0/1: a\n1/1: b\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Writing a00.png\n");
    // The two kinds of damage are treated differently. A scan line past its data is reported, and
    // the frame is still exported as one transparent pixel, which the check below reads back. The
    // extents 0 and -5 of shape 1 give a width of -5 + 0 + 1 = -4, so no image can be made and the
    // status is 1.
    EXPECT_EQ(r.err,
              "Shape_frame::get_rle_shape: bad RLE data at 152\n"
              "Cannot export frame #0 of shape #1: its size -4x1 is damaged\n");
    expect_exported(f.dir, "a00.png", 1, 1, 0, 0, "ff");
}

TEST(Imgbundle, ExportOfFlatShapeBeyond32TilesStops) {
    Fixture f;
    std::string tiles;
    for (int t = 0; t < 40; ++t) tiles += tile_hex(t);
    shapes_py({"archive", f.dir / "big.vga", "flat:" + tiles});
    const auto r = f.run({"-x", "s.txt"}, "archive big.vga\npalette pal.flx\n0/40: b\n");
    // Frames 0 to 31 are written and stay; the message names #32, the first tile past the limit,
    // although the object really holds the 40 tiles the script asks for.
    EXPECT_EQ(r.status, 1);
    std::string out;
    for (int j = 0; j < 32; ++j) out += "Writing b" + std::string(j < 10 ? "0" : "") + std::to_string(j) + ".png\n";
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "Cannot read frame #32 of shape #0 from the archive\n");
    expect_exported(f.dir, "b31.png", 8, 8, 0, 0, tile_hex(31));
}

TEST(Imgbundle, ExportThenCreateGivesTheArchiveBack) {
    Fixture f;
    const std::string script = "archive shapes.vga\npalette pal.flx\n0/2: a\n2/2: t flat\n3/1: c\n";
    ASSERT_EQ(f.run({"-x", "s.txt"}, script).status, 0);
    // Create undoes the export: the index shift by one is taken back, offsets become hot spots
    // again and flat tiles are joined. Shape 1 is not in the script, and the gap is filled with an
    // empty object, as in the original.
    const auto r = f.run({"-c", "s.txt"}, "archive new.vga\npalette newpal.flx\n0/2: a\n2/2: t flat\n3/1: c\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Reading a00.png\n"
              "Creating new palette file 'newpal.flx' using first file's palette\n"
              "Creating text (Gimp) palette 'newpal.flx.txt'\n"
              "Reading a01.png\nReading t00.png\nReading t01.png\nReading c00.png\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.objects("new.vga"), f.objects("shapes.vga"));
    // The palette came back from the first PNG: 255 colours of the
    // engine's palette (the transparent entry was taken out).
    const std::string pal = shapes_py({"parse-flex", f.dir / "newpal.flx"});
    // 255 colours take 765 bytes; the place of entry 255 is filled with zeros.
    EXPECT_EQ(field(pal, "0"), hex(palette6().substr(0, 765)) + "000000");
    // The palette exists now and is left alone.
    const auto again = f.run({"-c", "s.txt"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.substr(0, again.out.find('\n') + 1), "Palette file 'newpal.flx' exists, so we won't overwrite it\n");
}

TEST(Imgbundle, AllListsEveryShapeAndKeepsFlatShapesFlat) {
    Fixture f;
    // Lines after "all:" are not read, not even a palette line.
    const auto x = f.run({"-x", "s.txt"}, "archive shapes.vga\npalette pal.flx\n3/9: ignored\nall: d_\npalette none\n");
    EXPECT_EQ(x.status, 0) << x.err;
    // A name is the prefix, the shape in four digits, an underscore and the frame in two digits.
    // Shape 1 is empty and gives no file. Shape 3 follows "all:" and not its earlier line, so the
    // frame count 9 there raises no warning.
    EXPECT_EQ(x.out,
              "Writing d_0000_00.png\nWriting d_0000_01.png\nWriting d_0002_00.png\nWriting d_0002_01.png\n"
              "Writing d_0003_00.png\n");
    EXPECT_EQ(x.err, "");
    const std::string original = f.objects("shapes.vga");
    // The script says neither which shapes exist nor that shape 2 is flat, so both must come from
    // the archive that is about to be replaced; it has to be read before the new one takes its
    // place.
    const auto c = f.run({"-c", "s.txt"}, "archive shapes.vga\nall: d_\n");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(f.objects("shapes.vga"), original);
    EXPECT_EQ(field(original, "2"), tile_hex(1) + tile_hex(2));
}

TEST(Imgbundle, AllCutsTheUnderscoreOfFiveDigitNumbers) {
    Fixture f;
    std::vector<std::string> args{"archive", f.dir / "many.vga"};
    for (int i = 0; i < 10000; ++i) args.push_back("empty");
    args.push_back("rle:" + frame_c);
    shapes_py(args);
    const auto r = f.run({"-x", "s.txt"}, "archive many.vga\npalette pal.flx\nall: m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Shape 10000 comes after the 10000 empty objects. Its five digits leave no underscore before
    // the frame number: "m", "10000", "00".
    EXPECT_EQ(r.out, "Writing m1000000.png\n");
}

TEST(Imgbundle, CreateCutsTiledSheets) {
    Fixture f;
    // A 24 x 16 sheet: 3 tile columns, 2 tile rows; pixel value = tile
    // number * 10 + row.
    std::string px;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) px += static_cast<char>((y / 8) * 30 + (x / 8) * 10 + y % 8);
    shapes_py({"png", f.dir / "sheet.png", "24", "16", "--palette", hex(palette6().substr(0, 300)), hex(px)});
    // Cuts one 8 x 8 tile out of the sheet as the archive should hold it: 8 bytes from each of 8
    // sheet rows, starting at (row * 8 + y) * 24 + col * 8.
    auto tile = [&](int row, int col) {
        std::string t;
        for (int y = 0; y < 8; ++y) t += px.substr(static_cast<std::size_t>((row * 8 + y) * 24 + col * 8), 8);
        return hex(t);
    };
    // For "across" the number is the tiles in a row, and tiles are taken row by row; for "down" it
    // is the tiles in a column, and they are taken column by column. Five of the sheet's six tiles
    // are asked for, so the two orders end on different tiles.
    struct Case {
        std::string line, out, object;
    } cases[] = {
        {"1/5: sheet.png(3 across) flat", "Reading sheet.png tiled, by rows first\n",
         tile(0, 0) + tile(0, 1) + tile(0, 2) + tile(1, 0) + tile(1, 1)},
        {"1/5: sheet.png(2 down) flat", "Reading sheet.png tiled, by cols first\n",
         tile(0, 0) + tile(1, 0) + tile(0, 1) + tile(1, 1) + tile(0, 2)},
    };
    for (const Case& c : cases) {
        const auto r = f.run({"-c", "s.txt"}, "archive out.vga\n" + c.line + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        const std::string objects = f.objects("out.vga");
        EXPECT_EQ(field(objects, "0"), "");
        EXPECT_EQ(field(objects, "1"), c.object);
    }
    // Nine tiles at four across need 4 x 8 = 32 columns and three rows of 8, the last one partly
    // filled: 32 x 24, while the sheet has 24 x 16.
    const auto small = f.run({"-c", "s.txt"}, "archive out.vga\n1/9: sheet.png(4 across) flat\n");
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(small.err, "File sheet.png image is too small.  32x24 required\n");
}

// Every failure of -c and -u leaves the old archive byte for byte, and no
// temporary file.
TEST(Imgbundle, FailedRunsKeepTheOldArchive) {
    Fixture f;
    ASSERT_EQ(f.run({"-x", "s.txt"}, "archive shapes.vga\npalette pal.flx\n0/2: a\n2/2: t flat\n").status, 0);
    shapes_py({"png", f.dir / "rgb00.png", "2", "1", "--type", "2", "0102030405ff"});
    // 40000 columns and, in the next image, an offset of 40000 go beyond 32767, the largest signed
    // 16-bit value.
    shapes_py({"png", f.dir / "wide00.png", "40000", "1", "--palette", "000000", std::string(80000, '0')});
    shapes_py({"png", f.dir / "far00.png", "1", "1", "--palette", "000000", "--offs", "40000,0,0", "00"});
    const std::string before = f.dir.read("shapes.vga");
    const std::vector<std::string> names = folder_names(f.dir.path());
    const std::string too_large = "does not fit a shape frame: its size or hot spot is beyond 16 bits\n";
    // An empty err_u means that -u gives the same message as -c. The script names the valid shape
    // 0 before the bad line, so the failure comes when there is already work to throw away.
    struct Case {
        std::string line, err_c, err_u;
    } cases[] = {
        {"3/1: missing", "Error reading from file missing00.png\n", ""},
        {"3/1: rgb", "Error reading from file rgb00.png\n", ""},
        {"3/1: a flat", "Image in 'a00.png' is not flat\n", ""},
        {"3/1: wide", "Image in 'wide00.png' " + too_large, ""},
        {"3/1: far", "Image in 'far00.png' " + too_large, ""},
        // -u reads a tiled line's frames one file each.
        {"3/1: missing(2 down) flat", "Error reading from file missing\n", "Error reading from file missing00.png\n"},
    };
    for (const Case& c : cases) {
        for (const std::string mode : {"-c", "-u"}) {
            const std::string script = "archive shapes.vga\n0/2: a\n" + c.line + "\n";
            const auto r = f.run({mode, "s.txt"}, script);
            EXPECT_EQ(r.status, 1) << mode << " " << c.line;
            EXPECT_EQ(r.err, mode == "-u" && !c.err_u.empty() ? c.err_u : c.err_c) << mode << " " << c.line;
            EXPECT_EQ(f.dir.read("shapes.vga"), before) << mode << " " << c.line;
            std::vector<std::string> now = folder_names(f.dir.path());
            EXPECT_EQ(now, names) << mode << " " << c.line;
        }
    }
    // A full disk: the write fails half-way.
    f.dir.write("s.txt", "archive shapes.vga\n0/2: a\n2/2: t flat\n");
    for (const char* mode : {"-c", "-u"}) {
        // The limit of 150 is less than the archive needs, so the failure falls in the writing
        // itself, after the images were read.
        const auto r = ttest::run_tool_with_file_limit("imgbundle", {mode, "s.txt"}, f.dir.path(), 150);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err, "Error writing to file shapes.vga\n") << mode;
        EXPECT_EQ(f.dir.read("shapes.vga"), before) << mode;
        EXPECT_EQ(folder_names(f.dir.path()), names) << mode;
    }
}

// An archive the user may not write is not replaced, though its folder would
// allow it. Root may write anything: the runs are made as "nobody".
TEST(Imgbundle, ReadOnlyArchiveIsNotReplaced) {
    Fixture f;
    ASSERT_EQ(f.run({"-x", "s.txt"}, "archive shapes.vga\npalette pal.flx\n0/2: a\n").status, 0);
    ::chmod((f.dir / "shapes.vga").c_str(), 0444);
    ::chmod(f.dir.path().c_str(), 0777);
    const std::string before = f.dir.read("shapes.vga");
    const std::vector<std::string> names = folder_names(f.dir.path());
    const std::string program = vtest::program_path("imgbundle");
    vtest::RunOptions options;
    options.cwd = f.dir.path();
    for (const char* mode : {"-c", "-u"}) {
        // The callable runs in the child and ends in exec or _exit. The group is changed before
        // the user, because a process that is no longer root may not change its group this way.
        // Codes 126 and 127 mark a failed setup, so they cannot pass for the tool's own status 1.
        const auto r = vtest::run_in_child(
            [&] {
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
                ::execl(program.c_str(), program.c_str(), mode, "s.txt", static_cast<char*>(nullptr));
                ::_exit(127);
            },
            options);
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_EQ(r.err, "Error opening file shapes.vga: Permission denied\n") << mode;
        EXPECT_EQ(f.dir.read("shapes.vga"), before) << mode;
        EXPECT_EQ(folder_names(f.dir.path()), names) << mode;
    }
}

TEST(Imgbundle, UpdateReplacesNamedShapesAndKeepsTheOthers) {
    Fixture f;
    std::vector<std::string> args{"archive", f.dir / "ten.vga"};
    for (int i = 0; i < 10; ++i) args.push_back("rle:1,1,0,0,0" + std::to_string(i));
    shapes_py(args);
    shapes_py({"png", f.dir / "n00.png", "2", "1", "--palette", hex(palette6().substr(0, 30)), "0309"});
    shapes_py({"png", f.dir / "m00.png", "1", "1", "--palette", hex(palette6().substr(0, 30)), "04"});
    const std::string before = f.objects("ten.vga");
    // Shapes are read in the order of their numbers and not of the script, so m for shape 4 comes
    // before n for shape 12.
    const auto r = f.run({"-u", "s.txt"}, "archive ten.vga\n12/1: n\n4/1: m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Reading m00.png\nReading n00.png\n");
    const std::string after = f.objects("ten.vga");
    // The highest shape, 12, sets the count to 13; 10 and 11, neither old nor named, become empty
    // objects.
    EXPECT_EQ(field(after, "magic"), "ffff1a00 count 13 version cc");
    EXPECT_EQ(field(after, "title"), "Vorel image file");
    for (int i = 0; i < 10; ++i) {
        if (i == 4) continue;
        EXPECT_EQ(field(after, std::to_string(i)), field(before, std::to_string(i))) << i;
    }
    EXPECT_EQ(field(after, "10"), "");
    EXPECT_EQ(field(after, "11"), "");
    // The frames as the independent builder lays them out: hot spot at the
    // right end (no offsets).
    TempDir expected;
    // Without offsets in the PNG the hot spot falls at column W - 1, row H - 1: column 1, row 0
    // for the 2 x 1 image.
    shapes_py({"shape", expected / "n.shp", "rle:2,1,1,0,0309"});
    shapes_py({"shape", expected / "m.shp", "rle:1,1,0,0,04"});
    EXPECT_EQ(field(after, "12"), hex(expected.read("n.shp")));
    EXPECT_EQ(field(after, "4"), hex(expected.read("m.shp")));
    // A missing archive gives no objects to keep.
    const auto fresh = f.run({"-u", "s.txt"}, "archive fresh.vga\n1/1: m\n");
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(field(f.objects("fresh.vga"), "magic"), "ffff1a00 count 2 version cc");
}

TEST(Imgbundle, UpdateRefusesAnArchiveThatIsNotFlex) {
    Fixture f;
    shapes_py({"png", f.dir / "m00.png", "1", "1", "--palette", "000000", "00"});
    f.dir.write("plain.vga", std::string(300, 'p'));
    const auto r = f.run({"-u", "s.txt"}, "archive plain.vga\n1/1: m\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File plain.vga is not of type FLEX\n");
    EXPECT_EQ(f.dir.read("plain.vga"), std::string(300, 'p'));
}

TEST(Imgbundle, PaletteComesFromTheFirstPngActuallyRead) {
    Fixture f;
    shapes_py({"png", f.dir / "m00.png", "1", "1", "--palette", "fc0408", "00"});
    // The first entry has no frames: the palette waits for the next PNG.
    const auto r = f.run({"-c", "s.txt"}, "archive out.vga\npalette p.flx\n0/0: none\n1/1: m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Reading m00.png\nCreating new palette file 'p.flx' using first file's palette\n"
              "Creating text (Gimp) palette 'p.flx.txt'\n");
    // The archive palette holds 6-bit values, each PNG value shifted right by 2: fc, 04, 08 become
    // 3f, 01, 02. The text palette keeps the 8-bit values 252, 4, 8.
    EXPECT_EQ(field(shapes_py({"parse-flex", f.dir / "p.flx"}), "0").substr(0, 6), "3f0102");
    EXPECT_EQ(f.dir.read("p.flx.txt"), "GIMP palette\nPalette from Vorel's Imgbundle\n252   4   8\n");
    // A text palette that cannot be written is a warning.
    std::filesystem::remove(f.dir / "p.flx");
    std::filesystem::remove(f.dir / "p.flx.txt");
    std::filesystem::create_directory(f.dir / "p.flx.txt");
    const auto w = f.run({"-c", "s.txt"});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.err.rfind("Warning: Error ", 0), 0u) << w.err;
    EXPECT_TRUE(vtest::path_exists(f.dir / "p.flx"));
}

TEST(Imgbundle, ExportKeepsAnImageItCouldNotReplace) {
    // SIGXFSZ at its default: a PNG of an earlier export (perhaps edited
    // since) stays as it was when its new bytes do not fit, and no temporary
    // is left beside it.
    Fixture f;
    f.dir.write("s.txt", "archive shapes.vga\npalette pal.flx\n0/2: a\n");
    f.dir.write("a00.png", "edited");
    const std::vector<std::string> names = folder_names(f.dir.path());
    ttest::ToolLimits limits;
    // A PNG with a 768-byte palette cannot fit into 100 bytes.
    limits.file_size = 100;
    const auto r = ttest::run_tool_limited("imgbundle", {"-x", "s.txt"}, f.dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    // The export ends at the first frame it cannot write: a01.png is not named.
    EXPECT_EQ(r.out, "Writing a00.png\n");
    EXPECT_EQ(r.err, "Error writing to file a00.png\n");
    ASSERT_TRUE(vtest::path_exists(f.dir / "a00.png"));
    EXPECT_EQ(f.dir.read("a00.png"), "edited");
    EXPECT_EQ(folder_names(f.dir.path()), names);
}

TEST(Imgbundle, ExportKeepsADeviceItCouldNotWrite) {
    // A device is written in place; a failed write leaves it where it is.
    Fixture f;
    f.dir.write("s.txt", "archive shapes.vga\npalette pal.flx\n0/2: a\n");
    // Making a device node needs rights the test may not have; then it is skipped. The node is one
    // whose writes fail, which the expected message relies on.
    if (::mknod((f.dir / "a00.png").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    const auto r = f.run({"-x", "s.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file a00.png\n");
    struct stat st {};
    ASSERT_EQ(::stat((f.dir / "a00.png").c_str(), &st), 0);
    // Still a character device: neither removed after the failure nor replaced by a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Imgbundle, FailedStandardOutputIsAnError) {
    Fixture f;
    f.dir.write("s.txt", "archive shapes.vga\npalette pal.flx\n0/2: a\n");
    const std::string path = vtest::program_path("imgbundle");
    vtest::RunOptions options;
    options.cwd = f.dir.path();
    // The child points descriptor 1 at /dev/full before exec, so the tool starts with an output
    // that takes nothing. Code 127 would mean that the program could not be started.
    const auto r = vtest::run_in_child(
        [&] {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
            ::execl(path.c_str(), path.c_str(), "-x", "s.txt", static_cast<char*>(nullptr));
            ::_exit(127);
        },
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n");
}
