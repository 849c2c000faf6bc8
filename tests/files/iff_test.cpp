// The IFF format reader.
#include <gtest/gtest.h>

#include "files/IFF.h"
#include "tests/files/fixtures.h"

using ftest::build_archive;
using ftest::bytes_of;
using ftest::expect_throw_at;
using ftest::read_all;

namespace {

TEST(IffReader, ChunksUpToTheStoredLength) {
    vtest::TempDir dir;
    const std::string one = build_archive(dir, "one.iff", "iff", {"hex:010203"});
    // 12 bytes of file header, 8 of chunk header, 3 of data and a pad byte to an even length make
    // 24. The object starts at 20 and its size leaves the padding out.
    ASSERT_EQ(vtest::read_file(one).size(), 24u);
    EXPECT_TRUE(IFF::detect_file(FileSpec(one)));
    Q7DataFile<IFF> iff{FileSpec(one)};
    EXPECT_STREQ(iff.archive_type(), "IFF");
    ASSERT_EQ(iff.object_count(), 1u);
    EXPECT_EQ(iff.object_ref(0), (ObjectRef{20, 3}));
    EXPECT_EQ(read_all(iff, 0), "\x01\x02\x03");

    // In the first case the second chunk's data starts at 22 + 8 = 30. In the third, the second
    // chunk begins at 22, past the stored length 20, so it is left out; counting 8 + 20 = 28 would
    // have taken it in.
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
        // File and memory sources must give the same list, checked through the common base class.
        for (Q7file* archive : {static_cast<Q7file*>(&file), static_cast<Q7file*>(&memory)}) {
            ASSERT_EQ(archive->object_count(), c.objects.size()) << c.args.back();
            for (std::uint32_t i = 0; i < c.objects.size(); ++i) EXPECT_EQ(archive->object_ref(i), c.objects[i]);
        }
    }
}

TEST(IffReader, ChunkLongerThanTheDataGivesAShortObject) {
    // FORM, L = 100, type, one chunk claiming 0x7FFFFFF0 bytes but holding 4.
    std::string bytes = std::string("FORM\x00\x00\x00\x64TESTDATA\x7F\xFF\xFF\xF0", 20) + "abcd";
    Q7DataBuffer<IFF> iff(FileSpec("m"), std::make_unique<IBufferDataSource>(bytes));
    // The next chunk would start at 20 + 0x7FFFFFF0 = 0x80000004, beyond a signed 32-bit offset,
    // and the list must still end after one object.
    ASSERT_EQ(iff.object_count(), 1u);
    EXPECT_EQ(read_all(iff, 0), "abcd");
}

TEST(IffReader, Errors) {
    // 43 and 46 are the source lines the exceptions carry; they change when the throw statements
    // in files/IFF move.
    expect_throw_at<file_read_exception>([] { Q7DataBuffer<IFF> f(FileSpec("x.iff"), nullptr); }, "files/IFF", 43,
                                         "Error reading from file x.iff");
    expect_throw_at<wrong_file_type_exception>(
        [] { Q7DataBuffer<IFF> f(FileSpec("x.iff"), std::make_unique<IBufferDataSource>(std::string("FORX1234"))); },
        "files/IFF", 46, "File x.iff is not of type IFF");
}

}  // namespace
