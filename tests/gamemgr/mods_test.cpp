/*
 * Checks how a ModManager finds and reads the .cfg files of its mods, how the general path tokens
 * are bound to a game or a mod, and how a required engine version is judged. The tests print
 * fields and token values inside Engine::run() and compare the captured text. Construction lists
 * the mods and defines tokens named after game prefix and mod title; setup_paths() then points
 * general names such as <PATCH> at the chosen game or mod. Token state is shared within a run, so
 * the order of definitions and calls matters in these tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gamemgr/modmgr.h"
#include "tests/gamemgr/engine_fixture.h"

namespace {

using gmtest::describe;
using gmtest::Engine;
using gmtest::token;

// The word is the game's prefix, an underscore and the mod's title in upper case, spaces included.
// Static and mods folders are left out because a mod takes those from its game.
std::string mod_tokens(const std::string& word) {
    std::string out;
    for (const char* t : {"_PATCH>", "_SOURCE>", "_GAMEDAT>", "_SAVEGAME>"})
        out += "<" + word + t + " " + token("<" + word + t) + "\n";
    return out;
}

// Each flag prints as two digits, given then value: 00 is a missing key, 10 a key that is there
// but not true, 11 a key that is true. Keeping the two apart lets a reader of the flags tell "not
// stated" from "stated as false".
std::string flags(const ModInfo& m) {
    std::string out;
    for (const ModFlag* f : {&m.skip_splash, &m.menu_endgame, &m.menu_credits, &m.menu_quotes, &m.show_display_string,
                             &m.force_digital_music})
        out += std::to_string(f->given) + std::to_string(f->value) + " ";
    return out;
}

TEST(ModInfo, AFileWithoutKeysTakesEveryDefault) {
    Engine engine({"--game", "embervault,edition=embervault", "--file", "embervault/mods/foo.cfg="});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        // Leaves the output empty on a wrong count, so the comparison below fails plainly instead
        // of mods[0] reading past the end.
        if (game.mods.size() != 1) return;
        const ModInfo& mod = game.mods[0];
        std::cout << describe(mod) << "\n"
                  << mod.cfg_path << " compatible=" << mod.compatible << "\n"
                  << flags(mod) << "\n";
        // A mod's tokens hold expanded names: they stay when the game's move.
        define_path_token("<EMBERVAULT_MODS>", "moved");
        define_path_token("<EMBERVAULT_SAVEGAME>", "moved");
        std::cout << mod_tokens("EMBERVAULT_FOO");
    });
    const std::string u = engine.user();
    // The title comes from the file name and the source folder falls back to the patch folder. A
    // mod that states no required version counts as not compatible.
    EXPECT_EQ(r.out,
              "kind=1 language=0 key=embervault prefix=EMBERVAULT title=foo menu=foo|(no description) expansion=0 "
              "beta=0 present=0 editing=0 codepage=ASCII\n"
              ".\\embervault\\mods\\foo.cfg compatible=0\n"
              "00 00 00 00 00 00 \n"
              "<EMBERVAULT_FOO_PATCH> .\\embervault\\mods\\foo\\patch\n"
              "<EMBERVAULT_FOO_SOURCE> .\\embervault\\mods\\foo\\patch\n"
              "<EMBERVAULT_FOO_GAMEDAT> " +
                  u +
                  "\\embervault\\mods\\foo\\gamedat\n"
                  "<EMBERVAULT_FOO_SAVEGAME> " +
                  u + "\\embervault\\mods\\foo\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(engine.exists("xdg/Vorel/embervault/mods/foo/gamedat"));
}

// Each placeholder is replaced once, at its first occurrence, so the second __MODS__ and
// __MOD_PATH__ in the patch key survive as plain text. In gamedat_path and savegame_path the
// placeholders lead to the mods folder on the save side, not to the one beside the game. For the
// flags, "true" and "yes" count as true, while "True", "1" and an empty tag are given but false.
TEST(ModInfo, KeysPlaceholdersAndFlags) {
    Engine engine({"--game", "embervault,edition=embervault", "--file",
                   "embervault/mods/bigmod.cfg=<mod_info>\n"
                   "<mod_title>Big Mod</mod_title>\n"
                   "<display_string>BIG\\nMOD</display_string>\n"
                   "<required_version>1.13.1</required_version>\n"
                   "<codepage>CP437</codepage>\n"
                   "<patch>__MODS__/x/__MODS__/__MOD_PATH__/__MOD_PATH__</patch>\n"
                   "<source>__MOD_PATH__/src</source>\n"
                   "<gamedat_path>__MODS__/gd</gamedat_path>\n"
                   "<savegame_path>__MOD_PATH__/sv</savegame_path>\n"
                   "<skip_splash>true</skip_splash>\n"
                   "<menu_endgame>yes</menu_endgame>\n"
                   "<menu_credits>True</menu_credits>\n"
                   "<menu_quotes>1</menu_quotes>\n"
                   "<force_digital_music></force_digital_music>\n"
                   "</mod_info>\n"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        if (game.mods.size() != 1) return;
        const ModInfo& mod = game.mods[0];
        std::cout << describe(mod) << "\ncompatible=" << mod.compatible << "\n"
                  << flags(mod) << "\n"
                  << mod_tokens("EMBERVAULT_BIG MOD");
        // Lookup goes by title, so the file name "bigmod" finds nothing as soon as mod_title
        // differs from it. A failed index lookup gives the all-ones value, printed as ffffffff;
        // the found index 0 must therefore not be read as a failure.
        std::cout << (game.find_mod("Big Mod") == &game.mods[0]) << (game.find_mod("bigmod") == nullptr)
                  << game.find_mod_index("Big Mod") << " " << std::hex << game.find_mod_index("bigmod") << "\n";
    });
    const std::string u = engine.user();
    EXPECT_EQ(r.out,
              "kind=1 language=0 key=embervault prefix=EMBERVAULT title=Big Mod menu=BIG|MOD expansion=0 beta=0 "
              "present=0 editing=0 codepage=CP437\n"
              "compatible=1\n"
              "11 11 10 10 00 10 \n"
              // A token only expands at the start of a name.
              "<EMBERVAULT_BIG MOD_PATCH> .\\embervault\\mods\\x\\__MODS__\\<EMBERVAULT_MODS>\\Big "
              "Mod\\__MOD_PATH__\n"
              "<EMBERVAULT_BIG MOD_SOURCE> .\\embervault\\mods\\Big Mod\\src\n"
              "<EMBERVAULT_BIG MOD_GAMEDAT> " +
                  u +
                  "\\embervault\\mods\\gd\n"
                  "<EMBERVAULT_BIG MOD_SAVEGAME> " +
                  u +
                  "\\embervault\\mods\\Big Mod\\sv\n"
                  "110 ffffffff\n");
    EXPECT_TRUE(engine.exists("xdg/Vorel/embervault/mods/gd"));
    EXPECT_TRUE(engine.exists("xdg/Vorel/embervault/mods/Big Mod/sv"));
}

// The extension matches in either case, and it has to end the name: x.cfg.bak is passed over. The
// second game has no mods folder, which gives an empty list and no error.
TEST(ModInfo, ModsAreListedWithoutRegardToCaseAndOthersIgnored) {
    Engine engine({"--game", "embervault,edition=embervault", "--game", "coral,identity=CORAL ATOLL", "--file",
                   "embervault/mods/b.cfg=", "--file", "embervault/mods/A.CFG=", "--file",
                   "embervault/mods/notes.txt=", "--file", "embervault/mods/x.cfg.bak="});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        for (const auto& m : game.mods) std::cout << m.title << " ";
        ModManager coral("coral", "", false, true);
        std::cout << coral.mods.size() << "\n";
    });
    EXPECT_EQ(r.out, "A b 0\n");
    EXPECT_EQ(r.err, "");
}

// The exception leaves the constructor, so "built" must not appear; one bad mod file prevents the
// whole game from being constructed. The message has to name the file, since the user may have
// many mods.
TEST(ModInfo, AMalformedModFileEndsTheConstructionAsTheConfigurationDoes) {
    Engine engine({"--game", "embervault,edition=embervault", "--file", "embervault/mods/bad.cfg=not a tree"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        std::cout << "built\n";
    });
    // rfind with start position 0 can match at the beginning alone, which makes this a test for
    // the prefix.
    EXPECT_EQ(r.out.rfind("exception: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("bad.cfg"), std::string::npos) << r.out;
}

TEST(ModInfo, GetModReportsMissingAndIncompatibleMods) {
    Engine engine({"--game", "embervault,edition=embervault", "--file",
                   "embervault/mods/new.cfg=<mod_info><required_version>2.0.0</required_version></mod_info>"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        // The second argument asks for the compatibility check; with false the same mod, which
        // requires 2.0.0, is returned without a message. The expected error text relies on the
        // calls running from left to right, which C++17 guarantees for chained << operators. The
        // messages appear although the game was constructed silently.
        std::cout << (game.get_mod("new", true) == nullptr) << (game.get_mod("new", false) == &game.mods[0])
                  << (game.get_mod("old", false) == nullptr);
    });
    EXPECT_EQ(r.out, "111");
    EXPECT_EQ(r.err, "Mod 'new' is not compatible with this version of Vorel.\nMod 'old' not found.\n");
}

// The file may lie outside the mods folder, yet the mod's patch folder is still derived from the
// game's mods folder and the title.
TEST(ModInfo, AddModAppendsAndSavesTheTokens) {
    Engine engine({"--game", "embervault,edition=embervault", "--file", "extra/later.cfg="});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        game.add_mod("later", "./extra/later.cfg");
        // Overwrites the token so that the restore has something to undo. If add_mod had not saved
        // the tokens, the restore could not bring back the patch path of the new mod.
        define_path_token("<EMBERVAULT_LATER_PATCH>", "changed");
        restore_path_tokens();
        std::cout << game.mods.size() << " " << game.mods[0].title << " " << token("<EMBERVAULT_LATER_PATCH>");
        Configuration* c = nullptr;
        std::string root;
        const bool owned = game.mods[0].config_source(c, root);
        // A mod's configuration is a separate object handed to the caller, as the true result
        // says, so it is deleted here. For a game the result is false and deleting would be wrong.
        std::unique_ptr<Configuration> holder(c);
        std::cout << " " << owned << " " << root << " " << c->get_file_name();
    });
    EXPECT_EQ(r.out, "1 later .\\embervault\\mods\\later\\patch 1 mod_info/ ./extra/later.cfg");
}

// --- Token binding ----------------------------------------------------------

const char* const general[] = {"<STATIC>", "<MODS>", "<GAMEDAT>", "<SAVEGAME>", "<PATCH>", "<SOURCE>"};

// An undefined token prints as "-", so a removed name differs from one bound to an empty path.
std::string general_tokens() {
    std::string out;
    for (const char* t : general) out += std::string(t) + " " + token(t) + "\n";
    return out;
}

// The tokens are filled beforehand; otherwise names that were never defined would pass as removed.
// Leaving old values would let the next file access end up in the folders of a previously chosen
// game.
TEST(SetupPaths, AGameThatWasNotFoundRemovesEveryGeneralToken) {
    Engine engine;
    const auto r = engine.run([] {
        for (const char* t : general) define_path_token(t, "old");
        ModManager game("embervault", "", false, true);
        game.setup_paths();
        std::cout << general_tokens();
    });
    EXPECT_EQ(r.out, "<STATIC> -\n<MODS> -\n<GAMEDAT> -\n<SAVEGAME> -\n<PATCH> -\n<SOURCE> -\n");
}

TEST(SetupPaths, GamesBindTheirOwnFoldersAndModsTheirGamesStaticFolders) {
    Engine engine({"--game", "embervault,edition=embervault", "--file", "embervault/mods/m.cfg="});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        game.setup_paths();
        std::cout << general_tokens() << "--\n";
        // Runs after the game's own binding and replaces it: gamedat, savegame, patch and source
        // move to the mod, while static and mods keep the game's folders. With no source key in
        // the file, <SOURCE> equals <PATCH>.
        game.mods.at(0).setup_paths();
        std::cout << general_tokens();
    });
    const std::string u = engine.user();
    EXPECT_EQ(r.out,
              "<STATIC> .\\embervault\\static\n"
              "<MODS> .\\embervault\\mods\n"
              "<GAMEDAT> " +
                  u +
                  "\\embervault\\gamedat\n"
                  "<SAVEGAME> " +
                  u +
                  "\\embervault\n"
                  "<PATCH> .\\embervault\\patch\n"
                  "<SOURCE> .\\embervault\\source\n"
                  "--\n"
                  "<STATIC> .\\embervault\\static\n"
                  "<MODS> .\\embervault\\mods\n"
                  "<GAMEDAT> " +
                  u +
                  "\\embervault\\mods\\m\\gamedat\n"
                  "<SAVEGAME> " +
                  u +
                  "\\embervault\\mods\\m\n"
                  "<PATCH> .\\embervault\\mods\\m\\patch\n"
                  "<SOURCE> .\\embervault\\mods\\m\\patch\n");
}

TEST(SetupPaths, SaveFoldersAreCreatedUnlessTheKindIs4) {
    Engine engine({"--game", "embervault,edition=embervault", "--key", "disk/game/embervault/savegame_path=saves",
                   "--key", "disk/game/embervault/gamedat_path=saves/gamedat"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        // The construction already created the folders, so they have to go before setup_paths()
        // can be seen to create them or not.
        remove_directory("saves", true);
        // The copy with the changed kind goes first, because the ordinary game creates the folders
        // and would hide the difference. The expected "01" is absent after the copy, then present
        // after the game.
        ModManager none(game);
        none.kind = game_kind_no_saves;
        none.setup_paths();
        std::cout << file_exists("saves");
        game.setup_paths();
        std::cout << file_exists("saves/gamedat");
    });
    EXPECT_EQ(r.out, "01");
}

// --- Engine version ---------------------------------------------------------

struct VersionCase {
    const char* name;
    const char* required;
    bool satisfied;
};

// Carries just the parameter type; the cases need no Engine because version_satisfied() works on
// the text alone.
class VersionSatisfied : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionSatisfied, AgainstTheEngineVersion) {
    EXPECT_EQ(version_satisfied(GetParam().required), GetParam().satisfied) << GetParam().required;
}

// The cases place the engine at 1.13.1: that version is accepted and 1.13.2 is not. Numbers are
// compared from the left, so 0.99.0 passes on its major number despite the 99. Numbers left out do
// not count against a mod, as "1.13" and "1" show, and trailing letters are ignored. Hexadecimal
// is read too: 0x1.0xd.1 is 1.13.1. Text without a number is accepted, but an empty string and
// "0.0.00R" are refused, so those two need their own check before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionSatisfied,
    ::testing::Values(VersionCase{"Empty", "", false}, VersionCase{"NoVersion", "0.0.00R", false},
                      VersionCase{"Same", "1.13.1", true}, VersionCase{"SameCvs", "1.13.1cvs", true},
                      VersionCase{"SameRelease", "1.13.1R", true}, VersionCase{"NewerMinor", "1.14.0", false},
                      VersionCase{"NewerMajor", "2.0.0", false}, VersionCase{"OlderPatch", "1.12.9", true},
                      VersionCase{"OlderMajor", "0.99.0", true}, VersionCase{"NewerPatch", "1.13.2", false},
                      VersionCase{"Hexadecimal", "0x1.0xd.1", true},
                      VersionCase{"OctalReadsAsZeroThenStops", "01.015.1", true},
                      VersionCase{"AnySeparator", "1-13_1", true}, VersionCase{"TwoNumbers", "1.13", true},
                      VersionCase{"TwoNewerNumbers", "1.14", false}, VersionCase{"OneNumber", "1", true},
                      VersionCase{"Text", "abc", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
