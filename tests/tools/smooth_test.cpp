// smooth: palette images recoloured through real plug-in libraries, built
// at test time from tests/tools/plugins/smooth_plugin.c with the build's C
// compiler. Input images come from the independent builder and from
// ImageMagick; the BMP output is read back with PIL and ImageMagick.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/image_tool_fixtures.h"

using itest::fixture;
using itest::view;
using vtest::TempDir;

namespace fs = std::filesystem;

namespace {

// The text that follows "Usage: " and the program's path. HelpText and CommandLineErrors compare
// it byte for byte, so the tabs, the leading space and the final line end are part of what is
// tested.
const char* const usage_lines =
    " [-h] [-c configfile] [-i inputimage] [-o outputimage.bmp] [-d debuglevel]\n\n"
    "-h\t\t\tShows this help\n"
    "-c configfile\t\tSpecify config file for conversion\n"
    "\t\t\t\t(default: smooth.conf)\n"
    "-i inputimage\t\tImage to convert from. Any indexed format supported by SDL_Image\n"
    "\t\t\t\t(default: rough.bmp)\n"
    "-o outputimage.bmp\tImage to convert to. The image will be in BMP.\n"
    "\t\t\t\t(default: smoothed.bmp)\n"
    "-d debuglevel\t\tInteger value for debug level; the higher, the more debug information\n"
    "\t\t\t\t(default: 0, max effect: 4)\n";

// The builder's picture: colour i = (i*40, 255 - i*30, i*7), pixel (x, y)
// of colour (x / 16 + 3 * (y / 16)) % colours.
unsigned colour_of(int i) {
    // The remainder of a negative int is negative or zero in C++, so 256 is added and the
    // remainder taken again. Colour 9 gives 255 - 270 = -15, which becomes 241; the 20-colour
    // pictures need this.
    const int green = ((255 - i * 30) % 256 + 256) % 256;
    // Packed as 0xRRGGBB, the form of the hex numbers in the configurations. Colours 0 to 4 are
    // 00ff00, 28e107, 50c30e, 78a515 and a0871c, so a line that begins with 28e107 means colour 1.
    return static_cast<unsigned>((((i * 40) % 256) << 16) | (green << 8) | ((i * 7) % 256));
}
// Squares of 16 by 16 pixels share one index, and one row of squares further down shifts it by 3.
// With 5 colours, pixel (16, 0) has index 1 and pixel (0, 32) has 6 % 5 = 1 as well.
int index_at(int x, int y, int colours) { return (x / 16 + 3 * (y / 16)) % colours; }

// Counts the pixels of one colour by visiting the whole picture. The tests use it for the calls a
// plug-in must report: pixels_of(1, 5) is 29 squares of 256 pixels, 7424.
int pixels_of(int index, int colours) {
    int n = 0;
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) n += index_at(x, y, colours) == index;
    return n;
}

// Compares two RGB images in hex, naming the first pixel that differs.
::testing::AssertionResult same_rgb(const std::string& actual, const std::string& expected) {
    // Both strings hold six hex digits per pixel, row by row from the top left.
    if (actual == expected) return ::testing::AssertionSuccess();
    // The search below needs equal lengths: it has no bound of its own and ends only because
    // strings of the same size that are not equal must differ at some pixel.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes " << actual.size() / 6 << " and " << expected.size() / 6;
    // Moves by whole pixels, so that i / 6 is a pixel number even when only the blue digits
    // differ.
    size_t i = 0;
    while (actual.compare(i, 6, expected, i, 6) == 0) i += 6;
    // The width of 192 is fixed here: pixel number 200 is reported as (8, 1).
    const size_t pixel = i / 6;
    return ::testing::AssertionFailure() << "pixel (" << pixel % 192 << ", " << pixel / 192 << ") is "
                                         << actual.substr(i, 6) << ", not " << expected.substr(i, 6);
}

// The RGB image (hex) expected when colours are replaced as given.
std::string expected_rgb(int colours, const std::vector<std::pair<int, unsigned>>& replaced = {}) {
    // Raw bytes first, three per pixel; the hex form at the end has 192 * 192 * 6 = 221,184
    // digits.
    std::string bytes;
    // Rows are the outer loop, to match the pixel order same_rgb assumes.
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x) {
            const int i = index_at(x, y, colours);
            // Replacements are looked up by the picture's own index and not by the colour reached
            // so far, so they do not chain. If an index is listed twice, the last entry counts.
            unsigned c = colour_of(i);
            for (const auto& [from, to] : replaced)
                if (from == i) c = to;
            // Each cast keeps the low eight bits only: for 28e107 the three shifts leave 28, e1
            // and 07.
            bytes += static_cast<char>(c >> 16);
            bytes += static_cast<char>(c >> 8);
            bytes += static_cast<char>(c);
        }
    return itest::hex(bytes);
}

// Runs smooth in a fresh folder per test, against plug-ins compiled once for the whole suite. The
// folder is the program's current folder, so its default names (rough.bmp, smooth.conf,
// smoothed.bmp) all refer to files in t.
class Smooth : public ::testing::Test {
protected:
    // Shared by all tests of the suite, so a test that adds a library here must take it away
    // again, as PlugInSearch does.
    static TempDir* plugins;

    // Builds one library per variant of the same source. A section [name] of the configuration
    // loads libsmooth_name.dll, so the variant names here are the section names in the tests.
    static void SetUpTestSuite() {
        plugins = new TempDir;
        const std::string source = std::string(VOREL_TEST_DIR) + "/tools/plugins/smooth_plugin.c";
        const std::vector<std::pair<std::string, std::string>> variants = {
            {"map", ""}, {"noparse", "-DNO_PARSE"}, {"grad", "-DGRADIENT"}};
        for (const auto& [name, define] : variants) {
            std::vector<std::string> args{"-shared", "-fPIC", "-o", *plugins / ("libsmooth_" + name + ".dll")};
            // An empty define must not be passed on: the compiler would get an empty argument and
            // take it for an input file.
            if (!define.empty()) args.push_back(define);
            args.push_back(source);
            auto r = vtest::run_program(VOREL_C_COMPILER, args);
            // A fatal assertion leaves the set-up at once, with the compiler's messages as the
            // explanation.
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // Two more copies of the mapping plug-in: separate libraries to the loader.
        for (const char* name : {"a", "b"})
            fs::copy_file(*plugins / "libsmooth_map.dll", *plugins / ("libsmooth_" + std::string(name) + ".dll"));
    }
    // GoogleTest calls this after the last test of the suite, when no run needs the libraries any
    // more.
    static void TearDownTestSuite() {
        delete plugins;
        plugins = nullptr;
    }

    TempDir t;

    // 192x192 is the one size smooth accepts, see ImageAndFileErrors, and five colours leave 251
    // palette entries free for new ones.
    void SetUp() override { fixture({"bmp8", t / "rough.bmp", "192", "192", "5"}); }

    // Runs the program in t. An empty config writes nothing, so a smooth.conf the test wrote
    // before stays in force, and without one the default file is absent. The input text goes to
    // standard input, for "-c -".
    vtest::RunResult smooth(const std::vector<std::string>& args, const std::string& config,
                            const std::string& input = {}, bool with_loader_path = true) {
        if (!config.empty()) t.write("smooth.conf", config);
        vtest::RunOptions options;
        options.cwd = t.path();
        options.input = input;
        // Lets the loader find the bare library names in the shared folder.
        if (with_loader_path) options.env.emplace_back("LD_LIBRARY_PATH", plugins->path());
        return vtest::run_program(vtest::program_path("smooth"), args, options);
    }

    // The line the test plug-in prints when it is set up, once for each section that loads one. It
    // shows the names and numbers smooth hands over; the colour count appears twice, as colours
    // and as used.
    std::string init_line(const std::string& in = "rough.bmp", const std::string& out = "smoothed.bmp",
                          const std::string& conf = "smooth.conf", int colours = 5, int debug = 0) {
        return "init: in=" + in + " out=" + out + " conf=" + conf + " colours=" + std::to_string(colours) +
               " debug=" + std::to_string(debug) + " used=" + std::to_string(colours) + "\n";
    }
};
// The definition the static member needs outside the class; SetUpTestSuite gives it its folder.
TempDir* Smooth::plugins = nullptr;

TEST_F(Smooth, HelpText) {
    // No configuration is written, so the help must not depend on one.
    auto r = smooth({"-h"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: " + vtest::program_path("smooth") + usage_lines);
    EXPECT_EQ(r.err, "");
}

TEST_F(Smooth, CommandLineErrors) {
    const std::string usage = "Usage: " + vtest::program_path("smooth") + usage_lines;
    // A switch without a value gets its own message, while an unknown switch, a stray word or
    // letters run together get the usage text. A following word such as -o or -5 counts as the
    // next switch, not as the value; a lone "-" is a value, as later tests show.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-c"}, "missing value for switch 'c'\n"},
        {{"-i", "-o", "x"}, "missing value for switch 'i'\n"},
        {{"-d", "-5"}, "missing value for switch 'd'\n"},
        {{"-x", "1"}, usage},
        {{"rough.bmp"}, usage},
        {{"-cx", "a"}, usage},
    };
    for (const auto& c : cases) {
        auto r = smooth(c.args, "");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "ERROR: command line invalid\n");
    }
    // Checked once after the loop, since all cases ran in the same folder.
    EXPECT_FALSE(vtest::path_exists(t / "smoothed.bmp"));
}

TEST_F(Smooth, RecoloursThroughAPlugInAndGrowsThePalette) {
    auto r = smooth({}, "# colour 1 becomes 102030\n[map]\n28e107 102030 first\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // "first" is the word at the end of the mapping line, and the count shows one call for each
    // pixel of colour 1, 7424 in all.
    EXPECT_EQ(r.out, init_line() + "Done!\ndeinit: first calls=" + std::to_string(pixels_of(1, 5)) + "\n");
    EXPECT_EQ(r.err, "");
    auto v = view({"bmp-check", t / "smoothed.bmp"});
    EXPECT_EQ(v["format"], "BMP");
    EXPECT_EQ(v["size"], "192x192");
    EXPECT_EQ(v["mode"], "P");
    // The five colours of the input, then the new one.
    std::string palette;
    // The function-style casts are needed inside the braces, where an implicit narrowing from
    // unsigned to char would not compile.
    for (int i = 0; i < 5; ++i) palette += itest::hex(std::string{char(colour_of(i) >> 16), char(colour_of(i) >> 8), char(colour_of(i))});
    EXPECT_EQ(v["palette"], palette + "102030");
    EXPECT_TRUE(same_rgb(v["rgb"], expected_rgb(5, {{1, 0x102030}})));
    // The palette has six entries but the pixels use five colours: 102030 has taken the place of
    // colour 1, which stays in the palette without a pixel.
    EXPECT_EQ(itest::run_system("/usr/bin/identify", {"-format", "%m %w %h %k\n", t / "smoothed.bmp"}),
              "BMP3 192 192 5\n");
}

TEST_F(Smooth, DebugMessagesAtLevelFour) {
    auto r = smooth({"-d", "4", "-o", "out.bmp"}, "# note\n\n[map]\n28e107 102030 first\n29e208 000000\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const int n = pixels_of(1, 5);
    EXPECT_EQ(r.out,
              "debug value: 4\n"
              "Reading from rough.bmp\n"
              "The image file uses 5 colours\n"
              "\nConfig file: smooth.conf\n********************\n"
              "length of line: 7\n"
              "skipping: # note\n"
              "length of line: 1\n"
              "skipping: \n"
              "length of line: 6\n"
              "\nsection [map]\n"
              "Plugin to load: libsmooth_map.dll\n"
              "Adding libsmooth_map.dll to list\n" +
                  init_line("rough.bmp", "out.bmp", "smooth.conf", 5, 4) +
                  "length of line: 20\n"
                  "line read: 28e107 102030 first\n"
                  "slave is 28e107 (idx=1: r=40 g=225 b=7)\n"
                  "length of line: 14\n"
                  "line read: 29e208 000000\n"
                  // Not a colour of the image: the nearest one is taken.
                  "slave is 29e208 (idx=1: r=41 g=226 b=8)\n"
                  "freeing libsmooth_map.dll\n"
                  "********************\nEnd of config file\n\n"
                  "Writing to out.bmp\n"
                  "The smoothed image file uses 6 of 256 colours\n"
                  "Done!\n"
                  "deinit: first calls=" +
                  std::to_string(2 * n) + "\n");
}

// Each plug-in of a chain gets the colour the pixel had before any of them;
// the last result is used. [b] would turn a's result 102030 into 708090.
TEST_F(Smooth, ChainsSeeTheOriginalColourAndTheLastResultWins) {
    auto r = smooth({}, "[a]\n28e107 102030 A\n[b]\n28e107 405060 B\n102030 708090\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // 102030 is nearest to colour 1 too: b is called twice per pixel.
    const int n = pixels_of(1, 5);
    // The plug-ins are closed in reverse order, B before A. By the sum of the channel differences
    // 102030 is 24 + 193 + 41 = 258 away from colour 1 and 261 from colour 2, the next nearest;
    // squared differences would favour colour 3.
    EXPECT_EQ(r.out, init_line() + init_line() + "Done!\ndeinit: B calls=" + std::to_string(2 * n) +
                         "\ndeinit: A calls=" + std::to_string(n) + "\n");
    // 405060 shows that b was given 28e107. Had it received a's result, its second line would have
    // made 708090 of it.
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], expected_rgb(5, {{1, 0x405060}})));
}

TEST_F(Smooth, ColoursAlreadyInThePaletteAreReused) {
    // Debug level 2 is used for the line that reports the size of the output palette.
    auto r = smooth({"-d", "2"}, "[map]\n28e107 78a515\n");  // colour 1 becomes colour 3
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("The smoothed image file uses 5 of 256 colours\n"), std::string::npos);
    auto v = view({"bmp-check", t / "smoothed.bmp"});
    EXPECT_TRUE(same_rgb(v["rgb"], expected_rgb(5, {{1, colour_of(3)}})));
    // Five entries of six digits: nothing was added, and colour 1 keeps its entry although no
    // pixel has it now.
    EXPECT_EQ(v["palette"].size(), 5u * 6);
}

// The unused entries of the output palette are white: a white result is a
// new colour all the same, and later new colours do not overwrite it.
TEST_F(Smooth, AColourMatchedBeyondTheUsedColoursIsANewColour) {
    auto r = smooth({"-d", "2"}, "[map]\n28e107 ffffff\n50c30e 102030\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The five colours of the input plus ffffff and 102030.
    EXPECT_NE(r.out.find("uses 7 of 256 colours\n"), std::string::npos);
    auto v = view({"bmp-check", t / "smoothed.bmp"});
    EXPECT_TRUE(same_rgb(v["rgb"], expected_rgb(5, {{1, 0xffffff}, {2, 0x102030}})));
    // The first 30 digits are the five input colours, so the new ones follow in entries 5 and 6.
    EXPECT_EQ(v["palette"].substr(30), "ffffff102030");
    const std::string pixels = itest::unhex(v["pixels"]);
    // One byte per pixel, an index into the palette. An index of 7 or more would point at one of
    // the white filler entries instead of the white that was added.
    for (unsigned char p : pixels) ASSERT_LT(p, 7);
}

TEST_F(Smooth, AFullPaletteMapsNewColoursToTheNearest) {
    // All five colours of the picture are listed, so every pixel passes through the gradient
    // plug-in, which yields far more colours than the 251 free entries can take.
    auto r = smooth({"-d", "2"}, "[grad]\n00ff00\n28e107\n50c30e\n78a515\na0871c\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("uses 256 of 256 colours\n"), std::string::npos);
    auto v = view({"bmp-check", t / "smoothed.bmp"});
    EXPECT_EQ(v["palette"].size(), 256u * 6);
    // The first new colours are those of the first pixels: (x, 0, 0x80).
    EXPECT_EQ(v["palette"].substr(30, 18), "000080010080020080");
}

TEST_F(Smooth, LineEndsAndTheLastLine) {
    // CR LF line ends read as LF.
    auto r = smooth({}, "[map]\r\n28e107 102030 first\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], expected_rgb(5, {{1, 0x102030}})));
    // A last line without a line end loses one more character of its name.
    r = smooth({}, "[map]]");
    EXPECT_EQ(r.status, 0) << r.err;
    // Here the lost character matters: blur becomes blu, for which there is no library. Level 3
    // prints the name that was looked for.
    r = smooth({"-d", "3"}, "[blur]");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Plugin to load: libsmooth_blu.dll\n"), std::string::npos);
    EXPECT_NE(r.err.find("libsmooth_blu.dll"), std::string::npos);
}

TEST_F(Smooth, ConfigurationErrors) {
    // Messages that quote a whole line end in two line ends, the line's own and the message's;
    // those that quote only the plug-in name end in one.
    struct Case {
        const char* name;
        std::string config, err;
        bool deinit;  // a plug-in was loaded before the error
    } cases[] = {
        {"SlaveValue", "[map]\nzz1234 x\n", "ERROR: couldn't read the slave value of zz1234 x\n\n", true},
        {"LongLine", "[map]\n#" + std::string(1021, 'x') + "\n",
         "ERROR: Too many characters in line #" + std::string(1021, 'x') + "\n\n", true},
        {"SlashInName", "[../x]\n", "ERROR: Plugin name ../x must not contain '/' or '\\'\n", false},
        {"BackslashInName", "[a\\map]\n", "ERROR: Plugin name a\\map must not contain '/' or '\\'\n", false},
        {"EmptyName", "[]\n", "ERROR: No plugin name in section line []\n\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share a folder, so each starts without an output file; removing a file that is
        // not there is no error.
        fs::remove(t / "smoothed.bmp");
        auto r = smooth({}, c.config);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        // A plug-in loaded before the error is still closed. It reports "-" because no mapping
        // line gave it a word, and 0 calls because no pixel was processed.
        EXPECT_EQ(r.out, c.deinit ? init_line() + "deinit: - calls=0\n" : "");
        EXPECT_FALSE(vtest::path_exists(t / "smoothed.bmp"));
    }
    // 1021 characters and the line end are still a line.
    auto r = smooth({}, "[map]\n#" + std::string(1020, 'x') + "\n");
    // With its line end this line has 1022 characters and the one in LongLine has 1023, which is
    // where the limit lies. Both begin with #, so comments are measured too.
    EXPECT_EQ(r.status, 0) << r.err;
    // A plug-in that is not there stops the run.
    r = smooth({}, "[nothere]\n");
    EXPECT_EQ(r.status, 255);
    // The rest of the message may come from the system's loader, so only the file name is looked
    // for.
    EXPECT_NE(r.err.find("libsmooth_nothere.dll"), std::string::npos);
}

TEST_F(Smooth, LinesBeforeTheFirstSectionAreIgnored) {
    auto r = smooth({}, "28e107 102030\n[map]\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "WARNING: line entered before first section. Use comments (# or ;) please.\n"
              "Ignoring line: 28e107 102030\n");
    // The ignored line would have recoloured colour 1; the picture is unchanged.
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], expected_rgb(5)));
}

TEST_F(Smooth, AMissingEntryPointIsReportedAndTheRunGoesOn) {
    auto r = smooth({}, "[noparse]\n28e107 102030\n");
    EXPECT_EQ(r.status, 0);
    // Only the name of the function is looked for, not the wording around it.
    EXPECT_NE(r.err.find("plugin_parse"), std::string::npos);
    // Without its lines the plug-in returns every colour as it is, but it
    // was still called for every pixel of colour 1.
    EXPECT_EQ(r.out, init_line() + "Done!\ndeinit: - calls=" + std::to_string(pixels_of(1, 5)) + "\n");
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], expected_rgb(5)));
}

TEST_F(Smooth, ImageAndFileErrors) {
    // One row too many is enough to be refused.
    fixture({"bmp8", t / "tall.bmp", "192", "193", "5"});
    itest::run_system("/usr/bin/convert", {t / "rough.bmp", "-type", "TrueColor", "BMP3:" + (t / "rgb.bmp")});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;  // empty: any text
    } cases[] = {
        {"TooTall", {"-i", "tall.bmp"}, "ERROR: The image file is not 192x192 pixels. Please modify it.\n"},
        {"TrueColour", {"-i", "rgb.bmp"}, "ERROR: The image file is not in 8 bpp (reported 24). Please convert it.\n"},
        {"NoImage", {"-i", "none.bmp"}, ""},
        {"NoConfig", {"-c", "none.conf"}, "ERROR: Couldn't open config file none.conf\n"},
        {"ConfigFolder", {"-c", "dir"}, "ERROR: Couldn't open config file dir\n"},
        {"StandardOutput", {"-o", "-"}, "ERROR: Can't write output to stdout.\n"},
        {"StandardInputImage", {"-i", "-"}, "-"},
    };
    // A valid configuration, written once because the loop passes an empty one. The image cases
    // can then fail only because of the image.
    t.write("smooth.conf", "[map]\n");
    // Linux lets a program open a folder for reading and fails only the reads, so a folder is a
    // case apart from a missing file.
    fs::create_directory(t / "dir");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = smooth(c.args, "");
        EXPECT_EQ(r.status, 255);
        // "-" marks the case whose error stream must stay empty although the run fails; an empty
        // err already stands for any text that begins with "ERROR: ".
        if (c.err == "-")
            EXPECT_EQ(r.err, "");
        else if (c.err.empty())
            EXPECT_EQ(r.err.substr(0, 7), "ERROR: ");
        else
            EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(vtest::path_exists(t / "smoothed.bmp"));
    // "-o -" must not create a file of that name either.
    EXPECT_FALSE(vtest::path_exists(t / "-"));
}

TEST_F(Smooth, AnImageOfAnEarlierRunStaysWhenTheNewOneCannotBeWritten) {
    // Written by hand, since this run does not go through smooth(), which cannot set limits in the
    // child.
    t.write("smooth.conf", "[map]\n28e107 102030\n");
    t.write("out.bmp", "old image");
    vtest::RunOptions options;
    options.cwd = t.path();
    options.env.emplace_back("LD_LIBRARY_PATH", plugins->path());
    // Built before the child starts, so that the child has little to do before execl.
    const std::string path = vtest::program_path("smooth");
    // Files may not grow beyond 1,000 bytes, as on a full disk; SIGXFSZ at
    // its default, which smooth ignores itself.
    auto r = vtest::run_in_child(
        [&] {
            // An ignored signal stays ignored across exec. Setting the default here makes sure
            // that smooth's own handling is tested and not a setting inherited from the test
            // runner.
            std::signal(SIGXFSZ, SIG_DFL);
            // The pixels alone need 192 * 192 = 36,864 bytes, so the write must fail part of the
            // way through.
            rlimit rl{1000, 1000};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            ::execl(path.c_str(), path.c_str(), "-o", "out.bmp", static_cast<char*>(nullptr));
            ::_exit(127);
        },
        options);
    // A failed execl would give 127, so 255 comes from smooth itself.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.substr(0, 7), "ERROR: ");
    EXPECT_EQ(r.out.find("Done!"), std::string::npos);
    EXPECT_EQ(t.read("out.bmp"), "old image");
    // Looks for leftovers whose names begin with the output name and a dot; out.bmp itself has no
    // dot after it and does not match.
    for (const auto& e : fs::directory_iterator(t.path()))
        EXPECT_EQ(e.path().filename().string().find("out.bmp."), std::string::npos) << e.path();
    // The limit held only in the child. The same command now succeeds with the smooth.conf written
    // above and replaces the old text.
    r = smooth({"-o", "out.bmp"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(view({"bmp-check", t / "out.bmp"})["format"], "BMP");
}

TEST_F(Smooth, ConfigurationFromStandardInputAndOutputNames) {
    // No smooth.conf exists at this point, so the configuration can come only from standard input.
    auto r = smooth({"-c", "-", "-o", "out.png"}, "", "[map]\n28e107 102030\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "WARNING: it seems the output file does not end with .bmp. Creating a BMP anyway.\n");
    EXPECT_EQ(view({"bmp-check", t / "out.png"})["format"], "BMP");
    r = smooth({"-o", "OUT.BMP"}, "[map]\n");
    // No warning this time: the ending is compared without regard to case.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(vtest::path_exists(t / "OUT.BMP"));
}

// Images that ImageMagick writes in several indexed forms all load; a
// 4-bit image is converted with a warning and keeps its colours.
TEST_F(Smooth, InputFormsMadeByImageMagick) {
    // ImageMagick writes 4-bit BMP files for up to 16 colours.
    struct Case {
        const char* name;
        // 20 colours do not fit into 4 bits and give an 8-bit file; 5 colours give a 4-bit one
        // unless the format prescribes otherwise.
        int colours;
        std::vector<std::string> options;
        // The prefix before the colon tells ImageMagick which format to write; it is not part of
        // the file name.
        const char* file;
        bool converted;
    } cases[] = {
        {"Bmp8", 20, {"-type", "Palette", "-compress", "none"}, "BMP3:in8.bmp", false},
        {"Bmp8Rle", 20, {"-type", "Palette"}, "BMP3:in8r.bmp", false},
        {"Bmp4", 5, {"-type", "Palette", "-compress", "none"}, "BMP3:in4.bmp", true},
        {"Png", 20, {"-type", "Palette"}, "PNG8:in.png", false},
        {"Pcx", 20, {"-type", "Palette"}, "PCX:in.pcx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture({"bmp8", t / "src.bmp", "192", "192", std::to_string(c.colours)});
        std::vector<std::string> args{"src.bmp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.file);
        // Run in t, because the names in args are relative.
        itest::run_system("/usr/bin/convert", args, t.path());
        // Drops the format prefix: "BMP3:in8.bmp" becomes "in8.bmp".
        const std::string file = std::string(c.file).substr(std::string(c.file).find(':') + 1);
        // No pixel is black, as 255 - 30 * i is odd and green is therefore never 0. The mapping
        // changes nothing, and the output must show the picture exactly as it was loaded.
        auto r = smooth({"-i", file, "-o", "out.bmp"}, "[map]\n000000 102030\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.converted ? "WARNING: The image file is not in 8 bpp (reported 4). Converting it to 8 bpp.\n"
                                     : "");
        EXPECT_TRUE(same_rgb(view({"bmp-check", t / "out.bmp"})["rgb"], expected_rgb(c.colours)));
    }
    // The converted 4-bit image has room for new colours.
    auto r = smooth({"-i", "in4.bmp", "-d", "2"}, "[map]\n28e107 102030\n");
    EXPECT_EQ(r.status, 0);
    // in4.bmp is left from the Bmp4 case. Its 4-bit palette counts as 16 colours although the
    // picture uses five.
    EXPECT_NE(r.out.find("The image file uses 16 colours\n"), std::string::npos);
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], expected_rgb(5, {{1, 0x102030}})));
}

// A bare plug-in name is looked for in the program's folder, then on the
// loader's path, then in the current folder.
TEST_F(Smooth, PlugInSearch) {
    // A copy of the program in a folder of its own, so that the test decides which plug-ins lie
    // beside it.
    TempDir program;
    fs::copy_file(vtest::program_path("smooth"), program / "smooth");
    fs::permissions(program / "smooth", fs::perms::owner_all);
    t.write("smooth.conf", "[p]\n28e107 102030\n");
    auto run = [&](bool loader_path) {
        vtest::RunOptions options;
        options.cwd = t.path();
        if (loader_path) options.env.emplace_back("LD_LIBRARY_PATH", plugins->path());
        return vtest::run_program(program / "smooth", {}, options);
    };
    // The map and grad libraries take turns under the name libsmooth_p.dll, so the resulting
    // picture tells which folder the plug-in came from.
    const std::string mapped = expected_rgb(5, {{1, 0x102030}});
    auto r = run(true);
    EXPECT_EQ(r.status, 255);  // no libsmooth_p.dll anywhere
    // The current folder.
    fs::copy_file(plugins->path() + "/libsmooth_map.dll", t / "libsmooth_p.dll");
    r = run(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], mapped));
    // The loader's path comes before it.
    fs::copy_file(plugins->path() + "/libsmooth_grad.dll", plugins->path() + "/libsmooth_p.dll");
    // Now the current folder holds map and the loader's path holds grad; a picture that is not the
    // mapped one means that grad was loaded.
    r = run(true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], mapped));
    // The program's folder comes first.
    fs::rename(t / "libsmooth_p.dll", program / "libsmooth_p.dll");
    // With map beside the program and grad still on the loader's path, the mapped picture proves
    // that the program's folder is searched first.
    r = run(true);
    // The folder is shared with the other tests, so the extra library goes before any check is
    // made.
    fs::remove(plugins->path() + "/libsmooth_p.dll");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_rgb(view({"bmp-check", t / "smoothed.bmp"})["rgb"], mapped));
}

// Without a display, and with no driver chosen, the dummy driver stands in
// silently; a driver the user chose is used or fails.
TEST_F(Smooth, VideoDriver) {
    t.write("smooth.conf", "[map]\n");
    vtest::RunOptions options;
    options.cwd = t.path();
    options.env.emplace_back("LD_LIBRARY_PATH", plugins->path());
    // Taken out of the environment so that the result does not depend on the desktop or settings
    // of the machine that runs the tests.
    options.unset_env = {"SDL_VIDEO_DRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    auto r = vtest::run_program(vtest::program_path("smooth"), {}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, init_line() + "Done!\ndeinit: - calls=0\n");
    EXPECT_EQ(r.err, "");
    // The name is still listed in unset_env, so this run relies on env being applied after the
    // removals.
    options.env.emplace_back("SDL_VIDEO_DRIVER", "nosuchdriver");
    r = vtest::run_program(vtest::program_path("smooth"), {}, options);
    EXPECT_EQ(r.status, 255);
    // 24 is the length of the expected text; what SDL adds after the colon is left open. This
    // message goes to standard output, unlike the ERROR lines.
    EXPECT_EQ(r.out.substr(0, 24), "Couldn't initialise SDL:");
}

TEST_F(Smooth, AFailedWriteToStandardOutputIsAnError) {
    t.write("smooth.conf", "[map]\n");
    vtest::RunOptions options;
    options.cwd = t.path();
    options.env.emplace_back("LD_LIBRARY_PATH", plugins->path());
    // Every write to /dev/full fails as on a full disk. The program's path is handed to the shell
    // as $0, so it needs no quoting inside the command text.
    auto r = vtest::run_program("/bin/sh", {"-c", "\"$0\" -d 1 > /dev/full", vtest::program_path("smooth")}, options);
    // The shell returns the status of its last command, so this is smooth's own: 1, where the
    // other errors give 255.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to standard output\n");
}

}  // namespace
