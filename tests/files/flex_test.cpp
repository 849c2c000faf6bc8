// The Flex format: writer, reader, header and probe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "files/Flex.h"
#include "tests/files/fixtures.h"

using ftest::build_archive;
using ftest::bytes_of;
using ftest::expect_throw_at;
using ftest::read_all;

namespace {

// --- Writer ---------------------------------------------------------------------

TEST(FlexWriter, WritesHeaderIndexAndObjects) {
    std::ostringstream out;
    {
        OStreamDataSource sink(&out);
        // Two slots make an index of 16 bytes after the 128-byte header, so the constructor must
        // leave the sink at 144 (0x90), because objects are written straight to the sink.
        FlexWriter writer(sink, "abc", 2, 0);
        sink.write_string("xyz");
        // An object is whatever was written since the last close, and the result is its end
        // offset, 144 + 3. Closing again with nothing written stores {147, 0}.
        EXPECT_EQ(writer.close_object(), 147u);
        EXPECT_EQ(writer.close_object(), 147u);
    }  // the destructor writes the index
    std::string expected = "abc" + std::string(77, '\0');
    // Magic, slot count and version word follow the title as little-endian 32-bit values; version
    // 0 is stored as 0xCC00.
    expected += std::string("\x00\x1A\xFF\xFF\x02\x00\x00\x00\xCC\x00\x00\x00", 12);
    expected += std::string(36, '\0');
    expected += std::string("\x90\x00\x00\x00\x03\x00\x00\x00\x93\x00\x00\x00\x00\x00\x00\x00", 16);
    expected += "xyz";
    EXPECT_EQ(out.str(), expected);
}

// The separate Python builder and parser check the bytes as well, so a mistake shared by the C++
// writer and reader would still show.
TEST(FlexWriter, OutputMatchesTheIndependentBuilderAndParser) {
    vtest::TempDir dir;
    const std::string ours = dir / "ours.flx";
    {
        // Destruction runs backwards: the writer goes before the sink and the file it uses, and
        // the file is closed before it is read back below.
        std::ofstream file(ours, std::ios::binary);
        OStreamDataSource sink(&file);
        FlexWriter writer(sink, "Vorel test archive", 4, 5);
        sink.write_string("first");
        writer.close_object();
        writer.close_object();  // an empty object
        sink.write_string("third object");
        writer.close_object();
        // the fourth is never closed and stays {0, 0}
        writer.flush();
        writer.flush();  // does nothing
    }
    // --entry sets slot 3 to offset 0 and size 0, matching the slot the writer never closed.
    const std::string theirs = build_archive(dir, "theirs.flx", "flex",
                                             {"--title", "Vorel test archive", "--version", "5",
                                              "--entry", "3:0:0", "text:first", "empty", "text:third object",
                                              "empty"});
    EXPECT_EQ(vtest::read_file(ours), vtest::read_file(theirs));

    const vtest::RunResult parsed = vtest::run_python("fixtures/archives.py", {"parse-flex", ours});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_NE(parsed.out.find("\"version\": 52229"), std::string::npos) << parsed.out;  // 0xCC05
    // Four slots put the data at 128 + 32 = 160; the empty object takes 165, where the first ends
    // and the third starts.
    EXPECT_NE(parsed.out.find("\"entries\": [[160, 5], [165, 0], [165, 12], [0, 0]]"), std::string::npos)
        << parsed.out;
    EXPECT_NE(parsed.out.find("\"objects\": [\"6669727374\", \"\", \"7468697264206f626a656374\", \"\"]"),
              std::string::npos)
        << parsed.out;

    Q7DataFile<Flex> back{FileSpec(ours)};
    ASSERT_EQ(back.object_count(), 4u);
    EXPECT_EQ(read_all(back, 0), "first");
    EXPECT_EQ(read_all(back, 1), "");
    EXPECT_EQ(read_all(back, 2), "third object");
    EXPECT_EQ(back.header().version, 0xCC05u);
    EXPECT_EQ(std::string(back.header().title), "Vorel test archive");
}

// A title filling all 80 bytes has no terminator, and a close beyond the slot count still returns
// the end offset but adds no entry.
TEST(FlexWriter, LongTitleIsCutAndExtraClosesAreIgnored) {
    std::ostringstream out;
    OStreamDataSource sink(&out);
    {
        FlexWriter writer(sink, std::string(100, 'T'), 1);
        sink.write_string("a");
        writer.close_object();
        sink.write_string("b");
        // The data starts at 136 (0x88), so two single bytes end at 138. The second stays in the
        // file with no entry pointing to it.
        EXPECT_EQ(writer.close_object(), 138u);  // no room in the index: recorded nowhere
    }
    const std::string s = out.str();
    ASSERT_EQ(s.size(), 138u);
    EXPECT_EQ(s.substr(0, 80), std::string(80, 'T'));
    EXPECT_EQ(s.substr(80, 4), std::string("\x00\x1A\xFF\xFF", 4));
    EXPECT_EQ(s.substr(128, 8), std::string("\x88\x00\x00\x00\x01\x00\x00\x00", 8));
}

// --- Reader ---------------------------------------------------------------------

TEST(FlexReader, ReadsObjectsAndAddsATerminatorOnRequest) {
    vtest::TempDir dir;
    const std::string name = build_archive(dir, "a.flx", "flex", {"--title", "t", "text:abc", "empty", "hex:00ff"});
    EXPECT_TRUE(Flex::detect_file(FileSpec(name)));
    Q7DataFile<Flex> flex{FileSpec(name)};
    EXPECT_STREQ(flex.archive_type(), "FLEX");
    ASSERT_EQ(flex.object_count(), 3u);
    EXPECT_EQ(flex.object_ref(0), (ObjectRef{152, 3}));
    std::size_t n = 0;
    // The count leaves the requested NUL out: n is 3 while the buffer holds 4 bytes.
    std::unique_ptr<unsigned char[]> bytes = flex.read_object(0, n, true);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(bytes_of(bytes.get(), 4), std::string("abc\0", 4));
    EXPECT_EQ(read_all(flex, 2), std::string("\x00\xff", 2));
    // An index past the end gives null and sets n to 0; the -1 below becomes 0xFFFFFFFF, the
    // largest index.
    EXPECT_EQ(flex.read_object(3, n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(flex.read_object(static_cast<std::uint32_t>(-1), n), nullptr);
    // An empty object still has an entry, with size 0; an index out of range has none.
    EXPECT_EQ(flex.checked_entry(1), (ObjectRef{155, 0}));
    EXPECT_FALSE(flex.checked_entry(3).has_value());

    std::unique_ptr<IBufferDataSource> source = flex.object_source(0);
    EXPECT_EQ(source->size(), 3u);
    EXPECT_EQ(source->read_byte(), 'a');
    EXPECT_TRUE(flex.object_source(7)->failed());
}

// The header is expected where the source stands, hence the seek over the 100-byte prefix. Stored
// offsets count from there, while object_ref gives absolute ones: 100 + 128 + 8 = 236.
TEST(FlexReader, OffsetsAreCountedFromTheHeaderStart) {
    vtest::TempDir dir;
    const std::string name = build_archive(dir, "p.flx", "flex", {"--prefix", "100", "text:hello"});
    auto source = std::make_unique<IBufferDataSource>(vtest::read_file(name));
    source->seek(100);
    Q7DataBuffer<Flex> flex(FileSpec("p.flx", 0), std::move(source));
    EXPECT_EQ(flex.header_start(), 100u);
    ASSERT_EQ(flex.object_count(), 1u);
    EXPECT_EQ(flex.object_ref(0), (ObjectRef{100 + 136, 5}));
    EXPECT_EQ(read_all(flex, 0), "hello");
}

// The expected numbers are the source lines that the exceptions carry, so moving those throw
// statements in files/Flex means updating them here.
TEST(FlexReader, Errors) {
    vtest::TempDir dir;
    const std::string bad = build_archive(dir, "bad.flx", "flex", {"--magic", "0x12345678", "text:x"});
    expect_throw_at<wrong_file_type_exception>([&] { Q7DataFile<Flex> f{FileSpec(bad)}; }, "files/Flex", 107,
                                               "File " + bad + " is not of type FLEX");
    EXPECT_FALSE(Flex::detect_file(FileSpec(bad)));
    expect_throw_at<file_read_exception>([] { Q7DataBuffer<Flex> f(FileSpec("none"), nullptr); }, "files/Flex",
                                         102, "Error reading from file none");
    // A missing file is an archive without entries, not an error.
    Q7DataFile<Flex> missing{FileSpec(dir / "missing.flx")};
    EXPECT_EQ(missing.object_count(), 0u);
}

TEST(FlexReader, DamagedIndexIsBoundedByTheData) {
    vtest::TempDir dir;
    // A count of 2^31 entries in a file of 140 bytes: a format error, found
    // before memory for the index is taken (16 GB would be).
    const std::string huge = build_archive(dir, "huge.flx", "flex", {"--count", "0x80000000", "text:x"});
    // The child has 64 MB and prints its outcome, so a format error can be told from a failed
    // allocation.
    const vtest::RunResult limited = vtest::run_with_memory_limit(
        [&] {
            try {
                Q7DataFile<Flex> f{FileSpec(huge)};
                std::printf("opened");
            } catch (const wrong_file_type_exception&) {
                std::printf("wrong file type");
            }
        },
        64 << 20);
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.out, "wrong file type") << limited.err;

    // Entries that run past the data give the bytes that are there.
    const std::string past = build_archive(dir, "past.flx", "flex",
                                           {"--entry", "0:0x91:0xFFFFFFF0", "--entry", "1:0x7FFFFFFF:10",
                                            "text:abcdefgh", "text:z"});
    // Entry 0 starts at 0x91 (145), one past the first object's start at 144, and its size runs
    // across both objects: seven bytes and the 'z'.
    Q7DataFile<Flex> flex{FileSpec(past)};
    EXPECT_EQ(read_all(flex, 0), "bcdefghz");
    std::size_t n = 99;
    flex.read_object(1, n);
    EXPECT_EQ(n, 0u);

    // The same in memory: the seek past the end makes the source not good.
    Q7DataBuffer<Flex> in_memory(FileSpec("m"), std::make_unique<IBufferDataSource>(vtest::read_file(past)));
    EXPECT_EQ(read_all(in_memory, 0), "bcdefghz");
    EXPECT_EQ(in_memory.read_object(1, n), nullptr);
}

TEST(FlexHeader, ReadTellsWhetherTheMagicMatches) {
    vtest::TempDir dir;
    const std::string good = build_archive(dir, "g.flx", "flex", {"--title", "hdr", "--version", "3", "empty"});
    IFileDataSource source(good);
    FlexHeader header;
    EXPECT_TRUE(header.read(source));
    EXPECT_EQ(header.count, 1u);
    EXPECT_EQ(header.version, 0xCC03u);
    EXPECT_EQ(std::string(header.title), "hdr");
    // Junk of full header length makes the magic the reason for the refusal, not missing data.
    IBufferDataSource junk(std::string(128, 'j'));
    EXPECT_FALSE(header.read(junk));
}

// Both sources carry the right magic at offset 80; the first is one byte short of the 128-byte
// header. The probe reads from the start of the source and puts its position back.
TEST(FlexProbe, NeedsAFullHeader) {
    std::string bytes(127, '\0');
    bytes.replace(80, 4, std::string("\x00\x1A\xFF\xFF", 4));
    IBufferDataSource short_source(bytes);
    EXPECT_FALSE(Flex::detect(short_source));
    bytes += '\0';
    IBufferDataSource full(bytes);
    full.seek(5);
    EXPECT_TRUE(Flex::detect(full));
    EXPECT_EQ(full.position(), 5u);
}

}  // namespace
