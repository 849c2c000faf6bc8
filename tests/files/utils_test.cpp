// Path tokens, standard folders and case-tolerant file access.
#include "files/utils.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using vtest::run_in_child;
using vtest::TempDir;

namespace {

// The token table is process-wide: every test starts and ends with the
// table it found.
class Tokens : public ::testing::Test {
protected:
    // SaveAndRestore makes its own save between these two calls, so saves have to nest: its
    // restore must bring back the inner table and leave the outer one for TearDown.
    void SetUp() override { save_path_tokens(); }
    void TearDown() override { restore_path_tokens(); }
};

// Reads the raw bytes from the current position up to the end. The buffer iterator skips no white
// space, and the empty braces are the end iterator.
std::string slurp(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library's form of a native absolute name.
std::string lib(const std::string& native) {
    // Changes separators and nothing else. Unlike expand_path it adds no dot after a trailing
    // separator, so names passed here must not end in one.
    std::string s = native;
    for (auto& c : s)
        if (c == '/') c = '\\';
    return s;
}

}  // namespace

// --- Path tokens ------------------------------------------------------------

TEST_F(Tokens, ExpansionCases) {
    // The trailing separator is dropped when the token is defined, which is why "<DATA>/static/"
    // comes out with a single backslash after "v".
    define_path_token("<DATA>", "C:/games/v/");
    // The value keeps "<DATA>" as text and is resolved during expansion: "<STATIC>/x.flx" becomes
    // "<DATA>/static/x.flx", then "C:/games/v/static/x.flx", and ends up with backslashes.
    define_path_token("<STATIC>", "<DATA>/static");
    // Separators are converted even where no token is replaced, and a name that ends in a
    // separator gets a dot after it. An undefined token stays in the result as plain text.
    struct Case {
        const char* name;
        const char* expanded;
    } cases[] = {
        {"<DATA>", "C:\\games\\v"},
        {"<DATA>/static/", "C:\\games\\v\\static\\."},
        {"<STATIC>/x.flx", "C:\\games\\v\\static\\x.flx"},
        {"<UNDEFINED>/a", "<UNDEFINED>\\a"},
        {"x<DATA>/a", "x<DATA>\\a"},      // tokens only at the very start
        {">a<DATA>", ">a<DATA>"},
        {"<DATA", "<DATA"},                 // no '>' at all
        {"plain/name/", "plain\\name\\."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_path(c.name), c.expanded) << c.name;
}

TEST_F(Tokens, DefineRemoveAndCopy) {
    // The stored text is "one/". It still ends in a separator, so expansion appends the dot and
    // gives "one\.".
    define_path_token("<A>", "one//");  // only one separator is removed
    EXPECT_EQ(expand_path("<A>"), "one\\.");
    // Removing the one separator leaves nothing, yet the token counts as defined, because the
    // value as given was not empty. The definition with "" further down removes the token instead.
    define_path_token("<A>", "/");
    EXPECT_TRUE(has_path_token("<A>"));  // stored as an empty folder text
    EXPECT_EQ(expand_path("<A>/x"), "\\x");
    define_path_token("<A>", "two");
    define_path_token("<B>", "three");
    copy_path_token("<B>", "<A>");
    EXPECT_EQ(expand_path("<B>"), "two");
    // Copying from an undefined token removes the target, so the earlier value "two" of <B> does
    // not survive.
    copy_path_token("<B>", "<NEVER>");
    EXPECT_FALSE(has_path_token("<B>"));
    define_path_token("<A>", "");
    EXPECT_FALSE(has_path_token("<A>"));
    define_path_token("<A>", "x");
    remove_path_token("<A>");
    EXPECT_FALSE(has_path_token("<A>"));
}

TEST_F(Tokens, SaveAndRestore) {
    define_path_token("<KEEP>", "k");
    save_path_tokens();
    define_path_token("<KEEP>", "changed");
    define_path_token("<NEW>", "n");
    // Restoring puts back the old value of a changed token and also drops tokens that were added
    // after the save.
    restore_path_tokens();
    EXPECT_EQ(expand_path("<KEEP>"), "k");
    EXPECT_FALSE(has_path_token("<NEW>"));
}

TEST(TokensFatal, DefinitionsInTermsOfThemselves) {
    struct Case {
        const char* token;
        const char* value;
        const char* err;
    } cases[] = {
        {"<A>", "x/<A>/y", "Error: system path '<A>' is being defined in terms of itself: 'x/<A>/y'.\n"},
        {"", "x", "Error: system path '' is being defined in terms of itself: 'x'.\n"},
    };
    for (const auto& c : cases) {
        // A refused definition ends the process with status 1, so each case needs a child of its
        // own. The empty token is refused with the value "x" because an empty text is contained in
        // any text.
        auto r = run_in_child([&] { define_path_token(c.token, c.value); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // An empty value only removes: ("", "") is no error.
    EXPECT_EQ(run_in_child([] { define_path_token("", ""); }).status, 0);
}

// Two lookups put one more "y/x" in front of the rest: "<A>/f" gives "<B>/x/f", then "<A>/y/x/f".
// The five pairs in the expected message are therefore ten lookups.
TEST(TokensFatal, MutualRecursionStopsAtTheTenthLookup) {
    auto r = run_in_child([] {
        define_path_token("<A>", "<B>/x");
        define_path_token("<B>", "<A>/y");
        expand_path("<A>/f");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not convert path '<A>/f' into a filesystem path, due to mutually recursive system paths.\n"
              "Expansion resulted in '<A>/y/x/y/x/y/x/y/x/y/x/f'.\n");
}

TEST(TokensFatal, NineLookupsExpandTenAreFatal) {
    // <T1> -> <T2>/ ... ; the last token of the chain is a plain folder.
    auto chain = [](int length, bool last_defined) {
        // For length 9 this defines <T1> to <T8>, each as the next token, and the line after the
        // loop makes <T9> the folder "dir". Expanding <T1> then takes exactly nine lookups.
        for (int i = 1; i < length; ++i)
            define_path_token("<T" + std::to_string(i) + ">", "<T" + std::to_string(i + 1) + ">");
        if (last_defined) define_path_token("<T" + std::to_string(length) + ">", "dir");
    };
    auto nine = run_in_child([&] {
        chain(9, true);
        std::cout << expand_path("<T1>/f");
    });
    EXPECT_EQ(nine.status, 0);
    EXPECT_EQ(nine.out, "dir\\f");

    auto ten = run_in_child([&] {
        // <T10> is a plain folder, so the tenth lookup would finish the expansion. The limit is on
        // the number of lookups and does not depend on whether a token is left over.
        chain(10, true);
        expand_path("<T1>/f");
    });
    EXPECT_EQ(ten.status, 1);

    // The tenth lookup is fatal even when it finds nothing.
    auto miss = run_in_child([&] {
        chain(10, false);
        expand_path("<T1>/f");
    });
    EXPECT_EQ(miss.status, 1);
    EXPECT_NE(miss.err.find("Expansion resulted in '<T10>/f'.\n"), std::string::npos) << miss.err;
}

TEST(Upper, OnlyAsciiLettersChange) {
    // The bytes c3 a9 are one accented letter in UTF-8 and have to pass unchanged. In these
    // literals a hex escape runs on over following hex digits, so a letter from a to f directly
    // after it would be swallowed.
    EXPECT_EQ(to_upper_copy("abc/\xc3\xa9t\xc3\xa9-1.flx"), "ABC/\xc3\xa9T\xc3\xa9-1.FLX");
    std::string s = "mixed Case";
    to_upper_in_place(s);
    EXPECT_EQ(s, "MIXED CASE");
}

// --- Standard folders -------------------------------------------------------

TEST(UserFolders, FromTheDataHomeOfTheEnvironment) {
    TempDir t;
    vtest::RunOptions o;
    // The variable is set for the child alone, so the folder is created inside the temporary one
    // and the environment of the test process stays as it is.
    o.env = {{"XDG_DATA_HOME", t.path()}};
    auto r = run_in_child(
        [] {
            setup_user_directories();
            std::cout << user_data_directory() << "|" << expand_path("<CONFIG>") << "|"
                      << expand_path("<GAMEHOME>");
        },
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    // user_data_directory keeps the slashes of the environment value and joins the folder with a
    // backslash. expand_path converts every separator, so only the second field is passed through
    // lib().
    std::string home = t.path() + "\\Vorel";
    EXPECT_EQ(r.out, home + "|" + lib(home) + "|.");
    EXPECT_TRUE(fs::is_directory(t / "Vorel"));
}

TEST(UserFolders, HomeDefinedAsDotStays) {
    vtest::RunOptions o;
    o.unset_env = {"XDG_DATA_HOME"};
    o.env = {{"HOME", "/nonexistent-home-for-test"}};
    auto r = run_in_child(
        [] {
            // The token has to be defined before the set-up, which then keeps it and derives the
            // user folder and <SAVEHOME> from it. The HOME of the environment names no existing
            // folder, so using that instead would show in the output.
            define_path_token("<HOME>", ".");
            setup_user_directories();
            std::cout << user_data_directory() << "|" << expand_path("<HOME>") << "|"
                      << expand_path("<SAVEHOME>");
        },
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ".|.|.");
}

TEST(UserFolders, NoDataFolderAtAllMeansCurrentFolder) {
    vtest::RunOptions o;
    o.unset_env = {"XDG_DATA_HOME", "HOME"};
    auto r = run_in_child([] { std::cout << user_data_directory(); }, o);
    EXPECT_EQ(r.out, ".");
}

// A folder counts as the data folder when it holds vorel.flx. The configured folder comes first,
// then "data" in the working folder, which is stored as the relative name.
TEST(DataFolder, CandidatesInOrder) {
    TempDir t;
    t.write("data/vorel.flx", "");
    t.write("prog/data/vorel.flx", "");
    t.write("cfg/vorel.flx", "");
    struct Case {
        std::string configured, program, bundle, expect;
    } cases[] = {
        {t / "cfg", "prog", "", lib(t / "cfg")},
        {"nowhere", "prog", "", "data"},
        {"nowhere", "prog", "b", "data"},
    };
    for (const auto& c : cases) {
        vtest::RunOptions o;
        o.cwd = t.path();
        auto r = run_in_child(
            [&] {
                // With a bundle defined and "nowhere" configured, "data" is still expected: the
                // bundle matters once the search has found nothing, as the next test shows.
                if (!c.bundle.empty()) define_path_token("<BUNDLE>", c.bundle);
                setup_data_directory(c.configured, c.program);
                std::cout << expand_path("<DATA>");
            },
            o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expect) << c.configured;
    }
}

TEST(DataFolder, BesideTheProgramAndMissingEverywhere) {
    TempDir t;
    t.write("inst/bin/data/vorel.flx", "");
    fs::create_directories(t / "work");
    vtest::RunOptions o;
    // The working folder is empty here, so a relative "data" finds nothing and the result has to
    // come from the folder part of the program name, "inst/bin".
    o.cwd = t / "work";
    auto beside = run_in_child(
        [&] {
            setup_data_directory("", t / "inst/bin/vorel");
            std::cout << expand_path("<DATA>");
        },
        o);
    EXPECT_EQ(beside.status, 0);
    EXPECT_EQ(beside.out, lib(t / "inst/bin/data"));

    auto missing = run_in_child([&] { setup_data_directory("gone", "vorel"); }, o);
    // This failure ends the process with 255, whereas the fatal token errors end it with 1.
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err,
              "Could not find 'vorel.flx' anywhere.\n"
              "Please make sure Vorel is correctly installed,\n"
              "and the Vorel data path is specified in the configuration file.\n"
              "(See the README file for more information)\n");

    // With a bundle the configured path is kept, silently.
    auto bundle = run_in_child(
        [&] {
            define_path_token("<BUNDLE>", "b");
            setup_data_directory("gone", "vorel");
            std::cout << expand_path("<DATA>");
        },
        o);
    EXPECT_EQ(bundle.status, 0);
    EXPECT_EQ(bundle.out, "gone");
    EXPECT_EQ(bundle.err, "");
}

TEST(MapFolders, NamesAndSearch) {
    // map_directory_name gets no size for its result, so the caller must provide enough room. The
    // longest name here, "<STATIC>/map03/", takes 15 characters and the closing zero.
    char out[136];
    struct Case {
        const char* base;
        // The number is written as two lower-case hexadecimal digits, so 0x1A gives "map1a". Map 0
        // has no folder of its own and yields the base alone.
        int n;
        const char* name;
    } cases[] = {
        {"<STATIC>/", 3, "<STATIC>/map03/"},
        {"<PATCH>/", 0x1A, "<PATCH>/map1a/"},
        {"<PATCH>/", 0, "<PATCH>/"},
    };
    for (const auto& c : cases) {
        map_directory_name(c.base, c.n, out);
        EXPECT_STREQ(out, c.name);
    }
    TempDir t;
    fs::create_directories(t / "static/map05");
    fs::create_directories(t / "patch/map07");
    auto r = run_in_child([&] {
        define_path_token("<STATIC>", t / "static");
        define_path_token("<PATCH>", t / "patch");
        // The search looks in both folders and includes the start number. The second argument is
        // not the last map number: starting at 6 with 5 still finds map 7. When nothing is found
        // the result is -1.
        std::cout << find_next_map(1, 10) << " " << find_next_map(6, 5) << " " << find_next_map(8, 3);
    });
    EXPECT_EQ(r.out, "5 7 -1");
}

// --- File access ------------------------------------------------------------

TEST(CaseSearch, FindsUpperCaseComponentsOnTheThirdAttempt) {
    TempDir t;
    t.write("FOO/BAR.FLX", "bytes");
    auto r = run_in_child([&] {
        define_path_token("<DATA>", t.path());
        std::vector<std::string> tried;
        // The opener is replaced inside the child, so the test process keeps its own. It receives
        // names in the library's form and has to convert them before it can open them.
        set_input_opener([&](const char* name, std::ios::openmode mode) -> std::unique_ptr<std::istream> {
            tried.push_back(name);
            std::string native;
            auto s = std::make_unique<std::ifstream>();
            if (platform::native_name(name, native)) s->open(native, mode);
            // When native_name refuses the name, open() is not called and the new stream still
            // looks good. Without the fail bit this attempt would pass for a successful one.
            if (!s->is_open()) s->setstate(std::ios::failbit);
            return s;
        });
        auto in = open_input_file("<DATA>/Foo/bar.flx");
        std::cout << slurp(*in) << "\n";
        // The list exists in the child's memory only, so it has to reach the parent through the
        // output.
        for (auto& n : tried) std::cout << n << "\n";
    });
    std::string base = lib(t.path());
    EXPECT_EQ(r.out, "bytes\n" + base + "\\Foo\\bar.flx\n" + base + "\\Foo\\BAR.FLX\n" + base +
                         "\\FOO\\BAR.FLX\n");
}

// Each attempt turns one more component to upper case, starting from the end, and a colon
// separates components just as a backslash does. "c:a/b" has three components and so gets four
// attempts. The empty name counts as one component and is tried twice.
TEST(CaseSearch, AttemptCountAndMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> attempts;
    } cases[] = {
        {"x/y", {"x\\y", "x\\Y", "X\\Y"}},
        {"c:a/b", {"c:a\\b", "c:a\\B", "c:A\\B", "C:A\\B"}},
        {"", {"", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tried;
        // This opener is installed in the test process itself and refers to a local of the loop.
        // It must be replaced before any later open, which the call after the loop does.
        set_input_opener([&](const char* name, std::ios::openmode) -> std::unique_ptr<std::istream> {
            tried.push_back(name);
            throw std::runtime_error("refused");  // counts as a failed attempt
        });
        try {
            open_input_file(c.name);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const file_open_exception& e) {
            // The message names the expanded path as it was asked for, not the upper-case spelling
            // of the last attempt.
            EXPECT_EQ(std::string(e.what()), "Error opening file " + expand_path(c.name));
            EXPECT_STREQ(e.source_file(), "files/utils");
            // The number is part of what the tests hold fixed: 336 stands for a failed input open
            // and 369 for a failed output open. The Copy tests use it to tell which side failed.
            EXPECT_EQ(e.line(), 336);
        }
        EXPECT_EQ(tried, c.attempts) << c.name;
    }
    set_input_opener([](const char* name, std::ios::openmode mode) -> std::unique_ptr<std::istream> {
        std::string native;
        auto s = std::make_unique<std::ifstream>();
        // On Linux a file stream can open a folder for reading and fails at the first read.
        // Folders are refused here so that opening one fails at once.
        if (platform::native_name(name, native) && platform::kind_of(name) != platform::Kind::folder)
            s->open(native, mode | std::ios::in);
        if (!s->is_open()) s->setstate(std::ios::failbit);
        return s;
    });
}

TEST(FileAccess, FoldersAndUndefinedTokensDoNotOpen) {
    TempDir t;
    fs::create_directories(t / "dir");
    EXPECT_THROW(open_input_file(t / "dir"), file_open_exception);
    EXPECT_TRUE(file_exists(t / "dir"));
    EXPECT_TRUE(file_exists(t.path() + "/dir/"));  // tested as dir\.
    EXPECT_FALSE(file_exists(t / "missing"));
    vtest::RunOptions o;
    o.cwd = t.path();
    auto r = run_in_child(
        [] {
            // A result of 0 would mean that a folder really named "<NOTSET>" had been made. The
            // exit codes 3 and 4 tell which of the steps went wrong.
            if (make_directory("<NOTSET>") == 0 || file_exists("<NOTSET>/x")) std::exit(3);
            try {
                open_output_file("<NOTSET>/x.cfg");
                std::exit(4);
            } catch (const file_open_exception& e) {
                std::cout << e.what();
            }
        },
        o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error opening file <NOTSET>\\x.cfg");
    EXPECT_TRUE(fs::is_empty(t.path() + "/dir") && !fs::exists(t / "<NOTSET>"));
}

TEST(FileAccess, OutputSearchKeepsTheGivenNameInAnUpperCaseFolder) {
    TempDir t;
    fs::create_directories(t / "OUT");
    {
        // The folder is found as OUT, but a file that does not exist yet keeps the spelling it was
        // given. The inner scope closes the stream, so the bytes are in the file before it is read
        // back.
        auto out = open_output_file(t / "out/file.bin");
        *out << "data";
    }
    EXPECT_EQ(t.read("OUT/file.bin"), "data");
    EXPECT_FALSE(fs::exists(t / "OUT/FILE.BIN"));

    // An existing file of another spelling is the same file.
    t.write("OUT/OLD.BIN", "old");
    {
        auto out = open_output_file(t / "out/old.bin");
        *out << "new";
    }
    EXPECT_EQ(t.read("OUT/OLD.BIN"), "new");

    // A missing folder in every spelling: the open fails with line 369.
    try {
        open_output_file(t / "none/x.bin");
        ADD_FAILURE();
    } catch (const file_open_exception& e) {
        EXPECT_EQ(e.line(), 369);
        EXPECT_EQ(std::string(e.what()), "Error opening file " + lib(t / "none/x.bin"));
    }
}

TEST(FileAccess, OutputSearchDoesNotRetryAfterOtherFailures) {
    TempDir t;
    // The open fails although nothing is missing on the way. Going on to the next spelling would
    // create a new file "d/X" beside the folder.
    fs::create_directories(t / "d/x");  // a folder where the file should go
    EXPECT_THROW(open_output_file(t / "d/x"), file_open_exception);
    EXPECT_FALSE(fs::exists(t / "d/X"));
    EXPECT_FALSE(fs::exists(t / "D"));
}

TEST(FileAccess, RemoveFileRemovesOneSpellingOnly) {
    TempDir t;
    t.write("foo.txt", "a");
    t.write("FOO.TXT", "b");
    remove_file(t / "foo.txt");
    EXPECT_FALSE(fs::exists(t / "foo.txt"));
    EXPECT_TRUE(fs::exists(t / "FOO.TXT"));
    t.write("foo.txt", "a");
    // No file has this exact spelling, so the search moves on to FOO.TXT and removes that.
    // "foo.txt" is none of the spellings tried and stays.
    remove_file(t / "Foo.txt");
    EXPECT_FALSE(fs::exists(t / "FOO.TXT"));
    EXPECT_TRUE(fs::exists(t / "foo.txt"));
    remove_file(t / "nothing.txt");  // no error
}

TEST(FileAccess, StaticInputPrefersThePatchFolder) {
    TempDir t;
    t.write("static/a.dat", "static");
    t.write("static/b.dat", "static b");
    t.write("patch/a.dat", "patch");
    auto r = run_in_child([&] {
        define_path_token("<STATIC>", t / "static");
        define_path_token("<PATCH>", t / "patch");
        // A file found in neither folder gives a null pointer and no exception, so a caller must
        // check the result before using it. The two names dereferenced here exist.
        std::cout << slurp(*open_static_input("a.dat")) << "|" << slurp(*open_static_input("b.dat")) << "|"
                  << (open_static_input("c.dat") == nullptr);
    });
    EXPECT_EQ(r.out, "patch|static b|1");
}

TEST(Folders, MakeWithParentsAndRemoveRecursively) {
    TempDir t;
    EXPECT_EQ(make_directory(t / "a/b/c", 0755, true), 0);
    EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
    // An existing folder is an error even when parents may be created, so a caller that only needs
    // the folder to be there cannot rely on the result 0.
    EXPECT_EQ(make_directory(t / "a/b/c", 0755, true), -1);  // exists already
    EXPECT_EQ(make_directory(t / "x/y", 0755, false), -1);

    t.write("a/file.txt", "f");
    fs::create_directories(t / "outside");
    t.write("outside/keep.txt", "keep");
    // The link sits inside the tree to be removed. A removal that followed it as a folder would
    // delete outside/keep.txt.
    fs::create_directory_symlink(t / "outside", t / "a/b/link");
    EXPECT_EQ(remove_directory(t / "a", true), 0);
    EXPECT_FALSE(fs::exists(t / "a"));
    // The link went, what it pointed to did not.
    EXPECT_EQ(t.read("outside/keep.txt"), "keep");

    fs::create_directories(t / "full");
    t.write("full/f", "x");
    EXPECT_EQ(remove_directory(t / "full", false), -1);
    EXPECT_TRUE(fs::exists(t / "full/f"));
}

TEST(Folders, RecursiveRemoveStopsAtTheFirstFailure) {
    TempDir t;
    t.write("top/inner/f", "x");
    // Tests run as root, so permissions cannot make a removal fail; a name
    // holding a token bracket cannot be removed through the library.
    t.write("top/inner/a<b", "x");
    // The failure deep in the tree has to reach the caller as -1. The test says nothing about
    // inner/f, because a removal that stops part-way may already have deleted it.
    EXPECT_EQ(remove_directory(t / "top", true), -1);
    EXPECT_TRUE(fs::exists(t / "top"));
}

// Removing a folder tree never reaches through a symbolic link: a link named
// as the folder to remove goes as a link, and what it points to stays.
TEST(Folders, LinkNamedAsTheTreeToRemoveGoesAsALink) {
    // Both ways of removing must treat the link alike, and each pass builds a new tree because the
    // one before has used up its link.
    for (bool recursive : {true, false}) {
        TempDir t;
        t.write("outside/keep.txt", "keep");
        fs::create_directories(t / "outside/sub");
        fs::create_directories(t / "mods");
        fs::create_directory_symlink(t / "outside", t / "mods/patch");

        EXPECT_EQ(remove_directory(t / "mods/patch", recursive), 0) << recursive;
        // symlink_status looks at the link itself. A plain exists() would follow the link and
        // would also report false for one that is still there but points to nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(t / "mods/patch"))) << recursive;
        EXPECT_EQ(t.read("outside/keep.txt"), "keep") << recursive;
        EXPECT_TRUE(fs::is_directory(t / "outside/sub")) << recursive;
    }
}

TEST(Paths, DirectoryAndFileNameParts) {
    // The cut is at the last separator of either kind, and the part before it keeps its spelling.
    // "/top" and "plain" both give an empty folder, so that result alone does not tell a root from
    // a bare name.
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
    } cases[] = {
        {"C:\\file", "", "file"}, {"a/b\\c", "a/b", "c"}, {"plain", "", "plain"},
        {"/top", "", "top"},      {"a/b/", "a/b", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directory_part(c.path), c.dir) << c.path;
        EXPECT_EQ(file_name_part(c.path), c.file) << c.path;
    }
}

TEST(Copy, ContentEmptySourceAndErrors) {
    TempDir t;
    std::string big(200000, 'x');
    // A zero byte inside the data shows up any copying that treats the content as a C string.
    big[123] = '\0';
    t.write("src.bin", big);
    copy_file(t / "src.bin", t / "dst.bin");
    EXPECT_EQ(t.read("dst.bin"), big);

    // Inserting a stream buffer that yields no characters sets the fail bit of the output stream,
    // so an empty source could easily be mistaken for a write error.
    t.write("empty", "");
    copy_file(t / "empty", t / "empty.copy");
    EXPECT_EQ(t.read("empty.copy"), "");

    try {
        copy_file(t / "src.bin", t / "missing/dst.bin");
        ADD_FAILURE();
    } catch (const file_open_exception& e) {
        EXPECT_EQ(e.line(), 369);
    }
    try {
        copy_file(t / "nosuch", t / "dst2");
        ADD_FAILURE();
    } catch (const file_open_exception& e) {
        EXPECT_EQ(e.line(), 336);
        // The source has to be opened before the target; the other order would leave an empty dst2
        // behind.
        EXPECT_FALSE(fs::exists(t / "dst2"));
    }
}

TEST(Copy, FullDiskIsAWriteError) {
    // The Linux device /dev/full can be opened for writing, but writes to it fail with "no space
    // left". Where it does not exist the test is skipped.
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    TempDir t;
    t.write("src", std::string(100000, 'y'));
    try {
        copy_file(t / "src", "/dev/full");
        ADD_FAILURE();
    } catch (const file_write_exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error writing to file /dev/full");  // the name as given
        EXPECT_EQ(e.line(), 1050);
    }
}

TEST(Listing, MaskMatchesWithTheFolderPrefix) {
    TempDir t;
    t.write("mods/b.cfg", "");
    t.write("mods/A.CFG", "");
    t.write("mods/c.txt", "");
    std::vector<std::string> names;
    // The mask matches without regard to case, and each name comes back with its folder in front,
    // in the library's form.
    EXPECT_EQ(list_files(t.path() + "/mods/*.cfg", names, 1), 0);
    std::string prefix = lib(t / "mods") + "\\";
    EXPECT_EQ(names, (std::vector<std::string>{prefix + "A.CFG", prefix + "b.cfg"}));

    names.clear();
    list_files(t.path() + "/mods/*", names, 1);
    EXPECT_EQ(names.size(), 5u);  // "." and ".." as well

    auto r = run_in_child([&] {
        std::vector<std::string> none;
        list_files(t.path() + "/mods/*.zip", none, 0);
        list_files(t.path() + "/mods/*.zip", none, 1);
        std::cout << none.size();
    });
    EXPECT_EQ(r.out, "0");
    // rfind with position 0 tests whether the text starts with the message. Both values of the
    // last argument report a mask without matches, which makes the two lines counted next.
    EXPECT_EQ(r.err.rfind("Error while listing files: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
}

TEST(TextLines, CrLfAndLfEndings) {
    // A carriage return is dropped only directly before a line feed, so "three\rx" keeps its own.
    // The last line has no ending and is still delivered; the call after it returns false.
    std::istringstream in("one\r\ntwo\n\r\nthree\rx\nlast");
    std::vector<std::string> lines;
    std::string line;
    while (read_text_line(in, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\rx", "last"}));
}

// Gives its text, then fails the way a disk (std::ios::failure from the
// read) or the memory (std::bad_alloc) does.
class FailingBuffer : public std::streambuf {
public:
    // The read pointers refer to the characters of text_, so it must be filled before setg and the
    // object must not be moved or copied afterwards.
    FailingBuffer(std::string text, bool memory) : text_(std::move(text)), memory_(memory) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    // Called once the text is used up. An input stream swallows such an exception and just sets
    // its bad bit unless its mask asks for more, so a reader has to take care not to see it as the
    // end.
    int_type underflow() override {
        if (memory_) throw std::bad_alloc();
        throw std::ios::failure("read error");
    }

private:
    std::string text_;
    bool memory_;
};

TEST(TextLines, FailedReadIsNoEndOfInput) {
    for (const bool memory : {false, true}) {
        FailingBuffer buffer("first\nsecond without end", memory);
        std::istream in(&buffer);
        std::string line;
        ASSERT_TRUE(read_text_line(in, line, "f.cfg"));
        EXPECT_EQ(line, "first");
        try {
            // The second line has no line feed, so reading it runs into the failure. The part
            // already read must not be returned as a complete line.
            read_text_line(in, line, "f.cfg");
            ADD_FAILURE() << "no exception, memory " << memory;
        } catch (const file_read_exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      memory ? "Error reading from file f.cfg: Cannot allocate memory" : "Error reading from file f.cfg");
            if (memory) {
                EXPECT_EQ(e.get_errno(), ENOMEM);
            }
        }
        // The stream's own exception mask is left as it was.
        EXPECT_EQ(in.exceptions(), std::ios::goodbit);
    }
}

TEST(SafeWrite, ReadOnlyTargetIsRefused) {
    // As root every file may be written: the check runs in a child that is
    // an ordinary user then.
    TempDir t;
    t.write("ro.cfg", "old");
    // The folder is open to everyone, so the ordinary user could replace the file by a rename,
    // which needs rights on the folder and not on the file. The refusal must therefore come from a
    // check of the file itself.
    fs::permissions(t.path(), fs::perms::all);
    fs::permissions(t / "ro.cfg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const vtest::RunResult r = run_in_child([&] {
        // The group has to be changed first, since the process loses the right to do so with its
        // user id. The exit codes 3 to 7 name the step that failed.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        // The result is an errno value, or 0 when the target may be replaced. A file that does not
        // exist yet gives 0, and a folder gives EISDIR.
        if (replacement_refused(expand_path(t / "ro.cfg")) != EACCES) std::_Exit(4);
        if (replacement_refused(expand_path(t / "new.cfg")) != 0) std::_Exit(5);
        if (replacement_refused(expand_path(t.path())) != EISDIR) std::_Exit(6);
        try {
            write_file_safely(t / "ro.cfg", [](std::ostream& o) { return bool(o << "new"); });
        } catch (const file_open_exception& e) {
            // _Exit does not flush the stream, so the text must be flushed by hand to reach the
            // parent.
            std::cout << e.what() << '|' << e.get_errno() << std::flush;
            std::_Exit(0);
        }
        std::_Exit(7);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error opening file " + expand_path(t / "ro.cfg") + ": Permission denied|" + std::to_string(EACCES));
    EXPECT_EQ(t.read("ro.cfg"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(SafeWrite, PendingFilesReplaceTheirTargetsOnlyWhenCommitted) {
    TempDir t;
    t.write("a.flx", "old a");
    t.write("a.h", "old h");
    {
        PendingFile a(t / "a.flx");
        PendingFile h(t / "a.h", true);
        a.stream() << "new a";
        // Finishing brings the content fully into the temporary file but leaves the target alone.
        // Leaving the scope without commit() then discards the temporary files, which the count of
        // 2 below confirms.
        a.finish();
        // The finished temporary can be read back before anything is renamed.
        std::string native;
        ASSERT_TRUE(platform::native_name(a.written_name(), native));
        EXPECT_EQ(vtest::read_file(native), "new a");
        EXPECT_EQ(t.read("a.flx"), "old a");
        h.stream() << "new h";
        // h is dropped without a commit: neither is replaced when a is not
        // committed either.
    }
    EXPECT_EQ(t.read("a.flx"), "old a");
    EXPECT_EQ(t.read("a.h"), "old h");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
    PendingFile a(t / "a.flx");
    a.stream() << "new a";
    // commit() needs no finish() before it: the pending text is completed and takes the place of
    // the target in one call.
    a.commit();
    EXPECT_EQ(t.read("a.flx"), "new a");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

TEST(DeviceInput, APipeIsReadOnceAndEveryOpenGetsItsBytes) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so the writer needs a thread of its
    // own.
    std::thread writer([&] {
        std::ofstream out(t / "fifo", std::ios::binary);
        out << "pipe bytes";
    });
    auto first = open_input_file(t / "fifo");
    writer.join();
    EXPECT_EQ(slurp(*first), "pipe bytes");
    // The writer is gone: a second open of the pipe itself would block or
    // read nothing.
    auto second = open_input_file(t / "fifo");
    EXPECT_EQ(slurp(*second), "pipe bytes");
    EXPECT_TRUE(file_exists(t / "fifo"));
}

TEST(DeviceInput, EndlessDeviceRunsOutOfMemoryWithAnError) {
    // The device has no end, so reading it whole must exhaust the limit of 256 MiB. The failed
    // allocation has to arrive as a read error that names the file, in the library's form.
    const vtest::RunResult r = vtest::run_with_memory_limit(
        [] {
            try {
                open_input_file("/dev/zero");
            } catch (const file_read_exception& e) {
                std::cout << e.what() << std::flush;
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        256u << 20);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's operator new never throws: the allocation that fails
    // ends the child with its report, before the reader can name it.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("AddressSanitizer: allocator is out of memory"), std::string::npos) << r.err;
#else
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error reading from file \\dev\\zero: Cannot allocate memory");
#endif
}

TEST(StandardOutput, FailedWriteIsReportedWithItsReason) {
    const vtest::RunResult r = run_in_child([] {
        const int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(3);
        // Watching must begin before the first output: it records the reason at the moment a write
        // fails, and errno no longer holds that reason when the result is asked for.
        watch_standard_output();
        std::cout << "lost" << std::flush;
        // Later calls change errno before the check.
        errno = ENOENT;
        std::_Exit(finish_standard_output(0));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error writing to standard output: No space left on device\n");
    const vtest::RunResult fine = run_in_child([] {
        watch_standard_output();
        std::cout << "kept";
        // The text is still in the buffer and _Exit would lose it, so finish_standard_output has
        // to flush. It passes the given status on when everything was written and returns 1
        // otherwise.
        std::_Exit(finish_standard_output(3));
    });
    EXPECT_EQ(fine.status, 3);
    EXPECT_EQ(fine.out, "kept");
}

TEST(SafeWrite, ReplacesOnlyWhenEverythingWasWritten) {
    TempDir t;
    t.write("CONF.CFG", "old");
    write_file_safely(t / "conf.cfg", [](std::ostream& o) { return bool(o << "new"); });
    EXPECT_EQ(t.read("CONF.CFG"), "new");  // the existing spelling is replaced
    EXPECT_FALSE(fs::exists(t / "conf.cfg"));

    EXPECT_THROW(write_file_safely(t / "conf.cfg",
                                   [](std::ostream& o) -> bool {
                                       o << "half";
                                       throw std::runtime_error("stop");
                                   }),
                 std::runtime_error);
    // Returning false gives up the new content quietly: no exception reaches the caller and the
    // old file stays. An exception from the writer, as above, is passed on after the same
    // clean-up.
    write_file_safely(t / "conf.cfg", [](std::ostream& o) {
        o << "abandoned";
        return false;
    });
    EXPECT_EQ(t.read("CONF.CFG"), "new");
    EXPECT_THROW(write_file_safely(t / "nofolder/x", [](std::ostream&) { return true; }),
                 file_open_exception);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(SafeWrite, KeepsLinksAndPermissions) {
    TempDir t;
    t.write("real/conf.cfg", "old");
    fs::permissions(t / "real/conf.cfg", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(t / "real/conf.cfg", t / "link.cfg");
    // A rename onto the given name would turn the link into a plain file, so the replacement has
    // to happen where the link points. The new file must also take over the mode 0600 of the old
    // one.
    write_file_safely(t / "link.cfg", [](std::ostream& o) { return bool(o << "new"); });
    EXPECT_TRUE(fs::is_symlink(t / "link.cfg"));
    EXPECT_EQ(t.read("real/conf.cfg"), "new");
    EXPECT_EQ(fs::status(t / "real/conf.cfg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SafeWrite, PipesAreWrittenInPlace) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    std::string got;
    // Opening the pipe for writing waits for a reader, hence the thread. Replacing by rename would
    // put a plain file in the pipe's place and the reader would get nothing. "got" may be read
    // only after the join.
    std::thread reader([&] {
        std::ifstream in(t / "fifo", std::ios::binary);
        got = slurp(in);
    });
    write_file_safely(t / "fifo", [](std::ostream& o) { return bool(o << "through"); });
    reader.join();
    EXPECT_EQ(got, "through");
    EXPECT_TRUE(fs::is_fifo(t / "fifo"));
}

TEST(Exceptions, MessagesAndFields) {
    // The exception takes errno when it is constructed, so it has to be set just before and must
    // not be disturbed in between.
    errno = ENOENT;
    wrong_file_type_exception w("a.flx", "FLEX", "files/Flex", 107);
    EXPECT_STREQ(w.what(), "File a.flx is not of type FLEX");
    EXPECT_EQ(w.get_errno(), ENOENT);
    EXPECT_STREQ(file_read_exception("f").what(), "Error reading from file f");
    EXPECT_STREQ(file_write_exception("f").what(), "Error writing to file f");
    vorel_exception v("plain");
    EXPECT_EQ(v.source_file(), nullptr);
    EXPECT_EQ(v.line(), 0);
    // The message must also be available through the standard base class, which is how general
    // handlers catch these exceptions.
    const std::exception& base = w;
    EXPECT_STREQ(base.what(), "File a.flx is not of type FLEX");
}
