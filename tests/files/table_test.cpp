// The Table format reader.
#include <gtest/gtest.h>

#include "files/Table.h"
#include "tests/files/fixtures.h"

using ftest::build_archive;
using ftest::bytes_of;
using ftest::expect_throw_at;
using ftest::read_all;

namespace {

TEST(TableReader, OneEntryFromFileAndMemory) {
    vtest::TempDir dir;
    const std::string with_data = build_archive(dir, "t.tbl", "table", {"hex:07"});
    Q7DataFile<Table> table{FileSpec(with_data)};
    EXPECT_STREQ(table.archive_type(), "TABLE");
    ASSERT_EQ(table.object_count(), 1u);
    EXPECT_EQ(table.object_ref(0), (ObjectRef{8, 1}));
    EXPECT_EQ(read_all(table, 0), "\x07");
    IBufferDataSource memory(vtest::read_file(with_data));
    EXPECT_TRUE(Table::detect(memory));

    // Without the data byte: valid from a file, not from memory, where the
    // source is no longer good after the marker.
    const std::string no_data = build_archive(dir, "n.tbl", "table", {"--raw", "1:8"});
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
    EXPECT_FALSE(Table::detect(too_big));
    EXPECT_EQ(too_big.position(), 3u);
    EXPECT_FALSE(too_big.failed());
    // An offset above S too.
    IBufferDataSource far(std::string("\x01\x00\x50\x00\x00\x00\xFF\xFF\x00", 9));
    EXPECT_FALSE(Table::detect(far));
    // A read that runs off the end leaves the source failed where it stopped.
    IBufferDataSource zeros(std::string(100, '\0'));
    EXPECT_FALSE(Table::detect(zeros));
    EXPECT_TRUE(zeros.failed());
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
    expect_throw_at<wrong_file_type_exception>(
        [] { Q7DataBuffer<Table> f(FileSpec("t"), std::make_unique<IBufferDataSource>(std::string(10, 'z'))); },
        "files/Table", 38, "File t is not of type TABLE");
}

}  // namespace
