/*
 * Checks that ExtractZip and InstallMod write exactly the right files, and that refused archives
 * change nothing. Archives come from Info-ZIP for ordinary cases, from a Python tool for hostile
 * or damaged ones, and once from the zip writer. The code under test runs in a child process,
 * whose output and result code are compared with literal text. The file system is then checked
 * through tree_of, often as a listing taken before and after. InstallMod also needs a GameCatalog,
 * which is built in the same child just before the install.
 */
#include "gamemgr/installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/databuf.h"
#include "files/utils.h"
#include "gamemgr/game_catalog.h"
#include "gamemgr/zip_writer.h"
#include "tests/gamemgr/engine_fixture.h"
#include "tests/harness/harness.h"

namespace {

namespace fs = std::filesystem;
using vtest::RunResult;
using vtest::TempDir;

// Every file and folder below `root` with the bytes of each file, so that a
// test can tell that nothing at all changed.
std::map<std::string, std::string> tree_of(const std::string& root) {
    // Folders get a trailing slash and an empty value, so an empty folder differs from an empty
    // file. The map sorts by name, which makes the order of the directory walk irrelevant.
    std::map<std::string, std::string> out;
    // A missing root gives an empty map, so a destination that was never created compares as a
    // difference instead of throwing.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // Links must be tested first, because is_directory follows them and a link to a folder
        // would otherwise be recorded as a folder.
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
    // Zip entries hold local times, so a fixed time zone keeps the archives independent of the
    // machine's setting.
    o.env = {{"TZ", "UTC"}};
    RunResult r = vtest::run_program("/bin/sh", {"-c", command}, o);
    // A fatal assertion returns only from this helper; the calling test goes on and may report
    // further failures that follow from this one.
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
}

// Builds an archive from raw layouts (hostile names and damage included).
void build_zip(const std::string& out, const std::vector<std::string>& entries) {
    // Each entry has the form name=content, with optional settings after semicolons. For example,
    // "bad.bin=text:data;crc=12345678" stores a checksum that does not match the data.
    std::vector<std::string> args = {"build", out};
    args.insert(args.end(), entries.begin(), entries.end());
    RunResult r = vtest::run_python("fixtures/zip_tool.py", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Runs ExtractZip on an archive in a child process; the result is the exit
// status (the code negated) with both streams.
RunResult extract(const std::string& archive, const std::string& destination) {
    // Exit statuses are not negative, so the code is negated: -103 arrives as 103. Status 99 is
    // kept for an archive that does not open, apart from the statuses the tests expect. The source
    // is declared before the zip handle that reads through it and must stay alive until unzClose.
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
    // The contents cover a file of several thousand bytes with a distinct ending, a file of no
    // bytes and a folder without files. The last one reaches the archive only through the folder
    // entries that zip -r writes.
    dir.write("src/mod/patch/faces.vga", std::string(5000, 'F') + "end");
    dir.write("src/mod/patch/empty.dat", "");
    fs::create_directories(dir / "src/mod/emptyfolder");
    sh("zip -qr ../mod.zip mod", dir / "src");
    // A destination with and without a trailing slash must give the same tree.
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
    // Dots matter only as a whole path component: "a..b/..c" passes, while "a/.." is refused even
    // though it would end at the destination itself. A backslash is refused wherever it stands, as
    // in "a\b", and so are a drive letter and an empty name.
    const Case cases[] = {
        {"a.txt", true},        {"mod/patch/x.shp", true}, {"mod/", true},       {"a..b/..c", true},
        {"./x", true},          {"../x", false},           {"a/../../x", false}, {"a/..", false},
        {"..", false},          {"/abs", false},           {"a\\..\\..\\x", false}, {"a\\b", false},
        {"C:x", false},         {"c:/x", false},           {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(zip_entry_name_is_safe(c.name), c.safe) << c.name;
    // The explicit length of 7 keeps the bytes after the NUL. Read as a C string, the name would
    // be just "a" and would look harmless.
    EXPECT_FALSE(zip_entry_name_is_safe(std::string_view("a\0/../x", 7)));
}

// The entries go to build_zip as they are. bad_name is the offending name exactly as the error
// message must repeat it.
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
    // Both folders start with a file in them, so the comparison would also show something
    // overwritten or removed, not only something added.
    dir.write("outside/keep.txt", "keep");
    dir.write("dest/old.txt", "old");
    build_zip(dir / "hostile.zip", c.entries);
    // The listing is taken after the archive is built, because the archive lies in the same folder
    // and would otherwise count as a change.
    std::map<std::string, std::string> before = tree_of(dir.path());
    RunResult r = extract(dir / "hostile.zip", dir / "dest");
    EXPECT_EQ(r.status, 103) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: refusing file outside the destination folder: " + c.bad_name + "\n");
    EXPECT_EQ(tree_of(dir.path()), before);
    // An absolute name leads out of the temporary folder, where the tree comparison cannot see it,
    // so it is checked separately.
    EXPECT_FALSE(vtest::path_exists("/abs_vorel_extract_test"));
}

// The "parent" case puts a harmless entry first. If names were checked only as each entry was
// reached, ok.txt would already be in the destination when "../x" was refused. The labels become
// part of the test names, so they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ExtractZipHostile,
    ::testing::Values(
        HostileCase{"parent", {"ok.txt=text:fine", "../x=text:evil"}, "../x"},
        HostileCase{"deep_parent", {"a/=", "a/../../x=text:evil"}, "a/../../x"},
        HostileCase{"absolute", {"/abs_vorel_extract_test=text:evil"}, "/abs_vorel_extract_test"},
        HostileCase{"backslashes", {"a\\..\\..\\x=text:evil"}, "a\\..\\..\\x"},
        HostileCase{"drive", {"C:evil=text:evil"}, "C:evil"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.label); });

// An empty destination is the root folder ("/" + the entry name); names that
// would climb out of it, or name another folder, are refused all the same.
TEST(ExtractZip, EmptyDestinationStillRefusesUnsafeNames) {
    TempDir dir;
    for (const char* bad : {"../vorel_extract_root_escape", "/vorel_extract_root_escape", "a\\..\\x"}) {
        // The harmless entry comes first and would land directly in the root folder. Its absence
        // afterwards shows that the refusal comes before the first write.
        build_zip(dir / "hostile.zip", {"vorel_extract_root_test.txt=text:fine", std::string(bad) + "=text:evil"});
        RunResult r = extract(dir / "hostile.zip", "");
        EXPECT_EQ(r.status, 103) << r.err;
        EXPECT_EQ(r.err, "ExtractZip: refusing file outside the destination folder: " + std::string(bad) + "\n");
        EXPECT_FALSE(vtest::path_exists("/vorel_extract_root_test.txt"));
        EXPECT_FALSE(vtest::path_exists("/vorel_extract_root_escape"));
    }
}

// The damaged entry must be called bad.bin in each case, because the test expects that name in the
// message and looks for that file.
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
    // A sound entry goes in front of the damaged one. It must be on disk afterwards, which shows
    // that damage is noticed only when its entry is reached, unlike an unsafe name, which stops
    // the extraction at the start.
    std::vector<std::string> entries = {"first.txt=text:first entry"};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    build_zip(dir / "damaged.zip", entries);
    RunResult r = extract(dir / "damaged.zip", dir / "dest");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: error trying to extract file: bad.bin\n");
    EXPECT_EQ(vtest::read_file(dir / "dest/first.txt"), "first entry");
    EXPECT_FALSE(vtest::path_exists(dir / "dest/bad.bin"));
}

// Data that runs out before the declared size gives 103. Data that is all there but contradicts
// its header gives 105: a wrong checksum, or a size of 4 for the 11 bytes of "longer data".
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
    // A file named sub occupies the place of the folder that sub/x.txt needs, so the output cannot
    // be opened. The file must survive with its contents unchanged.
    dir.write("dest/sub", "a file where a folder should be");
    RunResult r = extract(dir / "a.zip", dir / "dest");
    EXPECT_EQ(r.status, 106) << r.err;
    EXPECT_EQ(r.err, "ExtractZip: exception trying open file \"" + expand_path(dir / "dest/sub/x.txt") +
                         "\" for writing\n");
    EXPECT_EQ(vtest::read_file(dir / "dest/sub"), "a file where a folder should be");
}

// --- InstallMod -------------------------------------------------------------

using gmtest::Engine;

// The menu title keeps its line break in the "installed into game" message, while the "wants to
// install" message shows the same game on one line as "VERDAN VII: THE EMBER VAULT".
const char* const ember_menu = "VERDAN VII\nTHE EMBER VAULT";

// The mod configuration of the tests: the keys lie directly below the root.
std::string mod_cfg(const std::string& keys) { return "<modinfo>\n" + keys + "</modinfo>\n"; }
// The required version 1.13.1 draws no compatibility warning, so a test using this configuration
// can expect an empty error stream. A version of 2.0.0, or none at all, does draw one.
const std::string ev_cfg = mod_cfg("<required_version>1.13.1</required_version>\n"
                                   "<game_identity>VERDAN7</game_identity>\n");

void write_below(const std::string& root, const std::string& rel, const std::string& bytes) {
    // Parent folders are created first, so a nested name can be written without preparing its
    // folders.
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    vtest::write_file(root + "/" + rel, bytes);
}

// Writes the files below ROOT/src/NAME and zips that folder's contents with
// Info-ZIP's zip -r (folder entries included) into ROOT/NAME.zip.
std::string make_mod_zip(const Engine& engine, const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& zip_options = "-r") {
    const std::string src = engine.path("src/" + name);
    for (const auto& [rel, bytes] : files) {
        // A name ending in a slash stands for an empty folder. The test reads the last character,
        // so a name must not be empty.
        if (rel.back() == '/')
            fs::create_directories(src + "/" + rel);
        else
            write_below(src, rel, bytes);
    }
    // The command runs two levels below the engine's root, hence the "../../" in front of the
    // archive name. zip updates an archive that already exists, so two mods in one engine need
    // different names, as with hov and evmod. Passing "-r -D" leaves out the folder entries.
    sh("zip -q " + zip_options + " ../../" + name + ".zip .", src);
    // The sources go away so that only the archive remains in the engine's folder.
    fs::remove_all(engine.path("src"));
    return engine.path(name + ".zip");
}

// Builds the catalogue silently and installs; the last output line is the
// result. `target_key` names the target game (empty: none).
RunResult install(const Engine& engine, const std::string& zip, const std::string& target_key = "") {
    return engine.run([&] {
        GameCatalog catalog(true);
        // The target points into the catalogue, so the catalogue has to live until InstallMod
        // returns. Without a target, the installer picks the game from the mod's own identity.
        BaseGameInfo* target = target_key.empty() ? nullptr : catalog.find_game(target_key);
        // A mistyped key prints an extra line and so breaks the exact output comparison, instead
        // of passing unnoticed as an install without a target.
        if (!target_key.empty() && !target) std::cout << "no target game" << std::endl;
        const int result = InstallMod(zip, target, catalog);
        std::cout << "result=" << result << std::endl;
    });
}

// The catalogue creates the games' save folders; a first run makes them, so
// that a later listing before and after an install shows only what the
// install did.
void settle(const Engine& engine) {
    RunResult r = engine.run([] { GameCatalog catalog(true); });
    ASSERT_EQ(r.status, 0) << r.err;
}

// The space before the line break is part of the message and must stay for the comparisons to
// hold.
std::string found_line(const std::string& cfg) { return "InstallMod: Found cfg file \"" + cfg + "\" in modzip. \n"; }

TEST(InstallMod, InstallsAnInfoZipModIntoTheGame) {
    // The game already has faces.vga in lower case. The mod's Faces.VGA is therefore renamed to
    // the game's spelling, since on a case-sensitive file system the two names would be different
    // files. new.shp has no counterpart and keeps its name.
    Engine engine({"--game", "embervault", "--file", "embervault/static/faces.vga=game faces"});
    std::string zip = make_mod_zip(engine, "mymod",
                                   {{"mymod.cfg", ev_cfg},
                                    {"mymod/readme.txt", "read me"},
                                    {"mymod/patch/Faces.VGA", "mod faces"},
                                    {"mymod/patch/new.shp", std::string(3000, 'S')},
                                    {"mymod/patch/sub/", ""}});
    RunResult r = install(engine, zip);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, found_line("mymod.cfg") +
                         "InstallMod: Mod wants to install to game: VERDAN VII: THE EMBER VAULT\n"
                         "InstallMod: Mod file \"mymod/patch/Faces.VGA\" being renamed to \"faces.vga\"\n"
                         "InstallMod: \"mymod\" sucessfully installed into game: " + std::string(ember_menu) +
                         "\nresult=0\n");
    std::map<std::string, std::string> expected = {{"mymod.cfg", ev_cfg},
                                                   {"mymod/", ""},
                                                   {"mymod/readme.txt", "read me"},
                                                   {"mymod/patch/", ""},
                                                   {"mymod/patch/faces.vga", "mod faces"},
                                                   {"mymod/patch/new.shp", std::string(3000, 'S')},
                                                   {"mymod/patch/sub/", ""}};
    EXPECT_EQ(tree_of(engine.path("embervault/mods")), expected);
    // Despite the shared name, the mod's file goes into its own patch folder and leaves the game's
    // file alone.
    EXPECT_EQ(vtest::read_file(engine.path("embervault/static/faces.vga")), "game faces");

    // The next run of the game manager finds the installed mod.
    RunResult found = engine.run([] {
        GameCatalog catalog(true);
        for (const ModInfo& mod : catalog.first_game->mods)
            std::cout << mod.title << " compatible=" << int(mod.compatible) << std::endl;
    });
    EXPECT_EQ(found.out, "mymod compatible=1\n") << found.err;
}

TEST(InstallMod, ReinstallRemovesTheOldConfigurationAndPatchFolder) {
    // old.shp and deep/older.shp are not in the new archive, so merely overwriting files would
    // leave them behind. saved.txt lies in the mod's folder but outside patch, and other.cfg
    // belongs to another mod; both must remain.
    Engine engine({"--game", "embervault", "--file", "embervault/mods/mymod.cfg=" + mod_cfg("<old/>"),
                   "--file", "embervault/mods/mymod/patch/old.shp=old", "--file",
                   "embervault/mods/mymod/patch/deep/older.shp=older", "--file",
                   "embervault/mods/mymod/saved.txt=kept", "--file", "embervault/mods/other.cfg=<modinfo/>"});
    std::string zip = make_mod_zip(engine, "mymod", {{"mymod.cfg", ev_cfg}, {"mymod/patch/new.shp", "new"}});
    RunResult r = install(engine, zip);
    EXPECT_NE(r.out.find("result=0\n"), std::string::npos) << r.out << r.err;
    std::map<std::string, std::string> expected = {{"mymod.cfg", ev_cfg},
                                                   {"mymod/", ""},
                                                   {"mymod/saved.txt", "kept"},
                                                   {"mymod/patch/", ""},
                                                   {"mymod/patch/new.shp", "new"},
                                                   {"other.cfg", "<modinfo/>"}};
    EXPECT_EQ(tree_of(engine.path("embervault/mods")), expected);
}

TEST(InstallMod, EveryModConfigurationOfTheArchive) {
    // Upper-case ".CFG" counts as a configuration too, and __MOD_PATH__/data stands for B/data.
    // sub/c.cfg is not at the top level, so it is extracted as an ordinary file and never parsed.
    // B.CFG is handled before a.cfg, which matches byte order, where "B" (66) precedes "a" (97).
    Engine engine({"--game", "embervault"});
    std::string zip = make_mod_zip(engine, "two",
                                   {{"a.cfg", ev_cfg},
                                    {"a/patch/a.shp", "A"},
                                    {"B.CFG", mod_cfg("<required_version>2.0.0</required_version>"
                                                      "<patch>__MOD_PATH__/data</patch>"
                                                      "<game_identity>VERDAN7</game_identity>")},
                                    {"B/data/b.shp", "B"},
                                    {"sub/c.cfg", "not a mod configuration"}});
    RunResult r = install(engine, zip);
    // Only B asks for 2.0.0, so there is one warning. It does not stop the install, and the result
    // is still 0.
    EXPECT_EQ(r.err, "InstallMod: Warning Mod is not compatible with this version of vorel. Vorel v2.0.0 is "
                     "required. This mod will be installed but may not appear in the mod menu.\n");
    EXPECT_EQ(r.out, found_line("B.CFG") +
                         "InstallMod: Mod wants to install to game: VERDAN VII: THE EMBER VAULT\n"
                         "InstallMod: \"B\" sucessfully installed into game: " + std::string(ember_menu) + "\n" +
                         found_line("a.cfg") +
                         "InstallMod: Mod wants to install to game: VERDAN VII: THE EMBER VAULT\n"
                         "InstallMod: \"a\" sucessfully installed into game: " + std::string(ember_menu) +
                         "\nresult=0\n");
    EXPECT_EQ(vtest::read_file(engine.path("embervault/mods/a/patch/a.shp")), "A");
    EXPECT_EQ(vtest::read_file(engine.path("embervault/mods/B/data/b.shp")), "B");
    EXPECT_EQ(vtest::read_file(engine.path("embervault/mods/sub/c.cfg")), "not a mod configuration");
}

// The identity file in the mod's patch folder decides the game over the
// configured identity.
TEST(InstallMod, IdentityFileInThePatchFolder) {
    Engine engine({"--game", "embervault", "--game", "coralatoll,identity=CORAL ATOLL"});
    // The identity file is a zip archive holding an entry "identity".
    vtest::TempDir work;
    // Only the first line may count: both the carriage return and the text after it must be
    // dropped for the identity to match CORAL ATOLL.
    work.write("identity", "CORAL ATOLL\r\nrest");
    sh("zip -qX initgame.dat identity", work.path());
    const std::string identity_file = vtest::read_file(work / "initgame.dat");
    // The configuration names VERDAN7 while the identity file names the other game. Both games are
    // installed, so the folder that receives the mod shows which of the two was followed.
    std::string zip = make_mod_zip(engine, "reef", {{"reef.cfg", ev_cfg}, {"reef/patch/initgame.dat", identity_file}});
    RunResult r = install(engine, zip);
    EXPECT_EQ(r.out, found_line("reef.cfg") +
                         "InstallMod: Mod wants to install to game: VERDAN VII PART 2: CORAL ATOLL\n"
                         "InstallMod: \"reef\" sucessfully installed into game: VERDAN VII PART 2\nCORAL ATOLL\n"
                         "result=0\n");
    EXPECT_EQ(vtest::read_file(engine.path("coralatoll/mods/reef/patch/initgame.dat")), identity_file);
    EXPECT_FALSE(vtest::path_exists(engine.path("embervault/mods/reef.cfg")));
}

TEST(InstallMod, TargetGameGetsTheModWithWarnings) {
    // HEARTH is not installed, which without a target would end in -11. With an explicit target,
    // the mismatch only draws a warning on the normal output, and the result is 0.
    Engine engine({"--game", "embervault", "--game", "coralatoll,identity=CORAL ATOLL"});
    std::string zip = make_mod_zip(engine, "hov",
                                   {{"hov.cfg", mod_cfg("<required_version>1.13.1</required_version>"
                                                        "<game_identity>HEARTH</game_identity>")},
                                    {"hov/patch/x.shp", "x"}});
    RunResult r = install(engine, zip, "coralatoll");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, found_line("hov.cfg") +
                         "InstallMod: Mod wants to install to game: VERDAN VII: THE HEARTH OF VALOR\n"
                         "InstallMod: Installing mod to Game : VERDAN VII PART 2\nCORAL ATOLL\n"
                         "InstallMod: Warning: trying to install a mod that wants an expansion into a game that "
                         "does not have the expansion\n"
                         "InstallMod: \"hov\" sucessfully installed into game: VERDAN VII PART 2\nCORAL ATOLL\n"
                         "result=0\n");
    EXPECT_EQ(vtest::read_file(engine.path("coralatoll/mods/hov/patch/x.shp")), "x");

    // A mod for the base game of the other family draws a different warning than the expansion mod
    // above. It goes into the same engine, beside the mod installed there before.
    std::string ev = make_mod_zip(engine, "evmod", {{"evmod.cfg", ev_cfg}, {"evmod/patch/y.shp", "y"}});
    r = install(engine, ev, "coralatoll");
    EXPECT_EQ(r.out, found_line("evmod.cfg") +
                         "InstallMod: Mod wants to install to game: VERDAN VII: THE EMBER VAULT\n"
                         "InstallMod: Installing mod to Game : VERDAN VII PART 2\nCORAL ATOLL\n"
                         "InstallMod: Warning: This mod is being installed to a different game than it expects. "
                         "Mod wont be playable\n"
                         "InstallMod: \"evmod\" sucessfully installed into game: VERDAN VII PART 2\nCORAL ATOLL\n"
                         "result=0\n");
    EXPECT_EQ(vtest::read_file(engine.path("coralatoll/mods/evmod/patch/y.shp")), "y");
}

struct FailureCase {
    const char* label;
    // A case fills either this list or the next one. When this one has entries, the other is
    // ignored.
    std::vector<std::pair<std::string, std::string>> files;  // zipped with zip -r (empty: see `hostile`)
    std::vector<std::string> hostile;                        // entries for zip_tool.py build
    int result;
    std::string out;  // after the "Found cfg file" line when `found` is set
    std::string err;
    // Stays null when the install ends before a configuration is announced, as with an archive
    // without one or with an unsafe entry name.
    const char* found = nullptr;
    // Used only with `files`; the Python tool takes its entries one by one and has no such
    // options.
    const char* zip_options = "-r";
};

class InstallModFails : public ::testing::TestWithParam<FailureCase> {};

// Failures before anything is written: the message and code, and not one
// file or folder of the engine changed.
TEST_P(InstallModFails, WithItsCodeAndNothingChanged) {
    const FailureCase& c = GetParam();
    // An earlier install of the same mod is already in place. A reinstall removes the old
    // configuration and patch folder, so this shows that the removal waits until the checks have
    // passed.
    Engine engine({"--game", "embervault", "--file", "embervault/mods/mymod/patch/old.shp=old", "--file",
                   "embervault/mods/mymod.cfg=<modinfo><old/></modinfo>"});
    std::string zip = engine.path("mod.zip");
    if (!c.files.empty())
        zip = make_mod_zip(engine, "mod", c.files, c.zip_options);
    else
        build_zip(zip, c.hostile);
    // Must come before the listing, or the save folders made by the catalogue would look like
    // changes made by the install.
    settle(engine);
    std::map<std::string, std::string> before = tree_of(engine.dir.path());
    RunResult r = install(engine, zip);
    std::string out = c.found ? found_line(c.found) + c.out : c.out;
    EXPECT_EQ(r.out, out + "result=" + std::to_string(c.result) + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree_of(engine.dir.path()), before);
    // This path lies outside the engine's folder, so the tree comparison would miss it.
    EXPECT_FALSE(vtest::path_exists("/vorel_install_test_abs"));
}

// Failures while extracting come after the game has been chosen, so this line precedes them in the
// expected output.
const std::string wants_ev = "InstallMod: Mod wants to install to game: VERDAN VII: THE EMBER VAULT\n";

// The code tells how far the install got. Unsafe names give -16 without a "Found cfg file" line,
// because the whole archive is checked before a configuration is looked at. A missing expansion
// gives -11 while the family's base game is installed, and a family that is absent or unknown
// gives -12. The patch paths ending in -8 would all lead out of the mod's folder or name another
// one, except the empty one, which has its own message.
INSTANTIATE_TEST_SUITE_P(
    All, InstallModFails,
    ::testing::Values(
        FailureCase{"no_cfg", {{"mymod/patch/x.shp", "x"}, {"sub/mymod.cfg", "x"}}, {}, -4, "",
                    "InstallMod: No cfg file found in mod. Unable to install\n"},
        FailureCase{"no_folder_entry", {{"mymod.cfg", ev_cfg}, {"mymod/patch/x.shp", "x"}}, {}, -5, "",
                    "InstallMod: Directory \"mymod\" for mod not found in zipfile. Unable to install \n",
                    "mymod.cfg", "-r -D"},
        FailureCase{"cfg_damaged", {}, {"mymod.cfg=text:" + ev_cfg + ";crc=1", "mymod/="}, -6, "",
                    "InstallMod: Error unzipping mod cfg\n", "mymod.cfg"},
        FailureCase{"cfg_does_not_parse", {{"mymod.cfg", "no element here"}, {"mymod/patch/x.shp", "x"}}, {}, -7,
                    "", "InstallMod: Error parsing mod cfg\n", "mymod.cfg"},
        FailureCase{"empty_patch",
                    {{"mymod.cfg", mod_cfg("<required_version>1.13.1</required_version><patch></patch>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -8, "", "InstallMod: Didn't find patch path in mod cfg\n", "mymod.cfg"},
        FailureCase{"patch_is_parent",
                    {{"mymod.cfg", mod_cfg("<required_version>1.13.1</required_version><patch>..</patch>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -8, "",
                    "InstallMod: Patch path \"..\" in mod cfg is not a folder of the mod \"mymod\". Unable to "
                    "install\n",
                    "mymod.cfg"},
        FailureCase{"patch_leaves_the_mod",
                    {{"mymod.cfg",
                      mod_cfg("<required_version>1.13.1</required_version><patch>__MOD_PATH__/../..</patch>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -8, "",
                    "InstallMod: Patch path \"mymod/../..\" in mod cfg is not a folder of the mod \"mymod\". "
                    "Unable to install\n",
                    "mymod.cfg"},
        FailureCase{"patch_absolute",
                    {{"mymod.cfg", mod_cfg("<required_version>1.13.1</required_version><patch>/tmp</patch>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -8, "",
                    "InstallMod: Patch path \"/tmp\" in mod cfg is not a folder of the mod \"mymod\". Unable to "
                    "install\n",
                    "mymod.cfg"},
        FailureCase{"patch_another_mod",
                    {{"mymod.cfg", mod_cfg("<required_version>1.13.1</required_version><patch>other</patch>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -8, "",
                    "InstallMod: Patch path \"other\" in mod cfg is not a folder of the mod \"mymod\". Unable to "
                    "install\n",
                    "mymod.cfg"},
        FailureCase{"needs_missing_expansion",
                    {{"mymod.cfg",
                      mod_cfg("<required_version>1.13.1</required_version><game_identity>HEARTH</game_identity>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -11, "",
                    "InstallMod: Correct Game for mod not found. \"VERDAN VII: THE HEARTH OF VALOR\" required. "
                    "This mod will not be installed. \n",
                    "mymod.cfg"},
        FailureCase{"family_not_installed",
                    {{"mymod.cfg", mod_cfg("<game_identity>AMBER ROOT</game_identity>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -12, "",
                    "InstallMod: Warning Mod is missing required_version value in mod cfg. This mod will be "
                    "installed but may not appear in the mod menu.\n"
                    "InstallMod: Correct Game for mod not found. \"VERDAN VII PART 2: THE AMBER ROOT\" required. "
                    "This mod will not be installed. \n",
                    "mymod.cfg"},
        FailureCase{"unknown_game",
                    {{"mymod.cfg", mod_cfg("<required_version>1.13.1</required_version>")},
                     {"mymod/patch/x.shp", "x"}},
                    {}, -12, "",
                    "InstallMod: Correct Game for mod not found. \"Unknown Game\" required. This mod will not be "
                    "installed. \n",
                    "mymod.cfg"},
        FailureCase{"damaged_identity_file",
                    {},
                    {"mymod.cfg=text:" + ev_cfg, "mymod/=", "mymod/patch/=",
                     "mymod/patch/initgame.dat=text:VERDAN7;crc=1234"},
                    -10, "", "InstallMod: Error unzipping mod initgame. Not installing mod\n", "mymod.cfg"},
        FailureCase{"entry_in_parent",
                    {},
                    {"mymod.cfg=text:" + ev_cfg, "mymod/=", "../evil.txt=text:evil"},
                    -16, "", "InstallMod: Refusing file \"../evil.txt\" outside the mods folder. Unable to install\n"},
        FailureCase{"entry_absolute",
                    {},
                    {"mymod.cfg=text:" + ev_cfg, "mymod/=", "/vorel_install_test_abs=text:evil"},
                    -16, "",
                    "InstallMod: Refusing file \"/vorel_install_test_abs\" outside the mods folder. Unable to "
                    "install\n"},
        FailureCase{"entry_backslashes",
                    {},
                    {"mymod.cfg=text:" + ev_cfg, "mymod/=", "mymod\\..\\..\\evil.txt=text:evil"},
                    -16, "",
                    "InstallMod: Refusing file \"mymod\\..\\..\\evil.txt\" outside the mods folder. Unable to "
                    "install\n"},
        FailureCase{"cfg_name_with_backslashes",
                    {},
                    {"..\\..\\static\\x.cfg=text:" + ev_cfg, "..\\..\\static\\x/="},
                    -16, "",
                    "InstallMod: Refusing file \"..\\..\\static\\x.cfg\" outside the mods folder. Unable to "
                    "install\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST(InstallMod, ArchivesThatDoNotOpen) {
    Engine engine({"--game", "embervault", "--file", "notzip.zip=plain text"});
    // A file that does not exist gives -1. Something that exists but cannot be read as an archive
    // gives -2, and a folder name falls into the second group.
    RunResult r = install(engine, "missing.zip");
    EXPECT_EQ(r.out, "result=-1\n");
    EXPECT_EQ(r.err, "InstallMod: Mod zipfile \"missing.zip\" not found.\n");
    r = install(engine, "notzip.zip");
    EXPECT_EQ(r.out, "result=-2\n");
    EXPECT_EQ(r.err, "InstallMod: Unable to open \"notzip.zip\" as a zip file\n");
    r = install(engine, "embervault");  // a folder
    EXPECT_EQ(r.out, "result=-2\n");
    EXPECT_EQ(r.err, "InstallMod: Unable to open \"embervault\" as a zip file\n");
}

// A damaged entry met while extracting stops the install; it is not written,
// and nothing outside the mods folder changes.
TEST(InstallMod, DamagedEntryIsNotWritten) {
    Engine engine({"--game", "embervault"});
    // good.shp comes before the damaged entry and is expected on disk, since files already
    // extracted are not rolled back.
    build_zip(engine.path("mod.zip"), {"mymod.cfg=text:" + ev_cfg, "mymod/=", "mymod/patch/=",
                                       "mymod/patch/good.shp=text:good",
                                       "mymod/patch/bad.shp=empty;deflate;size=500;crc=0"});
    settle(engine);
    std::map<std::string, std::string> before = tree_of(engine.dir.path());
    RunResult r = install(engine, engine.path("mod.zip"));
    EXPECT_EQ(r.out, found_line("mymod.cfg") + wants_ev + "result=-16\n");
    EXPECT_EQ(r.err, "InstallMod: error trying to extract file \"mymod/patch/bad.shp\" from mod zip\n");
    std::map<std::string, std::string> after = tree_of(engine.dir.path());
    // Each path the install may create must exist and is then taken out of the listing, after
    // which the rest must equal the state before. bad.shp is left out of the list, so even an
    // empty file of that name would fail the comparison.
    for (const char* made : {"embervault/mods/", "embervault/mods/mymod.cfg", "embervault/mods/mymod/", "embervault/mods/mymod/patch/",
                             "embervault/mods/mymod/patch/good.shp"}) {
        EXPECT_TRUE(after.count(made)) << made;
        after.erase(made);
    }
    EXPECT_EQ(after, before);
}

// A file that cannot be created is reported with its expanded name.
TEST(InstallMod, OutputThatDoesNotOpen) {
    Engine engine({"--game", "embervault"});
    std::string zip = make_mod_zip(engine, "mymod", {{"mymod.cfg", ev_cfg}, {"mymod/readme/x.txt", "x"}});
    // The mod needs readme as a folder, but a file already has that name, so x.txt cannot be
    // created. Earlier steps have succeeded by then, which is why the output still names the
    // chosen game.
    write_below(engine.path("embervault/mods"), "mymod/readme", "a file in the way");
    RunResult r = install(engine, zip);
    EXPECT_EQ(r.out, found_line("mymod.cfg") + wants_ev + "result=-16\n");
    EXPECT_EQ(r.err, "InstallMod: exception trying open file \".\\embervault\\mods\\mymod\\readme\\x.txt\" for "
                     "writing\n");
}

// Every write is checked: a file that cannot take its bytes fails the
// install instead of being reported installed.
TEST(InstallMod, FailedWriteIsReported) {
    // On Linux, /dev/full can be opened for writing but rejects the data as if the disk were full.
    // Where the device is missing, the test cannot provoke the error and is skipped.
    if (!vtest::path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Engine engine({"--game", "embervault"});
    std::string zip = make_mod_zip(engine, "mymod", {{"mymod.cfg", ev_cfg}, {"mymod/readme.txt", "x"}});
    fs::create_directories(engine.path("embervault/mods/mymod"));
    // The link sits where the installer will write readme.txt, so opening succeeds and only the
    // write fails: -17, not the -16 of a file that does not open. The single byte may wait in a
    // buffer, so the error can appear as late as the flush or close.
    fs::create_symlink("/dev/full", engine.path("embervault/mods/mymod/readme.txt"));
    RunResult r = install(engine, zip);
    EXPECT_EQ(r.out, found_line("mymod.cfg") + wants_ev + "result=-17\n");
    EXPECT_EQ(r.err, "InstallMod: error trying to write file \".\\embervault\\mods\\mymod\\readme.txt\"\n");
}

// What the zip writer writes, ExtractZip extracts.
TEST(ExtractZip, ArchiveOfTheZipWriter) {
    TempDir dir;
    std::string path = dir / "w.zip";
    zip_internal* writer = zipOpen(path.c_str(), 0);
    ASSERT_NE(writer, nullptr);
    // No entry exists for a/b/, so the extractor has to create that folder for deep.bin. Its 70003
    // bytes exceed 65535, the largest 16-bit length. "a/" and "a/empty" are both empty, and only
    // the trailing slash makes the first a folder.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"top.txt", "top"}, {"a/", ""}, {"a/b/deep.bin", std::string(70000, 'd') + "end"}, {"a/empty", ""}};
    for (const auto& [name, data] : entries) {
        // The last two arguments are the compression method, 8 for deflate, and the level, 9. The
        // loop never closes an entry itself: opening the next one finishes the one before, and
        // zipClose finishes the last.
        ASSERT_EQ(zipOpenNewFileInZip(writer, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, 8, 9), 0);
        ASSERT_EQ(zipWriteInFileInZip(writer, data.data(), static_cast<std::uint32_t>(data.size())), 0);
    }
    // Closing writes the central directory, without which the archive cannot be opened, so it has
    // to happen before the extraction.
    ASSERT_EQ(zipClose(writer, nullptr), 0);
    RunResult r = extract(path, dir / "out");
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> expected = {{"top.txt", "top"},
                                                   {"a/", ""},
                                                   {"a/b/", ""},
                                                   {"a/b/deep.bin", std::string(70000, 'd') + "end"},
                                                   {"a/empty", ""}};
    EXPECT_EQ(tree_of(dir / "out"), expected);
}

}  // namespace
