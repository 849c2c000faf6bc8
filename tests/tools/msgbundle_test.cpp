// msgbundle: a Flex archive of NUL-terminated texts to a numbered text file
// and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using ttest::make_flex;
using ttest::run_tool;
using vtest::TempDir;

namespace {

const char* const usage_text =
    "Usage: msgbundle -[x|c] flexfile [textfile]\n"
    "    Missing [textfile] => stdin/stdout\n";
const char* const comment = "# Written by Vorel Msgbundle tool\n";
const char* const title = "Flex created by Vorel";

}  // namespace

TEST(Msgbundle, Usage) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-x"}, {"x", "a.flx"}, {"-q", "a.flx"}, {"-", "a.flx"}, {"-X", "a.flx"}}) {
        const auto r = run_tool("msgbundle", args, dir.path());
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_text);
    }
    EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
}

TEST(Msgbundle, ExtractsTextsUpToTheirNul) {
    TempDir dir;
    make_flex(dir, "a.flx",
              {"hex:5a65726f00", "empty", "hex:00616263", "hex:48656c6c6f006a756e6b", "text:NoNul", "hex:00"});
    const std::string text = std::string(comment) + "0:Zero\n3:Hello\n4:NoNul\n";
    struct Case {
        std::vector<std::string> args;
        std::string out, file;
    } cases[] = {
        {{"-x", "a.flx"}, text, ""},
        {{"-xyz", "a.flx"}, text, ""},  // only the second character counts
        {{"-x", "a.flx", "out.txt"}, "", text},
        {{"-x", "a.flx", "out.txt", "ignored"}, "", text},
    };
    for (const Case& c : cases) {
        TempDir cwd;
        std::filesystem::copy_file(dir / "a.flx", cwd / "a.flx");
        const auto r = run_tool("msgbundle", c.args, cwd.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        if (!c.file.empty()) {
            EXPECT_EQ(cwd.read("out.txt"), c.file);
        }
    }
}

TEST(Msgbundle, TextLengthLimit) {
    TempDir dir;
    const std::string ok(1023, 'k');
    make_flex(dir, "a.flx", {"text:first", "text:" + ok, "fill:1024:65", "text:after"});
    const auto r = run_tool("msgbundle", {"-x", "a.flx"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(comment) + "0:first\n1:" + ok + "\n");
    EXPECT_EQ(r.err, "Text in entry 2 is too long\n");
}

TEST(Msgbundle, ExtractFailures) {
    TempDir dir;
    dir.write("plain.flx", std::string(200, 'p'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-x", "missing.flx"}, 0, comment, ""},  // no archive: no entries
        {{"-x", "plain.flx"}, 1, "", "File plain.flx is not of type FLEX\n"},
        {{"-x", "missing.flx", "nodir/out.txt"}, 1, "", "Error opening file nodir\\out.txt\n"},
    };
    for (const Case& c : cases) {
        const auto r = run_tool("msgbundle", c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Msgbundle, CreatesArchiveFromTextFileOrPipe) {
    TempDir dir;
    // Comments, Windows line ends, hexadecimal, octal and counter numbers;
    // sections do not belong to the global list.
    const std::string text =
        "# comment\r\n0:a\r\n\r\n0x5:five\r\n%%section menu\r\n1:not global\r\n%%endsection menu\r\n03: three\r\n";
    dir.write("in.txt", text);
    const std::string expected = vtest::read_file(make_flex(
        dir, "expected.flx", {"hex:6100", "empty", "empty", "hex:20746872656500", "empty", "hex:6669766500"}, title));
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"-c", "out.flx", "in.txt"}, ""},
        {{"-c", "out.flx"}, text},  // standard input is a pipe here
    };
    for (const Case& c : cases) {
        vtest::write_file(dir / "out.flx", "old");
        const auto r = run_tool("msgbundle", c.args, dir.path(), c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(dir.read("out.flx"), expected) << c.args.size();
    }
}

TEST(Msgbundle, FailedCreationLeavesTheArchiveAlone) {
    TempDir dir;
    dir.write("empty.txt", "");
    dir.write("comments.txt", "# nothing here\n%%section s\n0:x\n%%endsection s\n");
    dir.write("bad.txt", "0:fine\n08:z\n");
    dir.write("out.flx", "old archive");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-c", "out.flx", "nope.txt"}, "Failed to open nope.txt\n"},
        {{"-c", "out.flx", "empty.txt"}, ""},
        {{"-c", "out.flx", "comments.txt"}, ""},
        {{"-c", "out.flx", "bad.txt"}, "Line 2 doesn't start with a number\nError parsing text message file\n"},
    };
    for (const Case& c : cases) {
        const auto r = run_tool("msgbundle", c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.args[2];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("out.flx"), "old archive");
    }
    EXPECT_EQ(ttest::folder_names(dir.path()),
              (std::vector<std::string>{"bad.txt", "comments.txt", "empty.txt", "out.flx"}));
}

TEST(Msgbundle, FullDiskKeepsTheOldArchive) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::to_string(i) + ":" + std::string(100, 'm') + "\n";
    dir.write("in.txt", text);
    dir.write("out.flx", "old archive");
    const auto r = ttest::run_tool_with_file_limit("msgbundle", {"-c", "out.flx", "in.txt"}, dir.path(), 4096);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file out.flx\n");
    EXPECT_EQ(dir.read("out.flx"), "old archive");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.txt", "out.flx"}));
}

TEST(Msgbundle, ExtractThenCreateReproducesTheArchive) {
    TempDir dir;
    // "first", two empty objects, "with: colon", "last", each NUL-terminated.
    const std::string original = make_flex(
        dir, "orig.flx", {"hex:666972737400", "empty", "empty", "hex:776974683a20636f6c6f6e00", "hex:6c61737400"}, title);
    ASSERT_EQ(run_tool("msgbundle", {"-x", "orig.flx", "texts.txt"}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("texts.txt"), std::string(comment) + "0:first\n3:with: colon\n4:last\n");
    const auto r = run_tool("msgbundle", {"-c", "copy.flx", "texts.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("copy.flx"), vtest::read_file(original));
}
