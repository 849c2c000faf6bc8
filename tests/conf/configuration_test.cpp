/*
 * Checks a settings tree that is read from XML-like text, addressed by slash-separated keys, and
 * optionally bound to the file it came from. Most tests feed text in through load_text or a file
 * loader, read or change keys, then compare to_text or the bytes on disk. Binding is the state
 * that matters: a missing or empty file still binds, while malformed or unreadable content leaves
 * the object unbound, so later saves write nothing. Cases that change process-wide state, such as
 * path tokens, the file-size limit or the input opener, run in a child process and print their
 * results for the parent to compare.
 */
#include "conf/Configuration.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <string>

#include "files/utils.h"
#include "tests/harness/harness.h"

using vtest::TempDir;

TEST(Configuration, UnboundObjectChangesOnlyTheTree) {
    Configuration c;
    EXPECT_FALSE(c.is_bound());
    EXPECT_EQ(c.get_root().get_tag(), "config");
    std::string s;
    c.get_string("config/disk/data_path", s, ".");
    EXPECT_EQ(s, ".");
    // The third argument asks for an immediate save. With no file bound, the change stays in
    // memory and the call still returns true.
    EXPECT_TRUE(c.set("config/disk/data_path", "/games/x", true));
    EXPECT_FALSE(c.is_bound());
    c.get_string("config/disk/data_path", s, ".");
    EXPECT_EQ(s, "/games/x");
    // The programs' shared object starts the same way.
    EXPECT_EQ(config.get_root().get_tag(), "config");
    EXPECT_FALSE(config.is_bound());
}

// Readers convert stored text on each call. The default stands in only for an absent key, so
// present text that does not parse gives 0 or false rather than the default.
TEST(Configuration, TypedReads) {
    Configuration c;
    ASSERT_TRUE(c.load_text("<config><empty></empty><n>  42abc</n><neg>-7</neg><x>x</x>"
                            "<big>99999999999</big><small>-99999999999</small></config>"));
    std::string s;
    c.get_string("config/empty", s, "dflt");
    EXPECT_EQ(s, "");  // present but empty is not absent
    c.get_string(std::string("config/none"), s, std::string("d1"));
    EXPECT_EQ(s, "d1");
    c.get_string("config/none", s, std::string("d2"));
    EXPECT_EQ(s, "d2");
    c.get_string(std::string("config/x"), s, "d3");
    EXPECT_EQ(s, "x");

    // Leading blanks are skipped and parsing stops at the first non-digit, so "  42abc" gives 42.
    // Text without a number gives 0, and values beyond the int range are clamped: 99999999999
    // becomes 2147483647. Only the absent key yields the default 1234.
    struct IntCase {
        const char* key;
        int expected;
    } ints[] = {{"config/n", 42},          {"config/neg", -7},          {"config/x", 0},
                {"config/empty", 0},       {"config/none", 1234},       {"config/big", 2147483647},
                {"config/small", -2147483647 - 1}};
    for (const auto& i : ints) {
        int v = -1;
        c.get_int(i.key, v, 1234);
        EXPECT_EQ(v, i.expected) << i.key;
    }

    // Only "yes", in whatever mix of case is listed here, counts as true. "true" and "1" are
    // false, and "yess" shows that a matching prefix is not enough.
    struct FlagCase {
        const char* text;
        bool expected;
    } flags[] = {{"yes", true}, {"Yes", true}, {"YES", true}, {"true", false}, {"1", false}, {"yess", false}};
    for (const auto& f : flags) {
        c.set("config/f", f.text, false);
        // Both the variable and the default start as the opposite of the expected answer, so a
        // read that left v alone or fell back to the default would fail. For "1", both are true
        // and the stored text must turn v to false.
        bool v = !f.expected;
        c.get_flag("config/f", v, !f.expected);
        EXPECT_EQ(v, f.expected) << f.text;
    }
    bool v = false;
    c.get_flag("config/none", v, true);
    EXPECT_TRUE(v);

    // The remaining calls cover the overloads that mix std::string and C string keys and values
    // with integers. An integer is stored as its decimal text, so it can be read back as a string.
    c.set("config/i", int32_t{-5}, false);
    c.get_string("config/i", s, "");
    EXPECT_EQ(s, "-5");
    c.set(std::string("config/j"), std::string("J"), false);
    c.set("config/k", std::string("K"), false);
    c.set(std::string("config/l"), "L", false);
    c.set(std::string("config/m"), int32_t{7}, false);
    EXPECT_TRUE(c.has_key("config/j") && c.has_key("config/k") && c.has_key("config/l") && c.has_key("config/m"));
    EXPECT_FALSE(c.has_key("config/zz"));
}

// The saved form is normalised, not a copy of the input: CRLF becomes LF, text is trimmed, an
// empty element takes two lines and whatever follows the root is dropped. Comments and UTF-8 bytes
// survive, and entities are decoded on reading and encoded again on writing.
TEST(Configuration, LoadChangeAndSaveByteForByte) {
    TempDir dir;
    const std::string name = dir.write("game.cfg",
                                       "<config>\r\n"
                                       "  <disk>\r\n"
                                       "    <data_path>C:/x</data_path>\r\n"
                                       "  </disk>\r\n"
                                       "  <!-- keep -->\r\n"
                                       "  <e></e>\r\n"
                                       "  <title> \xC3\x89t\xC3\xA9 &amp; co </title>\r\n"
                                       "</config>\r\n"
                                       "after the root");
    Configuration c;
    ASSERT_TRUE(c.load_file(name));
    EXPECT_TRUE(c.is_bound());
    EXPECT_EQ(c.get_file_name(), name);
    std::string s;
    c.get_string("config/title", s, "");
    EXPECT_EQ(s, "\xC3\x89t\xC3\xA9 & co");
    // Neither game nor title exists yet, so set creates both levels, appends them after the
    // existing children and saves at once.
    ASSERT_TRUE(c.set("config/game/title", "T & <u>", true));
    EXPECT_EQ(dir.read("game.cfg"),
              "<config>\n"
              "  <disk>\n"
              "    <data_path>C:/x</data_path>\n"
              "  </disk>\n"
              "  <!-- keep -->\n"
              "  \n"
              "  <e>\n"
              "  </e>\n"
              "  <title>\xC3\x89t\xC3\xA9 &amp; co</title>\n"
              "  <game>\n"
              "    <title>T &amp; &lt;u&gt;</title>\n"
              "  </game>\n"
              "</config>\n");

    // remove empties the text and prunes what it emptied; children stay.
    ASSERT_TRUE(c.remove("config/game/title", true));
    // The disk node has no text of its own but does have a child, so remove succeeds and leaves
    // data_path in place. The game node above was pruned because removing title left it empty.
    ASSERT_TRUE(c.remove("config/disk", true));
    const std::string after = dir.read("game.cfg");
    EXPECT_EQ(after.find("<game>"), std::string::npos);
    EXPECT_NE(after.find("<data_path>C:/x</data_path>"), std::string::npos);
    // to_text ends without a newline here and saving adds one, hence the "\n" in the comparison.
    EXPECT_EQ(c.to_text() + "\n", after);
}

TEST(Configuration, MissingAndEmptyFilesStayBound) {
    TempDir dir;
    Configuration c("", "settings");
    // False means that nothing was loaded, not that the object is unusable. The name is bound so
    // that a later save can create the file, and the root tag given here replaces the "settings"
    // passed to the constructor.
    EXPECT_FALSE(c.load_absolute_file(dir / "none.cfg", "config"));
    EXPECT_TRUE(c.is_bound());
    EXPECT_EQ(c.get_root().get_tag(), "config");
    ASSERT_TRUE(c.save());
    EXPECT_EQ(dir.read("none.cfg"), "<config>\n</config>\n");

    // A file of zero bytes is handled like a missing one: false, no exception, still bound. A file
    // holding only blank lines is malformed instead, as the next test shows.
    dir.write("empty.cfg", "");
    Configuration e;
    EXPECT_FALSE(e.load_file(dir / "empty.cfg"));
    EXPECT_TRUE(e.is_bound());
}

// A failed parse must leave the object unbound and its root without children. Otherwise the next
// committed set would overwrite a file the user could still repair by hand.
TEST(Configuration, MalformedFilesAreNeverSavedOver) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"blank lines only", "\n  \n\n"},
        {"text before the root", "x<config></config>"},
        {"bare ampersand", "<config><title>Tom & Jerry</title></config>"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string name = dir.write("bad.cfg", c.text);
        Configuration cfg;
        try {
            cfg.load_file(name);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const config_format_exception& e) {
            // The message has to carry the file name as it was passed in, so the user can tell
            // which file to correct.
            EXPECT_NE(std::string(e.what()).find("configuration file " + name), std::string::npos) << e.what();
        }
        EXPECT_FALSE(cfg.is_bound()) << c.what;
        EXPECT_TRUE(cfg.get_root().get_children().empty()) << c.what;
        // This asks for a save on purpose: the file must keep its original bytes even so.
        cfg.set("config/a", "1", true);
        EXPECT_EQ(dir.read("bad.cfg"), c.text) << c.what;
    }
}

// The file's own root tag, "settings", wins over the "config" given to the constructor. Plain
// reads skip the first key component, so "config/x" still finds x, whereas collect_pairs compares
// it with the real tag and finds nothing under "config/g".
TEST(Configuration, OtherRootTagAnswersKeysButNotPairs) {
    TempDir dir;
    Configuration c(dir.write("s.cfg", "<settings><x>1</x><g><a>2</a></g></settings>"), "config");
    EXPECT_EQ(c.get_root().get_tag(), "settings");
    std::string s;
    c.get_string("config/x", s, "");
    EXPECT_EQ(s, "1");
    ConfigPairs pairs;
    c.collect_pairs(pairs, "config/g");
    EXPECT_TRUE(pairs.empty());
    c.collect_pairs(pairs, "settings/g");
    // Pair keys are relative to the node asked for: "settings/g" yields "a", not "settings/g/a".
    EXPECT_EQ(pairs, (ConfigPairs{{"a", "2"}}));

    // A one-component key is compared with the root's tag.
    EXPECT_TRUE(c.list_keys("config", false).empty());
    // With false, only the names of direct children are listed, in document order. With true, each
    // name is prefixed by the key as the caller wrote it, so the next line gets "config/g/a"
    // although the root is "settings".
    EXPECT_EQ(c.list_keys("settings", false), (std::vector<std::string>{"x", "g"}));
    EXPECT_EQ(c.list_keys("config/g", true), (std::vector<std::string>{"config/g/a"}));
    EXPECT_TRUE(c.list_keys(std::string("config/none"), false).empty());

    std::ostringstream out;
    c.write_to(out, "  ");
    EXPECT_EQ(out.str(), "<settings>\n  <x> 1 </x>\n  <g>\n    <a> 2 </a>\n  </g>\n</settings>\n");
}

TEST(Configuration, LoadTextReplacesTheTreeAndUnbinds) {
    TempDir dir;
    Configuration c;
    // The file does not exist, but loading binds its name. That makes the later save meaningful:
    // it would create f.cfg if load_text had left the binding in place.
    c.load_absolute_file(dir / "f.cfg");
    c.set("config/old", "1", false);
    ASSERT_TRUE(c.load_text("  \n<mod><title>M</title></mod>"));
    EXPECT_FALSE(c.is_bound());
    EXPECT_FALSE(c.has_key("config/old"));
    EXPECT_TRUE(c.has_key("config/title"));
    c.save();
    EXPECT_FALSE(vtest::path_exists(dir / "f.cfg"));
    EXPECT_THROW(c.load_text("title"), config_format_exception);
    // Empty text is an error here, unlike an empty file, which merely loads as false.
    EXPECT_THROW(c.load_text(""), config_format_exception);

    c.reset_root("other");
    EXPECT_EQ(c.get_root().get_tag(), "other");
    // Without an argument the current tag is kept; it does not go back to "config".
    c.reset_root();
    EXPECT_EQ(c.get_root().get_tag(), "other");
}

// A configuration text that cannot be read is reported with the check that
// failed and the unit that made it, so that a bug report names the rule.
TEST(Configuration, FormatErrorsNameTheFailedConditionAndItsUnit) {
    // The condition strings repeat the parser's checks character for character, so rewording such
    // an expression or renaming its variables breaks this test even when parsing stays the same.
    struct Case {
        const char* what;
        const char* text;
        const char* condition;
        const char* unit;
    } cases[] = {
        {"blank lines only", "\n  \n", "s[nn] == '<'", "conf/Configuration"},
        {"text before the root", "x<config></config>", "s[nn] == '<'", "conf/Configuration"},
        {"bare ampersand", "<config><t>Tom & Jerry</t></config>", "s[pos + entity_name_len + 1] == ';'",
         "conf/XMLEntity"},
        {"entity at the end", "<config>&amp", "s[pos + entity_name_len + 1] == ';'", "conf/XMLEntity"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string name = dir.write("bad.cfg", c.text);
        Configuration cfg;
        try {
            cfg.load_file(name);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const config_format_exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.condition), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find(c.unit), std::string::npos) << c.what << ": " << message;
            ASSERT_NE(e.source_file(), nullptr) << c.what;
            // The unit must match exactly, as a path without an extension. The checks above only
            // look for it somewhere within the message.
            EXPECT_STREQ(e.source_file(), c.unit) << c.what;
        }
    }
    // The same checks guard texts that do not come from a file.
    Configuration cfg;
    try {
        cfg.load_text("title");
        ADD_FAILURE() << "no error";
    } catch (const config_format_exception& e) {
        EXPECT_NE(std::string(e.what()).find("s[nn] == '<'"), std::string::npos) << e.what();
    }
}

TEST(Configuration, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const std::string old_text = "<config><a>old</a></config>\n";
    const std::string name = dir.write("c.cfg", old_text);
    // A file-size limit stands in for a full disk.
    auto r = vtest::run_in_child([&] {
        Configuration c;
        c.load_file(name);
        // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default.
        // Ignoring it makes the write fail with an error that save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // Eight bytes is less than any saved form of this tree, and the new value alone has 100
        // characters. The limit is set after loading and within the child, since a lowered hard
        // limit cannot normally be raised again.
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        c.set("config/a", std::string(100, 'n'), false);
        std::cout << (c.save() ? "saved" : "failed");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "failed");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("Failed to write configuration file: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The old content must survive in full, which rules out truncating the file before the new
    // text is known to be written.
    EXPECT_EQ(dir.read("c.cfg"), old_text);

    Configuration c;
    // Loading binds the name even though its folder does not exist, so the failure shows up only
    // on saving. A set that commits passes that failure on as its own result.
    c.load_absolute_file(dir / "no/such/folder/c.cfg");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.save());
    EXPECT_FALSE(c.set("config/a", "1", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Failed to write configuration file: ", 0), 0u);
}

// --- Relocation of relative names -------------------------------------------

namespace {

// Folders and child runner for the relocation tests. dir must stay the first member, because the
// initialisers of the paths below use it and members are initialised in declaration order.
struct Relocation {
    TempDir dir;
    std::string work = dir / "work";
    std::string home = dir / "home";
    std::string conf = dir / "home/conf";

    // Runs body in the work folder with <HOME> and <CONFIG> defined.
    vtest::RunResult run(const std::function<void()>& body, const std::string& home_value = "") {
        vtest::RunOptions o;
        o.cwd = work;
        return vtest::run_in_child(
            [&] {
                // The tokens are defined inside the child, so they vanish with it. An empty
                // home_value selects the temporary home folder, while <CONFIG> points to home/conf
                // in either case.
                define_path_token("<HOME>", home_value.empty() ? home : home_value);
                define_path_token("<CONFIG>", conf);
                body();
            },
            o);
    }
};

// Messages show the <CONFIG> token itself rather than the expanded path, so the expected text does
// not depend on the temporary folder.
const char* copied = "Warning: configuration file 'vorel.cfg' is being copied to file '<CONFIG>/vorel.cfg' and will "
                     "no longer be used.\n";
const char* ignored = "Warning: configuration file 'vorel.cfg' is being ignored in favor of file "
                      "'<CONFIG>/vorel.cfg'.\n";

}  // namespace

// The first load copies the work file to <CONFIG>, reads 1 from the copy and saves 2 there. The
// second load finds the copy, reports that the work file is ignored and reads 2.
TEST(ConfigurationRelocation, CopiedOnceThenIgnored) {
    Relocation t;
    t.dir.write("work/vorel.cfg", "<config><a>1</a></config>");
    // Writing a file here brings the home folder into being; its conf subfolder is left for the
    // relocation to create.
    t.dir.write("home/keep", "");
    auto r = t.run([] {
        Configuration c("vorel.cfg");
        std::string s;
        c.get_string("config/a", s, "none");
        std::cout << c.get_file_name() << " " << s << "\n";
        c.set("config/a", "2", true);
        Configuration again;
        std::cout << again.load_file("vorel.cfg") << "\n";
        again.get_string("config/a", s, "none");
        std::cout << s << "\n";
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<CONFIG>/vorel.cfg 1\n1\n2\n");
    EXPECT_EQ(r.err, std::string(copied) + ignored);
    EXPECT_EQ(t.dir.read("home/conf/vorel.cfg"), "<config>\n  <a>2</a>\n</config>\n");
    EXPECT_EQ(t.dir.read("work/vorel.cfg"), "<config><a>1</a></config>");  // left in place
}

// Each case prints "0 none": load_file returns false and the key falls back to its default. The
// cases differ in the warnings given and in what is left on disk.
TEST(ConfigurationRelocation, Cases) {
    struct Case {
        const char* what;
        bool has_work_file;
        std::string work_file;     // content of work/vorel.cfg
        bool make_blocker;         // <CONFIG> lies below a plain file
        std::string home_value;    // "" for the home folder
        std::string out;
        std::string err;
    } cases[] = {
        {"<HOME> of '.' uses <CONFIG> without copying", true, "<config/>", false, ".", "0 none", ""},
        {"no file in the working folder", false, "", false, "", "0 none", ""},
        {"an empty file copies cleanly", true, "", false, "", "0 none", copied},
        {"copy failure", true, "<config><a>1</a></config>", true, "", "0 none",
         std::string(copied) + "File copy FAILED. Old settings will be lost\n"},
    };
    for (const auto& c : cases) {
        Relocation t;
        // The child starts in the work folder, so that folder must exist even when the case has no
        // configuration file.
        t.dir.write("work/.keep", "");
        if (c.has_work_file)
            t.dir.write("work/vorel.cfg", c.work_file);
        // For the copy failure, "home" is made a plain file, so home/conf cannot be created below
        // it. Otherwise home is a folder.
        t.dir.write(c.make_blocker ? "home" : "home/.keep", "a file");
        auto r = t.run(
            [] {
                Configuration cfg;
                bool loaded = cfg.load_file("vorel.cfg");
                std::string s;
                cfg.get_string("config/a", s, "none");
                std::cout << loaded << " " << s;
            },
            c.home_value);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The copy is made even with nothing in it; loading returns false because the copied file
        // is empty, not because copying failed.
        if (c.has_work_file && c.work_file.empty()) {
            EXPECT_TRUE(vtest::path_exists(t.conf + "/vorel.cfg")) << c.what;
            EXPECT_EQ(t.dir.read("home/conf/vorel.cfg"), "") << c.what;
        }
        if (c.home_value == ".") {
            EXPECT_FALSE(vtest::path_exists(t.conf)) << c.what;
        }
    }
}

// Names starting with "./", "../" or ".\", with a drive letter, or absolute, bypass relocation: no
// copy, no warning and no <CONFIG> folder. The drive case works here because "C:" is an ordinary
// folder name below work.
TEST(ConfigurationRelocation, ExplicitNamesAreUsedAsTheyStand) {
    Relocation t;
    t.dir.write("work/here.cfg", "<config><a>here</a></config>");
    t.dir.write("work/C:/drive.cfg", "<config><a>drive</a></config>");
    t.dir.write("up.cfg", "<config><a>up</a></config>");
    t.dir.write("work/sub/.keep", "");
    const std::string absolute = t.dir.write("abs.cfg", "<config><a>abs</a></config>");
    auto r = t.run([&] {
        for (std::string name : {std::string("./here.cfg"), std::string("C:/drive.cfg"), std::string("../up.cfg"),
                                 std::string(".\\here.cfg"), absolute}) {
            Configuration c;
            bool loaded = c.load_file(name);
            std::string s;
            c.get_string("config/a", s, "none");
            // The last field shows that the bound name is the one passed in, with its backslash
            // kept although the file opened is ./here.cfg.
            std::cout << loaded << " " << s << " " << (c.get_file_name() == name) << "\n";
        }
    });
    EXPECT_EQ(r.out, "1 here 1\n1 drive 1\n1 up 1\n1 here 1\n1 abs 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(vtest::path_exists(t.conf));
}

TEST(Configuration, KeysThatCannotBeStoredAreTold) {
    std::string deepest = "config";
    // Depth counts components, root included. Starting at 1 adds 999 to "config", giving exactly
    // the permitted 1000; one more "/k" is refused.
    for (int i = 1; i < ConfigNode::max_depth; ++i) deepest += "/k";
    struct Case {
        std::string key, reason;
    } cases[] = {
        {"config", ""},
        {"config/a b/c", ""},
        {deepest, ""},
        {deepest + "/k", "it is nested more than 1000 deep"},
        {"config/<x>", "its component '<x>' holds '<', '>' or '&'"},
        {"config/x>", "its component 'x>' holds '<', '>' or '&'"},
        {"config/&amp;", "its component '&amp;' holds '<', '>' or '&'"},
        {"config//x", "it has an empty component"},
        {"config/", "it has an empty component"},
        {"config/!x", "its component '!x' begins with '!'"},
        {"config/?x", "its component '?x' begins with '?'"},
    };
    for (const Case& c : cases) {
        // An empty reason means the key can be stored. Failure output is cut to 40 characters
        // because the deepest key is 2004 characters long.
        EXPECT_EQ(Configuration::check_key(c.key), c.reason) << c.key.substr(0, 40);
        if (!c.reason.empty()) continue;
        // Every accepted key reads back from the saved form.
        Configuration conf;
        conf.load_text("<config><a>1</a></config>");
        conf.set(c.key, "v", false);
        Configuration again;
        again.load_text(conf.to_text());
        std::string value;
        again.get_string(c.key, value, "absent");
        EXPECT_EQ(value, "v") << c.key.substr(0, 40);
    }
}

// An element read as self-closing must be written with separate opening and closing tags once it
// has a child, or the child would be lost on the next load. The texts cover the root, a space
// before the slash and a nested element.
TEST(Configuration, SelfClosingElementOpensWhenItGetsAChild) {
    for (const char* text : {"<config/>", "<config />", "<config><x/></config>"}) {
        Configuration conf;
        conf.load_text(text);
        conf.set("config/x/y", "w", false);
        Configuration again;
        again.load_text(conf.to_text());
        std::string value;
        again.get_string("config/x/y", value, "lost");
        EXPECT_EQ(value, "w") << text;
    }
}

TEST(Configuration, FailedReadUnbindsAndThrows) {
    // An opener whose stream fails after the first line, as a disk error
    // does: the part read must not become the tree a save writes.
    class Failing : public std::streambuf {
    public:
        Failing() { setg(text, text, text + sizeof text - 1); }

    protected:
        // Called when the prepared text is used up, so the error strikes in the middle of reading
        // rather than on opening.
        int_type underflow() override { throw std::ios::failure("read error"); }

    private:
        char text[12] = "<config>\n<";
    };
    TempDir dir;
    dir.write("c.cfg", "<config><a>1</a></config>\n");
    // The opener is process-wide: the case runs in a child.
    const vtest::RunResult r = vtest::run_in_child([&] {
        set_input_opener([](const char*, std::ios::openmode) -> std::unique_ptr<std::istream> {
            struct Stream : std::istream {
                Failing buffer;
                // The istream base is built before the buffer member, so it starts with no buffer
                // and is given one in the body. Calling rdbuf with a buffer also clears the error
                // state that the null one had set.
                Stream() : std::istream(nullptr) { rdbuf(&buffer); }
            };
            return std::make_unique<Stream>();
        });
        Configuration c;
        try {
            c.load_absolute_file(dir / "c.cfg");
            std::cout << "loaded";
        } catch (const file_read_exception& e) {
            std::cout << e.what();
        }
        // Saving an unbound object returns true without writing, so "unbound saved" is the
        // expected outcome, and the file comparison below proves that nothing was written.
        std::cout << (c.is_bound() ? " bound" : " unbound") << (c.save() ? " saved" : " failed") << std::flush;
    });
    EXPECT_EQ(r.out, "Error reading from file " + expand_path(dir / "c.cfg") + " unbound saved");
    EXPECT_EQ(dir.read("c.cfg"), "<config><a>1</a></config>\n");
}

// Each comment ahead of the root is written on a line of its own, without its original
// indentation.
TEST(Configuration, CommentsBeforeTheRootAreKept) {
    struct Case {
        std::string text, saved;
    } cases[] = {
        {"<!-- one -->\n  <!-- two -->\n<config><a>1</a></config>",
         "<!-- one -->\n<!-- two -->\n<config>\n  <a>1</a>\n</config>"},
        // Nothing but a comment: the comment stays the root, as before.
        {"<!-- only -->\n", "<!-- only -->\n"},
    };
    for (const Case& c : cases) {
        Configuration conf;
        conf.load_text(c.text);
        EXPECT_EQ(conf.to_text(), c.saved) << c.text;
    }
    // Leading comments must not be mistaken for the root: key lookup still starts at the config
    // element that follows them.
    Configuration conf;
    conf.load_text(cases[0].text);
    std::string value;
    conf.get_string("config/a", value, "absent");
    EXPECT_EQ(value, "1");
}
