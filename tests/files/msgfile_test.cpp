/*
 * Feeds message texts to TextMessageFile and compares the lists, return values and stderr output
 * that come back, then checks that write_message_section prints lines the reader accepts. Sources
 * are strings in memory, except for a piped std::cin and a stream buffer made to fail. Tables of
 * cases go through parse_text, which captures stderr around both construction and the request for
 * the global list. The pre-parse hook is state of the class, so the test that sets it also takes
 * it out again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/msgfile.h"
#include "tests/files/fixtures.h"

namespace {

// Outcome of one parse: the global texts indexed by message number, the lowest number in use
// (0xFFFFFFFF when there is none), and what was printed to stderr.
struct Parsed {
    std::vector<std::string> texts;
    std::uint32_t first = 0;
    std::string err;
};

Parsed parse_text(const std::string& text) {
    IBufferDataSource source(text);
    // Capture has to start before the constructor runs, or messages printed while the object is
    // being built would miss p.err.
    testing::internal::CaptureStderr();
    TextMessageFile file(source);
    Parsed p;
    p.first = file.get_global_section(p.texts);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

using Texts = std::vector<std::string>;

// Texts 0..n, all empty but the last.
Texts only_at(std::size_t n, const std::string& text) {
    // Index n must exist, so the list has n + 1 entries: only_at(31, "x") has 32.
    Texts texts(n + 1);
    texts[n] = text;
    return texts;
}

// Numbers follow C notation: 0x1F is 31 and 017 is octal 15. An explicit number does not move the
// counter for unnumbered lines, so in the first case d gets 2 although 5:c came just before it.
// Blanks are dropped before a number but kept after the colon, only the first colon separates, and
// the later of two lines with the same number wins.
TEST(TextMessageFile, NumberedAndCountedLines) {
    struct Case {
        std::string text;
        Texts texts;
        std::uint32_t first;
    } cases[] = {
        {":a\n:b\n5:c\n:d\n", {"a", "b", "d", "", "", "c"}, 0},
        {"0x1F:x", only_at(31, "x"), 31},
        {"017:y\r\n", only_at(15, "y"), 15},
        {"  \t3:  kept blanks\n# 1:comment\n\n", {"", "", "", "  kept blanks"}, 3},
        {"2:two\n2:again\n1:one", {"", "one", "again"}, 1},
        {"0:with: colon", {"with: colon"}, 0},
        {"", {}, 0xFFFFFFFFu},
        {"%%section s\n0:in section\n%%endsection s\n4:out", {"", "", "", "", "out"}, 4},
    };
    for (const Case& c : cases) {
        const Parsed p = parse_text(c.text);
        EXPECT_EQ(p.texts, c.texts) << c.text;
        EXPECT_EQ(p.first, c.first) << c.text;
        EXPECT_EQ(p.err, "") << c.text;
    }
}

// One bad line discards the good ones too: 1:ok is lost because 08 is not valid octal. A number
// needs at least one digit, takes no sign, and must touch its colon. 4294967296 does not fit in 32
// bits, while 4294967295 fits but exceeds the limit of 1048575.
TEST(TextMessageFile, BadNumbersFailTheWholeParse) {
    const std::string failed = "Error parsing text message file\n";
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"1:ok\n08:z", "Line 2 doesn't start with a number\n"},
        {"5 :x", "Line 1 doesn't start with a number\n"},
        {"+1:x", "Line 1 doesn't start with a number\n"},
        {"0x:x", "Line 1 doesn't start with a number\n"},
        {"4294967296:x", "Line 1 doesn't start with a number\n"},
        // Fits in 32 bits, but would make the list 4 billion entries long.
        {"4294967295:x", "Line 1 has a number above 1048575\n"},
        {"0:a\n%%section \n", "Line 2 has an empty section name\n"},
        {"%%section a\n%%endsection\n%%section a\n0:x", "Line 3 has a duplicate section name: a\n"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse_text(c.text);
        EXPECT_TRUE(p.texts.empty()) << c.text;
        EXPECT_EQ(p.first, 0xFFFFFFFFu) << c.text;
        // The message about the line comes first and the general failure message after it, each
        // exactly once.
        EXPECT_EQ(p.err, c.err + failed) << c.text;
        // Found before any list is sized by the numbers read: the parse fits
        // in a few megabytes.
        const vtest::RunResult limited = vtest::run_with_memory_limit(
            [&] {
                // The parse is repeated under a limit of 16 << 20 bytes (16 MiB), and its result
                // comes back as printed text.
                const Parsed q = parse_text(c.text);
                std::printf("%zu %x", q.texts.size(), q.first);
            },
            16 << 20);
        EXPECT_EQ(limited.status, 0) << c.text << limited.err;
        EXPECT_EQ(limited.out, "0 ffffffff") << c.text;
    }
}

TEST(TextMessageFile, ToleratedLinesAreReported) {
    // Line numbers count the runs of line ends, not editor lines.
    const Parsed missing = parse_text("0:a\r\n\r\n\r\nno colon here\n1:b");
    EXPECT_EQ(missing.err, "Missing ':' in line 2.  Ignoring line\n");
    EXPECT_EQ(missing.texts, (Texts{"a", "b"}));
    // A text that starts with a line end has an empty line 1.
    EXPECT_EQ(parse_text("\nx").err, "Missing ':' in line 2.  Ignoring line\n");

    const Parsed nested = parse_text("%%section a\n%%section b\n0:x\n%%endsection\n%%endsection\n1:y");
    EXPECT_EQ(nested.err,
              "Line 2 has a section starting inside another section\n"
              "Line 5 has an endsection without a section\n");
    // Sections do not nest. The first endsection closes whatever is open, so the second has
    // nothing to close and 1:y is global again, while 0:x stays out of the global list.
    EXPECT_EQ(nested.texts, (Texts{"", "y"}));
}

// The counter for unnumbered lines runs on across section borders: g0 takes 0, m1 takes 1, m2
// takes 2 and g3 takes 3, with 7:m7 leaving it alone. The blank between %%section and the name may
// be absent.
TEST(TextMessageFile, SectionsAndTheSharedCounter) {
    IBufferDataSource source(std::string(":g0\n%%sectionmenu\n:m1\n7:m7\n:m2\n%%endsection menu\n:g3\n"));
    TextMessageFile file(source);
    Texts texts;
    EXPECT_EQ(file.get_section("menu", texts), 1u);
    EXPECT_EQ(texts, (Texts{"", "m1", "m2", "", "", "", "", "m7"}));
    EXPECT_EQ(file.get_global_section(texts), 0u);
    EXPECT_EQ(texts, (Texts{"g0", "", "", "g3"}));
    // An unknown section also empties the list passed in, which still holds the global texts here.
    EXPECT_EQ(file.get_section("none", texts), 0xFFFFFFFFu);
    EXPECT_TRUE(texts.empty());
}

// The version is text 0 of the section named version. It must start with a digit and fit in 32
// bits, but anything may follow the digits, so "7 and more" gives 7. A text without that section
// is reported, an entirely empty one is not.
TEST(TextMessageFile, Version) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> version;
        std::string err;
    } cases[] = {
        {"%%section version\n0:12\n%%endsection version\n", 12u, ""},
        {"%%section version\n0:7 and more\n", 7u, ""},
        {"%%section version\n1:12\n", std::nullopt, "Invalid version number in text message file\n"},
        {"%%section version\n0:99999999999\n", std::nullopt, "Invalid version number in text message file\n"},
        {"%%section version\n0: 12\n", std::nullopt, "Invalid version number in text message file\n"},
        {"0:12\n", std::nullopt, "No version number in text message file\n"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        IBufferDataSource source(c.text);
        TextMessageFile file(source);
        // Started after construction, so only messages from version() are compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.version(), c.version) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
    }
    TextMessageFile empty;
    EXPECT_EQ(empty.version(), std::nullopt);
}

TEST(TextMessageFile, PreparseHookSeesTheText) {
    TextMessageFile::set_preparse_hook([](TextMessageFile& file, void* argument) {
        file.text() += *static_cast<std::string*>(argument);
    });
    // The leading line end closes "0:read", which has none of its own; without it the added text
    // would run on in message 0.
    std::string extra = "\n1:added";
    IBufferDataSource source(std::string("0:read"));
    TextMessageFile file(source, &extra);
    // Later tests would otherwise run the hook too, and it dereferences an argument they do not
    // supply.
    TextMessageFile::set_preparse_hook(nullptr);
    Texts texts;
    file.get_global_section(texts);
    EXPECT_EQ(texts, (Texts{"read", "added"}));
}

TEST(TextMessageFile, ReadsTheRestOfAPipe) {
    vtest::RunOptions options;
    options.input = "# header\r\n0:zero\r\n2:two\r\n";
    const vtest::RunResult r = vtest::run_in_child(
        [] {
            IStreamDataSource source(&std::cin);
            TextMessageFile file(source);
            Texts texts;
            // The call fills texts before the loop prints them. Each text follows a bar, so the
            // missing number 1 shows as two bars in a row.
            std::cout << file.get_global_section(texts);
            for (const std::string& t : texts) std::cout << '|' << t;
            std::cout << std::flush;
        },
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0|zero||two");
}

TEST(TextMessageFile, SectionsKeepOnlyTheLinesPresent) {
    // A thousand sections numbered near the limit: lists as long as their
    // largest numbers would take 24 GB here.
    std::string text = "1:global\n";
    for (int i = 0; i < 1000; ++i)
        text += "%%section s" + std::to_string(i) + "\n0xFFFFF:x" + std::to_string(i) + "\n0xFFFFF:y\n%%endsection\n";
    IBufferDataSource source(text);
    TextMessageFile file(source);
    Texts global;
    EXPECT_EQ(file.get_global_section(global), 1u);
    EXPECT_EQ(global, (Texts{"", "global"}));
    Texts section;
    // 0xFFFFF is 1048575, the highest number the parser accepts, so the list returned here has
    // 1048576 entries.
    EXPECT_EQ(file.get_section("s999", section), 0xFFFFFu);
    EXPECT_EQ(section, only_at(0xFFFFF, "y"));  // the later line with a number wins
}

TEST(TextMessageFile, FailedReadLeavesTheFileEmpty) {
    // A read that fails part-way is no text that ends early.
    class Failing : public std::streambuf {
    protected:
        // A file of 100 bytes whose first read fails.
        pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
            // Seeking to the end and asking for the position gives 100, so the stream looks as if
            // it had data to read.
            at_ = dir == std::ios::end ? 100 + off : dir == std::ios::beg ? off : at_ + off;
            return pos_type(at_);
        }
        pos_type seekpos(pos_type pos, std::ios::openmode) override {
            at_ = off_type(pos);
            return pos;
        }
        // std::istream catches this inside its read functions and sets badbit, as its exception
        // mask is left at the default.
        int_type underflow() override { throw std::ios::failure("read error"); }

    private:
        off_type at_ = 0;
    } buffer;
    std::istream in(&buffer);
    IStreamDataSource source(&in);
    testing::internal::CaptureStderr();
    TextMessageFile file(source);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(file.read_failed());
    Texts texts;
    EXPECT_EQ(file.get_global_section(texts), 0xFFFFFFFFu);
    EXPECT_TRUE(texts.empty());
}

TEST(WriteMessageSection, WritesNonEmptyTextsInHexAndRestoresTheFormat) {
    std::ostringstream out;
    write_message_section(out, "menu", {"a", "", "c", "", "", "", "", "", "", "", "", "k"});
    // Decimal 42 shows that hex did not stick to the stream; it would print as 2a.
    out << 42;
    EXPECT_EQ(out.str(), "%%section menu\n0x0:a\n0x2:c\n0xb:k\n%%endsection menu\n42");

    // What is written reads back.
    IBufferDataSource source(out.str());
    // The trailing 42 is parsed as well, but it has no colon and is ignored.
    TextMessageFile file(source);
    Texts texts;
    EXPECT_EQ(file.get_section("menu", texts), 0u);
    EXPECT_EQ(texts[11], "k");
}

// write_message_section writes its numbers as "0x" and lower-case hex digits
// whatever number format the caller's stream was left in, and gives that
// format back.
TEST(WriteMessageSection, CallerStreamFlagsDoNotChangeTheLines) {
    std::ostringstream out;
    // With these flags left in force, index 11 would come out as 013 instead of 0xb.
    out << std::showbase << std::uppercase << std::oct;
    write_message_section(out, "menu", {"a", "", "c", "", "", "", "", "", "", "", "", "k"});
    EXPECT_EQ(out.str(),
              "%%section menu\n"
              "0x0:a\n"
              "0x2:c\n"
              "0xb:k\n"
              "%%endsection menu\n");
    EXPECT_TRUE(out.flags() & std::ios::showbase);
    EXPECT_TRUE(out.flags() & std::ios::uppercase);
    EXPECT_TRUE(out.flags() & std::ios::oct);
}

}  // namespace
