/*
 * Constructs games in a prepared Engine environment and checks what they make of the identity
 * file, the checksum of mainshp.flx and the configuration. A construction test passes options to
 * Engine, hands run() a callable and compares captured output, error text or created folders with
 * exact strings, so a reworded message or a reordered field fails here. The edition table covers
 * how identity and checksum together select names and flags; the tests after it cover path tokens,
 * save folders and silent mode. The last group calls read_game_identity and warn_unknown_crc
 * directly on archives built in memory or by external tools.
 */
#include "gamemgr/modmgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "files/databuf.h"
#include "files/exceptions.h"
#include "gamemgr/zip_reader.h"
#include "tests/gamemgr/engine_fixture.h"

namespace {

using gmtest::describe;
using gmtest::Engine;
using gmtest::game_tokens;
using gmtest::token;

// --- Editions ---------------------------------------------------------------

struct EditionCase {
    // Used as the suffix of the generated test name, so it must be unique within the table and
    // consist of letters, digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    const char* game;  // --game SPEC for the key "embervault"
    // The line printed by describe() plus the identity, without its final newline. A line break in
    // the menu text shows as '|', so "EMBERVAULT\nMissing Title" is expected as
    // "EMBERVAULT|Missing Title".
    const char* fields;
    const char* err;  // standard error of the construction
};

class Editions : public ::testing::TestWithParam<EditionCase> {};

// The third constructor argument is true here, which lets a recognised edition replace the given
// menu text; a game without a known identity keeps the text, as the "Missing Title" rows show. The
// fourth is false, so warnings reach standard error and can be compared.
TEST_P(Editions, IdentityAndChecksumGiveTheEdition) {
    Engine engine({"--game", GetParam().game});
    const auto r = engine.run([] {
        ModManager game("embervault", "EMBERVAULT\nMissing Title", true, false);
        std::cout << describe(game) << " identity=" << game.identity << std::endl;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, GetParam().err);
    // Drops the "Looking for ..." progress line, which comes first because the construction is not
    // silent. If no newline was printed, find() gives npos and npos + 1 wraps to 0, so the whole
    // output is compared and shown in the failure.
    const std::string found = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(found, std::string(GetParam().fields) + "\n");
}

// Pins the checksum to a known input: the three bytes "abc" must give 0xca6598d0. Swapping in a
// library CRC would make each genuine edition look hacked, and this test tells that apart from an
// error in the edition table. With an unknown checksum the default identity still leads to Ember
// Vault, which is why the note names it.
TEST(ModManager, TheEditionChecksumIsTheEnginesOwnFromZero) {
    // Not zlib's CRC-32 of "abc" (0x352441c2).
    Engine engine({"--game", "embervault", "--file", "embervault/static/mainshp.flx=abc"});
    const auto r = engine.run([] { ModManager game("embervault", "", false, false); });
    EXPECT_EQ(r.err, "Warning: Unknown CRC for mainshp.flx: 0xca6598d0\nNote: Guessing hacked Ember Vault\n");
}

// The warning for an installation that has no mainshp.flx: the checksum is then 0, which matches
// no edition, so the game is treated as a hacked Ember Vault rather than rejected.
const char* const warn_zero = "Warning: Unknown CRC for mainshp.flx: 0x0\nNote: Guessing hacked Ember Vault\n";

// The identity selects the family and the checksum selects the edition within it. CoralHacked
// shows the limit: its checksum is the one used for Hearth of Valor, but under identity CORAL
// ATOLL it counts as unknown and the plain Coral Atoll names apply. Text after a carriage return
// or Ctrl-Z is cut from the identity, while "verdan7" in lower case matches nothing and falls to
// kind 3 with the prefix DEVEL plus the key in upper case. The doubled backslashes leave the
// escapes for the fixture to interpret.
INSTANTIATE_TEST_SUITE_P(
    Table, Editions,
    ::testing::Values(
        EditionCase{"HearthOfValor", "embervault,identity=HEARTH,edition=hearthofvalor",
                    "kind=1 language=0 key=embervault prefix=HEARTHOFVALOR title= menu=VERDAN VII|THE HEARTH OF VALOR "
                    "expansion=1 beta=0 present=1 editing=0 codepage=ASCII identity=HEARTH",
                    ""},
        EditionCase{"HearthOfValorHacked", "embervault,identity=HEARTH,edition=crc:0x1234ABCD",
                    "kind=1 language=0 key=embervault prefix=HEARTHOFVALOR title= menu=VERDAN VII|THE HEARTH OF VALOR "
                    "expansion=1 beta=0 present=1 editing=0 codepage=ASCII identity=HEARTH",
                    "Warning: Unknown CRC for mainshp.flx: 0x1234abcd\nNote: Guessing hacked Hearth of Valor\n"},
        EditionCase{"EmberVault", "embervault,edition=embervault",
                    "kind=1 language=0 key=embervault prefix=EMBERVAULT title= menu=VERDAN VII|THE EMBER VAULT "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"EmberVaultWithoutMainShapes", "embervault",
                    "kind=1 language=0 key=embervault prefix=EMBERVAULT title= menu=VERDAN VII|THE EMBER VAULT "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    warn_zero},
        EditionCase{"French", "embervault,edition=voutedebraise",
                    "kind=1 language=1 key=embervault prefix=VOUTEDEBRAISE title= menu=VERDAN VII|LA VOUTE DE BRAISE "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"German", "embervault,edition=glutgewoelbe,form=zip",
                    "kind=1 language=2 key=embervault prefix=GLUTGEWOELBE title= menu=VERDAN VII|DAS GLUTGEWOELBE "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"Spanish", "embervault,edition=bovedadeascua,form=zip0",
                    "kind=1 language=3 key=embervault prefix=BOVEDADEASCUA title= menu=VERDAN VII|LA BOVEDA DE ASCUA "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"AmberRoot", "embervault,identity=AMBER ROOT,edition=amberroot",
                    "kind=2 language=0 key=embervault prefix=AMBERROOT title= menu=VERDAN VII PART 2|THE AMBER ROOT "
                    "expansion=1 beta=0 present=1 editing=0 codepage=ASCII identity=AMBER ROOT",
                    ""},
        EditionCase{"CoralAtoll", "embervault,identity=CORAL ATOLL,edition=coralatoll",
                    "kind=2 language=0 key=embervault prefix=CORALATOLL title= menu=VERDAN VII PART 2|CORAL ATOLL "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=CORAL ATOLL",
                    ""},
        EditionCase{"CoralBeta", "embervault,identity=CORAL ATOLL,edition=coralbeta",
                    "kind=2 language=0 key=embervault prefix=CORALBETA title= menu=VERDAN VII PART 2|CORAL ATOLL BETA "
                    "expansion=0 beta=1 present=1 editing=0 codepage=ASCII identity=CORAL ATOLL",
                    ""},
        EditionCase{"CoralSpanish", "embervault,identity=CORAL ATOLL,edition=atolondecoral",
                    "kind=2 language=3 key=embervault prefix=ATOLONDECORAL title= menu=VERDAN VII PART 2|EL ATOLON DE "
                    "CORAL expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=CORAL ATOLL",
                    ""},
        EditionCase{"CoralHacked", "embervault,identity=CORAL ATOLL,edition=hearthofvalor",
                    "kind=2 language=0 key=embervault prefix=CORALATOLL title= menu=VERDAN VII PART 2|CORAL ATOLL "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=CORAL ATOLL",
                    "Warning: Unknown CRC for mainshp.flx: 0x8a74c26b\nNote: Guessing hacked Coral Atoll\n"},
        EditionCase{"CarriageReturnEndsTheText", "embervault,identity=VERDAN7\\r\\n,edition=embervault",
                    "kind=1 language=0 key=embervault prefix=EMBERVAULT title= menu=VERDAN VII|THE EMBER VAULT "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"CtrlZEndsTheText", "embervault,identity=VERDAN7\\x1amore,edition=embervault,form=zip",
                    "kind=1 language=0 key=embervault prefix=EMBERVAULT title= menu=VERDAN VII|THE EMBER VAULT "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=VERDAN7",
                    ""},
        EditionCase{"IdentityComparedWithCase", "embervault,identity=verdan7,edition=embervault",
                    "kind=3 language=0 key=embervault prefix=DEVELEMBERVAULT title= menu=EMBERVAULT|Missing Title "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=DEVEL GAME",
                    ""},
        EditionCase{"FlexWithoutIdentity", "embervault,form=flex-none",
                    "kind=3 language=0 key=embervault prefix=DEVELEMBERVAULT title= menu=EMBERVAULT|Missing Title "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=DEVEL GAME",
                    ""},
        EditionCase{"ZipWithoutIdentity", "embervault,form=zip-none",
                    "kind=3 language=0 key=embervault prefix=DEVELEMBERVAULT title= menu=EMBERVAULT|Missing Title "
                    "expansion=0 beta=0 present=1 editing=0 codepage=ASCII identity=DEVEL GAME",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Construction -----------------------------------------------------------

TEST(ModManager, APresentGameDefinesItsTokensAndCreatesItsSaveFolders) {
    // No paths are configured, so they derive from the key: game folders below ./embervault, save
    // folders below the user folder. The third constructor argument is false, so the menu stays
    // "My Title" although the German edition is recognised and supplies the language and the
    // prefix.
    Engine engine({"--game", "embervault,edition=glutgewoelbe"});
    const auto r = engine.run([] {
        ModManager game("embervault", "My Title", false, false);
        std::cout << describe(game) << "\n" << game_tokens(game.token_prefix);
    });
    const std::string u = engine.user();
    EXPECT_EQ(r.out,
              "Looking for 'embervault' at './embervault'... found game with identity 'VERDAN7'\n"
              "kind=1 language=2 key=embervault prefix=GLUTGEWOELBE title= menu=My Title expansion=0 beta=0 "
              "present=1 editing=0 codepage=ASCII\n"
              "<GLUTGEWOELBE_PATH> .\\embervault\n"
              "<GLUTGEWOELBE_STATIC> .\\embervault\\static\n"
              "<GLUTGEWOELBE_MODS> .\\embervault\\mods\n"
              "<GLUTGEWOELBE_PATCH> .\\embervault\\patch\n"
              "<GLUTGEWOELBE_SOURCE> .\\embervault\\source\n"
              "<GLUTGEWOELBE_SAVEGAME> " +
                  u +
                  "\\embervault\n"
                  "<GLUTGEWOELBE_GAMEDAT> " +
                  u + "\\embervault\\gamedat\n");
    EXPECT_EQ(r.err, "");
    // Constructing the game is enough to create gamedat and its parents; setup_paths() has not
    // been called.
    EXPECT_TRUE(engine.exists("xdg/Vorel/embervault/gamedat"));
}

// Each configured path starts with <GAMES>, so the test can tell a stored token from an expanded
// one. Paths left out of the configuration, such as patch and source, also follow <GAMES>, which
// shows that they are derived from the configured game path and kept unexpanded too.
TEST(ModManager, ConfiguredKeysAreTakenAsTheyStandAndTokensStayUnexpanded) {
    Engine engine(
        {"--game", "ev,folder=games/ev,static=STATIC,edition=embervault", "--key",
         "disk/game/embervault/path=<GAMES>/ev", "--key", "disk/game/embervault/static_path=<GAMES>/ev/STATIC", "--key",
         "disk/game/embervault/codepage=CP1252", "--key", "disk/game/embervault/editing=yes", "--key",
         "disk/game/embervault/mods=<GAMES>/mods", "--key", "disk/game/embervault/savegame_path=<GAMES>/saves"});
    const auto r = engine.run([] {
        // Must come before the construction, which resolves <GAMES> to find the identity file and
        // to create the save folder.
        define_path_token("<GAMES>", "games");
        ModManager game("embervault", "", false, true);
        std::cout << describe(game) << "\n";
        // The tokens follow a later change of the token they name.
        define_path_token("<GAMES>", "elsewhere");
        // Prints after the redefinition: "<GAMES>/ev/STATIC" was games\ev\STATIC while the game
        // was built and now reads elsewhere\ev\STATIC. Expanding at construction would leave the
        // old folder here.
        std::cout << game_tokens(game.token_prefix);
    });
    const std::string u = engine.user();
    EXPECT_EQ(r.out,
              "kind=1 language=0 key=embervault prefix=EMBERVAULT title= menu= expansion=0 beta=0 present=1 "
              "editing=1 codepage=CP1252\n"
              "<EMBERVAULT_PATH> elsewhere\\ev\n"
              "<EMBERVAULT_STATIC> elsewhere\\ev\\STATIC\n"
              "<EMBERVAULT_MODS> elsewhere\\mods\n"
              "<EMBERVAULT_PATCH> elsewhere\\ev\\patch\n"
              "<EMBERVAULT_SOURCE> elsewhere\\ev\\source\n"
              "<EMBERVAULT_SAVEGAME> elsewhere\\saves\n"
              // Not below the configured save folder.
              "<EMBERVAULT_GAMEDAT> " +
                  u + "\\embervault\\gamedat\n");
    EXPECT_EQ(r.err, "");
    // The folder was made while <GAMES> still meant "games"; the later change affects how the
    // token reads, not where the folder went.
    EXPECT_TRUE(engine.exists("games/saves"));
}

// The accepted spelling is covered by the configured-keys test, which expects editing=1 for "yes".
// Each rejected spelling gets its own Engine, so no setting carries over from the previous round,
// and the text is streamed into the assertion to name the one that failed.
TEST(ModManager, EditingIsSetOnlyByLowerCaseYes) {
    for (const char* text : {"Yes", "YES", "true", "1"}) {
        Engine engine({"--key", std::string("disk/game/embervault/editing=") + text});
        const auto r = engine.run([] {
            ModManager game("embervault", "", false, true);
            std::cout << game.editing;
        });
        EXPECT_EQ(r.out, "0") << text;
    }
}

// Being not there leaves kind 0 and an empty prefix. Without a prefix no token is defined, which
// token() shows as "-", and no save folder may appear for a game that cannot be played.
TEST(ModManager, ARetailKeyWithoutIdentityFileIsNotThereEvenWhenItsFolderExists) {
    Engine engine({"--game", "embervault,form=none"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, false);
        std::cout << describe(game) << "\n" << token("<EMBERVAULT_STATIC>") << "\n";
    });
    EXPECT_EQ(r.out,
              "Looking for 'embervault' at './embervault'... but it wasn't there.\n"
              "kind=0 language=0 key=embervault prefix= title= menu= expansion=0 beta=0 present=0 editing=0 "
              "codepage=ASCII\n-\n");
    EXPECT_FALSE(engine.exists("xdg/Vorel/embervault"));
}

// Unlike a retail key, an ordinary key needs just its folder. Note present=0 although the game was
// found and got tokens and save folders: a development game with an identity archive has present=1
// in the edition table, so this flag follows the archive and is no test for whether the game is
// usable.
TEST(ModManager, AnyOtherKeyWhoseFolderExistsIsADevelopmentGame) {
    Engine engine({"--game", "mygame,form=none"});
    const auto r = engine.run([] {
        ModManager game("mygame", "Work in progress", false, false);
        std::cout << describe(game) << " identity=" << game.identity << "\n" << token("<DEVELMYGAME_STATIC>") << "\n";
        ModManager missing("nothing", "", false, false);
    });
    EXPECT_EQ(r.out,
              "Looking for 'mygame' at './mygame'... found game with identity 'DEVEL GAME'\n"
              "kind=3 language=0 key=mygame prefix=DEVELMYGAME title= menu=Work in progress expansion=0 beta=0 "
              "present=0 editing=0 codepage=ASCII identity=DEVEL GAME\n"
              ".\\mygame\\static\n"
              "Looking for 'nothing' at './nothing'... but it wasn't there.\n");
    EXPECT_TRUE(engine.exists("xdg/Vorel/mygame/gamedat"));
}

// The demo is recognised in two ways: the key "demo" with an archive that holds no identity, and
// another key whose identity text is "demo". Both then report the identity DEVEL GAME, so the
// comparison has to happen before that replacement. Both games live in one run because the second
// result depends on the first having claimed its prefix.
TEST(ModManager, TheDemoIsTheDevelopmentGameWhoseRawIdentityIsDemo) {
    Engine engine({"--game", "demo,form=flex-none", "--game", "other,identity=demo"});
    const auto r = engine.run([] {
        ModManager demo("demo", "DEMO\nMissing Title", true, false);
        std::cout << describe(demo) << "\n";
        // The third argument is false here, so the menu stays "Given"; the first game passed true
        // and got the demo's own menu text.
        ModManager other("other", "Given", false, false);
        std::cout << describe(other) << "\n";
    });
    EXPECT_EQ(r.out,
              "Looking for 'demo' at './demo'... found DEMO game with identity 'DEVEL GAME'\n"
              "kind=3 language=0 key=demo prefix=DEMO title= menu=VOREL|DEMO GAME expansion=0 beta=0 present=1 "
              "editing=0 codepage=ASCII\n"
              "Looking for 'other' at './other'... found DEMO game with identity 'DEVEL GAME'\n"
              // The prefix DEMO is taken: the key's own is used.
              "kind=3 language=0 key=other prefix=OTHER title= menu=Given expansion=0 beta=0 present=1 "
              "editing=0 codepage=ASCII\n");
}

// Two games with one prefix would overwrite each other's tokens. The first constructed keeps
// EMBERVAULT and the later one falls back to its key in upper case, so the order of construction
// decides who gets the edition's name.
TEST(ModManager, ASecondInstallationOfAnEditionGetsTheKeyAsPrefix) {
    Engine engine({"--game", "embervault,edition=embervault", "--game", "copy,edition=embervault"});
    const auto r = engine.run([] {
        ModManager first("embervault", "", false, true);
        ModManager second("copy", "", false, true);
        std::cout << first.token_prefix << " " << second.token_prefix << " " << token("<COPY_STATIC>") << "\n";
    });
    EXPECT_EQ(r.out, "EMBERVAULT COPY .\\copy\\static\n");
}

// Covers the three outcomes that print otherwise: a found game with an unknown checksum, a
// development game and a missing one. Silence has to cover the checksum warning on standard error
// as well as the progress line.
TEST(ModManager, SilentConstructionPrintsNothing) {
    Engine engine({"--game", "embervault,edition=crc:0x42", "--game", "mygame,form=none"});
    const auto r = engine.run([] {
        ModManager a("embervault", "", false, true);
        ModManager b("mygame", "", false, true);
        ModManager c("hearthofvalor", "", false, true);
    });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The false result means that the caller does not own the configuration: c points at the global
// object and must not be deleted. A mod answers true instead. The root ends in a slash, ready for
// a key name to be appended.
TEST(ModManager, ConfigSourceIsTheProcessConfiguration) {
    Engine engine({"--game", "embervault"});
    const auto r = engine.run([] {
        ModManager game("embervault", "", false, true);
        Configuration* c = nullptr;
        std::string root;
        const bool owned = game.config_source(c, root);
        std::cout << owned << " " << (c == &config) << " " << root;
    });
    EXPECT_EQ(r.out, "0 1 config/disk/game/embervault/");
}

// --- Identity files ---------------------------------------------------------

std::string flex_with(const std::vector<std::string>& objects, std::uint32_t stored_count) {
    // Builds a flex archive in memory: 80 zero bytes, the magic, the count, one more word and
    // padding up to byte 128, then an offset and size pair per object, then the data.
    std::string f(80, '\0');
    // The explicit length keeps the leading zero byte; without it the literal would end at once
    // and the header would lack its magic.
    f += std::string("\x00\x1A\xFF\xFF", 4);
    auto u32 = [&](std::uint32_t v) {
        // Writes the low byte first, so the layout does not depend on the byte order of the
        // machine.
        for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Separate from objects.size() so that a test can store a count the file does not bear out.
    u32(stored_count);
    u32(0xCC);
    f += std::string(36, '\0');
    // Data begins behind the 128-byte header and the table. With five objects that is 128 + 40 =
    // 168; a first object of 13 bytes puts the second at 181.
    std::uint32_t offset = 128 + 8 * static_cast<std::uint32_t>(objects.size());
    for (const auto& o : objects) {
        u32(offset);
        u32(static_cast<std::uint32_t>(o.size()));
        offset += static_cast<std::uint32_t>(o.size());
    }
    for (const auto& o : objects) f += o;
    return f;
}

TEST(ReadGameIdentity, TheFirstObjectNamedIdentityOfAtLeast14BytesGivesTheText) {
    // Eight letters, a zero and four filler bytes make 13, one short of the minimum. The filler
    // shows that the name ends at the zero and the text starts at byte 13.
    const std::string id(std::string("identity\0XXXX", 13));
    // The candidates fail one by one: the first is 13 bytes long, "short" is shorter still, the
    // third has 14 bytes but another name. The fourth matches and gives HEARTH; the fifth would
    // match too and proves that the search stops at the first hit.
    const std::string f =
        flex_with({id, "short", std::string("notident\0\0\0\0\0x", 14), id + "HEARTH", id + "VERDAN7"}, 5);
    IBufferDataView source(f.data(), f.size());
    EXPECT_EQ(read_game_identity("f", &source, "default"), "HEARTH");
    EXPECT_EQ(read_game_identity("f", nullptr, "default"), "default");
    // Long enough and wrong in the last letter alone, so all eight letters of the name have to be
    // compared.
    const std::string none = flex_with({std::string("identitx\0\0\0\0\0y", 14)}, 1);
    IBufferDataView other(none.data(), none.size());
    EXPECT_EQ(read_game_identity("f", &other, "default"), "default");
}

// The file is 128 + 8 + 20 = 156 bytes long, yet it claims over four thousand million objects.
// Trusting the count for an allocation or a full walk of the table would exhaust memory or time;
// the two-second limit turns such a walk into a failure, and the one real object must still be
// found.
TEST(ReadGameIdentity, AHugeObjectCountIsBoundedByTheFileSize) {
    const std::string f = flex_with({std::string("identity\0\0\0\0\0VERDAN7", 20)}, 0xFFFFFFFFu);
    IBufferDataView source(f.data(), f.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_game_identity("f", &source, "default"), "VERDAN7");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ReadGameIdentity, NeitherFlexNorZipGivesTheDefault) {
    const std::string text = "just some text that is no archive";
    IBufferDataView source(text.data(), text.size());
    EXPECT_EQ(read_game_identity("f", &source, "key"), "key");
}

TEST(ReadGameIdentity, AZipEntryThatDoesNotOpenThrowsWithTheFileName) {
    vtest::TempDir dir;
    // A long run of one letter compresses well, so zip really applies bzip2; data that does not
    // shrink would be stored, and a stored entry would open.
    dir.write("identity", std::string(5000, 'V'));
    vtest::RunOptions o;
    o.cwd = dir.path();
    ASSERT_EQ(vtest::run_program("/usr/bin/zip", {"-q", "-Z", "bzip2", "x.zip", "identity"}, o).status, 0);
    const std::string bytes = dir.read("x.zip");
    IBufferDataView source(bytes.data(), bytes.size());
    try {
        // The name passed in is used for the message, not to open anything: the bytes come from
        // x.zip, while the exception speaks of games/initgame.dat.
        read_game_identity("games/initgame.dat", &source, "key");
        FAIL() << "no exception";
    } catch (const file_read_exception& e) {
        EXPECT_STREQ(e.what(), "Error reading from file games/initgame.dat");
        EXPECT_STREQ(e.source_file(), "gamemgr/modmgr");
        EXPECT_EQ(e.line(), 306);
    }
}

// The stored checksum is altered while the compressed data is intact, so the mismatch must not
// discard the text. The upper-case entry name also shows that the zip lookup ignores case, and the
// trailing line break is cut as in a flex archive.
TEST(ReadGameIdentity, ADamagedZipEntryKeepsItsText) {
    vtest::TempDir dir;
    const std::string out = dir / "x.zip";
    const auto r = vtest::run_python(
        "fixtures/zip_tool.py",
        {"layout", out, R"({"entries":[{"name":"IDENTITY","data":"text:CORAL ATOLL\r\n","method":8,"crc_xor":5}]})"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = dir.read("x.zip");
    IBufferDataView source(bytes.data(), bytes.size());
    EXPECT_EQ(read_game_identity("x", &source, "key"), "CORAL ATOLL");
}

// The text is what the entry gave before inflate failed: the damage lies
// after the last byte of the text.
TEST(ReadGameIdentity, AZipEntryWhoseInflateFailsKeepsTheBytesItGave) {
    vtest::TempDir dir;
    const std::string out = dir / "x.zip";
    const auto r = vtest::run_python(
        "fixtures/zip_tool.py",
        {"layout", out, R"({"entries":[{"name":"identity","data":"text:CORAL ATOLL\r\n","method":8,"damage":14}]})"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = dir.read("x.zip");
    IBufferDataView source(bytes.data(), bytes.size());
    unz_internal* zip = unzOpen(&source);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(unzOpenCurrentFile(zip), zip_ok);
    // CORAL ATOLL and its line break: 11 + 2 = 13 bytes, the whole text of the entry.
    char text[13];
    // Checks the fixture before the function under test. If the damage came earlier, text would be
    // lost; if it had no effect, the last assertion would pass without exercising the failure. The
    // reader returns an error here, yet unztell() reports all 13 bytes as delivered, and it is
    // these that the identity must be taken from.
    EXPECT_EQ(unzReadCurrentFile(zip, text, sizeof text), Z_DATA_ERROR);  // the damage is where it should be
    EXPECT_EQ(unztell(zip), 13);
    unzClose(zip);
    EXPECT_EQ(read_game_identity("x", &source, "key"), "CORAL ATOLL");
}

TEST(WarnUnknownCrc, TwoLinesInLowerCaseHexThenDecimalAgain) {
    std::ostringstream captured;
    // The warning goes to the global stream, so its buffer is swapped and must be put back before
    // captured is destroyed, or later error output would write into a dead buffer.
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    warn_unknown_crc(0xABCDEF01u, false, "Amber Root");
    // Would appear as 2a if the function left the stream in hexadecimal. The silent call that
    // follows must add nothing after the 42.
    std::cerr << 42;
    warn_unknown_crc(1, true, "Amber Root");
    std::cerr.rdbuf(old);
    EXPECT_EQ(captured.str(), "Warning: Unknown CRC for mainshp.flx: 0xabcdef01\nNote: Guessing hacked Amber Root\n42");
}

}  // namespace
