// arcbundle: an archive that cannot be created is the file the failure
// message names (the archive is opened before its header).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using ttest::run_tool;
using vtest::TempDir;

TEST(ArcbundleReview, ArchiveThatCannotBeCreatedIsNamedInTheMessage) {
    TempDir dir;
    dir.write("a.bin", "A");
    dir.write("list.txt", "nodir/out.flx\na.bin\n");
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "nodir/out.flx", "a.bin"},
        {"-i", "list.txt"},
    };
    for (const auto& args : runs) {
        const auto r = run_tool("arcbundle", args, dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "Error opening file nodir\\out.flx\n") << args[0];
        EXPECT_EQ(ttest::folder_names(dir.path()), (std::vector<std::string>{"a.bin", "list.txt"}));
    }
}
