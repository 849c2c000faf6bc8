// Palette files made from an image palette: the eleven derived palettes and
// the text palette beside them.
#include "shapes/palette.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "files/Flex.h"
#include "tests/harness/harness.h"
#include "tests/shapes/shape_fixtures.h"

using stest::hex;
using stest::shapes_py;
using vtest::TempDir;

namespace {

// Reads keys 0, 1, 2 and so on until the field helper answers with its "<no" marker, so the first
// gap in the numbering ends the list.
std::vector<std::string> objects_of(const std::string& parsed) {
    std::vector<std::string> objects;
    for (int i = 0;; ++i) {
        const std::string value = stest::field(parsed, std::to_string(i));
        if (value.rfind("<no", 0) == 0) break;
        objects.push_back(value);
    }
    return objects;
}

struct Created {
    vtest::RunResult run;
    std::vector<std::string> objects;
};

// The palette is made in a child process so its exit status and both output streams can be
// checked. A run that leaves no file gives an empty object list rather than a failure here;
// callers must check the count themselves.
Created create(const TempDir& dir, const std::string& name, const std::vector<unsigned char>& rgb) {
    Created c;
    c.run = vtest::run_in_child([&] { create_palette(name, rgb.data(), static_cast<int>(rgb.size() / 3)); });
    if (vtest::path_exists(name)) {
        const std::string parsed = shapes_py({"parse-flex", name});
        EXPECT_EQ(stest::field(parsed, "title"), "Vorel palette by Imgbundle");
        EXPECT_EQ(stest::field(parsed, "magic"), "ffff1a00 count 11 version cc");
        c.objects = objects_of(parsed);
    }
    (void)dir;
    return c;
}

}  // namespace

TEST(CreatePalette, ElevenPalettesByTheFormulas) {
    TempDir dir;
    std::vector<unsigned char> rgb;
    for (int i = 0; i < 256; ++i) {
        // The odd factor 37 takes green through all 256 values in scattered order, so swapped
        // channels or entries show up. Entry 7, for instance, is 7, 3, 248, as 259 wraps to 3.
        rgb.push_back(static_cast<unsigned char>(i));
        rgb.push_back(static_cast<unsigned char>((i * 37) & 0xFF));
        rgb.push_back(static_cast<unsigned char>(255 - i));
    }
    const Created c = create(dir, dir / "pal.flx", rgb);
    EXPECT_EQ(c.run.status, 0) << c.run.err;
    EXPECT_EQ(c.run.out, "Creating new palette file '" + (dir / "pal.flx") + "' using first file's palette\n" +
                             "Creating text (Gimp) palette '" + (dir / "pal.flx.txt") + "'\n");
    EXPECT_EQ(c.run.err, "");
    const std::string expected = shapes_py({"palettes", hex(rgb)});
    std::string got;
    for (const std::string& o : c.objects) got += o + "\n";
    EXPECT_EQ(got, expected);
}

TEST(CreatePalette, WhiteAndShortPalettes) {
    TempDir dir;
    // 16 colours, white first.
    std::vector<unsigned char> rgb{255, 255, 255};
    for (int i = 1; i < 16; ++i) rgb.insert(rgb.end(), {10, 20, 30});
    const Created c = create(dir, dir / "pal.flx", rgb);
    ASSERT_EQ(c.objects.size(), 11u);
    // The first entry of each derived palette, in hex. Components go up to 3f (63), so white given
    // as 255 comes back as 3f where a palette leaves it unchanged.
    const char* white[] = {"3f3f3f", "303030", "202020", "3f3f3f", "3f3f3f", "3f3f3f",
                           "282828", "2c2828", "3f3b3b", "3f3f3f", "3f3f3b"};
    for (int p = 0; p < 11; ++p) {
        ASSERT_EQ(c.objects[p].size(), 2 * 768u);
        EXPECT_EQ(c.objects[p].substr(0, 6), white[p]) << p;
        // The 16 given colours fill 48 bytes; the other 720 of the 768 must be zero.
        EXPECT_EQ(c.objects[p].substr(2 * 48), std::string(2 * 720, '0')) << p;
    }
}

TEST(CreatePalette, TextPaletteDropsTrailingBlack) {
    // The first case ends in two black colours, which are dropped, while its dark third colour
    // stays. A palette of nothing but black still keeps one line.
    struct Case {
        std::vector<unsigned char> rgb;
        std::string lines;
    } cases[] = {
        {{0, 128, 255, 1, 2, 3, 0, 0, 9, 0, 0, 0, 0, 0, 0}, "  0 128 255\n  1   2   3\n  0   0   9\n"},
        {{0, 0, 0, 0, 0, 0}, "  0   0   0\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        create(dir, dir / "p.flx", c.rgb);
        EXPECT_EQ(dir.read("p.flx.txt"), "GIMP palette\nPalette from Vorel's Imgbundle\n" + c.lines);
    }
}

TEST(CreatePalette, TextPaletteFailureIsAWarning) {
    TempDir dir;
    // A folder in the way of the text palette.
    ASSERT_EQ(::mkdir((dir / "p.flx.txt").c_str(), 0755), 0);
    const Created c = create(dir, dir / "p.flx", {1, 2, 3});
    EXPECT_EQ(c.run.status, 0);
    EXPECT_EQ(c.objects.size(), 11u);
    // Only the prefix and the file name are compared, because the text between them is not fixed
    // by this test.
    EXPECT_EQ(c.run.err.rfind("Warning: Error ", 0), 0u) << c.run.err;
    EXPECT_NE(c.run.err.find("p.flx.txt"), std::string::npos) << c.run.err;
}

TEST(CreatePalette, UnwritablePaletteThrowsAndLeavesNothing) {
    TempDir dir;
    const std::vector<unsigned char> rgb{1, 2, 3};
    // Called in this process, not through create, so that the exception reaches the check. The
    // folder "no" does not exist and must not be created.
    EXPECT_THROW(create_palette(dir / "no/p.flx", rgb.data(), 1), file_open_exception);
    EXPECT_FALSE(vtest::path_exists(dir / "no"));
}
