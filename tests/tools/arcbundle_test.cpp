// arcbundle: listing, extraction, creation from files and from an index
// file, the header of entry macros with the archive's checksum, and the
// promise that a failed run leaves the user's files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using ttest::fixture;
using ttest::make_flex;
using ttest::run_tool;
using vtest::TempDir;

namespace {

// The tool prints the path it was started with, and run_tool starts it by its full path, so the
// expected text has to be built at run time from program_path.
std::string usage_text() {
    const std::string p = vtest::program_path("arcbundle");
    return "Usage:\n" + p + " -[l|x|c] file [index]\n" + p + " -i indexfile\n";
}

// The part shared by every "not found" message about an index line. The tests put "Line N" in
// front of it, wrapped in std::string because two C strings cannot be joined with +.
const char* const bad_line_tail =
    ": shapenumber not found. The correct format of a line with specified shape is ':shapenum:filename'.\n";

// The header arcbundle writes for an archive, from the layout of its lines.
std::string header_text(const std::string& title, const std::string& prefix, const std::string& defines,
                        const std::string& crc) {
    // Compared byte for byte with the tool's output, so tabs and blank lines count. The title is
    // the archive's name without its folder, prefix is that name in capitals with the dot as an
    // underscore, and crc is bare hex digits, since 0x and U are added here. Each line in defines
    // must bring its own newline; an empty defines leaves two blank lines in a row.
    return "// Header for \"" + title + "\" Created by arcbundle\n\n// DO NOT MODIFY\n\n#ifndef " + prefix +
           "_INCLUDED\n#define " + prefix + "_INCLUDED\n\n" + defines + "\n#define\t" + prefix + "_CRC32\t0x" + crc +
           "U\n\n#endif\n\n";
}

// The checksum comes from the fixture builder, not from the tool, so the header is checked against
// an independent result. The trailing newline is dropped because the digits go between 0x and U on
// one line. Callers pass a full path, as fixture is run here without a working folder.
std::string crc_of(const std::string& path) {
    std::string crc = fixture({"crc", path});
    if (!crc.empty() && crc.back() == '\n') crc.pop_back();
    return crc;
}

}  // namespace

// Wrong usage is not treated as a failure: the status is 0 and the text goes to standard output.
// Options are case-sensitive, need their dash and must be one letter long.
TEST(Arcbundle, UsageAndSilentCases) {
    TempDir dir;
    make_flex(dir, "a.flx", {"text:abc"});
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, usage_text()},
        {{"-l"}, usage_text()},
        {{"-q", "a.flx"}, usage_text()},
        {{"-xx", "a.flx"}, usage_text()},
        {{"l", "a.flx"}, usage_text()},
        {{"-L", "a.flx"}, usage_text()},
        {{"-l", "a.flx", "extra"}, ""},  // -l takes exactly one archive
    };
    for (const Case& c : cases) {
        const auto r = run_tool("arcbundle", c.args, dir.path());
        EXPECT_EQ(r.status, 0) << c.args.size();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // None of the rejected command lines may have created a file.
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"a.flx"});
}

TEST(Arcbundle, ListsEveryFormat) {
    TempDir dir;
    // The three objects cover a plain, an empty and a larger entry; fill:1000:7 is 1000 bytes of
    // value 7 and gives the row "2, 1000".
    make_flex(dir, "a.flx", {"text:abc", "empty", "fill:1000:7"});
    // IFF pads chunks of odd length to an even one. The three bytes of "odd" must still be listed
    // as 3, not 4.
    fixture({"iff", dir / "b.iff", "text:xy", "text:odd"});
    fixture({"table", dir / "c.tab", "text:12345", "text:z", "text:last"});
    // A file that matches no archive format is listed as FLAT, one object as long as the whole
    // file, here 42 bytes.
    dir.write("plain.bin", std::string(42, 'p'));
    struct Case {
        std::string name, listing;
    } cases[] = {
        {"a.flx", "Archive: a.flx\nType: FLEX\nSize: 3\n-------------------------\n0\t3\n1\t0\n2\t1000\n"},
        {"b.iff", "Archive: b.iff\nType: IFF\nSize: 2\n-------------------------\n0\t2\n1\t3\n"},
        {"c.tab", "Archive: c.tab\nType: TABLE\nSize: 3\n-------------------------\n0\t5\n1\t1\n2\t4\n"},
        {"plain.bin", "Archive: plain.bin\nType: FLAT\nSize: 1\n-------------------------\n0\t42\n"},
    };
    for (const Case& c : cases) {
        const auto r = run_tool("arcbundle", {"-l", c.name}, dir.path());
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.out, c.listing);
        EXPECT_EQ(r.err, "");
    }
}

// Covers listing and extracting everything. Extraction with an object number reports a missing
// archive differently, see ObjectNumberOutOfRange.
TEST(Arcbundle, ArchiveThatDoesNotOpenFails) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "missing.flx"}, std::vector<std::string>{"-x", "missing.flx"}}) {
        const auto r = run_tool("arcbundle", args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error opening file missing.flx\n");
    }
    EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
}

TEST(Arcbundle, ExtractsOneObjectByNumber) {
    TempDir dir;
    std::vector<std::string> objects;
    // Seventeen objects, so that number 16 (0x10) exists. Each text names its own index, which
    // means a number parsed in the wrong base shows up as the wrong content as well as the wrong
    // file: 010 read as decimal would give object 10 instead of 8.
    for (int i = 0; i < 17; ++i) objects.push_back(i == 1 ? "empty" : "text:object " + std::to_string(i));
    make_flex(dir, "a.flx", objects);
    struct Case {
        std::string number, file, bytes;
    } cases[] = {
        {"3", "00003.q7o", "object 3"},
        {"0x10", "00016.q7o", "object 16"},  // hexadecimal
        {"010", "00008.q7o", "object 8"},    // octal
        {" +4", "00004.q7o", "object 4"},
        {"1", "00001.q7o", ""},  // an empty object gives an empty file
    };
    for (const Case& c : cases) {
        const auto r = run_tool("arcbundle", {"-x", "a.flx", c.number}, dir.path());
        EXPECT_EQ(r.status, 0) << c.number << r.err;
        EXPECT_EQ(r.out + r.err, "");
        // Existence is checked apart from the content, because for object 1 the expected content
        // is itself empty. Every case writes a different file, so one left by an earlier case
        // cannot satisfy a later one.
        ASSERT_TRUE(vtest::path_exists(dir / c.file)) << c.number;
        EXPECT_EQ(dir.read(c.file), c.bytes);
    }
}

// The number is held as an unsigned 32-bit value: -1 becomes 4294967295, and 99999999999 is capped
// to the same value rather than wrapped, which would give 1215752191. The first invalid number
// equals the size, so 2 fails for two objects. When a number is given, an archive that is missing
// counts as one of size 0.
TEST(Arcbundle, ObjectNumberOutOfRange) {
    TempDir dir;
    make_flex(dir, "a.flx", {"text:a", "text:b"});
    struct Case {
        std::string archive, number, err;
    } cases[] = {
        {"a.flx", "2", "Obj. #(2) is too large.  Flex size is 2.\n"},
        {"a.flx", "-1", "Obj. #(4294967295) is too large.  Flex size is 2.\n"},
        {"a.flx", "99999999999", "Obj. #(4294967295) is too large.  Flex size is 2.\n"},
        {"missing.flx", "0", "Obj. #(0) is too large.  Flex size is 0.\n"},
    };
    for (const Case& c : cases) {
        const auto r = run_tool("arcbundle", {"-x", c.archive, c.number}, dir.path());
        EXPECT_EQ(r.status, 1) << c.number;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The range check comes before any output file is made, so only the archive is left.
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"a.flx"});
}

TEST(Arcbundle, ExtractsAllObjects) {
    // One word after the archive is an object number, but with two the tool ignores both and
    // extracts everything, just as with none.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"w1", "w2"}}) {
        TempDir dir;
        make_flex(dir, "a.flx", {"text:first", "empty", "hex:00ff10"});
        // Object 1 is empty, so this longer file must end up with no bytes; any old text left in
        // it would show.
        dir.write("00001.q7o", "old content is overwritten");
        std::vector<std::string> args{"-x", "a.flx"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_tool("arcbundle", args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(dir.read("00000.q7o"), "first");
        EXPECT_EQ(dir.read("00001.q7o"), "");
        // The length is given explicitly because the first byte is zero; without it the string
        // would end there and be empty.
        EXPECT_EQ(dir.read("00002.q7o"), std::string("\x00\xff\x10", 3));
    }
}

TEST(Arcbundle, ExtractionGoesOnAfterAnEntryFailsAndReportsIt) {
    TempDir dir;
    make_flex(dir, "a.flx", {"text:a", "text:b", "text:c"});
    std::filesystem::create_directory(dir / "00001.q7o");  // cannot be opened as a file
    const auto r = run_tool("arcbundle", {"-x", "a.flx"}, dir.path());
    // One failed entry is enough for status 1, even though the objects before and after it are
    // written.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening file 00001.q7o\n");
    EXPECT_EQ(dir.read("00000.q7o"), "a");
    EXPECT_EQ(dir.read("00002.q7o"), "c");
}

// The limit holds for each file, not for their sum. With 4096 bytes only the 5000-byte object 1
// fails, while the 100-byte objects on either side of it fit, and the one after the failure must
// still be extracted.
TEST(Arcbundle, ExtractionReportsAFullDisk) {
    TempDir dir;
    make_flex(dir, "a.flx", {"fill:100:1", "fill:5000:2", "fill:100:3"});
    const auto r = ttest::run_tool_with_file_limit("arcbundle", {"-x", "a.flx"}, dir.path(), 4096);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file 00001.q7o\n");
    EXPECT_EQ(dir.read("00000.q7o"), std::string(100, '\1'));
    EXPECT_EQ(dir.read("00002.q7o"), std::string(100, '\3'));
}

TEST(Arcbundle, ExtractionKeepsAnEntryFileItCouldNotReplace) {
    // SIGXFSZ at its default; a file of an earlier extraction (perhaps
    // edited since) stays whole when its new bytes do not fit, and so does
    // one the user may not write.
    TempDir dir;
    make_flex(dir, "a.flx", {"fill:100:1", "fill:5000:2", "fill:100:3"});
    dir.write("00001.q7o", "edited");
    ttest::ToolLimits limits;
    limits.file_size = 4096;
    auto r = ttest::run_tool_limited("arcbundle", {"-x", "a.flx"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file 00001.q7o\n");
    EXPECT_EQ(dir.read("00000.q7o"), std::string(100, '\1'));
    EXPECT_TRUE(dir.read("00001.q7o") == "edited");
    EXPECT_EQ(dir.read("00002.q7o"), std::string(100, '\3'));
    // An exact list of names, so a temporary file left by the failed write would be noticed.
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"00000.q7o", "00001.q7o", "00002.q7o", "a.flx"}));

    // The folder itself stays writable for everyone, and in such a folder a read-only file can
    // still be replaced by renaming another over it. The refusal expected below must therefore
    // come from the permissions of the file itself.
    ttest::make_read_only(dir, "00001.q7o");
    // Clears the size limit of the first run, so that the missing write permission is the only
    // thing that can stop this one. The change of user matters when the tests run as root, who may
    // write to read-only files.
    limits = {};
    limits.as_ordinary_user = true;
    r = ttest::run_tool_limited("arcbundle", {"-x", "a.flx", "1"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening file 00001.q7o: Permission denied\n");
    EXPECT_TRUE(dir.read("00001.q7o") == "edited");
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"00000.q7o", "00001.q7o", "00002.q7o", "a.flx"}));
}

TEST(Arcbundle, CreatesArchiveAndHeader) {
    TempDir dir;
    dir.write("a.txt", "line one\nline two\n");
    dir.write("b.bin", std::string("\x00\x01\x02\xff", 4));
    dir.write("empty.dat", "");
    // Six entries, numbered 0 to 5. Neither "NULL" nor "fooNULL" exists as a file; a name ending
    // in NULL stands for an empty slot and must not cause an error about opening it.
    const auto r = run_tool("arcbundle", {"-c", "out.flx", "a.txt", "NULL", "b.bin", "empty.dat", "", "fooNULL"},
                            dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    // Empty entries (NULL names, empty files, empty names) are empty objects.
    const std::string expected = make_flex(dir, "expected.flx",
                                           {"file:" + (dir / "a.txt"), "empty", "file:" + (dir / "b.bin"), "empty",
                                            "empty", "empty"},
                                           "Vorel Archive");
    // The whole archive is compared, title included, which is why the expected one is built with
    // the title "Vorel Archive" instead of the default of make_flex.
    EXPECT_EQ(dir.read("out.flx"), vtest::read_file(expected));
    // Only entries with content get a macro, but the empty ones still use up a number: a.txt is 0
    // and b.bin is 2. empty.dat has none although the file exists.
    EXPECT_EQ(dir.read("out_flx.h"),
              header_text("out.flx", "OUT_FLX", "#define\tOUT_FLX_A_TXT\t\t0\n#define\tOUT_FLX_B_BIN\t\t2\n",
                          crc_of(dir / "out.flx")));
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"a.txt", "b.bin", "empty.dat", "expected.flx", "out.flx", "out_flx.h"}));
}

TEST(Arcbundle, HeaderCompilesAndHoldsTheEntryNumbers) {
    TempDir dir;
    dir.write("gumps/fire.shp", "flames");
    dir.write("b.bin", "bee");
    const auto r = run_tool("arcbundle", {"-c", "data/sfx.flx", "gumps/fire.shp", "NULL", "b.bin"}, dir.path());
    // data/ does not exist yet: nothing can be written there.
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is compared here, up to the name of the folder.
    EXPECT_NE(r.err.find("Error opening file data"), std::string::npos) << r.err;
    std::filesystem::create_directory(dir / "data");
    const auto ok = run_tool("arcbundle", {"-c", "data/sfx.flx", "gumps/fire.shp", "NULL", "b.bin"}, dir.path());
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_TRUE(vtest::path_exists(dir / "data/sfx_flx.h"));
    // Folders are dropped from every name: data/sfx.flx gives the prefix SFX_FLX, and
    // gumps/fire.shp gives FIRE_SHP. The header itself is written next to the archive.
    EXPECT_EQ(dir.read("data/sfx_flx.h"),
              header_text("sfx.flx", "SFX_FLX", "#define\tSFX_FLX_FIRE_SHP\t\t0\n#define\tSFX_FLX_B_BIN\t\t2\n",
                          crc_of(dir / "data/sfx.flx")));

    const std::string crc = crc_of(dir / "data/sfx.flx");
    // The header is included twice, so it must also compile when its include guard skips the
    // second copy. The assertions check the values as the compiler sees them, including the
    // checksum with its 0x and U.
    dir.write("check.cpp", "#include \"data/sfx_flx.h\"\n#include \"data/sfx_flx.h\"\n"
                           "static_assert(SFX_FLX_FIRE_SHP == 0, \"\");\n"
                           "static_assert(SFX_FLX_B_BIN == 2, \"\");\n"
                           "static_assert(SFX_FLX_CRC32 == 0x" + crc + "U, \"\");\n");
    // -fsyntax-only checks the source without producing an object file, and -I lets the quoted
    // data/ path be found from the test folder.
    const auto cc = vtest::run_program(VOREL_CXX_COMPILER, {"-fsyntax-only", "-I", dir.path(), dir / "check.cpp"});
    EXPECT_EQ(cc.status, 0) << cc.err;
}

// An archive name with nothing after it is a valid request: both files are written, and the header
// holds the checksum but no entry macros.
TEST(Arcbundle, ArchiveOfNoEntries) {
    TempDir dir;
    const auto r = run_tool("arcbundle", {"-c", "none.flx"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("none.flx"), vtest::read_file(make_flex(dir, "expected.flx", {}, "Vorel Archive")));
    EXPECT_EQ(dir.read("none_flx.h"), header_text("none.flx", "NONE_FLX", "", crc_of(dir / "none.flx")));
}

TEST(Arcbundle, CreatesFromIndexFile) {
    TempDir dir;
    dir.write("dir/a.xmi", "AAA");
    dir.write("dir/b.xmi", "BBBB");
    dir.write("dir/c.xmi", "C");
    dir.write("dir/d.xmi", "DD");
    // Windows line ends; the empty line counts for nothing. ":5:x" followed
    // by ":2:y" and then a plain line puts the plain line in slot 3.
    dir.write("dir/list.txt", "music.flx\r\n\r\na.xmi\r\n:5:b.xmi\r\nc.xmi\r\n:2:d.xmi\r\nb.xmi");
    // Names in the index, the archive's included, are taken relative to the folder of the index
    // file, so all output lands in dir/. Words after the index name are ignored. The slots come
    // out as a.xmi 0, b.xmi 5, c.xmi 6, d.xmi 2 and b.xmi 3, which leaves 1 and 4 empty. The last
    // line counts although no line end follows it.
    const auto r = run_tool("arcbundle", {"-i", "dir/list.txt", "ignored"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string d = dir / "dir/";
    const std::string expected =
        make_flex(dir, "expected.flx",
                  {"file:" + d + "a.xmi", "empty", "file:" + d + "d.xmi", "file:" + d + "b.xmi", "empty",
                   "file:" + d + "b.xmi", "file:" + d + "c.xmi"},
                  "Vorel Archive");
    EXPECT_EQ(dir.read("dir/music.flx"), vtest::read_file(expected));
    // The macros follow the slot numbers and not the order of the index lines: d.xmi in slot 2
    // comes before the b.xmi of slot 5, which was read earlier.
    EXPECT_EQ(dir.read("dir/music_flx.h"),
              header_text("music.flx", "MUSIC_FLX",
                          "#define\tMUSIC_FLX_A_XMI\t\t0\n#define\tMUSIC_FLX_D_XMI\t\t2\n"
                          "#define\tMUSIC_FLX_B_XMI\t\t3\n#define\tMUSIC_FLX_B_XMI\t\t5\n"
                          "#define\tMUSIC_FLX_C_XMI\t\t6\n",
                          crc_of(dir / "dir/music.flx")));
}

// The index is found although its name uses a backslash, but only a forward slash marks off a
// folder to put before the names inside it. a.xmi is therefore read from the working folder, and
// the output goes there too.
TEST(Arcbundle, BackslashIndexNameHasNoPrefixFolder) {
    TempDir dir;
    dir.write("a.xmi", "A");
    dir.write("dir/list.txt", "m.flx\na.xmi\n");
    const auto r = run_tool("arcbundle", {"-i", "dir\\list.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(vtest::path_exists(dir / "m.flx"));
    EXPECT_TRUE(vtest::path_exists(dir / "m_flx.h"));
    EXPECT_FALSE(vtest::path_exists(dir / "dir/m.flx"));
}

TEST(Arcbundle, FailedCreationLeavesOldFilesAlone) {
    TempDir dir;
    dir.write("a.bin", "A");
    dir.write("out.flx", "old archive");
    dir.write("out_flx.h", "old header");
    // The third line has a number but no second colon and no file name, so the run fails after a
    // valid entry has already been read.
    dir.write("list.txt", "out.flx\na.bin\n:7\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-c", "out.flx", "a.bin", "missing.bin"}, "Error opening file missing.bin\n"},
        {{"-i", "list.txt"}, std::string("Line 3") + bad_line_tail},
        {{"-i", "nolist.txt"}, "Error opening file nolist.txt\n"},
    };
    // All cases share one folder, so each run must leave the old files whole for the next. They
    // fail at different points: an entry that is missing, an index line that is malformed, and an
    // index that cannot be opened.
    for (const Case& c : cases) {
        const auto r = run_tool("arcbundle", c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("out.flx"), "old archive");
        EXPECT_EQ(dir.read("out_flx.h"), "old header");
        EXPECT_EQ(ttest::folder_names(dir.path()),
                  (std::vector<std::string>{"a.bin", "list.txt", "out.flx", "out_flx.h"}));
    }
}

TEST(Arcbundle, MalformedIndexLines) {
    struct Case {
        std::string lines;
        std::string err;
    } cases[] = {
        {":\n", std::string("Line 2") + bad_line_tail},
        {"a.bin\n\n:x:file\n", std::string("Line 3") + bad_line_tail},  // the empty line is not counted
        {"a.bin\n:3\n", std::string("Line 3") + bad_line_tail},
        {":3 :a.bin\n", std::string("Line 2") + bad_line_tail},
        {":-1:a.bin\n", "Line 2: shape number -1 is out of range (0 to 1048575).\n"},
        {":99999999999999999999:a.bin\n", "Line 2: shape number 99999999999999999999 is out of range (0 to 1048575).\n"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so an archive or header made by one cannot affect the
        // checks of another.
        TempDir dir;
        dir.write("a.bin", "A");
        dir.write("list.txt", "out.flx\n" + c.lines);
        const auto r = run_tool("arcbundle", {"-i", "list.txt"}, dir.path());
        EXPECT_EQ(r.status, 1) << c.lines;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(vtest::path_exists(dir / "out.flx"));
        EXPECT_FALSE(vtest::path_exists(dir / "out_flx.h"));
    }
}

TEST(Arcbundle, FullDiskKeepsTheOldArchive) {
    TempDir dir;
    dir.write("big.bin", std::string(20000, 'x'));
    dir.write("out.flx", "old archive");
    dir.write("out_flx.h", "old header");
    // The entry of 20000 bytes cannot fit in a file limited to 8192, so writing the archive fails
    // part-way. The message names the archive the user asked for.
    const auto r = ttest::run_tool_with_file_limit("arcbundle", {"-c", "out.flx", "big.bin"}, dir.path(), 8192);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file out.flx\n");
    EXPECT_EQ(dir.read("out.flx"), "old archive");
    EXPECT_EQ(dir.read("out_flx.h"), "old header");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"big.bin", "out.flx", "out_flx.h"}));
}

TEST(Arcbundle, ExtractThenCreateReproducesTheArchive) {
    TempDir dir;
    // Chosen to show losses on the way through files: empty objects in the middle, a byte value
    // above 127, and an object that is a single zero byte. The title must be the one the tool
    // writes, or the copies could not be equal.
    const std::string original =
        make_flex(dir, "orig.flx", {"text:alpha", "empty", "fill:3000:200", "hex:00", "empty", "text:omega"},
                  "Vorel Archive");
    ASSERT_EQ(run_tool("arcbundle", {"-x", "orig.flx"}, dir.path()).status, 0);
    std::vector<std::string> args{"-c", "copy.flx"};
    std::string index = "again.flx\n";
    for (int i = 0; i < 6; ++i) {
        char name[16];
        // Must give the names used by extraction: the number padded to five digits, so 3 becomes
        // 00003.q7o.
        std::snprintf(name, sizeof name, "%05d.q7o", i);
        args.push_back(name);
        // Lines without a number fill the slots in order from 0, so the index describes the same
        // archive as the argument list. The empty files among them become empty objects again.
        index += std::string(name) + "\n";
    }
    const auto c = run_tool("arcbundle", args, dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(dir.read("copy.flx"), vtest::read_file(original));
    dir.write("index.txt", index);
    const auto i = run_tool("arcbundle", {"-i", "index.txt"}, dir.path());
    ASSERT_EQ(i.status, 0) << i.err;
    EXPECT_EQ(dir.read("again.flx"), vtest::read_file(original));
}

TEST(Arcbundle, ArchiveThatCannotBeCreatedIsNamedInTheMessage) {
    // The archive is opened before its header.
    TempDir dir;
    dir.write("a.bin", "A");
    dir.write("list.txt", "nodir/out.flx\na.bin\n");
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "nodir/out.flx", "a.bin"},
        {"-i", "list.txt"},
    };
    for (const auto& args : runs) {
        const auto r = run_tool("arcbundle", args, dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        // The path was given with a forward slash, but the message shows a backslash between
        // folder and file.
        EXPECT_EQ(r.err, "Error opening file nodir\\out.flx\n") << args[0];
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"a.bin", "list.txt"}));
    }
}

TEST(Arcbundle, HeaderThatCannotBeWrittenKeepsTheOldArchive) {
    // A folder where the header goes: neither file may change.
    TempDir dir;
    dir.write("a.bin", "A");
    dir.write("out.flx", "old archive");
    // A folder cannot be opened for writing by anyone, root included, so this works without
    // changing users.
    std::filesystem::create_directory(dir / "out_flx.h");
    const auto r = run_tool("arcbundle", {"-c", "out.flx", "a.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening file out_flx.h\n");
    // The new archive has no problem of its own here, so the old one survives only if it is not
    // replaced before the header is known to be writable.
    EXPECT_EQ(dir.read("out.flx"), "old archive");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"a.bin", "out.flx", "out_flx.h"}));
}

TEST(Arcbundle, ReadOnlyTargetsAreNotReplaced) {
    for (const std::string target : {"out.flx", "out_flx.h"}) {
        // Both ways of creating an archive are tried against each read-only target, four runs in
        // all, each in its own folder.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-c", "out.flx", "a.bin"}, {"-i", "list.txt"}}) {
            TempDir dir;
            dir.write("a.bin", "A");
            dir.write("list.txt", "out.flx\na.bin\n");
            dir.write("out.flx", "old archive");
            dir.write("out_flx.h", "old header");
            // Has to follow the writes above: it makes every other file writable for all and then
            // takes write permission from the target, which must already exist.
            ttest::make_read_only(dir, target);
            ttest::ToolLimits limits;
            limits.as_ordinary_user = true;
            const auto r = ttest::run_tool_limited("arcbundle", args, dir.path(), limits);
            EXPECT_EQ(r.status, 1) << target << args[0];
            // For a target the user may not write, the system's reason is added after the name.
            EXPECT_EQ(r.err, "Error opening file " + target + ": Permission denied\n");
            EXPECT_EQ(dir.read("out.flx"), "old archive");
            EXPECT_EQ(dir.read("out_flx.h"), "old header");
            EXPECT_EQ(ttest::folder_names(dir.path()),
                      (std::vector<std::string>{"a.bin", "list.txt", "out.flx", "out_flx.h"}));
        }
    }
}

TEST(Arcbundle, FileSizeLimitIsAWriteFailure) {
    // SIGXFSZ at its default: the write fails instead of ending the program
    // with its temporary file left behind.
    TempDir dir;
    dir.write("big.bin", std::string(20000, 'x'));
    dir.write("out.flx", "old archive");
    dir.write("out_flx.h", "old header");
    ttest::ToolLimits limits;
    limits.file_size = 8192;
    const auto r = ttest::run_tool_limited("arcbundle", {"-c", "out.flx", "big.bin"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file out.flx\n");
    EXPECT_EQ(dir.read("out.flx"), "old archive");
    EXPECT_EQ(dir.read("out_flx.h"), "old header");
    // Neither a partly written archive nor a temporary file may remain beside the three original
    // files.
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"big.bin", "out.flx", "out_flx.h"}));
}

TEST(Arcbundle, FailedOutputIsAnError) {
    TempDir dir;
    make_flex(dir, "a.flx", {"text:one"});
    ttest::ToolLimits limits;
    // On Linux every write to /dev/full fails for lack of space. The listing is short enough to
    // stay in an output buffer, so the failure may appear only when that is flushed, and the tool
    // must still report it.
    limits.standard_output = "/dev/full";
    const auto r = ttest::run_tool_limited("arcbundle", {"-l", "a.flx"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n");
}

TEST(Arcbundle, PipesAreReadOnce) {
    // Each format probe and the emptiness check before the copy open the
    // name again; a pipe gives its bytes only to the first.
    TempDir dir;
    const std::string flex = make_flex(dir, "a.flx", {"text:one", "text:three"});
    const std::string arcbundle = vtest::program_path("arcbundle");
    vtest::RunOptions options;
    options.cwd = dir.path();
    // The archive's bytes are sent through standard input and named as /dev/stdin, so the tool has
    // to recognise the format and list the sizes from a single reading.
    options.input = vtest::read_file(flex);
    const auto listed = vtest::run_program(arcbundle, {"-l", "/dev/stdin"}, options);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Archive: /dev/stdin\nType: FLEX\nSize: 2\n-------------------------\n0\t3\n1\t5\n");

    // Emptied so that the shell started next is not fed the archive.
    options.input.clear();
    // The process substitution <(...) is a bash feature that passes a pipe as a file name, hence
    // the explicit shell. The first -c belongs to bash and the second to arcbundle; the single
    // quotes protect a program path with spaces.
    const auto created = vtest::run_program("/bin/bash", {"-c", "'" + arcbundle + "' -c p.flx <(printf hello)"}, options);
    EXPECT_EQ(created.status, 0) << created.err;
    const auto extracted = run_tool("arcbundle", {"-x", "p.flx", "0"}, dir.path());
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // If the emptiness check had used up the pipe, the entry would have been stored without its
    // five bytes.
    EXPECT_EQ(dir.read("00000.q7o"), "hello");
}
