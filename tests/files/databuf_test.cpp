#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>
#include <string>

#include "files/databuf.h"
#include "tests/files/fixtures.h"
#include "files/Flex.h"

namespace {

const unsigned char three[] = {0x01, 0x02, 0x03};

TEST(MemorySource, ShortFixedReadSetsFlagMovesFullWidthAndReturnsAllOnes) {
    IBufferDataView s(three, 3);
    EXPECT_EQ(s.read_u16(), 0x0201);
    EXPECT_EQ(s.read_u16(), 0xFFFF);
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.position(), 4u);
    EXPECT_TRUE(s.at_end());
    EXPECT_FALSE(s.good());
    s.clear_error();
    EXPECT_FALSE(s.failed());
    EXPECT_EQ(s.position(), 4u);

    IBufferDataView be(three, 3);
    EXPECT_EQ(be.read_u16_be(), 0x0102);
    IBufferDataView wide(three, 3);
    EXPECT_EQ(wide.read_u32(), 0xFFFFFFFFu);
    EXPECT_TRUE(wide.failed());
    EXPECT_EQ(wide.position(), 4u);
}

TEST(MemorySource, ByteAndStringReadsAtTheEndLeaveTheFlagButPeekAndReadByteSetIt) {
    IBufferDataView s(three, 3);
    unsigned char out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    s.seek(1);
    s.read_bytes(out, 5);
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(out[2], 0xAA);  // nothing written past the data
    EXPECT_TRUE(s.failed());
    EXPECT_EQ(s.position(), 6u);
    s.read_bytes(out, 1);
    EXPECT_EQ(s.position(), 7u);

    IBufferDataView end(three, 3);
    end.seek(3);
    end.read_bytes(out, 1);
    EXPECT_FALSE(end.failed());
    std::string text = "kept";
    end.read_string(text, 2);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(end.failed());
    EXPECT_EQ(end.position(), 6u);
    EXPECT_EQ(end.peek(), 0xFFFFFFFFu);
    EXPECT_TRUE(end.failed());
    EXPECT_EQ(end.position(), 6u);
    end.clear_error();
    EXPECT_EQ(end.read_byte(), 0xFFFFFFFFu);
    EXPECT_TRUE(end.failed());
    EXPECT_EQ(end.position(), 7u);

    IBufferDataView str(three, 3);
    str.skip(2);
    str.read_string(text, 4);
    EXPECT_EQ(text, "\x03");
    EXPECT_TRUE(str.failed());
}

TEST(MemorySource, SubSourceIsCutToWhatRemains) {
    IBufferDataView s(three, 3);
    s.seek(1);
    std::unique_ptr<IBufferDataView> sub = s.make_sub_source(10);
    EXPECT_EQ(sub->size(), 2u);
    EXPECT_EQ(sub->read_u16_be(), 0x0203);
    EXPECT_EQ(s.position(), 3u);
    EXPECT_TRUE(s.make_sub_source(5)->failed());  // nothing left: an empty view
}

TEST(MemorySource, EmptyIsFailedAndBadFromTheStart) {
    IBufferDataView s(nullptr, 0);
    EXPECT_TRUE(s.failed());
    EXPECT_TRUE(s.bad());
    EXPECT_FALSE(s.good());
    IBufferDataSource owned;
    EXPECT_TRUE(owned.failed());
}

TEST(MemorySource, NullDataWithASizeIsAnInternalError) {
    const vtest::RunResult r = vtest::run_in_child([] { IBufferDataView s(nullptr, 5); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("data != nullptr || len == 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("files/databuf"), std::string::npos) << r.err;
}

TEST(MemorySource, CopyToWritesTheRest) {
    IBufferDataSource s(std::string_view("hello"));
    s.seek(2);
    std::ostringstream out;
    OStreamDataSource sink(&out);
    s.copy_to(sink);
    EXPECT_EQ(out.str(), "llo");
    EXPECT_EQ(s.position(), 5u);
    s.seek(9);
    s.copy_to(sink);  // beyond the end: nothing
    EXPECT_EQ(out.str(), "llo");
}

TEST(StreamSource, StaysGoodUntilAReadFails) {
    std::istringstream in(std::string("\x01\x02\x03", 3));
    IStreamDataSource s(&in);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.peek(), 1u);
    EXPECT_EQ(s.read_u16(), 0x0201);
    EXPECT_TRUE(s.good());  // a memory source would no longer be good here...
    EXPECT_EQ(s.read_byte(), 3u);
    EXPECT_TRUE(s.good());  // ...nor here
    EXPECT_TRUE(s.at_end());
    EXPECT_TRUE(s.failed());  // at_end leaves the end and failed state
    EXPECT_EQ(s.position(), ~std::uint64_t(0));
    s.seek(0);  // ignored while failed
    EXPECT_TRUE(s.failed());
    s.clear_error();
    s.seek(1);
    EXPECT_FALSE(s.at_end());
    EXPECT_EQ(s.read_u16_be(), 0x0203);
    EXPECT_EQ(s.read_u32(), 0xFFFFFFFFu);
    EXPECT_TRUE(s.failed());
}

TEST(StreamSource, StringReadResizesAndCopyToReadsTheRest) {
    std::istringstream in("abcdef");
    IStreamDataSource s(&in);
    std::string text;
    s.read_string(text, 2);
    EXPECT_EQ(text, "ab");
    std::ostringstream out;
    OStreamDataSource sink(&out);
    s.copy_to(sink);
    EXPECT_EQ(out.str(), "cdef");
}

TEST(StreamSource, LengthsFromDamagedDataAreBoundedByWhatIsThere) {
    std::istringstream in("abc");
    IStreamDataSource s(&in);
    std::unique_ptr<IBufferDataView> sub = s.make_sub_source(2);
    EXPECT_EQ(sub->size(), 2u);
    EXPECT_TRUE(s.good());
    // A 4 TB length must neither allocate it nor pretend to succeed.
    std::unique_ptr<IBufferDataView> huge = s.make_sub_source(std::uint64_t(1) << 42);
    EXPECT_EQ(huge->size(), 1u);
    EXPECT_EQ(huge->read_byte(), 'c');
    EXPECT_TRUE(s.failed());

    std::istringstream in2("xyz");
    IStreamDataSource t(&in2);
    std::string text;
    t.read_string(text, std::size_t(1) << 42);
    EXPECT_EQ(text, "xyz");
    EXPECT_TRUE(t.failed());
}

// The source follows its read position itself (asking the stream costs a
// system call); it must always agree with the stream.
// Random seeks, skips, reads, peeks, end tests and put-backs on a file
// source and on a plain file stream over the same bytes: positions, bytes
// and states must agree after every step. Reads up to max_count bytes
// cross the file source's read-ahead window and go around it.
void compare_with_plain_stream(std::size_t file_size, std::size_t max_count, unsigned seed) {
    vtest::TempDir dir;
    std::string bytes(file_size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    const std::string name = dir.write("p.bin", bytes);
    IFileDataSource source(name);
    std::ifstream raw(name, std::ios::binary);
    std::mt19937 random(seed);
    std::vector<char> expected(max_count + 4), got(max_count + 4);
    for (int step = 0; step < 5000; ++step) {
        const unsigned op = random() % 8;
        const std::uint64_t where = random() % (file_size + file_size / 10);
        const std::int64_t delta = static_cast<std::int64_t>(random() % 41) - 20;
        const std::size_t count = random() % max_count;
        switch (op) {
        case 0:
            source.seek(where);
            raw.seekg(static_cast<std::streamoff>(where));
            break;
        case 1:
            source.skip(delta);
            raw.seekg(delta, std::ios::cur);
            break;
        case 2: {
            // The bytes are checked against the file itself: after a put-back
            // that follows a long read, the plain stream hands out stale
            // bytes of its buffer (its position stays right).
            const std::uint64_t at = source.position();
            source.read_bytes(got.data(), count);
            raw.read(expected.data(), static_cast<std::streamsize>(count));
            const auto n = static_cast<std::size_t>(raw.gcount());
            if (n == 0) break;
            ASSERT_LE(at + n, bytes.size());
            // The place of the first difference rather than kilobytes of bytes.
            ASSERT_EQ(std::mismatch(got.begin(), got.begin() + raw.gcount(), bytes.begin() + static_cast<std::ptrdiff_t>(at))
                              .first -
                          got.begin(),
                      raw.gcount())
                << "step " << step;
            break;
        }
        case 3: {
            const std::uint64_t at = source.position();
            const std::uint32_t value = source.read_u32();
            raw.read(expected.data(), 4);
            if (raw.gcount() == 4) {
                std::uint32_t v;
                std::memcpy(&v, bytes.data() + at, 4);
                ASSERT_EQ(value, v);
            }
            break;
        }
        case 4: {
            const std::uint64_t at = source.position();
            const std::uint32_t value = source.peek();
            ASSERT_EQ(value == 0xFFFFFFFFu, raw.peek() == EOF);
            if (value != 0xFFFFFFFFu) {
                ASSERT_EQ(value, static_cast<unsigned char>(bytes[at]));
            }
            break;
        }
        case 5: {
            const bool end = source.at_end();
            const bool raw_end = raw.get() == EOF;
            if (!raw_end) raw.unget();
            ASSERT_EQ(end, raw_end);
            break;
        }
        case 6:
            // A put-back straight after a seek or a long read: the byte before
            // lies outside what the source holds in memory.
            source.stream()->unget();
            raw.unget();
            break;
        default:
            source.clear_error();
            raw.clear();
        }
        ASSERT_EQ(source.position(), static_cast<std::uint64_t>(std::streamoff(raw.tellg()))) << "step " << step;
        ASSERT_EQ(source.good(), raw.good()) << "step " << step;
        ASSERT_EQ(source.failed(), raw.fail()) << "step " << step;
    }
}

TEST(StreamSource, PositionAgreesWithTheStreamThroughAnySequence) {
    struct Case {
        std::size_t file_size, max_count;
    } cases[] = {{1000, 50}, {300000, 40000}, {200000, 300}};
    unsigned seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_size);
        compare_with_plain_stream(c.file_size, c.max_count, seed++);
    }
}

// A stream that cannot seek, as a pipe.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(std::string data) : data_(std::move(data)) { setg(data_.data(), data_.data(), data_.data() + data_.size()); }

private:
    std::string data_;
};

TEST(StreamSource, UnseekableStreamIsReadIntoMemory) {
    PipeBuf buf("hello pipe");
    std::istream in(&buf);
    ASSERT_EQ(in.tellg(), std::streampos(-1));  // the premise: it cannot seek
    IStreamDataSource s(&in);
    EXPECT_EQ(s.size(), 10u);
    s.seek(6);
    std::string text;
    s.read_string(text, 4);
    EXPECT_EQ(text, "pipe");
    s.seek(0);
    EXPECT_EQ(s.read_byte(), 'h');
}

TEST(StreamSource, StandardInputFromAPipe) {
    vtest::RunOptions options;
    options.input = std::string("line one\r\nline two\n");
    const vtest::RunResult r = vtest::run_in_child(
        [] {
            IStreamDataSource s(&std::cin);
            std::string text;
            s.read_string(text, s.size());
            std::cout << s.size() << '|' << text << std::flush;
        },
        options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "19|line one\r\nline two\n");
}

TEST(FileSource, MissingNameIsNotGoodAndChecksumsToZeroWithAMessage) {
    vtest::TempDir dir;
    const std::string name = dir / "missing.bin";
    IFileDataSource s(name);
    EXPECT_FALSE(s.good());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.read_u32(), 0xFFFFFFFFu);
    EXPECT_FALSE(s.bad());

    testing::internal::CaptureStderr();
    EXPECT_EQ(file_crc32(name), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open file '" + expand_path(name) + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_crc32(name, true), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(FileSource, FolderNameThrows) {
    vtest::TempDir dir;
    EXPECT_THROW(IFileDataSource s(dir.path()), file_open_exception);
    EXPECT_THROW(file_crc32(dir.path()), file_open_exception);
}

TEST(FileSource, ReadsAFile) {
    vtest::TempDir dir;
    const std::string name = dir.write("a.bin", std::string("\x10\x20\x30\x40\x50", 5));
    IFileDataSource s(name);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.size(), 5u);
    s.seek(1);
    EXPECT_EQ(s.read_u32_be(), 0x20304050u);
    EXPECT_EQ(s.position(), 5u);
}

// The register update without a table and without inversions.
std::uint32_t reference_crc(const std::string& data) {
    std::uint32_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

TEST(FileCrc, StartsAtZeroWithoutFinalInversion) {
    vtest::TempDir dir;
    struct Case {
        std::string bytes;
        std::uint32_t crc;
    } cases[] = {{"abc", 0xCA6598D0u}, {"123456789", 0x2DFD2D88u}, {"", 0u}, {std::string(10, '\0'), 0u}};
    for (const Case& c : cases) EXPECT_EQ(file_crc32(dir.write("f.bin", c.bytes)), c.crc) << c.bytes;
    // Not the checksum zip files use for the same bytes.
    EXPECT_NE(file_crc32(dir.write("f.bin", "abc")), 0x352441C2u);

    std::mt19937 random(7);
    std::string big(300000, '\0');
    for (char& ch : big) ch = static_cast<char>(random());
    EXPECT_EQ(file_crc32(dir.write("big.bin", big)), reference_crc(big));
}

TEST(FileCrc, AgreesWithTheBitwiseRegisterOverOddLengths) {
    // Lengths around the widths the checksum folds at once and around the
    // blocks it reads.
    vtest::TempDir dir;
    std::mt19937 random(11);
    for (const std::size_t length : {1u, 3u, 7u, 9u, 15u, 17u, 31u, 33u, 255u, 1001u, 65537u, 262143u, 262145u, 700001u}) {
        std::string data(length, '\0');
        for (char& ch : data) ch = static_cast<char>(random());
        EXPECT_EQ(file_crc32(dir.write("odd.bin", data)), reference_crc(data)) << length;
    }
}

// A sole-writer sink follows the put position itself, a borrowing one asks
// the stream: both must agree with the stream after writes of every width,
// seeks, skips, failures and writes that bypass the sink.
// A stream source or sink over a stream it does not own reports and moves the
// stream's own position, also after the owner has used the stream directly.
TEST(StreamSource, BorrowedStreamPositionAndSeekFollowTheStream) {
    std::istringstream in(std::string("0123456789abcdef"), std::ios::in | std::ios::binary);
    IStreamDataSource s(&in);
    s.seek(4);
    char skipped[3];
    in.read(skipped, 3);  // the owner reads on by itself
    EXPECT_EQ(s.position(), 7u);
    s.seek(4);
    EXPECT_EQ(in.tellg(), std::streampos(4));
    EXPECT_EQ(s.read_byte(), static_cast<std::uint32_t>('4'));
    in.seekg(10);
    EXPECT_EQ(s.position(), 10u);
    EXPECT_EQ(s.read_u16(), 0x6261u);  // "ab"
}

TEST(Sink, BorrowedStreamPutPositionFollowsTheStream) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    OStreamDataSource sink(&out);
    {
        FlexWriter writer(sink, "t", 2, 0);
        out.write("abc", 3);  // an object written by the owner itself
        writer.close_object();
        sink.write_string("de");
        writer.close_object();
    }
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 128u + 16 + 5);
    // Index pairs {offset, size}: {144, 3} and {147, 2}.
    EXPECT_EQ(bytes.substr(128, 16), std::string("\x90\0\0\0\x03\0\0\0\x93\0\0\0\x02\0\0\0", 16));
}

TEST(Sink, PositionAgreesWithTheStream) {
    for (const bool sole_writer : {true, false}) {
        SCOPED_TRACE(sole_writer ? "sole writer" : "borrowed stream");
        vtest::TempDir dir;
        std::ofstream out(dir / "s.bin", std::ios::binary);
        OStreamDataSource sink(&out, sole_writer);
        auto check = [&](const char* what) {
            const std::streamoff at = out.tellp();
            EXPECT_EQ(sink.position(), at < 0 ? ~std::uint64_t(0) : static_cast<std::uint64_t>(at)) << what;
        };
        check("start");
        sink.write_u32(1);
        sink.write_u16_be(2);
        sink.write_byte(3);
        sink.write_string("four");
        sink.write_bytes("56789", 5);
        check("writes");
        sink.seek(3);
        check("seek back");
        sink.write_u32_be(7);
        check("overwrite");
        sink.skip(5);
        check("skip");
        sink.seek(40);
        check("seek past the end");
        *sink.stream() << "direct";
        check("write through stream()");
        if (!sole_writer) {
            out << "owner";
            check("write by the stream's owner");
        }
        sink.skip(-100);  // before the start: the stream fails
        check("failed skip");
        EXPECT_FALSE(sink.good());
        sink.write_u32(9);
        check("write while failed");
        sink.clear_error();
        check("cleared");
        sink.write_byte('x');
        check("write after clearing");
    }
}

TEST(Sink, WritesLittleAndBigEndian) {
    std::ostringstream out;
    OStreamDataSource sink(&out);
    sink.write_u32_be(0x11223344);
    sink.write_u16(0x11223344);
    sink.write_u32(0x11223344);
    sink.write_u16_be(0xABCD);
    sink.write_byte(0x1FF);
    sink.write_string("xy");
    EXPECT_EQ(out.str(), std::string("\x11\x22\x33\x44\x44\x33\x44\x33\x22\x11\xAB\xCD\xFF" "xy", 15));
    EXPECT_EQ(sink.size(), 15u);
    sink.seek(1);
    sink.write_byte('!');
    EXPECT_EQ(sink.position(), 2u);
    EXPECT_EQ(out.str()[1], '!');
    out.setstate(std::ios::failbit);
    EXPECT_EQ(sink.size(), ~std::uint64_t(0));
    EXPECT_FALSE(sink.good());
}

}  // namespace
