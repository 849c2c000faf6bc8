/*
 * Pins down what building a GameCatalog prints and what state it leaves behind. The tests describe
 * an installation as Engine options, build the catalogue inside engine.run, and compare the
 * captured output with literal text. summary() flattens the family pointers, the kept games and
 * two path tokens into a few lines, so one comparison covers most of the state. GameCatalog(false)
 * prints its search and its report, whereas GameCatalog(true) is silent, which lets those tests
 * compare the state alone.
 */
#include "gamemgr/game_catalog.h"

#include <gtest/gtest.h>

#include "tests/gamemgr/engine_fixture.h"

namespace {

using gmtest::Engine;
using gmtest::token;

// An unset family pointer becomes "-", so a missing game shows up in the compared text instead of
// being dereferenced.
std::string key_of(const ModManager* g) { return g ? g->config_key : "-"; }

// The family pointers, the kept games and the family tokens.
std::string summary(const GameCatalog& c) {
    std::string out = "first=" + key_of(c.first_game) + " expansion=" + key_of(c.first_expansion) +
                      " second=" + key_of(c.second_game) + " second_expansion=" + key_of(c.second_expansion) +
                      " beta=" + key_of(c.second_beta) + " devel=" + key_of(c.devel_game) + "\ngames:";
    // Each game prints as key/kind/prefix. A kept game that is not installed therefore reads
    // "coralatoll/0/", with kind 0 and nothing after the last slash.
    for (const auto& g : c.games) out += " " + g.config_key + "/" + std::to_string(g.kind) + "/" + g.token_prefix;
    out += "\n<VERDAN7_STATIC> " + token("<VERDAN7_STATIC>") + "\n<CORAL_STATIC> " + token("<CORAL_STATIC>") + "\n";
    return out;
}

TEST(GameCatalog, NothingInstalledReportsEveryFixedKey) {
    Engine engine;
    const auto r = engine.run([] {
        // The token is defined although no archive line is expected: data archives are reported
        // only below a game that was found.
        define_path_token("<DATA>", "data");
        GameCatalog catalog(false);
        std::cout << summary(catalog);
    });
    // Six keys are searched for but only four get a line in the report; coralbeta and demo appear
    // in the search alone. With no game found, both family tokens still resolve, to ".".
    EXPECT_EQ(r.out,
              "Looking for 'embervault' at './embervault'... but it wasn't there.\n"
              "Looking for 'hearthofvalor' at './hearthofvalor'... but it wasn't there.\n"
              "Looking for 'coralatoll' at './coralatoll'... but it wasn't there.\n"
              "Looking for 'amberroot' at './amberroot'... but it wasn't there.\n"
              "Looking for 'coralbeta' at './coralbeta'... but it wasn't there.\n"
              "Looking for 'demo' at './demo'... but it wasn't there.\n"
              "Ember Vault   : not found (<EMBERVAULT_STATIC>\\.)\n"
              "Hearth of Valor   : not found (<HEARTHOFVALOR_STATIC>\\.)\n"
              "Coral Atoll   : not found (<CORALATOLL_STATIC>\\.)\n"
              "Amber Root   : not found (<AMBERROOT_STATIC>\\.)\n"
              "first=- expansion=- second=- second_expansion=- beta=- devel=-\n"
              "games:\n"
              "<VERDAN7_STATIC> .\n"
              "<CORAL_STATIC> .\n");
    EXPECT_EQ(r.err, "");
}

TEST(GameCatalog, InstalledGamesAreReportedWithTheirDataArchives) {
    // Only the Ember Vault archive is supplied, so the report shows both outcomes: vorel_ev.flx is
    // found, while vorel_ca.flx is missing and named with the path <DATA> expands to.
    Engine engine({"--game", "embervault,edition=embervault", "--game",
                   "coralatoll,identity=CORAL ATOLL,"
                   "edition=coralatoll",
                   "--file", "data/vorel_ev.flx="});
    const auto r = engine.run([] {
        define_path_token("<DATA>", "data");
        GameCatalog catalog(false);
        std::cout << summary(catalog);
    });
    EXPECT_EQ(r.out,
              "Looking for 'embervault' at './embervault'... found game with identity 'VERDAN7'\n"
              "Looking for 'hearthofvalor' at './hearthofvalor'... but it wasn't there.\n"
              "Looking for 'coralatoll' at './coralatoll'... found game with identity 'CORAL ATOLL'\n"
              "Looking for 'amberroot' at './amberroot'... but it wasn't there.\n"
              "Looking for 'coralbeta' at './coralbeta'... but it wasn't there.\n"
              "Looking for 'demo' at './demo'... but it wasn't there.\n"
              "Ember Vault   : found\n"
              "vorel_ev.flx : found\n"
              "Hearth of Valor   : not found (<HEARTHOFVALOR_STATIC>\\.)\n"
              "Coral Atoll   : found\n"
              "vorel_ca.flx : not found (data\\vorel_ca.flx)\n"
              "Amber Root   : not found (<AMBERROOT_STATIC>\\.)\n"
              "first=embervault expansion=- second=coralatoll second_expansion=- beta=- devel=-\n"
              "games: embervault/1/EMBERVAULT coralatoll/2/CORALATOLL\n"
              "<VERDAN7_STATIC> .\\embervault\\static\n"
              "<CORAL_STATIC> .\\coralatoll\\static\n");
}

TEST(GameCatalog, DataArchivesAreLookedForInTheBundleFirst) {
    // The archive exists only under bundle, so "found" can come from nowhere but <BUNDLE>. Both
    // games of the first family ask for the same vorel_ev.flx.
    Engine engine(
        {"--game", "embervault", "--game", "hearthofvalor,identity=HEARTH", "--file", "bundle/vorel_ev.flx="});
    const auto r = engine.run([] {
        define_path_token("<DATA>", "data");
        define_path_token("<BUNDLE>", "bundle");
        GameCatalog catalog(false);
    });
    EXPECT_NE(r.out.find("Ember Vault   : found\nvorel_ev.flx : found\n"
                         "Hearth of Valor   : found\nvorel_ev.flx : found\n"
                         "Coral Atoll   : not found (<CORALATOLL_STATIC>\\.)\n"),
              std::string::npos)
        << r.out;
}

TEST(GameCatalog, ConfiguredKeysFollowTheFixedOnesAndOnlyKeptGamesCount) {
    // Configuration order: mine, embervault (fixed: not a second time),
    // coralatoll (not installed, edited), sketch (folder only, edited),
    // idle (folder only).
    Engine engine({"--game", "mine,identity=HEARTH,edition=hearthofvalor", "--game", "embervault", "--game",
                   "sketch,form=none", "--game", "idle,form=none", "--key", "disk/game/mine/title=Mine", "--key",
                   "disk/game/embervault/title=Ember", "--key", "disk/game/coralatoll/editing=yes", "--key",
                   "disk/game/sketch/editing=yes", "--key", "disk/game/idle/path=./idle"});
    const auto r = engine.run([] {
        GameCatalog catalog(true);
        std::cout << summary(catalog);
        // Titles span several lines, and one_line joins them with "|": the default for sketch, its
        // key in capitals above "Missing Title", prints as "SKETCH|Missing Title".
        for (const auto& g : catalog.games) std::cout << g.config_key << ": " << gmtest::one_line(g.menu_title) << "\n";
    });
    EXPECT_EQ(r.out,
              "first=embervault expansion=mine second=- second_expansion=- beta=- devel=sketch\n"
              "games: embervault/1/EMBERVAULT coralatoll/0/ mine/1/HEARTHOFVALOR sketch/3/DEVELSKETCH\n"
              // The expansion's static folder wins.
              "<VERDAN7_STATIC> .\\mine\\static\n"
              "<CORAL_STATIC> .\n"
              "embervault: Ember\n"
              "coralatoll: \n"
              "mine: Mine\n"
              "sketch: SKETCH|Missing Title\n");
    EXPECT_EQ(r.err, "");
}

TEST(GameCatalog, TheFirstOfTwoInstallationsIsTheFamilysGame) {
    // The copy is configured first, yet the fixed key is handled before it and takes first_game
    // and the family token. Both have the edition embervault, but the copy gets the prefix COPY,
    // so the two prefixes stay distinct.
    Engine engine({"--game", "copy,edition=embervault", "--game", "embervault,edition=embervault", "--key",
                   "disk/game/copy/title=Copy"});
    const auto r = engine.run([] {
        GameCatalog catalog(true);
        std::cout << summary(catalog);
    });
    EXPECT_EQ(r.out,
              "first=embervault expansion=- second=- second_expansion=- beta=- devel=-\n"
              "games: embervault/1/EMBERVAULT copy/1/COPY\n"
              "<VERDAN7_STATIC> .\\embervault\\static\n"
              "<CORAL_STATIC> .\n");
}

TEST(GameCatalog, AGermanFirstGameLeavesTheFamilyTokenUndefined) {
    // The German edition still fills first_game; only <VERDAN7_STATIC> stays undefined, printed as
    // "-". The beta sets second_beta and not second_game, so <CORAL_STATIC> keeps its "." value.
    Engine engine({"--game", "embervault,edition=glutgewoelbe", "--game",
                   "coralbeta,identity=CORAL ATOLL,"
                   "edition=coralbeta"});
    const auto r = engine.run([] {
        GameCatalog catalog(true);
        std::cout << summary(catalog);
    });
    EXPECT_EQ(r.out,
              "first=embervault expansion=- second=- second_expansion=- beta=coralbeta devel=-\n"
              "games: embervault/1/GLUTGEWOELBE coralbeta/2/CORALBETA\n"
              "<VERDAN7_STATIC> -\n"
              "<CORAL_STATIC> .\n");
}

TEST(GameCatalog, ATitleEqualToTheDefaultTextCountsAsNotConfigured) {
    Engine engine({"--game", "embervault,edition=embervault", "--game", "demo,identity=demo"});
    const auto r = engine.run([] {
        // The titles must be set before the catalogue is built, because the constructor reads
        // them. They equal the placeholder text for their keys, so the built-in titles are
        // expected in their place.
        config.set("config/disk/game/embervault/title", "EMBERVAULT\nMissing Title", false);
        config.set("config/disk/game/demo/title", "DEMO\nMissing Title", false);
        GameCatalog catalog(true);
        for (const auto& g : catalog.games) std::cout << gmtest::one_line(g.menu_title) << "\n";
    });
    EXPECT_EQ(r.out, "VERDAN VII|THE EMBER VAULT\nVOREL|DEMO GAME\n");
}

TEST(GameCatalog, AnIdentityEntryThatDoesNotOpenLeavesTheConstructor) {
    Engine engine({"--game", "embervault,edition=embervault"});
    vtest::RunOptions o;
    o.cwd = engine.path("embervault/static");
    // The 3000 equal bytes shrink well, so zip really uses bzip2; an entry that does not get
    // smaller would be stored and would open normally. The old initgame.dat is removed first
    // because zip would otherwise update that archive.
    engine.dir.write("embervault/static/identity", std::string(3000, 'V'));
    ASSERT_EQ(
        vtest::run_program("/bin/sh", {"-c", "rm initgame.dat && zip -q -Z bzip2 initgame.dat identity"}, o).status, 0);
    const auto r = engine.run([] {
        GameCatalog catalog(true);
        // This line must not be reached: the exception leaves the constructor, and the expected
        // output holds only its message.
        std::cout << "built\n";
    });
    EXPECT_EQ(r.out, "exception: Error reading from file ./embervault/static/initgame.dat\n");
}

TEST(GameCatalog, FindAndAddGamesKeepTheFamilyPointersValid) {
    Engine engine({"--game", "embervault,edition=embervault", "--game", "more,identity=AMBER ROOT"});
    const auto r = engine.run([] {
        GameCatalog catalog(true);
        // The capacity is kept to prove that the twenty additions really moved the vector's
        // storage. Without a reallocation, the check that first_game still equals &games[0] would
        // prove nothing.
        const std::size_t before = catalog.games.capacity();
        for (int i = 0; i < 20; ++i) catalog.add_game("absent" + std::to_string(i), "");
        // Embervault is at index 0 and absent0 to absent3 follow, so absent3 is at 4. The index of
        // a missing game is -1, which std::hex prints as ffffffff; the earlier index is printed
        // before the switch to hex.
        std::cout << (catalog.games.capacity() > before) << " " << catalog.first_game->config_key << " "
                  << (catalog.first_game == &catalog.games[0]) << " " << catalog.find_game_index("absent3") << " "
                  << catalog.find_game("absent3")->config_key << " " << (catalog.find_game("more") == nullptr) << " "
                  << std::hex << catalog.find_game_index("more") << "\n";
    });
    // add_game reports what it finds; a folder of a key that is not
    // configured is no game.
    EXPECT_NE(r.out.find("Looking for 'absent0' at './absent0'... but it wasn't there.\n"), std::string::npos);
    // Skips to the end of the last "Looking for" line, leaving only the line the test printed
    // itself.
    EXPECT_EQ(r.out.substr(r.out.rfind("Looking")).substr(r.out.substr(r.out.rfind("Looking")).find('\n') + 1),
              "1 embervault 1 4 absent3 1 ffffffff\n");
}

}  // namespace
