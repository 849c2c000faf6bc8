// The whole-file probes only ask whether a file holds their format: a name
// that exists but does not open (a folder) is no archive of that format, and
// the probe says so instead of throwing. Opening such a name as an archive
// still reports it (the Flat reader opens the file).
#include <gtest/gtest.h>

#include "files/Q7fileman.h"
#include "tests/harness/harness.h"

using vtest::TempDir;

TEST(WholeFileProbes, FolderIsNoArchiveOfAnyIndexedFormat) {
    TempDir dir;
    const FileSpec folder(dir.path());
    EXPECT_FALSE(IFF::detect_file(folder));
    EXPECT_FALSE(Table::detect_file(folder));
    EXPECT_TRUE(Flat::detect_file(folder));  // it exists
    EXPECT_THROW(ArchiveManager::open(folder, true), file_open_exception);
}

// Disabled until the same change in files/Flex.cpp: Flex::detect_file must
// catch file_open_exception and answer false, as IFF::detect_file does.
TEST(WholeFileProbes, FolderIsNoFlex) {
    TempDir dir;
    EXPECT_FALSE(Flex::detect_file(FileSpec(dir.path())));
}
