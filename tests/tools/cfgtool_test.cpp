// cfgtool: add, rem and get on a configuration file named on the command
// line, which is read and written back in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/tools/archive_tool_fixtures.h"

using vtest::TempDir;

namespace {

// Compared byte for byte: HelpText expects it as the whole standard output, and
// MissingParametersLeaveTheFileAlone expects it right after the error line. A changed tab or word
// in the tool's help fails both tests.
const char* const help_text =
    "cfgtool - simple commandline, conf/ file manipulator\n"
    "\n"
    "usage:\n"
    "\tcfgtool <conffile> [option [parameters]] ...\n"
    "\n"
    "options:\n"
    "\t[-a | add | create | mk | new | modify] <key> <value>\n"
    "\t\t\t- adds the <value> to the <key> in the <conffile>\n"
    "\t[-r | rem | remove | rm | del] <key>\n"
    "\t\t\t- removes the <key> from the <conffile>\n"
    "\t[-x | get | extract | rd | see | read] <key>\n"
    "\t\t\t- extracts the value set for <key> from the <conffile> or \"unknown\"\n"
    "\t[-v | verbose]\t- print verbose output to stderr\n"
    "\n"
    "examples:\n"
    "\tcfgtool vorel.cfg add config/foo stuff rem config/bar\n"
    "\tcfgtool vorel.cfg new config/foo \"more stuff\" add config/bar useless\n"
    "\tcfgtool vorel.cfg -v -r config/foo del config/bar\n";

// Deliberately unlike anything the tool saves: it has CRLF line ends, no indentation and three
// spaces between siblings, while a save writes LF and two-space indentation. A file that still
// equals this text was therefore not rewritten, not even with the same settings.
const char* const original = "<config>\r\n<a>1</a>   <b><c>deep</c></b>\r\n</config>\r\n";

// Runs cfgtool in dir with a home of its own, so that no per-user folder of
// the machine is touched.
vtest::RunResult cfgtool(const TempDir& dir, const std::vector<std::string>& args) {
    vtest::RunOptions options;
    options.cwd = dir.path();
    // Both folders lie inside dir, so a tool that created either would add a "home" entry and fail
    // the tests that list the folder.
    options.env = {{"HOME", dir / "home"}, {"XDG_DATA_HOME", dir / "home/data"}};
    return vtest::run_program(vtest::program_path("cfgtool"), args, options);
}

}  // namespace

TEST(Cfgtool, HelpText) {
    TempDir dir;
    // The first element spells out its type because the element type of the braced list cannot be
    // deduced from a nested brace such as {"vorel.cfg"} alone.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"vorel.cfg"}}) {
        const auto r = cfgtool(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help_text);
        EXPECT_EQ(r.err, "");
    }
    // The second run names vorel.cfg, which does not exist here. Naming a file without an
    // operation must not create it.
    EXPECT_TRUE(ttest::folder_names(dir.path()).empty());
}

// Words run from left to right, so in the first case the get already sees the 2 that the add has
// set. The file is saved even when the operations only read: the "see ... read" case expects the
// reformatted text. An unknown word such as frob is reported on standard output and skipped, the
// next operation still runs, and the status stays 0. A file that does not exist starts out empty,
// and the first component of the key becomes its root.
TEST(Cfgtool, OperationsRunInOrderAndTheFileIsSavedInPlace) {
    struct Case {
        std::string file;
        std::vector<std::string> words;
        std::string out, saved;
    } cases[] = {
        {"./vorel.cfg", {"add", "config/a", "2", "get", "config/a"}, "2\n",
         "<config>\n  <a>2</a>\n  <b>\n    <c>deep</c>\n  </b>\n</config>\n"},
        // A plain name is the file in the current folder, not one in the
        // per-user folder.
        {"vorel.cfg", {"get", "config/a", "new", "config/x/y", "two words"}, "1\n",
         "<config>\n  <a>1</a>\n  <b>\n    <c>deep</c>\n  </b>\n  <x>\n    <y>two words</y>\n  </x>\n</config>\n"},
        {"vorel.cfg", {"see", "config/none", "read", "config/b/c"}, "unknown\ndeep\n",
         "<config>\n  <a>1</a>\n  <b>\n    <c>deep</c>\n  </b>\n</config>\n"},
        // A removed key keeps its node with an empty text.
        {"vorel.cfg", {"rem", "config/a", "-x", "config/a"}, "\n",
         "<config>\n  <a>\n  </a>\n  <b>\n    <c>deep</c>\n  </b>\n</config>\n"},
        {"vorel.cfg", {"frob", "-x", "config/a"}, "error: unknown parameter \"frob\"\n1\n",
         "<config>\n  <a>1</a>\n  <b>\n    <c>deep</c>\n  </b>\n</config>\n"},
        {"new.cfg", {"mk", "config/k", "v"}, "", "<config>\n  <k>v</k>\n</config>\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("vorel.cfg", original);
        std::vector<std::string> args{c.file};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto r = cfgtool(dir, args);
        EXPECT_EQ(r.status, 0) << c.words[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.words[0];
        EXPECT_EQ(r.err, "") << c.words[0];
        // "./vorel.cfg" and "vorel.cfg" name the same file, so only the new.cfg case needs another
        // name to read back.
        const std::string written = c.file == "new.cfg" ? "new.cfg" : "vorel.cfg";
        EXPECT_EQ(dir.read(written), c.saved) << c.words[0];
        // Nothing was relocated or copied anywhere.
        std::vector<std::string> expected{"vorel.cfg"};
        // vorel.cfg is written before each run, so it is still there beside the new file. The
        // vectors are compared in order, hence new.cfg first.
        if (written == "new.cfg") expected = {"new.cfg", "vorel.cfg"};
        EXPECT_EQ(ttest::folder_names(dir.path()), expected) << c.words[0];
    }
}

// The list of operations is printed before any result and uses one name for each operation, so del
// shows up as rem. In the second case verbose comes last and the add before it is still listed:
// the whole command line is parsed before the first operation runs. A key with no earlier value is
// shown as ---nil---, while a get that finds nothing returns "unknown".
TEST(Cfgtool, VerboseLines) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"-v", "del", "config/a"}, "Operations:\n\trem\tconfig/a\t\nOriginal value of config/a was 1\nRemoved config/a\n"},
        {{"add", "config/n", "5", "verbose"},
         "Operations:\n\tadd\tconfig/n\t5\t\nOriginal value of config/n was ---nil---\nAdded 5 to config/n\n"},
        {{"-v", "get", "config/zz"}, "Operations:\n\tget\tconfig/zz\t\nReturn value for config/zz is unknown\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("vorel.cfg", original);
        std::vector<std::string> args{"./vorel.cfg"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto r = cfgtool(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Cfgtool, MissingParametersLeaveTheFileAlone) {
    // In the four-word list the get is complete and only the -a lacks its value. The expected
    // output starts with the error, so the get must not have printed its 1: a fault anywhere on
    // the command line stops every operation.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"add", "config/a"}, {"get", "config/a", "-a", "k"}, {"rm"}, {"-x"}}) {
        TempDir dir;
        dir.write("vorel.cfg", original);
        std::vector<std::string> args{"vorel.cfg"};
        args.insert(args.end(), words.begin(), words.end());
        const auto r = cfgtool(dir, args);
        // The faulty operation is the third word in the four-word list and the first word in the
        // others. A new list of four words with its fault elsewhere would need another rule here.
        // The message quotes the word as typed, so rm stays 'rm'.
        const std::string& word = words.size() == 4 ? words[2] : words[0];
        EXPECT_EQ(r.status, 1) << word;
        // This error goes to standard output together with the help, unlike read and write
        // failures, which go to standard error.
        EXPECT_EQ(r.out, "error: insufficient parameters supplied for '" + word + "'\n" + help_text);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("vorel.cfg"), original);
    }
}

TEST(Cfgtool, MalformedFileIsNotOverwritten) {
    TempDir dir;
    // A missing file starts a new configuration, but one that exists and cannot be parsed must not
    // be treated the same way, or the save would replace its contents with just config/a.
    dir.write("vorel.cfg", "not a configuration\n");
    const auto r = cfgtool(dir, {"vorel.cfg", "add", "config/a", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(dir.read("vorel.cfg"), "not a configuration\n");
}

TEST(Cfgtool, FailedSaveKeepsTheOldFileAndFails) {
    TempDir dir;
    dir.write("vorel.cfg", original);
    // The value alone has 5000 characters, well over the limit of 1024, while the original has
    // only 52 bytes. The save is therefore what fails, after the read and the add have succeeded.
    const auto r = ttest::run_tool_with_file_limit(
        "cfgtool", {"vorel.cfg", "add", "config/long", std::string(5000, 'v')}, dir.path(), 1024);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("Failed to write configuration file", 0), 0u) << r.err;
    EXPECT_EQ(dir.read("vorel.cfg"), original);
    // The listing also shows that no partly written temporary file stays behind.
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"vorel.cfg"});
}

TEST(Cfgtool, KeysTheFileCannotHoldAreRefused) {
    // "config" and 999 times "/k" make 1000 components, the greatest depth accepted. The first
    // case below adds one more and has 1001.
    const std::string deepest = [] {
        std::string key = "config";
        for (int i = 1; i < 1000; ++i) key += "/k";
        return key;
    }();
    struct Case {
        std::string key, reason;
    } cases[] = {
        {deepest + "/k", "it is nested more than 1000 deep"},
        {"config/<x>", "its component '<x>' holds '<', '>' or '&'"},
        {"config/a&b", "its component 'a&b' holds '<', '>' or '&'"},
        {"config//x", "it has an empty component"},
        {"config/x/", "it has an empty component"},
        {"config/!--x", "its component '!--x' begins with '!'"},
        {"config/?x", "its component '?x' begins with '?'"},
    };
    for (const Case& c : cases) {
        // A bad key is refused for rem as well as for add. In the second list a valid get comes
        // first, yet the output must be empty, so keys are checked before any operation runs.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"add", c.key, "w"}, {"get", "config/a", "rem", c.key}}) {
            TempDir dir;
            dir.write("vorel.cfg", original);
            std::vector<std::string> args{"vorel.cfg"};
            args.insert(args.end(), words.begin(), words.end());
            const auto r = cfgtool(dir, args);
            // The deepest key has over 2000 characters, so only its start labels a failure. A
            // shorter key is shown whole.
            EXPECT_EQ(r.status, 1) << c.key.substr(0, 40);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: key \"" + c.key + "\" cannot be stored: " + c.reason + "\n");
            EXPECT_EQ(dir.read("vorel.cfg"), original);
        }
    }
    // The deepest key the reader accepts is stored and read back.
    TempDir dir;
    dir.write("vorel.cfg", original);
    ASSERT_EQ(cfgtool(dir, {"vorel.cfg", "add", deepest, "bottom"}).status, 0);
    // Reading config/a as well shows that the deep key did not displace the settings already
    // there.
    const auto r = cfgtool(dir, {"vorel.cfg", "get", deepest, "get", "config/a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bottom\n1\n");
}

TEST(Cfgtool, SelfClosingElementKeepsWhatIsAddedUnderIt) {
    for (const std::string& text : {std::string("<config/>\n"), std::string("<config />\n")}) {
        TempDir dir;
        dir.write("vorel.cfg", text);
        ASSERT_EQ(cfgtool(dir, {"vorel.cfg", "add", "config/x", "w"}).status, 0);
        // The element has to be written with a separate end tag once it has a child. Otherwise the
        // added key would be lost or fall outside the root.
        EXPECT_EQ(dir.read("vorel.cfg"), "<config>\n  <x>w</x>\n</config>\n");
        const auto r = cfgtool(dir, {"vorel.cfg", "get", "config/x"});
        EXPECT_EQ(r.out, "w\n");
    }
}

TEST(Cfgtool, FailedOutputIsAnError) {
    TempDir dir;
    dir.write("vorel.cfg", original);
    ttest::ToolLimits limits;
    // On Linux each write to /dev/full fails with "no space left on device". Standard output is
    // usually buffered, so such a failure may surface only at a flush.
    limits.standard_output = "/dev/full";
    const auto r = ttest::run_tool_limited("cfgtool", {"vorel.cfg", "get", "config/a"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n");
}

TEST(Cfgtool, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    dir.write("vorel.cfg", original);
    ttest::make_read_only(dir, "vorel.cfg");
    ttest::ToolLimits limits;
    // The superuser passes permission checks, so the refusal can only be seen as an ordinary user.
    // Replacing a file by a rename needs write permission on its folder, not on the file, so the
    // file's own mode has to be respected separately.
    limits.as_ordinary_user = true;
    const auto r = ttest::run_tool_limited("cfgtool", {"vorel.cfg", "add", "config/a", "2"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write configuration file: Permission denied\n");
    EXPECT_EQ(dir.read("vorel.cfg"), original);
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"vorel.cfg"});
}

TEST(Cfgtool, FileSizeLimitIsAWriteFailure) {
    // SIGXFSZ at its default would end the program and leave its temporary
    // file behind.
    TempDir dir;
    dir.write("vorel.cfg", original);
    ttest::ToolLimits limits;
    limits.file_size = 1024;
    const auto r = ttest::run_tool_limited("cfgtool", {"vorel.cfg", "add", "config/long", std::string(5000, 'v')},
                                           dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write configuration file: File too large\n");
    EXPECT_EQ(dir.read("vorel.cfg"), original);
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"vorel.cfg"});
}

TEST(Cfgtool, ReadThatRunsOutOfMemorySavesNothing) {
    // A long line that the line reader cannot hold under the limit: the
    // part before it must not be taken for the whole file. The test holds
    // no copy of the text while the tool runs, so that the limit, which
    // counts from the test's own memory, stays below the line.
    TempDir dir;
    const auto text = [] { return "<config>\n<a>1</a>\n<big>" + std::string(96 << 20, 'x') + "</big>\n</config>\n"; };
    dir.write("vorel.cfg", text());
    ttest::ToolLimits limits;
    // The growth allowed is 64 MiB and the long line has 96 MiB, so the line cannot fit whatever
    // else the tool allocates.
    limits.memory_growth = 64u << 20;
    const auto r = ttest::run_tool_limited("cfgtool", {"vorel.cfg", "add", "config/a", "2"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ttest::reports_out_of_memory(r.err, "Error reading from file .\\vorel.cfg: Cannot allocate memory\n"))
        << r.err;
    // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print two texts of 96
    // MiB.
    EXPECT_TRUE(dir.read("vorel.cfg") == text());
    EXPECT_EQ(ttest::folder_names(dir.path()), std::vector<std::string>{"vorel.cfg"});
}

TEST(Cfgtool, EndlessDeviceIsAnError) {
    TempDir dir;
    ttest::ToolLimits limits;
    // /dev/zero has neither an end nor a line break, so reading a line grows until it meets this
    // limit of 256 MiB. The tool must then report a read error instead of taking the zeros read so
    // far for a file.
    limits.memory_growth = 256u << 20;
    const auto r = ttest::run_tool_limited("cfgtool", {"/dev/zero", "get", "config/x"}, dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ttest::reports_out_of_memory(r.err, "Error reading from file \\dev\\zero: Cannot allocate memory\n"))
        << r.err;
}

TEST(Cfgtool, CommentBeforeTheRootKeepsTheSettings) {
    // The comment is no root whose end ends the file: the settings after it
    // are read, and the save writes both back.
    TempDir dir;
    dir.write("vorel.cfg", "<!-- my settings -->\r\n<config>\r\n<a>1</a>\r\n</config>\r\n");
    const auto r = cfgtool(dir, {"vorel.cfg", "get", "config/a", "add", "config/b", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    // The comment keeps its place before the root, and its CRLF becomes LF like the other line
    // ends.
    EXPECT_EQ(dir.read("vorel.cfg"), "<!-- my settings -->\n<config>\n  <a>1</a>\n  <b>2</b>\n</config>\n");
}
