// framesplit: shape files split into frame files and packed back. Shapes
// and the expected frame files come from the independent builder (a frame
// file of a run-length shape is the builder's one-frame shape).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/archive_tool_fixtures.h"
#include "tests/tools/image_tool_fixtures.h"

#define FRAMESPLIT_NO_MAIN
#include "tools/framesplit.cpp"

using itest::fixture;
using itest::run_tool;
using vtest::TempDir;

namespace {

// The three frames differ on purpose: this one has a raw and a run-length line with negative
// coordinates, the next only a run-length line, and the last a single raw pixel with extra bytes.
const char* const frame_a = R"({"ext": [3, 4, 5, 6], "lines": [[0, 0, "raw", [1, 2, 3]], [-3, -5, "rle", [[3, 200]]]]})";
const char* const frame_b = R"({"ext": [10, 0, 2, 2], "lines": [[-10, -2, "rle", [[11, 5], [[1, 2]]]]]})";
const char* const frame_c = R"({"ext": [0, 0, 0, 0], "lines": [[0, 0, "raw", [9]]], "extra": "abcd"})";

std::string shape_of(const std::vector<std::string>& frames, int gap = 0) {
    std::string desc = R"({"gap": )" + std::to_string(gap) + R"(, "frames": [)";
    // Commas go before each frame but the first, as JSON allows no trailing one. The gap is the
    // number of filler bytes the builder puts between frames.
    for (size_t i = 0; i < frames.size(); ++i) desc += (i ? "," : "") + frames[i];
    return desc + "]}";
}

std::string tiles_of(int count) {
    std::string desc = R"({"tiles": [)";
    for (int t = 0; t < count; ++t) {
        desc += t ? ",[" : "[";
        // Values count on across tiles, so tile 1 starts at 64 and tile 2 at 128. Up to four tiles
        // are distinct, which reveals a swapped or shifted tile.
        for (int i = 0; i < 64; ++i) desc += (i ? "," : "") + std::to_string((t * 64 + i) % 256);
        desc += "]";
    }
    return desc + "]}";
}

// Used in two ways: to put an input file in the folder, and to get the bytes a result is compared
// with.
std::string build(const TempDir& t, const std::string& name, const std::string& desc) {
    fixture({"shape", t / name, desc});
    return t.read(name);
}

TEST(Framesplit, UsageWithoutArguments) {
    auto r = run_tool("framesplit", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: To split: framesplit [shape file]\n     or to pack: framesplit [shape file] [frame files]\n");
}

// The number goes before the last dot of the last path component, and both slashes count as
// separators. It is padded to three digits but not cut, so frame 1000 gets four.
TEST(Framesplit, FrameFileNames) {
    struct Case {
        const char* name;
        int frame;
        const char* expect;
    } cases[] = {
        {"obj.shp", 7, "obj_007.shp"},       {"old.dir\\shape", 3, "old.dir\\shape_003"},
        {"d.v/shape", 0, "d.v/shape_000"},   {"a.b.c", 0, "a.b_000.c"},
        {"noext", 12, "noext_012"},          {"big.shp", 1000, "big_1000.shp"},
        {"dir\\x.y\\z.shp", 1, "dir\\x.y\\z_001.shp"},
    };
    for (const auto& c : cases) EXPECT_EQ(framesplit::frame_file_name(c.name, c.frame), c.expect) << c.name;
}

TEST(Framesplit, SplitAndPackGiveBackTheSameShape) {
    TempDir t;
    const std::string shape = build(t, "obj.shp", shape_of({frame_a, frame_b, frame_c}));
    auto r = run_tool("framesplit", {"obj.shp"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "num_frames = 3\nobj_000.shp\nobj_001.shp\nobj_002.shp\ndone\n");
    // Each frame file must equal a shape the builder makes from that frame alone, so split is
    // checked without relying on pack.
    EXPECT_EQ(t.read("obj_000.shp"), build(t, "e0", shape_of({frame_a})));
    EXPECT_EQ(t.read("obj_001.shp"), build(t, "e1", shape_of({frame_b})));
    EXPECT_EQ(t.read("obj_002.shp"), build(t, "e2", shape_of({frame_c})));

    // The first name is the file to write, the rest are the frames in order. Their number is what
    // tells packing from splitting.
    r = run_tool("framesplit", {"new.shp", "obj_000.shp", "obj_001.shp", "obj_002.shp"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "reading obj_000.shp...\nreading obj_001.shp...\nreading obj_002.shp...\ndone\n");
    // Compared as hexadecimal text, so that a mismatch in binary data can be read in the failure
    // message.
    EXPECT_EQ(itest::hex(t.read("new.shp")), itest::hex(shape));
}

TEST(Framesplit, BytesBetweenFramesGoWithTheFrameBefore) {
    TempDir t;
    build(t, "g.shp", shape_of({frame_a, frame_b}, 3));
    auto r = run_tool("framesplit", {"g.shp"}, t.path());
    EXPECT_EQ(r.status, 0);
    const std::string f0 = t.read("g_000.shp"), plain = build(t, "e", shape_of({frame_a}));
    EXPECT_EQ(f0.size(), plain.size() + 3);
    // The first eight bytes are left out of the comparison. From there on the file is the plain
    // one-frame shape, followed by the three filler bytes of the gap.
    EXPECT_EQ(f0.substr(8), plain.substr(8) + "\xEE\xEE\xEE");
}

TEST(Framesplit, PackingAMultiFrameShapeTakesItsFirstFrame) {
    TempDir t;
    build(t, "multi.shp", shape_of({frame_b, frame_a}));
    auto r = run_tool("framesplit", {"one.shp", "multi.shp"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // frame_b comes first in the input, so the result must equal a shape of frame_b alone.
    EXPECT_EQ(t.read("one.shp"), build(t, "e", shape_of({frame_b})));
}

TEST(Framesplit, TileShapes) {
    TempDir t;
    const std::string tiles = build(t, "t.shp", tiles_of(3));
    auto r = run_tool("framesplit", {"t.shp"}, t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "num_frames = 3\nt_000.shp\nt_001.shp\nt_002.shp\ndone\n");
    // A tile is 64 bytes with nothing around it, so the second frame file is bytes 64 to 127 of
    // the input.
    EXPECT_EQ(t.read("t_001.shp"), tiles.substr(64, 64));
    r = run_tool("framesplit", {"back.shp", "t_000.shp", "t_001.shp", "t_002.shp"}, t.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(t.read("back.shp"), tiles);
}

TEST(Framesplit, FolderNamesWithDotsKeepTheirFramesInTheFolder) {
    TempDir t;
    std::filesystem::create_directory(t / "d.v");
    // The name has a dot in its folder but none in the file, so the number has to go at the very
    // end.
    build(t, "d.v/shape", shape_of({frame_c}));
    auto r = run_tool("framesplit", {"d.v/shape"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "num_frames = 1\nd.v/shape_000\ndone\n");
    EXPECT_TRUE(vtest::path_exists(t / "d.v/shape_000"));
}

// The shape file being packed may be one of its own inputs: it is read
// before it is replaced.
TEST(Framesplit, PackingIntoOneOfTheInputs) {
    TempDir t;
    build(t, "a.shp", shape_of({frame_a}));
    build(t, "b.shp", shape_of({frame_b}));
    auto r = run_tool("framesplit", {"a.shp", "a.shp", "b.shp"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The result holds the old frame of a.shp followed by that of b.shp; opening the output for
    // writing first would have destroyed the former.
    EXPECT_EQ(t.read("a.shp"), build(t, "e", shape_of({frame_a, frame_b})));
}

TEST(Framesplit, PackKeepsTheOldFileOnEveryFailure) {
    TempDir t;
    build(t, "rle.shp", shape_of({frame_a}));
    build(t, "tile.shp", tiles_of(1));
    // Forty bytes are fewer than the 64 a tile needs.
    t.write("short", std::string(40, 'x'));
    // The length is given explicitly, since the zero bytes would otherwise end the string early.
    t.write("bad", std::string("\x0c\x00\x00\x00\x10\x00\x00\x00\x20\x00\x00\x00", 12));
    const std::string old = "the user's old shape";
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string out, err;
    } cases[] = {
        {"TileThenRle", {"tile.shp", "rle.shp"}, "reading tile.shp...\nreading rle.shp...\nError: can't mix 8x8 tiles and non-tile shapes!\n", ""},
        {"RleThenTile", {"rle.shp", "tile.shp"}, "reading rle.shp...\nreading tile.shp...\nError: can't mix 8x8 tiles and non-tile shapes!\n", ""},
        {"MissingInput", {"rle.shp", "missing"}, "reading rle.shp...\n", "Can't open missing\n"},
        {"ShortTile", {"short"}, "reading short...\n", "Error reading from file short\n"},
        {"FrameOutsideItsFile", {"bad"}, "reading bad...\n", "Error reading from file bad\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file is written anew for each case, so one case cannot hide damage done by
        // another.
        t.write("out.shp", old);
        std::vector<std::string> args{"out.shp"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        auto r = run_tool("framesplit", args, t.path());
        EXPECT_EQ(r.status, 1);
        // The progress line of the failing input is printed before it is read, except for a file
        // that cannot be opened. The mixing error goes to standard output, the others to standard
        // error.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(t.read("out.shp"), old);
    }
    // After all the failures, no temporary file may be left in the folder either.
    for (const auto& e : std::filesystem::directory_iterator(t.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(Framesplit, PackKeepsThePermissionsAndRefusesAFileTheUserMayNotWrite) {
    TempDir t;
    build(t, "a.shp", shape_of({frame_a}));
    t.write("out.shp", "old");
    ::chmod((t / "out.shp").c_str(), 0640);
    auto r = run_tool("framesplit", {"out.shp", "a.shp"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat((t / "out.shp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A file the user may not write is not replaced, even though its folder
    // would allow it. Root may write anything: the run is made as "nobody".
    t.write("ro.shp", "old");
    ::chmod((t / "ro.shp").c_str(), 0444);
    ::chmod(t.path().c_str(), 0777);
    const std::string program = vtest::program_path("framesplit");
    vtest::RunOptions options;
    options.cwd = t.path();
    // The user is changed in a child process, because the test process could not get its rights
    // back afterwards.
    r = vtest::run_in_child(
        [&] {
            // The group goes first: once the user is no longer root, changing it would be refused.
            // The exit codes 126 and 127 differ from the expected 1, so a failed setup cannot pass
            // for a refusal.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
            const char* argv[] = {program.c_str(), "ro.shp", "a.shp", nullptr};
            ::execv(program.c_str(), const_cast<char* const*>(argv));
            ::_exit(127);
        },
        options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't create ro.shp\n");
    EXPECT_EQ(t.read("ro.shp"), "old");
}

TEST(Framesplit, SplitFailures) {
    TempDir t;
    // The explicit length keeps the zero bytes in the string.
    t.write("bad", std::string("\x10\x00\x00\x00\x0c\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00", 16));
    build(t, "ok.shp", shape_of({frame_a}));
    std::filesystem::create_directory(t / "d.v");
    std::filesystem::create_directory(t / "ok_000.shp");  // where the frame file would go
    struct Case {
        const char* name;
        std::string file, out, err;
    } cases[] = {
        {"Missing", "missing.shp", "", "Can't open missing.shp\n"},
        {"Folder", "d.v", "", "Can't open d.v\n"},
        {"OffsetBeyondTheFile", "bad", "", "Error reading from file bad\n"},
        {"FrameFileCannotBeCreated", "ok.shp", "num_frames = 1\nok_000.shp\n", "Can't create ok_000.shp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_tool("framesplit", {c.file}, t.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Framesplit, SplitKeepsAnOldFrameFileItCannotWriteWhole) {
    TempDir t;
    build(t, "ok.shp", shape_of({frame_a}));
    t.write("ok_000.shp", "old frame");
    // The limit of 12 is too small for the frame file, so writing starts but cannot finish.
    auto r = ttest::run_tool_with_file_limit("framesplit", {"ok.shp"}, t.path(), 12);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "num_frames = 1\nok_000.shp\n");
    EXPECT_EQ(r.err, "Error writing to file ok_000.shp\n");
    EXPECT_EQ(t.read("ok_000.shp"), "old frame");
    // The exact folder listing also shows that no partial or temporary file stays behind.
    EXPECT_EQ(ttest::folder_names(t.path()), (std::vector<std::string>{"ok.shp", "ok_000.shp"}));
}

TEST(Framesplit, AFailedWriteToStandardOutputIsAnError) {
    TempDir t;
    build(t, "ok.shp", shape_of({frame_a}));
    // Each write to /dev/full fails for lack of space. The shell does the redirection and receives
    // the program's path as $0, quoted so that spaces in it do no harm. Buffered output may report
    // such a failure only when flushed, so the tool has to check before it exits.
    auto r = vtest::run_program("/bin/sh", {"-c", "\"$0\" ok.shp > /dev/full", vtest::program_path("framesplit")},
                                {t.path(), "", {}, {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to standard output\n");
}

}  // namespace
