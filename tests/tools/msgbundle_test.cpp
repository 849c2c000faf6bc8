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

// Compared as a whole with standard error, so a change to the tool's usage wording or line breaks
// has to be made here too.
const char* const usage_text =
    "Usage: msgbundle -[x|c] flexfile [textfile]\n"
    "    Missing [textfile] => stdin/stdout\n";
// First line of extracted text, present even when no entries follow. It starts with '#', which -c
// skips, so extracted text can be fed straight back to the tool.
const char* const comment = "# Written by Vorel Msgbundle tool\n";
// Archives compared byte for byte with the output of -c must be built with this title, since it is
// part of the file's bytes.
const char* const title = "Flex created by Vorel";

}  // namespace

TEST(Msgbundle, Usage) {
    TempDir dir;
    // In turn: no arguments, an option without an archive, a letter without its dash, an unknown
    // letter, a dash alone, and an upper-case letter, which shows that options are case-sensitive.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-x"}, {"x", "a.flx"}, {"-q", "a.flx"}, {"-", "a.flx"}, {"-X", "a.flx"}}) {
        const auto r = run_tool("msgbundle", args, dir.path());
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_text);
    }
    // A refused command must not create the archive it names.
    EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
}

TEST(Msgbundle, ExtractsTextsUpToTheirNul) {
    TempDir dir;
    // Entry 0 is "Zero" and a NUL. Entry 1 is empty, and entries 2 and 5 begin with a NUL, so
    // these three yield no line but still use up their numbers. Entry 3 is cut at the NUL before
    // "junk", and entry 4 has no NUL, so it ends with its object.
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
        // A fresh folder for each case keeps an out.txt from an earlier case from satisfying a
        // later one.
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
    // 1023 characters is the longest text that passes; the 1024 bytes of entry 2 are one too many.
    // Extraction stops there, so "after" never appears.
    const std::string ok(1023, 'k');
    make_flex(dir, "a.flx", {"text:first", "text:" + ok, "fill:1024:65", "text:after"});
    const auto r = run_tool("msgbundle", {"-x", "a.flx"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // Standard output cannot be taken back, so the entries before the long one have already been
    // printed when the error is found.
    EXPECT_EQ(r.out, std::string(comment) + "0:first\n1:" + ok + "\n");
    EXPECT_EQ(r.err, "Text in entry 2 is too long\n");
    // A named text file is not replaced by the part before the long text.
    dir.write("out.txt", "old texts");
    const auto named = run_tool("msgbundle", {"-x", "a.flx", "out.txt"}, dir.path());
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "Text in entry 2 is too long\n");
    EXPECT_EQ(dir.read("out.txt"), "old texts");
    // The exact listing also proves that no temporary file stays behind.
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"a.flx", "out.txt"}));
}

TEST(Msgbundle, ExtractFailures) {
    TempDir dir;
    dir.write("plain.flx", std::string(200, 'p'));
    make_flex(dir, "good.flx", {"text:a"}, title);
    // A missing archive counts as empty only when the texts go to standard output. With a text
    // file named, the archive is checked first, so the third case reports missing.flx and not the
    // missing folder. The last case shows that this message prints the path with a backslash.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-x", "missing.flx"}, 0, comment, ""},  // no archive: no entries
        {{"-x", "plain.flx"}, 1, "", "File plain.flx is not of type FLEX\n"},
        // A mistyped archive name leaves a named text file alone.
        {{"-x", "missing.flx", "nodir/out.txt"}, 1, "", "Error opening file missing.flx: No such file or directory\n"},
        {{"-x", "good.flx", "nodir/out.txt"}, 1, "", "Error opening file nodir\\out.txt\n"},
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
    // The highest global number is 5, so there are six objects, with 1, 2 and 4 empty. Number 1
    // occurs only inside the section. The space after "03:" is kept as 0x20, the carriage returns
    // are dropped, and each text gains a NUL.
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
        // Success must replace an existing archive, and resetting it here keeps the second case
        // from passing on the first one's result.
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
    // The only text is inside a section, so the global list is empty. That fails with status 1 but
    // without a message, just as for an empty file.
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
    // out.flx is not rewritten between cases, so each one relies on the failures before it having
    // left the file intact.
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
    // 200 texts of 100 characters make at least 20000 bytes, well past the 4096-byte limit, so
    // writing fails partway.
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
    // The later steps read texts.txt, so the test stops here if extraction fails.
    ASSERT_EQ(run_tool("msgbundle", {"-x", "orig.flx", "texts.txt"}, dir.path()).status, 0);
    // The empty objects leave no line; the jump from 0 to 3 is what lets -c restore them. Only the
    // first colon ends the number, so the one inside the text survives.
    EXPECT_EQ(dir.read("texts.txt"), std::string(comment) + "0:first\n3:with: colon\n4:last\n");
    const auto r = run_tool("msgbundle", {"-c", "copy.flx", "texts.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("copy.flx"), vtest::read_file(original));
}

TEST(Msgbundle, MistypedArchiveLeavesTheTextFileAlone) {
    TempDir dir;
    dir.write("texts.txt", "0:my texts\n");
    const auto r = run_tool("msgbundle", {"-x", "mistyped.flx", "texts.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening file mistyped.flx: No such file or directory\n");
    EXPECT_EQ(dir.read("texts.txt"), "0:my texts\n");
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"texts.txt"});
}

TEST(Msgbundle, SectionsWithLargeNumbersTakeNoMemoryForTheGaps) {
    // 100 sections of one line each, numbered 0xFFFFF: a list as long as its
    // largest number would take gigabytes. The archive holds the global
    // texts only.
    TempDir dir;
    // The global texts stand on both sides of the sections, so "3:b" also checks that the parser
    // returns to the global list after the last %%endsection.
    std::string text = "0:a\n";
    for (int i = 0; i < 100; ++i)
        text += "%%section s" + std::to_string(i) + "\n1048575:x\n%%endsection s" + std::to_string(i) + "\n";
    text += "3:b\n";
    dir.write("in.txt", text);
    ttest::ToolLimits limits;
    // 512 MiB. Even at 8 bytes a slot, 100 lists of 1048576 slots would need 800 MiB and break the
    // limit.
    limits.memory_growth = 512u << 20;
    const auto r = ttest::run_tool_limited("msgbundle", {"-c", "out.flx", "in.txt"}, dir.path(), limits);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.flx"),
              vtest::read_file(make_flex(dir, "expected.flx", {"hex:6100", "empty", "empty", "hex:6200"}, title)));
}

TEST(Msgbundle, FailedOutputIsAnError) {
    TempDir dir;
    make_flex(dir, "a.flx", {"text:first"}, title);
    ttest::ToolLimits limits;
    // On Linux every write to /dev/full fails with "No space left on device". So short a text may
    // sit in a stream buffer until it is flushed, so the flush has to be checked as well.
    limits.standard_output = "/dev/full";
    const auto r = ttest::run_tool_limited("msgbundle", {"-x", "a.flx"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n");
}

TEST(Msgbundle, ReadOnlyTargetsAreNotReplaced) {
    struct Case {
        std::vector<std::string> args;
        std::string target, err;
    } cases[] = {
        {{"-c", "out.flx", "in.txt"}, "out.flx", "Error opening file out.flx: Permission denied\n"},
        {{"-x", "a.flx", "out.txt"}, "out.txt", "Error opening file out.txt: Permission denied\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("in.txt", "0:new\n");
        make_flex(dir, "a.flx", {"text:new"}, title);
        dir.write(c.target, "old");
        // Must come after the target is written, or the test could not fill it itself.
        ttest::make_read_only(dir, c.target);
        ttest::ToolLimits limits;
        // Root passes over file permission bits, so the refusal can only be seen as an ordinary
        // user. Renaming a new file over the target needs write permission on the folder alone, so
        // a read-only target is not protected by the rename itself.
        limits.as_ordinary_user = true;
        const auto r = ttest::run_tool_limited("msgbundle", c.args, dir.path(), limits);
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read(c.target), "old");
        // in.txt, a.flx and the target; a fourth name would be a leftover temporary file.
        EXPECT_EQ(ttest::folder_names(dir.path()).size(), 3u);
    }
}

TEST(Msgbundle, FileSizeLimitIsAWriteFailure) {
    // SIGXFSZ at its default: the write fails instead of ending the program.
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::to_string(i) + ":" + std::string(100, 'm') + "\n";
    dir.write("in.txt", text);
    dir.write("out.flx", "old archive");
    ttest::ToolLimits limits;
    limits.file_size = 4096;
    const auto r = ttest::run_tool_limited("msgbundle", {"-c", "out.flx", "in.txt"}, dir.path(), limits);
    // An exit status of 1 with the usual message shows that the tool ended by itself and was not
    // killed by the signal.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error writing to file out.flx\n");
    EXPECT_EQ(dir.read("out.flx"), "old archive");
    EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"in.txt", "out.flx"}));
}
