// frametopcx: shape frames to PCX images on one canvas. Shapes and palettes
// come from the independent builder; the PCX files are decoded by the
// builder's own reader, by PIL and by ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/archive_tool_fixtures.h"
#include "tests/tools/image_tool_fixtures.h"

using itest::fixture;
using itest::run_tool;
using itest::view;
using vtest::TempDir;

namespace {

// Two frames with extents (xleft, xright, yabove, ybelow) = (3, 4, 5, 6)
// and (10, 0, 2, 2), drawn with raw and encoded lines and values from 0xC0
// up, which the PCX encoder must always write as runs.
const char* const two_frames = R"({"frames": [
  {"ext": [3, 4, 5, 6], "lines": [[0, 0, "raw", [1, 2, 3]], [-3, -5, "rle", [[3, 200], [[7, 8]], [2, 9]]],
                                  [4, 6, "raw", [250]]]},
  {"ext": [10, 0, 2, 2], "lines": [[-10, -2, "rle", [[11, 5]]], [0, 2, "raw", [192]]]}]})";

// Splits the builder's "canvases" report into lines, one for each frame in the order of the
// description, so the index is the frame number. expect_pcx reads such a line as width, height and
// pixels in hex.
std::vector<std::string> canvas_lines(const std::string& desc) {
    std::vector<std::string> lines;
    std::istringstream in(fixture({"canvases", desc}));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The palette the PCX files must carry: the 6-bit values shifted left by 2,
// cut to 8 bits.
std::string expected_palette() {
    std::string p;
    for (int i = 0; i < 256; ++i) {
        int rgb[3] = {i % 64, (i * 3) % 64, (i * 7) % 64};
        // Entry 255 holds values beyond 6 bits, so the cut to 8 bits shows: 65 << 2 is 260 and
        // leaves 4, 200 << 2 is 800 and leaves 32, 255 << 2 is 1020 and leaves 252.
        if (i == 255) rgb[0] = 65, rgb[1] = 200, rgb[2] = 255;
        for (int c : rgb) p += static_cast<char>((c << 2) & 0xFF);
    }
    return itest::hex(p);
}

// Checks one PCX file against the builder's canvas line for the same frame, once through the
// builder's reader and once through PIL. A key that the builder does not report comes out of the
// map as an empty string, so its comparison fails instead of being passed over.
void expect_pcx(const std::string& path, const std::string& canvas_line) {
    std::istringstream in(canvas_line);
    int w, h;
    std::string pixels;
    in >> w >> h >> pixels;
    auto v = view({"pcx", path});
    EXPECT_EQ(v["manufacturer"], "10");
    EXPECT_EQ(v["version"], "5");
    EXPECT_EQ(v["encoding"], "1");
    EXPECT_EQ(v["bpp"], "8");
    EXPECT_EQ(v["xmin"], "0");
    EXPECT_EQ(v["ymin"], "0");
    EXPECT_EQ(v["xmax"], std::to_string(w - 1));
    EXPECT_EQ(v["ymax"], std::to_string(h - 1));
    EXPECT_EQ(v["hres"], "300");
    EXPECT_EQ(v["vres"], "300");
    EXPECT_EQ(v["ega_zero"], "1");
    EXPECT_EQ(v["reserved"], "0");
    EXPECT_EQ(v["planes"], "1");
    // A row takes exactly the canvas width, without padding to an even count: 15 bytes for a
    // canvas 15 pixels wide.
    EXPECT_EQ(v["bytes_per_line"], std::to_string(w));
    EXPECT_EQ(v["palette_type"], "1");
    EXPECT_EQ(v["filler_zero"], "1");
    EXPECT_EQ(v["runs_cross_rows"], "0");
    EXPECT_EQ(v["marker"], "12");
    EXPECT_EQ(v["trailing"], "0");
    EXPECT_EQ(v["palette"], expected_palette());
    EXPECT_EQ(v["pixels"], pixels);
    // PIL reads the same image.
    EXPECT_EQ(v["pil_format"], "PCX");
    EXPECT_EQ(v["pil_size"], std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(v["pil_mode"], "P");
    EXPECT_EQ(v["pil_pixels"], pixels);
    EXPECT_EQ(v["pil_palette"], expected_palette());
}

TEST(Frametopcx, UsageWithFewerThanThreeArguments) {
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b"}};
    for (const auto& args : cases) {
        auto r = run_tool("frametopcx", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Usage: frametopcx [input file] [output file prefix] [palette file]\n");
        EXPECT_EQ(r.err, "");
    }
}

// The canvas takes the largest extent on each side over both frames: left 10, right 4, above 5,
// below 6. That makes 10 + 4 + 1 = 15 columns and 5 + 6 + 1 = 12 rows, with the origin at column
// 10, row 5, as the tool prints.
TEST(Frametopcx, TwoFramesShareOneCanvasWithTheirHotSpotsOnTheOrigin) {
    for (int size : {768, 1536}) {
        SCOPED_TRACE(size);
        TempDir t;
        fixture({"shape", t / "obj.shp", two_frames});
        fixture({"palette", t / "pal", std::to_string(size)});
        auto r = run_tool("frametopcx", {"obj.shp", "out/f", "pal"}, t.path());
        // The output prefix may name a folder; this one does not exist yet.
        EXPECT_EQ(r.status, 1);
        std::filesystem::create_directory(t / "out");
        r = run_tool("frametopcx", {"obj.shp", "out/f", "pal"}, t.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "num_frames = 2\n"
                  "origin: x = 10, y = 5\n"
                  "Writing frame 0 to out/f00.pcx...\n"
                  "Writing frame 1 to out/f01.pcx...\n");
        EXPECT_EQ(r.err, "");
        auto canvases = canvas_lines(two_frames);
        ASSERT_EQ(canvases.size(), 2u);
        EXPECT_EQ(canvases[0].substr(0, 5), "15 12");
        expect_pcx(t / "out/f00.pcx", canvases[0]);
        expect_pcx(t / "out/f01.pcx", canvases[1]);
        // %k counts distinct colours, not indices. Frame 1 holds 0 where nothing is drawn, 5 and
        // 192, but the palette gives black to both 0 and 192, since 192, 576 and 1344 are
        // multiples of 64. So two colours are left.
        EXPECT_EQ(itest::run_system("/usr/bin/identify", {"-format", "%m %w %h %k\n", t / "out/f01.pcx"}),
                  "PCX 15 12 2\n");
    }
}

TEST(Frametopcx, AFrameThatCannotBeWrittenIsReportedAndTheNextFollows) {
    TempDir t;
    fixture({"shape", t / "obj.shp", two_frames});
    fixture({"palette", t / "pal", "768"});
    std::filesystem::create_directory(t / "f00.pcx");  // a folder where frame 0 goes
    auto r = run_tool("frametopcx", {"obj.shp", "f", "pal"}, t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open f00.pcx\n");
    EXPECT_NE(r.out.find("Writing frame 1 to f01.pcx...\n"), std::string::npos);
    expect_pcx(t / "f01.pcx", canvas_lines(two_frames)[1]);
}

TEST(Frametopcx, AFrameFileOfAnEarlierRunStaysWhenTheNewOneCannotBeWritten) {
    TempDir t;
    fixture({"shape", t / "obj.shp", two_frames});
    fixture({"palette", t / "pal", "768"});
    t.write("f00.pcx", "old image");
    // A PCX file here takes more than 128 + 769 bytes, so under a limit of 100 neither frame fits.
    // Each gets its own message, which shows that the run goes on after the first failure.
    auto r = ttest::run_tool_with_file_limit("frametopcx", {"obj.shp", "f", "pal"}, t.path(), 100);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file f00.pcx\nError writing to file f01.pcx\n");
    EXPECT_EQ(t.read("f00.pcx"), "old image");
    // The list also shows that no partial f01.pcx and no temporary file is left behind.
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"f00.pcx", "obj.shp", "pal"}));
}

TEST(Frametopcx, AFrameFileTheUserMayNotWriteIsNotReplaced) {
    // Root may write anything: the run is made as "nobody". The other frame
    // is still written.
    TempDir t;
    fixture({"shape", t / "obj.shp", two_frames});
    fixture({"palette", t / "pal", "768"});
    t.write("f00.pcx", "old image");
    ttest::make_read_only(t, "f00.pcx");
    ttest::ToolLimits limits;
    limits.as_ordinary_user = true;
    auto r = ttest::run_tool_limited("frametopcx", {"obj.shp", "f", "pal"}, t.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open f00.pcx\n");
    EXPECT_EQ(t.read("f00.pcx"), "old image");
    expect_pcx(t / "f01.pcx", canvas_lines(two_frames)[1]);
    // f01.pcx could be made, so the folder itself allows writing; frame 0 is refused because of
    // the mode of f00.pcx.
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"f00.pcx", "f01.pcx", "obj.shp", "pal"}));
}

// Rows of one frame and the bytes the PCX encoder must give them.
struct RowCase {
    const char* name;
    std::string pixels;  // one row
    std::string encoded;
};
// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class FrametopcxRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FrametopcxRows, EncodeAsSpecified) {
    const RowCase& c = GetParam();
    TempDir t;
    std::string values;
    // The loop variable must be unsigned: as a signed char, 0xC8 would turn into -56 in the
    // description.
    for (unsigned char p : c.pixels) values += (values.empty() ? "" : ",") + std::to_string(p);
    const std::string desc = R"({"frames": [{"ext": [0, )" + std::to_string(c.pixels.size() - 1) +
                             R"(, 0, 0], "lines": [[0, 0, "raw", [)" + values + "]]]}]}";
    fixture({"shape", t / "s", desc});
    fixture({"palette", t / "p", "768"});
    auto r = run_tool("frametopcx", {"s", "x", "p"}, t.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pcx = t.read("x00.pcx");
    // 128 header bytes, the encoded row, then 769 bytes: the marker and 256 colours of 3 bytes.
    // The exact size rules out extra bytes after the row.
    ASSERT_EQ(pcx.size(), 128 + c.encoded.size() + 769);
    EXPECT_EQ(itest::hex(pcx.substr(128, c.encoded.size())), itest::hex(c.encoded));
}

// A count byte is 0xC0 plus the run length, at most 63: 70 equal pixels become 0xFF (63) and 0xC7
// (7). A single value from 0xC0 up would read as a count, so it needs a run of one, 0xC1 0xC8,
// while 0x64 stands bare.
INSTANTIATE_TEST_SUITE_P(
    Runs, FrametopcxRows,
    ::testing::Values(RowCase{"SeventyEqualPixels", std::string(70, '\x05'), "\xff\x05\xc7\x05"},
                      RowCase{"SingleHighValue", "\xc8", "\xc1\xc8"},
                      RowCase{"SingleLowValue", "\x64", "\x64"},
                      RowCase{"MixedRow", std::string("\x01\x01\x02\xc0", 4), "\xc2\x01\x02\xc1\xc0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frametopcx, TileShapesAreEightByEightAtTheOrigin) {
    TempDir t;
    std::string tiles = R"({"tiles": [[)";
    for (int i = 0; i < 64; ++i) tiles += (i ? "," : "") + std::to_string(i);
    tiles += "], [";
    // The second tile counts down from 255 to 192, so each of its pixels needs the run form in the
    // PCX file; the first tile, 0 to 63, needs no runs.
    for (int i = 0; i < 64; ++i) tiles += (i ? "," : "") + std::to_string(255 - i);
    tiles += "]]}";
    fixture({"shape", t / "tiles", tiles});
    fixture({"palette", t / "p", "768"});
    auto r = run_tool("frametopcx", {"tiles", "t", "p"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "num_frames = 2\norigin: x = 0, y = 0\nWriting frame 0 to t00.pcx...\nWriting frame 1 to t01.pcx...\n");
    auto canvases = canvas_lines(tiles);
    expect_pcx(t / "t00.pcx", canvases[0]);
    expect_pcx(t / "t01.pcx", canvases[1]);
}

TEST(Frametopcx, AFirstWordOfSizeMinusOneIsATileShape) {
    TempDir t;
    // A run-length shape begins with its own size. Here the file has 128 bytes and the first word
    // says 127, so it is taken as two tiles of 64 bytes, and the four bytes of that word become
    // the first pixels: 7f 00 00 00.
    std::string bytes(128, '\x07');
    bytes[0] = 127;
    bytes[1] = bytes[2] = bytes[3] = 0;
    t.write("s", bytes);
    fixture({"palette", t / "p", "768"});
    auto r = run_tool("frametopcx", {"s", "t", "p"}, t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 15), "num_frames = 2\n");
    auto v = view({"pcx", t / "t00.pcx"});
    EXPECT_EQ(v["pixels"], "7f000000" + itest::hex(std::string(60, '\x07')));
}

TEST(Frametopcx, UnreadableInputs) {
    TempDir t;
    fixture({"shape", t / "s", two_frames});
    fixture({"palette", t / "p", "768"});
    t.write("p1000", std::string(1000, '\x01'));
    std::filesystem::create_directory(t / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"missing", "x", "p"}, "", "Can't open missing\n", 1},
        {{"folder", "x", "p"}, "", "Can't open folder\n", 1},
        {{"s", "x", "folder"}, "num_frames = 2\norigin: x = 10, y = 5\n", "Can't open folder\n", 1},
        {{"s", "x", "nopal"}, "num_frames = 2\norigin: x = 10, y = 5\n", "Can't open nopal\n", 1},
        {{"s", "x", "p1000"}, "num_frames = 2\norigin: x = 10, y = 5\n", "Not a valid palette file: p1000\n", 1},
        {{"s", std::string(129, 'y'), "p"}, "", "Output file prefix too long!\n", 255},
    };
    // The expected output shows the order of the steps: the prefix length is checked before
    // anything is printed, the shape is read and described next, and the palette is opened after
    // that. A bad palette therefore still leaves the two shape lines on standard output.
    for (const auto& c : cases) {
        auto r = run_tool("frametopcx", c.args, t.path());
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(vtest::path_exists(t / "x00.pcx"));
    // 128 characters are still a prefix.
    auto r = run_tool("frametopcx", {"s", std::string(128, 'y'), "p"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

// Frames whose extents no artwork has, and offsets outside the file.
TEST(Frametopcx, BadFramesAreRefusedBeforeAnythingIsWritten) {
    // A side measures both extents plus the origin's own pixel: -1 - 1 + 1 gives -1 columns, -3 +
    // 0 + 1 gives -2 rows, 30000 + 30000 + 1 gives 60001 columns. In the last case the second
    // frame has ordinary extents, yet the run still fails.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"NoColumns", R"({"frames": [{"ext": [-1, -1, 0, 0]}]})"},
        {"NegativeHeight", R"({"frames": [{"ext": [0, 0, -3, 0]}]})"},
        {"AbsurdWidth", R"({"frames": [{"ext": [30000, 30000, 0, 0]}]})"},
        {"AbsurdHeight", R"({"frames": [{"ext": [0, 0, 0, 20000]}, {"ext": [1, 1, 1, 1]}]})"},
    };
    for (const auto& [name, desc] : cases) {
        SCOPED_TRACE(name);
        TempDir t;
        fixture({"shape", t / "s", desc});
        fixture({"palette", t / "p", "768"});
        auto r = run_tool("frametopcx", {"s", "x", "p"}, t.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "bad frame\n");
        EXPECT_FALSE(vtest::path_exists(t / "x00.pcx"));
    }
    // The frame offset points past the end of the file.
    TempDir t;
    // The length 12 must be passed, as the bytes contain zeros that would end a C string. The
    // first word is 12 too, equal to the file size, so the file counts as run-length and not as
    // tiles.
    t.write("s", std::string("\x0c\x00\x00\x00\x08\x00\x00\x00\x00\x10\x00\x00", 12));
    fixture({"palette", t / "p", "768"});
    auto r = run_tool("frametopcx", {"s", "x", "p"}, t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad frame\n");
}

// Scan lines that reach outside their frame are clipped to it: a negative
// start goes to the first pixel, pixels past the end are dropped, and a
// last run is written whole.
TEST(Frametopcx, DamagedScanLinesStayInsideTheFrame) {
    TempDir t;
    const std::string desc = R"({"frames": [{"ext": [0, 3, 0, 1], "lines": [
        [-50, -50, "raw", [4]], [2, 1, "raw", [7, 8, 9, 10, 11]], [0, 1, "rle", [[3, 6]], 1],
        [30000, 30000, "rle", [[100, 3]]]]}]})";
    fixture({"shape", t / "s", desc});
    fixture({"palette", t / "p", "768"});
    auto r = run_tool("frametopcx", {"s", "x", "p"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Traced in order on the 4 x 2 frame: 4 goes to the first pixel; 7 and 8 fill columns 2 and 3
    // of row 1, and 9 to 11 fall off; the run of three 6s covers columns 0 to 2, over the 7; the
    // line at 30000 leaves no trace.
    EXPECT_EQ(view({"pcx", t / "x00.pcx"})["pixels"], "0400000006060608");
    // A file that ends inside a scan line ends the frame there.
    std::string shape = t.read("s");
    std::string cut = shape.substr(0, shape.size() - 6);
    // Just the low byte of the size word is patched, so the shorter length must not differ from
    // the old one in the higher bytes.
    cut[0] = static_cast<char>(cut.size());  // still the size: still run-length
    t.write("cut", cut);
    r = run_tool("frametopcx", {"cut", "y", "p"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(vtest::path_exists(t / "y00.pcx"));
}

TEST(Frametopcx, AFailedWriteToStandardOutputIsAnError) {
    TempDir t;
    fixture({"shape", t / "s", two_frames});
    fixture({"palette", t / "p", "768"});
    // The shell sends the tool's output to /dev/full, where writes fail for lack of space. $0 is
    // the program path, given as the argument after the script.
    auto r = vtest::run_program("/bin/sh", {"-c", "\"$0\" s x p > /dev/full", vtest::program_path("frametopcx")},
                                {t.path(), "", {}, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to standard output\n");
}

}  // namespace
