// A stream source or sink over a stream it does not own reports and moves the
// stream's own position, also after the owner has used the stream directly.
//
// Disabled until the fix in files/databuf.h: the remembered read and put
// positions of IStreamDataSource and OStreamDataSource may only be trusted
// for streams that nothing else moves (a file the source or sink opened
// itself, or the in-memory copy of a pipe); over a borrowed stream,
// position() and size() must ask the stream and seek() must seek.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "files/Flex.h"
#include "files/databuf.h"

TEST(StreamSourceOverABorrowedStream, PositionAndSeekFollowTheStream) {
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

TEST(StreamSinkOverABorrowedStream, PutPositionFollowsTheStream) {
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
