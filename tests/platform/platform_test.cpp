// The platform layer: native names, folders, wildcard search, the
// application data folder and dynamic loading.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/harness/harness.h"

namespace fs = std::filesystem;

TEST(NativeNames, BackslashesBecomeSlashesAndTokensAreRefused) {
    std::string n;
    EXPECT_TRUE(platform::native_name("a\\b/c\\.", n));
    EXPECT_EQ(n, "a/b/c/.");
    // A name with a token is refused with ENOENT, so it looks like a missing path to the caller.
    EXPECT_FALSE(platform::native_name("<CONFIG>\\vorel.cfg", n));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::kind_of("<CONFIG>"), platform::Kind::none);
    EXPECT_EQ(platform::make_folder("<CONFIG>", 0755), -1);
    // A folder with this literal name in the current folder would mean that make_folder had passed
    // the token on to the system.
    EXPECT_FALSE(fs::exists("<CONFIG>"));
}

TEST(Folders, CreateWithTrailingDotAndRemove) {
    vtest::TempDir t;
    // The system calls reject a last component of "." when making or removing a folder, so both
    // functions have to cope with this ending.
    std::string lib = t.path() + "\\new\\.";
    EXPECT_EQ(platform::make_folder(lib, 0755), 0);
    EXPECT_EQ(platform::kind_of(t / "new"), platform::Kind::folder);
    EXPECT_EQ(platform::remove_folder(lib), 0);
    EXPECT_EQ(platform::kind_of(t / "new"), platform::Kind::none);
    t.write("f", "x");
    EXPECT_EQ(platform::kind_of(t / "f"), platform::Kind::file);
    // The failed call must leave the file in place, because the next line still has to remove it.
    EXPECT_EQ(platform::remove_folder(t / "f"), -1);
    EXPECT_EQ(platform::remove_plain_file(t / "f"), 0);
}

TEST(FindFiles, MasksIgnoreCaseAndBracketsAreLiteral) {
    vtest::TempDir t;
    for (auto name : {"b.cfg", "A.CFG", "c.txt", "[x].cfg"}) t.write(name, "");
    std::vector<std::string> names;
    EXPECT_EQ(platform::find_files(t.path() + "\\*.cfg", names), platform::no_more_files);
    // This is the order of upper-cased names: '[' (0x5B) follows 'B' (0x42), while plain byte
    // order would put it before 'b' (0x62).
    EXPECT_EQ(names, (std::vector<std::string>{"A.CFG", "b.cfg", "[x].cfg"}));
    names.clear();
    EXPECT_EQ(platform::find_files(t.path() + "/?.TXT", names), platform::no_more_files);
    EXPECT_EQ(names, (std::vector<std::string>{"c.txt"}));
    names.clear();
    EXPECT_EQ(platform::find_files(t.path() + "/*.zip", names), platform::not_found);
    EXPECT_EQ(platform::find_files(t.path() + "/nofolder/*", names), platform::not_found);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(platform::error_text(ENOENT).back(), '\n');
}

TEST(AppData, FromTheEnvironment) {
    vtest::TempDir t;
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> unset;
        std::string expect;
    } cases[] = {
        {{{"XDG_DATA_HOME", t / "xdg/deep"}}, {}, t / "xdg/deep"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", t / "home"}}, {}, t / "home/.local/share"},
        {{}, {"XDG_DATA_HOME", "HOME"}, ""},
    };
    for (const auto& c : cases) {
        vtest::RunOptions o;
        o.env = c.env;
        o.unset_env = c.unset;
        // The child takes the changed variables, so the test process keeps its own environment. A
        // relative XDG_DATA_HOME is passed over for HOME, and with neither set the result is
        // empty.
        auto r = vtest::run_in_child([] { std::cout << platform::local_appdata_folder(); }, o);
        EXPECT_EQ(r.out, c.expect);
        if (!c.expect.empty()) {
            EXPECT_TRUE(fs::is_directory(c.expect));  // created when missing
        }
    }
}

TEST(Libraries, LoadLookUpAndFail) {
    void* library = platform::load_library(VOREL_TEST_LIBRARY);
    ASSERT_NE(library, nullptr) << platform::library_error();
    // The lookup gives an untyped address, so the cast must match the library's int() signature
    // exactly.
    auto* answer = reinterpret_cast<int (*)()>(platform::library_symbol(library, "vorel_loadable_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(platform::library_symbol(library, "no_such_function_here"), nullptr);
    // The function pointer is dead from here on, so the call has to come before this line.
    platform::free_library(library);
    EXPECT_EQ(platform::load_library("libsmooth_none.dll"), nullptr);
    EXPECT_FALSE(platform::library_error().empty());
}
