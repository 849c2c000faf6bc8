/*
 * Checks the Flex writer and the readers for four archive formats: Flex, IFF, Table and Flat. Most
 * reader tests build an archive in a temporary folder, open it from the file or from a memory
 * buffer, and compare its object references and bytes. The writer's output is compared with
 * literal bytes and with what a separate builder and parser make of the same content. Other tests
 * feed damaged, cut-off or foreign data, and pin where a reader throws, where it returns short
 * data and whether a probe puts the source's position back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "files/Flex.h"
#include "files/IFF.h"
#include "files/Table.h"
#include "tests/files/fixtures.h"
#include "files/Q7fileman.h"
#include "tests/harness/harness.h"

using ftest::build_archive;
using ftest::bytes_of;

namespace {

// Reads one object as a string. A refused index gives a null pointer with n set to 0, so it looks
// the same here as an empty object; tests that need the difference call read_object themselves.
std::string read_all(Q7file& archive, std::uint32_t index, bool nul = false) {
    std::size_t n = 0;
    std::unique_ptr<unsigned char[]> bytes = archive.read_object(index, n, nul);
    return bytes_of(bytes.get(), n);
}

// Runs body and compares the exception's source name, line and full text. The line must match
// exactly, so a reader reporting another number fails even if type and text agree. An exception of
// another type is not caught here and fails the test through the framework.
template <class Exception>
void expect_throw_at(const std::function<void()>& body, const char* source, int line, const std::string& what) {
    try {
        body();
        ADD_FAILURE() << "nothing thrown";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.source_file(), source);
        EXPECT_EQ(e.line(), line);
        EXPECT_EQ(std::string(e.what()), what);
    }
}

// --- Flex writer ---------------------------------------------------------------

TEST(FlexWriter, WritesHeaderIndexAndObjects) {
    std::ostringstream out;
    {
        OStreamDataSource sink(&out);
        // The writer is declared after the sink, so it is destroyed first and can still write its
        // index through it. The inner scope ends both before the output is read.
        FlexWriter writer(sink, "abc", 2, 0);
        sink.write_string("xyz");
        // The header takes 128 bytes and two index entries take 16, so data starts at 144 and
        // "xyz" ends at 147. The second close adds no bytes and returns the same position.
        EXPECT_EQ(writer.close_object(), 147u);
        EXPECT_EQ(writer.close_object(), 147u);
    }  // the destructor writes the index
    std::string expected = "abc" + std::string(77, '\0');
    // Marker, count and version follow the 80-byte title as little-endian 32-bit values. Version 0
    // is stored as plain 0xCC, whereas 5 becomes 0xCC05.
    expected += std::string("\x00\x1A\xFF\xFF\x02\x00\x00\x00\xCC\x00\x00\x00", 12);
    expected += std::string(36, '\0');
    // Each entry is an offset and a size: {0x90, 3} for "xyz", then {0x93, 0}. An empty object
    // that was closed keeps the offset where it would begin, unlike one not closed at all, which
    // stays zero.
    expected += std::string("\x90\x00\x00\x00\x03\x00\x00\x00\x93\x00\x00\x00\x00\x00\x00\x00", 16);
    expected += "xyz";
    EXPECT_EQ(out.str(), expected);
}

TEST(FlexWriter, OutputMatchesTheIndependentBuilderAndParser) {
    vtest::TempDir dir;
    const std::string ours = dir / "ours.flx";
    {
        // The stream has to be closed before the file is read back, so that buffered bytes have
        // reached it; the end of this scope does that.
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
    // The --entry argument sets the last entry to {0, 0}, as the writer leaves an object that was
    // not closed. The two files can then be compared byte for byte.
    const std::string theirs = build_archive(dir, "theirs.flx", "flex",
                                             {"--title", "Vorel test archive", "--version", "5",
                                              "--entry", "3:0:0", "text:first", "empty", "text:third object",
                                              "empty"});
    EXPECT_EQ(vtest::read_file(ours), vtest::read_file(theirs));

    const vtest::RunResult parsed = vtest::run_python("fixtures/archives.py", {"parse-flex", ours});
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_NE(parsed.out.find("\"version\": 52229"), std::string::npos) << parsed.out;  // 0xCC05
    // Four entries of 8 bytes after the 128-byte header put the data at 160. "first" moves the end
    // to 165, where both the empty object and the 12-byte one begin.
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

TEST(FlexWriter, LongTitleIsCutAndExtraClosesAreIgnored) {
    std::ostringstream out;
    OStreamDataSource sink(&out);
    {
        FlexWriter writer(sink, std::string(100, 'T'), 1);
        sink.write_string("a");
        writer.close_object();
        sink.write_string("b");
        EXPECT_EQ(writer.close_object(), 138u);  // no room in the index: recorded nowhere
    }
    const std::string s = out.str();
    ASSERT_EQ(s.size(), 138u);
    // The title fills all 80 bytes without a terminator, and the marker follows at once. Code
    // reading a title of this length can't rely on finding a NUL inside the field.
    EXPECT_EQ(s.substr(0, 80), std::string(80, 'T'));
    EXPECT_EQ(s.substr(80, 4), std::string("\x00\x1A\xFF\xFF", 4));
    // One entry puts the data at 128 + 8 = 136, or 0x88, with length 1 for "a". The extra close
    // leaves this entry as it was, although the byte "b" is in the output.
    EXPECT_EQ(s.substr(128, 8), std::string("\x88\x00\x00\x00\x01\x00\x00\x00", 8));
}

// --- Flex reader ---------------------------------------------------------------

TEST(FlexReader, ReadsObjectsAndAddsATerminatorOnRequest) {
    vtest::TempDir dir;
    const std::string name = build_archive(dir, "a.flx", "flex", {"--title", "t", "text:abc", "empty", "hex:00ff"});
    EXPECT_TRUE(Flex::detect_file(FileSpec(name)));
    Q7DataFile<Flex> flex{FileSpec(name)};
    EXPECT_STREQ(flex.archive_type(), "FLEX");
    ASSERT_EQ(flex.object_count(), 3u);
    EXPECT_EQ(flex.object_ref(0), (ObjectRef{152, 3}));
    std::size_t n = 0;
    // The terminator is extra: n stays 3, yet a fourth byte may be read. Callers can treat the
    // buffer as a C string without the size changing.
    std::unique_ptr<unsigned char[]> bytes = flex.read_object(0, n, true);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(bytes_of(bytes.get(), 4), std::string("abc\0", 4));
    EXPECT_EQ(read_all(flex, 2), std::string("\x00\xff", 2));
    EXPECT_EQ(flex.read_object(3, n), nullptr);
    EXPECT_EQ(n, 0u);
    // Converted to unsigned, -1 is the largest 32-bit index. It must be refused by a plain
    // comparison with the count; a test on index + 1 would wrap to 0 and let it through.
    EXPECT_EQ(flex.read_object(static_cast<std::uint32_t>(-1), n), nullptr);
    EXPECT_EQ(flex.checked_entry(1), (ObjectRef{155, 0}));
    EXPECT_FALSE(flex.checked_entry(3).has_value());

    std::unique_ptr<IBufferDataSource> source = flex.object_source(0);
    EXPECT_EQ(source->size(), 3u);
    EXPECT_EQ(source->read_byte(), 'a');
    // A source is returned even for a bad index, already in the failed state, so callers test
    // failed() rather than the pointer.
    EXPECT_TRUE(flex.object_source(7)->failed());
}

TEST(FlexReader, OffsetsAreCountedFromTheHeaderStart) {
    vtest::TempDir dir;
    const std::string name = build_archive(dir, "p.flx", "flex", {"--prefix", "100", "text:hello"});
    auto source = std::make_unique<IBufferDataSource>(vtest::read_file(name));
    // The reader takes the source's current position as the start of the header, so the seek must
    // come before the source is handed over. Stored offsets don't include the 100 prefix bytes;
    // object_ref adds them and gives 236.
    source->seek(100);
    Q7DataBuffer<Flex> flex(FileSpec("p.flx", 0), std::move(source));
    EXPECT_EQ(flex.header_start(), 100u);
    ASSERT_EQ(flex.object_count(), 1u);
    EXPECT_EQ(flex.object_ref(0), (ObjectRef{100 + 136, 5}));
    EXPECT_EQ(read_all(flex, 0), "hello");
}

TEST(FlexReader, Errors) {
    vtest::TempDir dir;
    const std::string bad = build_archive(dir, "bad.flx", "flex", {"--magic", "0x12345678", "text:x"});
    expect_throw_at<wrong_file_type_exception>([&] { Q7DataFile<Flex> f{FileSpec(bad)}; }, "files/Flex", 107,
                                               "File " + bad + " is not of type FLEX");
    EXPECT_FALSE(Flex::detect_file(FileSpec(bad)));
    // A null source is reported as a read error, not as a wrong type, since there are no bytes to
    // judge.
    expect_throw_at<file_read_exception>([] { Q7DataBuffer<Flex> f(FileSpec("none"), nullptr); }, "files/Flex",
                                         102, "Error reading from file none");
    // A missing file is an archive without entries, not an error.
    Q7DataFile<Flex> missing{FileSpec(dir / "missing.flx")};
    EXPECT_EQ(missing.object_count(), 0u);
}

TEST(FlexReader, DamagedIndexIsBoundedByTheData) {
    vtest::TempDir dir;
    // A count of 2^31 entries in a file of 140 bytes: a format error, at once.
    const std::string huge = build_archive(dir, "huge.flx", "flex", {"--count", "0x80000000", "text:x"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Q7DataFile<Flex> f{FileSpec(huge)}, wrong_file_type_exception);
    // An index of 2^31 entries at 8 bytes each would need 16 GiB. The time limit catches a reader
    // that allocates or loops by the stored count before comparing it with the size of the data.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Entries that run past the data give the bytes that are there.
    const std::string past = build_archive(dir, "past.flx", "flex",
                                           {"--entry", "0:0x91:0xFFFFFFF0", "--entry", "1:0x7FFFFFFF:10",
                                            "text:abcdefgh", "text:z"});
    Q7DataFile<Flex> flex{FileSpec(past)};
    // Data starts at 144, so offset 0x91 is its second byte, and the read runs on through "z" to
    // the end. In 32 bits 0x91 + 0xFFFFFFF0 wraps to 0x81, so an end computed that way would lie
    // before the start; the size has to be cut to what remains.
    EXPECT_EQ(read_all(flex, 0), "bcdefghz");
    // The value 99 shows that the read itself sets n to 0 when the offset lies past the end.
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
    // The header's own read reports a mismatch through its result and doesn't throw; the archive
    // reader is what turns that into an exception.
    EXPECT_TRUE(header.read(source));
    EXPECT_EQ(header.count, 1u);
    EXPECT_EQ(header.version, 0xCC03u);
    EXPECT_EQ(std::string(header.title), "hdr");
    IBufferDataSource junk(std::string(128, 'j'));
    EXPECT_FALSE(header.read(junk));
}

TEST(FlexProbe, NeedsAFullHeader) {
    // The marker at 80 is complete, but one byte of the 128-byte header is missing, so the probe
    // must refuse it. Adding that single byte makes it pass.
    std::string bytes(127, '\0');
    bytes.replace(80, 4, std::string("\x00\x1A\xFF\xFF", 4));
    IBufferDataSource short_source(bytes);
    EXPECT_FALSE(Flex::detect(short_source));
    bytes += '\0';
    IBufferDataSource full(bytes);
    // Starting from position 5 shows that the probe looks at the beginning of the data and then
    // returns to where the caller was.
    full.seek(5);
    EXPECT_TRUE(Flex::detect(full));
    EXPECT_EQ(full.position(), 5u);
}

// --- IFF ------------------------------------------------------------------------

TEST(IffReader, ChunksUpToTheStoredLength) {
    vtest::TempDir dir;
    const std::string one = build_archive(dir, "one.iff", "iff", {"hex:010203"});
    // The form header takes 12 bytes and the chunk header 8, so the object starts at 20. Its 3
    // bytes are padded to an even length, which gives 24.
    ASSERT_EQ(vtest::read_file(one).size(), 24u);
    EXPECT_TRUE(IFF::detect_file(FileSpec(one)));
    Q7DataFile<IFF> iff{FileSpec(one)};
    EXPECT_STREQ(iff.archive_type(), "IFF");
    ASSERT_EQ(iff.object_count(), 1u);
    EXPECT_EQ(iff.object_ref(0), (ObjectRef{20, 3}));
    EXPECT_EQ(read_all(iff, 0), "\x01\x02\x03");

    // In the first case "ab" ends at 22 and needs no padding, so the next 8-byte header puts "xyz"
    // at 30. With a stored length of 20, the chunk header at 22 already lies beyond the limit; a
    // limit of 8 + 20 = 28 would have let it in.
    struct Case {
        std::vector<std::string> args;
        std::vector<ObjectRef> objects;
    } cases[] = {
        {{"text:ab", "NAME=text:xyz"}, {{20, 2}, {30, 3}}},
        {{"text:ab", "empty", "text:cd"}, {{20, 2}}},               // a chunk of size 0 ends the list
        {{"--length", "20", "text:ab", "text:cd"}, {{20, 2}}},        // L as stored, not 8 + L
        {{"--length", "0", "text:ab"}, {}},
        {{"--truncate", "26", "text:ab", "text:cd"}, {{20, 2}}},     // a cut-off chunk header
        {{"--truncate", "25", "text:ab", "zeros:5000"}, {{20, 2}}},
    };
    for (const Case& c : cases) {
        const std::string name = build_archive(dir, "c.iff", "iff", c.args);
        Q7DataFile<IFF> file{FileSpec(name)};
        Q7DataBuffer<IFF> memory(FileSpec("m"), std::make_unique<IBufferDataSource>(vtest::read_file(name)));
        // File and memory archives go through the same base class and must give the same list. The
        // count is asserted first, so the loop below doesn't index past a shorter one.
        for (Q7file* archive : {static_cast<Q7file*>(&file), static_cast<Q7file*>(&memory)}) {
            ASSERT_EQ(archive->object_count(), c.objects.size()) << c.args.back();
            for (std::uint32_t i = 0; i < c.objects.size(); ++i) EXPECT_EQ(archive->object_ref(i), c.objects[i]);
        }
    }
}

TEST(IffReader, ChunkLongerThanTheDataGivesAShortObject) {
    // FORM, L = 100, type, one chunk claiming 0x7FFFFFF0 bytes but holding 4.
    std::string bytes = std::string("FORM\x00\x00\x00\x64TESTDATA\x7F\xFF\xFF\xF0", 20) + "abcd";
    // The chunk is listed with its claimed size unchecked, and reading is what cuts it to the 4
    // bytes present. The stored length of 100 also exceeds the data without being refused.
    Q7DataBuffer<IFF> iff(FileSpec("m"), std::make_unique<IBufferDataSource>(bytes));
    ASSERT_EQ(iff.object_count(), 1u);
    EXPECT_EQ(read_all(iff, 0), "abcd");
}

TEST(IffReader, Errors) {
    expect_throw_at<file_read_exception>([] { Q7DataBuffer<IFF> f(FileSpec("x.iff"), nullptr); }, "files/IFF", 43,
                                         "Error reading from file x.iff");
    expect_throw_at<wrong_file_type_exception>(
        [] { Q7DataBuffer<IFF> f(FileSpec("x.iff"), std::make_unique<IBufferDataSource>(std::string("FORX1234"))); },
        "files/IFF", 46, "File x.iff is not of type IFF");
}

// --- Table ------------------------------------------------------------------------

TEST(TableReader, OneEntryFromFileAndMemory) {
    vtest::TempDir dir;
    const std::string with_data = build_archive(dir, "t.tbl", "table", {"hex:07"});
    Q7DataFile<Table> table{FileSpec(with_data)};
    EXPECT_STREQ(table.archive_type(), "TABLE");
    ASSERT_EQ(table.object_count(), 1u);
    // An entry is a 16-bit size and a 32-bit offset, 6 bytes, and the FF FF marker adds 2, so the
    // first data byte is at 8.
    EXPECT_EQ(table.object_ref(0), (ObjectRef{8, 1}));
    EXPECT_EQ(read_all(table, 0), "\x07");
    IBufferDataSource memory(vtest::read_file(with_data));
    EXPECT_TRUE(Table::detect(memory));

    // Without the data byte: valid from a file, not from memory, where the
    // source is no longer good after the marker.
    const std::string no_data = build_archive(dir, "n.tbl", "table", {"--raw", "1:8"});
    // The file ends right after the marker, at 8 bytes. Its entry has size 1 and offset 8; each is
    // compared with the file size separately, so neither is too large.
    EXPECT_TRUE(Table::detect_file(FileSpec(no_data)));
    IBufferDataSource short_memory(vtest::read_file(no_data));
    EXPECT_FALSE(Table::detect(short_memory));

    // FF FF alone is a Table with no entries.
    const std::string marker = build_archive(dir, "e.tbl", "table", {});
    Q7DataFile<Table> empty{FileSpec(marker)};
    EXPECT_EQ(empty.object_count(), 0u);
}

TEST(TableReader, ValidityTestAndPositions) {
    // A size above S ends the test with the position restored.
    IBufferDataSource too_big(std::string("\x50\x00\x01\x00\x00\x00\xFF\xFF\x00", 9));
    too_big.seek(3);
    // The first entry's size is 0x50 = 80, above the 9 bytes present. The test stops there without
    // running off the end, which leaves the source usable for the next probe.
    EXPECT_FALSE(Table::detect(too_big));
    EXPECT_EQ(too_big.position(), 3u);
    EXPECT_FALSE(too_big.failed());
    // An offset above S too.
    IBufferDataSource far(std::string("\x01\x00\x50\x00\x00\x00\xFF\xFF\x00", 9));
    EXPECT_FALSE(Table::detect(far));
    // A read that runs off the end leaves the source failed where it stopped.
    IBufferDataSource zeros(std::string(100, '\0'));
    // Zero sizes and offsets pass both limits, so the search goes on for a marker that isn't
    // there. Sixteen entries use 96 bytes, and the next one needs 6 where 4 remain.
    EXPECT_FALSE(Table::detect(zeros));
    EXPECT_TRUE(zeros.failed());
    // Flat takes any readable data, but it refuses a source that an earlier probe left failed.
    // Probing order therefore matters when one source is shared.
    EXPECT_FALSE(Flat::detect(zeros));
    // Valid: the position is restored.
    IBufferDataSource valid(std::string("\x01\x00\x08\x00\x00\x00\xFF\xFF\x07", 9));
    valid.seek(4);
    EXPECT_TRUE(Table::detect(valid));
    EXPECT_EQ(valid.position(), 4u);
}

TEST(TableReader, Errors) {
    expect_throw_at<file_read_exception>([] { Q7DataBuffer<Table> f(FileSpec("t"), nullptr); }, "files/Table", 35,
                                         "Error reading from file t");
    // The letters read as a size of 0x7A7A = 31354, far above the 10 bytes given, so the validity
    // test fails on the first entry.
    expect_throw_at<wrong_file_type_exception>(
        [] { Q7DataBuffer<Table> f(FileSpec("t"), std::make_unique<IBufferDataSource>(std::string(10, 'z'))); },
        "files/Table", 38, "File t is not of type TABLE");
}

// --- Flat -------------------------------------------------------------------------

// The whole-file probes only ask whether a file holds their format: a name
// that exists but does not open (a folder) is no archive of that format, and
// the probe says so instead of throwing. Opening such a name as an archive
// still reports it (the Flat reader opens the file).
using vtest::TempDir;

TEST(WholeFileProbes, FolderIsNoArchiveOfAnyIndexedFormat) {
    TempDir dir;
    const FileSpec folder(dir.path());
    EXPECT_FALSE(IFF::detect_file(folder));
    EXPECT_FALSE(Table::detect_file(folder));
    EXPECT_TRUE(Flat::detect_file(folder));  // it exists
    // With the other probes refusing the folder, Flat is the one that accepts it by name, and the
    // failure then comes from opening it.
    EXPECT_THROW(ArchiveManager::open(folder, true), file_open_exception);
}

TEST(WholeFileProbes, FolderIsNoFlex) {
    TempDir dir;
    EXPECT_FALSE(Flex::detect_file(FileSpec(dir.path())));
}

// The single object covers the whole file from offset 0, so its size is the file's size and an
// empty file still counts one object. A missing file is refused by the probe.
TEST(FlatReader, AnyFileIsOneObjectEvenWhenEmpty) {
    vtest::TempDir dir;
    const std::string empty = dir.write("empty.bin", "");
    EXPECT_TRUE(Flat::detect_file(FileSpec(empty)));
    EXPECT_FALSE(Flat::detect_file(FileSpec(dir / "missing")));
    Q7DataFile<Flat> flat{FileSpec(empty)};
    EXPECT_STREQ(flat.archive_type(), "FLAT");
    EXPECT_EQ(flat.object_count(), 1u);
    EXPECT_EQ(flat.object_ref(0), (ObjectRef{0, 0}));

    Q7DataFile<Flat> text{FileSpec(dir.write("t.txt", "plain"))};
    EXPECT_EQ(text.object_ref(0), (ObjectRef{0, 5}));
    EXPECT_EQ(read_all(text, 0), "plain");
}

}  // namespace
