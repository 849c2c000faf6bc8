// The Flat reader: any file is one object.
#include <gtest/gtest.h>

#include "files/Q7file.h"
#include "tests/files/fixtures.h"

using ftest::build_archive;
using ftest::bytes_of;
using ftest::expect_throw_at;
using ftest::read_all;

namespace {

// Flat asks only whether the file exists, so an empty file passes and a missing one does not. Its
// single object spans the whole file, from offset 0.
TEST(FlatReader, AnyFileIsOneObjectEvenWhenEmpty) {
    vtest::TempDir dir;
    const std::string empty = dir.write("empty.bin", "");
    EXPECT_TRUE(Flat::detect_file(FileSpec(empty)));
    EXPECT_FALSE(Flat::detect_file(FileSpec(dir / "missing")));
    Q7DataFile<Flat> flat{FileSpec(empty)};
    EXPECT_STREQ(flat.archive_type(), "FLAT");
    EXPECT_EQ(flat.object_count(), 1u);
    EXPECT_EQ(flat.object_ref(0), (ObjectRef{0, 0}));

    // The five bytes of "plain" give size 5, counted without a terminator.
    Q7DataFile<Flat> text{FileSpec(dir.write("t.txt", "plain"))};
    EXPECT_EQ(text.object_ref(0), (ObjectRef{0, 5}));
    EXPECT_EQ(read_all(text, 0), "plain");
}

}  // namespace
