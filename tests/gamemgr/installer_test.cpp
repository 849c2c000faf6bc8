#include "gamemgr/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/databuf.h"
#include "files/utils.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using vtest::RunResult;
using vtest::TempDir;

// Every file and folder below `root` with the bytes of each file, so that a
// test can tell that nothing at all changed.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_symlink())
            out[rel] = "link -> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = vtest::read_file(e.path().string());
    }
    return out;
}

void sh(const std::string& command, const std::string& cwd) {
    vtest::RunOptions o;
    o.cwd = cwd;
    o.env = {{"TZ", "UTC"}};
    RunResult r = vtest::run_program("/bin/sh", {"-c", command}, o);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

// Builds an archive from raw layouts (hostile names and damage included).
void build_zip(const std::string& out, const std::vector<std::string>& entries) {
    std::vector<std::string> args = {"build", out};
    args.insert(args.end(), entries.begin(), entries.end());
    RunResult r = vtest::run_python("fixtures/zip_tool.py", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Runs ExtractZip on an archive in a child process; the result is the exit
// status (the code negated) with both streams.
RunResult extract(const std::string& archive, const std::string& destination) {
    return vtest::run_in_child([&] {
        IFileDataSource source(archive);
        unz_internal* zip = unzOpen(&source);
        if (!zip) std::exit(99);
        int result = ExtractZip(zip, destination);
        unzClose(zip);
        std::exit(-result);
    });
}

TEST(ExtractZip, ExtractsAnInfoZipArchiveWithFolders) {
    TempDir dir;
    dir.write("src/mod/readme.txt", "read me\n");
    dir.write("src/mod/patch/faces.vga", std::string(5000, 'F') + "end");
    dir.write("src/mod/patch/empty.dat", "");
    fs::create_directories(dir / "src/mod/emptyfolder");
    sh("zip -qr ../mod.zip mod", dir / "src");
    for (const std::string& destination : {dir / "out", dir / "out2/"}) {
        RunResult r = extract(dir / "mod.zip", destination);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tree_of(destination), tree_of(dir / "src")) << destination;
    }
}

TEST(ExtractZip, SafeAndUnsafeNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    const Case cases[] = {
        {"a.txt", true},        {"mod/patch/x.shp", true}, {"mod/", true},       {"a..b/..c", true},
        {"./x", true},          {"../x", false},           {"a/../../x", false}, {"a/..", false},
        {"..", false},          {"/abs", false},           {"a\\..\\..\\x", false}, {"a\\b", false},
        {"C:x", false},         {"c:/x", false},           {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zip_entry_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_FALSE(zip_entry_name_is_safe(std::string_view("a\0/../x", 7)));
}

struct HostileCase {
    const char* label;
    std::vector<std::string> entries;
    std::string bad_name;
};

class ExtractZipHostile : public ::testing::TestWithParam<HostileCase> {};

// An archive with any entry that would land outside the destination is
// refused before anything is written, inside the destination or outside it.
TEST_P(ExtractZipHostile, RefusedAndNothingChanges) {
    const HostileCase& c = GetParam();
    TempDir dir;
    dir.write("outside/keep.txt", "keep");
    dir.write("dest/old.txt", "old");
    build_zip(dir / "hostile.zip", c.entries);
    std::map<std::string, std::string> before = tree_of(dir.path());
    RunResult r = extract(dir / "hostile.zip", dir / "dest");
    EXPECT_EQ(r.status, 103) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: refusing file outside the destination folder: " + c.bad_name + "\n");
    EXPECT_EQ(tree_of(dir.path()), before);
    EXPECT_FALSE(vtest::path_exists("/abs_vorel_extract_test"));
}

INSTANTIATE_TEST_SUITE_P(
    All, ExtractZipHostile,
    ::testing::Values(
        HostileCase{"parent", {"ok.txt=text:fine", "../x=text:evil"}, "../x"},
        HostileCase{"deep_parent", {"a/=", "a/../../x=text:evil"}, "a/../../x"},
        HostileCase{"absolute", {"/abs_vorel_extract_test=text:evil"}, "/abs_vorel_extract_test"},
        HostileCase{"backslashes", {"a\\..\\..\\x=text:evil"}, "a\\..\\..\\x"},
        HostileCase{"drive", {"C:evil=text:evil"}, "C:evil"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

struct DamageCase {
    const char* label;
    std::vector<std::string> entries;
    int status;  // the code, negated
};

class ExtractZipDamaged : public ::testing::TestWithParam<DamageCase> {};

// A damaged entry is never written: not as zeros, not as another entry's
// bytes. Entries before it are.
TEST_P(ExtractZipDamaged, FailsWithoutWritingTheEntry) {
    const DamageCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> entries = {"first.txt=text:first entry"};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    build_zip(dir / "damaged.zip", entries);
    RunResult r = extract(dir / "damaged.zip", dir / "dest");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: error trying to extract file: bad.bin\n");
    EXPECT_EQ(vtest::read_file(dir / "dest/first.txt"), "first entry");
    EXPECT_FALSE(vtest::path_exists(dir / "dest/bad.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    All, ExtractZipDamaged,
    ::testing::Values(
        // A deflate stream that ends at once, in an entry said to hold 100 bytes.
        DamageCase{"deflated_shorter_than_its_size", {"bad.bin=empty;deflate;size=100;crc=0"}, 103},
        // Stored data that ends with the file, in the last entry.
        DamageCase{"stored_cut_short", {"bad.bin=zeros:1000;cut=10;csize=1000"}, 103},
        DamageCase{"wrong_crc", {"bad.bin=text:data;crc=12345678"}, 105},
        DamageCase{"size_too_small", {"bad.bin=text:longer data;size=4"}, 105}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.label); });

TEST(ExtractZip, OutputThatDoesNotOpen) {
    TempDir dir;
    build_zip(dir / "a.zip", {"sub/x.txt=text:x"});
    dir.write("dest/sub", "a file where a folder should be");
    RunResult r = extract(dir / "a.zip", dir / "dest");
    EXPECT_EQ(r.status, 106) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: exception trying open file \"" + expand_path(dir / "dest/sub/x.txt") +
                         "\" for writing\n");
    EXPECT_EQ(vtest::read_file(dir / "dest/sub"), "a file where a folder should be");
}

}  // namespace
