// imagetomap: palette images and mapping files to the 73,728-byte map.
// Images come from the independent builder and from ImageMagick; the map
// is checked against the layout: 12 x 12 blocks of 16 x 16 u16 entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/archive_tool_fixtures.h"
#include "tests/tools/image_tool_fixtures.h"

using itest::fixture;
using vtest::TempDir;

namespace {

// The builder's picture with five colours: 00ff00, 28e107, 50c30e, 78a515,
// a0871c; pixel (x, y) has colour (x / 16 + 3 * (y / 16)) % 5.
int index_at(int x, int y) { return (x / 16 + 3 * (y / 16)) % 5; }

// Pairs of a hex colour and a decimal chunk number, parted by blanks, tabs or line ends of either
// kind, in small or capital letters. The tool must read these forms alike and print the keys in
// small letters.
const char* const mapping =
    "00FF00 300\n"
    "28e107 7 28e107 9\n"    // the first pair wins
    "  50c30e\t70000\r\n"    // beyond 16 bits: the low 16 go into the map
    "78a515 2\n";            // a0871c is not mapped
// Indexed by the result of index_at. 70000 stays whole here because the tool prints it uncut
// (0x11170); expected_map takes the low 16 bits, 0x1170. The last entry is not used, as colour 4
// has no mapping.
const unsigned chunks[5] = {300, 7, 70000, 2, 0};

std::string expected_map() {
    std::string map(0x12000, '\0');
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) {
            const int i = index_at(x, y);
            if (i == 4) continue;
            // The block comes first, then the entry inside it, 2 bytes each with the low byte
            // first: pixel (191, 191) is entry 255 of block 143, at 512 x 143 + 510 = 73726, the
            // last two bytes of the map. Unmapped pixels were skipped above and keep their zeros.
            const size_t at = 512 * ((y / 16) * 12 + x / 16) + 2 * ((y % 16) * 16 + x % 16);
            map[at] = static_cast<char>(chunks[i] & 0xFF);
            map[at + 1] = static_cast<char>((chunks[i] >> 8) & 0xFF);
        }
    return map;
}

// Rebuilds the full text the tool prints for the fixture picture, in its order: colour count,
// loaded pairs, a note for each unmapped pixel row by row, then the pairs again with their pixel
// counts. Colour 4 fills 29 of the 144 blocks, so 29 x 256 = 7424 notes appear.
std::string expected_out(const std::string& mapping_name, int colours = 5) {
    const char* keys[5] = {"00ff00", "28e107", "50c30e", "78a515", "a0871c"};
    char line[200];
    std::string out = "The image file uses " + std::to_string(colours) + " colours\n";
    out += "Colour map is successfully loaded from " + mapping_name + "\n";
    for (int i = 0; i < 4; ++i) {
        std::snprintf(line, sizeof line, "mapping[%3d] = color %s -> chunk %04x (%5d)\n", i, keys[i], chunks[i],
                      static_cast<int>(chunks[i]));
        out += line;
    }
    int counts[5] = {};
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) {
            ++counts[index_at(x, y)];
            if (index_at(x, y) == 4) {
                std::snprintf(line, sizeof line, "Picture at %3d x %3d, Not expected pixel is %02x\n", x, y, 4);
                out += line;
            }
        }
    for (int i = 0; i < 4; ++i) {
        std::snprintf(line, sizeof line, "mapping[%3d] = color %s -> chunk %04x (%5d), converted %5d times\n", i,
                      keys[i], chunks[i], static_cast<int>(chunks[i]), counts[i]);
        out += line;
    }
    return out + "Done!\n";
}

// Runs the tool in the test folder with no video driver or display named in the environment, so a
// test cannot pass merely because the machine has a screen.
vtest::RunResult imagetomap(const TempDir& t, const std::vector<std::string>& args) {
    vtest::RunOptions options;
    options.cwd = t.path();
    options.unset_env = {"SDL_VIDEO_DRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    return vtest::run_program(vtest::program_path("imagetomap"), args, options);
}

TEST(Imagetomap, UsageWithAnyOtherArgumentCount) {
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b", "c"}};
    for (const auto& args : cases) {
        auto r = itest::run_tool("imagetomap", args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Usage: " + vtest::program_path("imagetomap") +
                             " <image file> <mapping file>\n"
                             "You can name <image file> and <mapping file> the way you want.\n");
    }
}

TEST(Imagetomap, MapsEveryPixelByItsColour) {
    TempDir t;
    fixture({"bmp8", t / "map.bmp", "192", "192", "5"});
    t.write("map.txt", mapping);
    auto r = imagetomap(t, {"map.bmp", "map.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_out("map.txt"));
    EXPECT_EQ(r.err, "");
    const std::string map = t.read("q7map");
    ASSERT_EQ(map.size(), 73728u);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not dump two strings of 73,728
    // bytes.
    EXPECT_TRUE(map == expected_map());
    // Column 17, row 33 (colour 2) lands at 512 x 25 + 2 x 17.
    EXPECT_EQ(itest::hex(map.substr(12834, 2)), "7011");
}

// ImageMagick's forms of the same picture give the same map; the 4-bit
// image is converted with a warning.
TEST(Imagetomap, InputFormsMadeByImageMagick) {
    // One conversion and what the tool must say about its result. The options go between input and
    // output on ImageMagick's command line; file carries a format prefix such as "PNG8:", and
    // colours is the count the tool must report, which is the palette size and not the 5 colours
    // in use.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* file;
        std::string err;
        int colours;
    } cases[] = {
        {"Bmp4", {"-type", "Palette", "-compress", "none"}, "BMP3:in4.bmp",
         "The image file is not in 8 bpp (reported 4). Converting it to 8 bpp.\n", 16},
        {"Png", {"-type", "Palette"}, "PNG8:in.png", "", 256},
        {"Pcx", {"-type", "Palette"}, "PCX:in.pcx", "", 256},
    };
    TempDir t;
    fixture({"bmp8", t / "src.bmp", "192", "192", "5"});
    t.write("m", mapping);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"src.bmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.file);
        itest::run_system("/usr/bin/convert", args, t.path());
        // The prefix before the colon is for ImageMagick alone: "BMP3:in4.bmp" lands on disk as
        // in4.bmp.
        const std::string file = std::string(c.file).substr(std::string(c.file).find(':') + 1);
        // Without this, the map of the case before would satisfy the check even if this run wrote
        // nothing.
        std::filesystem::remove(t / "q7map");
        auto r = imagetomap(t, {file, "m"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        const std::string first = "The image file uses " + std::to_string(c.colours) + " colours\n";
        // The comparison stops after the first line, because a converted image may number its
        // colours differently; the map goes by colour value and must still be equal.
        EXPECT_EQ(r.out.substr(0, first.size()), first);
        EXPECT_TRUE(t.read("q7map") == expected_map());
    }
}

TEST(Imagetomap, MappingFileWords) {
    TempDir t;
    fixture({"bmp8", t / "i.bmp", "192", "192", "5"});
    // A word of any length is just a word that names no colour.
    t.write("long", std::string(100000, 'f') + " 1\n" + mapping);
    auto r = imagetomap(t, {"i.bmp", "long"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(t.read("q7map") == expected_map());
    // A word without a number ends the pairs.
    t.write("cut", "00ff00 300 junk x 28e107 7\n");
    r = imagetomap(t, {"i.bmp", "cut"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: a colour in cut has no chunk number after it; the rest of the file is ignored\n");
    EXPECT_NE(r.out.find("mapping[  0] = color 00ff00 -> chunk 012c (  300)\n"), std::string::npos);
    EXPECT_EQ(r.out.find("mapping[  1]"), std::string::npos);
}

TEST(Imagetomap, Failures) {
    TempDir t;
    fixture({"bmp8", t / "i.bmp", "192", "192", "5"});
    fixture({"bmp8", t / "tall.bmp", "192", "193", "5"});
    itest::run_system("/usr/bin/convert", {t / "i.bmp", "-type", "TrueColor", "BMP3:" + (t / "rgb.bmp")});
    t.write("m", mapping);
    std::filesystem::create_directory(t / "dir");
    // The expected texts show the order of the checks: the image's size and depth come first and
    // end the run with status 255, while the mapping file is opened after the colour count is
    // printed and ends it with status 1.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err;  // err "*": any text
    } cases[] = {
        {"NoMappingFile", {"i.bmp", "none"}, 1, "The image file uses 5 colours\n", "Error: could not open file none\n"},
        {"MappingFolder", {"i.bmp", "dir"}, 1, "The image file uses 5 colours\n", "Error: could not open file dir\n"},
        {"NoImage", {"none.bmp", "m"}, 255, "", "*"},
        {"TooTall", {"tall.bmp", "m"}, 255, "The image file is not 192x192 pixels. Please modify it.\n", ""},
        {"TrueColour", {"rgb.bmp", "m"}, 255, "The image file is not in 8 bpp ( reported 24 ). Please convert it.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = imagetomap(t, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err == "*")
            EXPECT_EQ(r.err.substr(0, 22), "Couldn't load none.bmp");
        else
            EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(vtest::path_exists(t / "q7map"));
    }
}

TEST(Imagetomap, TheMapIsWrittenWholeOrNotAtAll) {
    TempDir t;
    fixture({"bmp8", t / "i.bmp", "192", "192", "5"});
    t.write("m", mapping);
    std::filesystem::create_directory(t / "q7map");
    auto r = imagetomap(t, {"i.bmp", "m"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.substr(0, 23), "Can't open file q7map: ");
    // The folder blocked the map's name; it is still empty, so remove can take it away for the
    // next run.
    std::filesystem::remove(t / "q7map");
    // A disk that fills up half-way.
    r = ttest::run_tool_with_file_limit("imagetomap", {"i.bmp", "m"}, t.path(), 1000);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.substr(0, 24), "Can't write file q7map: ");
    // The limit of 1000 is far below the 73,728 bytes of a map, so the write breaks off early. A
    // cut map must not be left under the final name, where it would look like a finished one.
    EXPECT_FALSE(vtest::path_exists(t / "q7map"));
    EXPECT_EQ(r.out.find("Done!"), std::string::npos);
    // The map of an earlier run stays until the new one is whole.
    t.write("q7map", "old map");
    r = ttest::run_tool_with_file_limit("imagetomap", {"i.bmp", "m"}, t.path(), 1000);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.substr(0, 24), "Can't write file q7map: ");
    EXPECT_EQ(t.read("q7map"), "old map");
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"i.bmp", "m", "q7map"}));
    // Without the limit the same command replaces the old map, which shows that the failed runs
    // left nothing in the way.
    r = imagetomap(t, {"i.bmp", "m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("q7map").size(), 73728u);
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"i.bmp", "m", "q7map"}));
}

TEST(Imagetomap, AMapTheUserMayNotWriteIsNotReplaced) {
    // Root may write anything: the run is made as "nobody".
    TempDir t;
    fixture({"bmp8", t / "i.bmp", "192", "192", "5"});
    t.write("m", mapping);
    t.write("q7map", "old map");
    ttest::make_read_only(t, "q7map");
    ttest::ToolLimits limits;
    limits.as_ordinary_user = true;
    // The image and the mapping stay readable to this run; what stops it is the mode of q7map. The
    // message must name that reason and the old bytes must stay.
    const auto r = ttest::run_tool_limited("imagetomap", {"i.bmp", "m"}, t.path(), limits);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't open file q7map: Permission denied\n");
    EXPECT_EQ(r.out.find("Done!"), std::string::npos);
    EXPECT_EQ(t.read("q7map"), "old map");
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"i.bmp", "m", "q7map"}));
}

TEST(Imagetomap, AFailedWriteToStandardOutputIsAnError) {
    TempDir t;
    fixture({"bmp8", t / "i.bmp", "192", "192", "5"});
    t.write("m", mapping);
    // /dev/full refuses the bytes written to it, so the report cannot be delivered and the run
    // counts as failed.
    auto r = vtest::run_program("/bin/sh", {"-c", "\"$0\" i.bmp m > /dev/full", vtest::program_path("imagetomap")},
                                {t.path(), "", {}, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to standard output\n");
}

}  // namespace
