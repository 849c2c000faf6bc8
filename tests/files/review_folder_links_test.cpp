// Removing a folder tree never reaches through a symbolic link: a link named
// as the folder to remove goes as a link, and what it points to stays.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/utils.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using vtest::TempDir;

TEST(FolderLinks, LinkNamedAsTheTreeToRemoveGoesAsALink) {
    for (bool recursive : {true, false}) {
        TempDir t;
        t.write("outside/keep.txt", "keep");
        fs::create_directories(t / "outside/sub");
        fs::create_directories(t / "mods");
        fs::create_directory_symlink(t / "outside", t / "mods/patch");

        EXPECT_EQ(remove_directory(t / "mods/patch", recursive), 0) << recursive;
        EXPECT_FALSE(fs::exists(fs::symlink_status(t / "mods/patch"))) << recursive;
        EXPECT_EQ(t.read("outside/keep.txt"), "keep") << recursive;
        EXPECT_TRUE(fs::is_directory(t / "outside/sub")) << recursive;
    }
}
