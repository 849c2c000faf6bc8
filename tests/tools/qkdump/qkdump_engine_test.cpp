// qkdump against an installed engine (no -nc): the engine configuration in
// the per-user folder, the qkdump data folder it names, the game catalogue
// and the script-file search in the chosen game's static folder. Engines
// are built by tests/fixtures/engine.py; every run has HOME at the engine's
// root and XDG_DATA_HOME=ROOT/xdg, so the per-user folder is ROOT/xdg/Vorel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

const std::string data_folder = std::string(VOREL_BIN_DIR) + "/qkdump-data";
const char* const data_files[] = {"q7misc.data", "q7opcodes.data", "q7evintrinsics.data", "q7caintrinsics.data",
                                  "q7cabetaintrinsics.data"};

// A record of function 0x901 that just returns.
const char* const one_function = R"({"records": [{"number": 2305, "code": "25"}]})";
const char* const list_line = "#0000:  0901H  00000000  0009  0000  0009  \n";

// Paths in qkdump's data file errors are printed with backslashes, so expected texts built from
// dir must be converted first.
std::string backslashes(std::string s)
{
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// A test calls build() first, then script() for each game that should have a script file, then
// qkdump(), all on the same temporary root. An ASSERT inside build() or script() ends only that
// helper: the test is marked as failed but runs on, so look at the first failure.
class Engine : public ::testing::Test {
protected:
    // Builds the engine; the qkdump data files go to ROOT/qk unless the
    // configuration names another root.
    void build(std::vector<std::string> args, bool data_files_too = true)
    {
        args.insert(args.begin(), dir.path());
        // The flag decides only whether the key is passed. The files are copied to ROOT/qk in
        // either case, and the test with the relative root relies on that.
        if (data_files_too)
            args.insert(args.end(), {"--key", "qkdump/root=" + dir / "qk"});
        const auto r = vtest::run_python("fixtures/engine.py", args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* name : data_files)
            dir.write(std::string("qk/") + name, vtest::read_file(data_folder + "/" + name));
    }
    void script(const std::string& where)
    {
        // The empty write puts the file in place before the Python script fills it with the
        // function's records.
        dir.write(where, "");
        const auto r = vtest::run_python("fixtures/script_records.py", {"json", dir / where, one_function});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    vtest::RunResult qkdump(const std::vector<std::string>& args)
    {
        vtest::RunOptions o;
        // The root is also the working directory, which is what lets a relative data root such as
        // qk be found on the first run.
        o.cwd = dir.path();
        o.env = {{"HOME", dir.path()}, {"XDG_DATA_HOME", dir / "xdg"}};
        return vtest::run_program("qkdump", args, o);
    }
    vtest::TempDir dir;
};

TEST_F(Engine, FindsTheScriptInTheGamesStaticFolder)
{
    build({"--game", "embervault"});
    script("embervault/static/quirkscript");
    // The configuring message is looked for only here, with -v. Without it the -fs output starts
    // straight with the #game line, as the test of the game options checks.
    const auto r = qkdump({"-a", "-fl", "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Configuring for EV.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(list_line), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Functions: 1\n\nFunctions: 1\n");
    // The catalogue made the game's save folders in the per-user folder.
    EXPECT_TRUE(vtest::path_exists(dir / "xdg/Vorel/embervault/gamedat"));
}

// Runs the same search once for each form in which the fixture can write the game's identity.
class IdentityForms : public Engine, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdentityForms, IdentifyTheGame)
{
    build({"--game", std::string("embervault,form=") + GetParam()});
    // The name is in capitals here and in small letters elsewhere, so the search has to find both
    // on a file system that tells them apart.
    script("embervault/static/QUIRKSCRIPT");
    const auto r = qkdump({"-a", "-fl"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(list_line), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(InitgameDat, IdentityForms, ::testing::Values("flex", "zip", "zip0"));

TEST_F(Engine, MissingEngineConfiguration)
{
    // The data files and the rest of the engine are still set up, so the configuration is the only
    // thing that is absent.
    build({"--no-config"});
    const auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to locate vorel.cfg. Run vorel before running qkdump or use the -nc switch. Exiting.\n");
}

TEST_F(Engine, MissingDataFileNamesTheConfiguredRoot)
{
    build({"--game", "embervault"});
    // This must follow build(), which copies all five data files.
    std::remove((dir / "qk/q7evintrinsics.data").c_str());
    auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cannot open qkdump data file '" + backslashes(dir / "qk/q7evintrinsics.data") +
                         "'.\nCheck config/qkdump/root in vorel.cfg and ensure the qkdump data files are installed "
                         "there.\n");
    // The eighth game needs no intrinsics file; its script files cannot be
    // read, which is said so.
    dir.write("mireth/quirkscript/equirkscript.flx", "x");
    // The intrinsics file is still gone, so reaching the script file error shows that -q8 did not
    // ask for it.
    r = qkdump({"-a", "-q8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: script files of the eighth game (-q8) cannot be read.\n");
    // The -ff option is turned down with a message on standard output and status 0, before the
    // script files matter.
    r = qkdump({"-ff", "-q8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "This option only works for Q7:EV, Q7:HoV, Q7:CA Beta, Q7:CA and Q7:AR\n");
}

TEST_F(Engine, RelativeDataRootIsRelocatedToThePerUserFolder)
{
    // The key is given here as a relative path, so build() is told not to add its absolute one.
    build({"--game", "embervault", "--key", "qkdump/root=qk"}, false);
    script("embervault/static/quirkscript");
    const std::string user = backslashes(dir / "xdg/Vorel");
    // The first run finds the files only under the working directory and copies them to the
    // per-user folder. The warning prints <CONFIG> literally and not the folder's real path.
    auto r = qkdump({"-a", "-fl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: configuration file 'qk/q7misc.data' is being copied to file '<CONFIG>/qk/q7misc.data' "
                         "and will no longer be used.\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(vtest::path_exists(dir / "xdg/Vorel/qk/q7opcodes.data"));
    // Now both copies exist. The per-user one wins, and the warning changes from copied to
    // ignored.
    r = qkdump({"-a", "-fl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: configuration file 'qk/q7opcodes.data' is being ignored in favor of file "
                         "'<CONFIG>/qk/q7opcodes.data'.\n"),
              std::string::npos)
        << r.err;
    (void)user;
}

TEST_F(Engine, GameOptionsChooseTheFamilyMember)
{
    // Embervault itself is not installed, so -ev has to fall back to the other member of its
    // family.
    build({"--game", "hearthofvalor,identity=HEARTH", "--game", "coralbeta,identity=CORAL ATOLL,edition=coralbeta"});
    script("hearthofvalor/static/quirkscript");
    script("coralbeta/static/quirkscript");

    auto r = qkdump({"-a", "-fs", "-ev"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Failed to locate EV quirkscript file but found HOV.\n#game \"embervault\"\n", 0), 0u)
        << r.out;

    // Asked for by name, the same game is found without the fallback line, so #game must be the
    // very first text.
    r = qkdump({"-a", "-fs", "-hov"});
    EXPECT_EQ(r.out.rfind("#game \"embervault\"\n", 0), 0u) << r.out;

    r = qkdump({"-a", "-fs", "-cab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("#game \"coralbeta\"\n", 0), 0u) << r.out;

    // There is no such fallback here: the installed beta does not stand in for -ca.
    r = qkdump({"-a", "-ca"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to locate CA quirkscript file. Exiting.\n");
    r = qkdump({"-a", "-ar"});
    EXPECT_EQ(r.out, "Failed to locate AR quirkscript file. Exiting.\n");
}

TEST_F(Engine, NoEngineDataFolder)
{
    build({"--game", "embervault", "--data", "-"});
    const auto r = qkdump({"-a"});
    // 255 is the low byte of an exit status of -1, unlike the status 1 of the other failures.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "Could not find 'vorel.flx' anywhere.\n"
              "Please make sure Vorel is correctly installed,\n"
              "and the Vorel data path is specified in the configuration file.\n"
              "(See the README file for more information)\n");
}

TEST_F(Engine, NoScriptFileInTheGame)
{
    // script() is left out on purpose: the game is in the catalogue but its static folder has no
    // script file.
    build({"--game", "embervault"});
    const auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to locate quirkscript file. Exiting.\n");
}

TEST_F(Engine, AnIdentityFileThatCannotBeReadIsReported)
{
    build({"--game", "embervault"});
    script("embervault/static/quirkscript");
    // A long run of one letter compresses well. With a tiny text zip could store the entry
    // uncompressed, and the archive would then be readable.
    dir.write("embervault/static/identity", std::string(3000, 'V'));
    vtest::RunOptions o;
    // Running inside the static folder makes the entry's name plain identity, without a path.
    o.cwd = dir / "embervault/static";
    // The old archive has to go first because zip adds to an existing file. The step needs a zip
    // program built with bzip2 support.
    ASSERT_EQ(vtest::run_program("/bin/sh", {"-c", "rm initgame.dat && zip -q -Z bzip2 initgame.dat identity"}, o)
                  .status,
              0);
    const auto r = qkdump({"-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the start and the end are compared, since the path between them contains the temporary
    // folder.
    EXPECT_EQ(r.err.rfind("Error reading from file ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("initgame.dat\n"), std::string::npos) << r.err;
}

}  // namespace
