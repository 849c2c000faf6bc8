/*
 * Turns one configuration key into an identified game. Free functions pull the identity text out
 * of a Flex or zip file, the constructor reduces it to a known name or the development identity,
 * and a known name together with a checksum selects a row of the edition table. That choice
 * settles the token prefix, so it has to come before the path tokens are defined, and mods are
 * gathered last because they are found through those tokens. A game that is not found leaves the
 * constructor early, with no tokens, save folders or mods.
 */
#include "gamemgr/modmgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

#include "conf/Configuration.h"
#include "files/Flex.h"
#include "files/databuf.h"
#include "files/exceptions.h"
#include "files/utils.h"
#include "gamemgr/zip_reader.h"

namespace {

constexpr const char* modmgr_source = "gamemgr/modmgr";

// One edition: the normalised identity text and the checksum of
// "mainshp.flx" that select it. The first row of each identity is the one
// taken for a checksum that matches none of its rows.
struct Edition {
    const char* identity;
    std::uint32_t crc;
    std::int32_t kind;
    // Holds a Language value, as kind holds a GameKind value.
    std::int32_t language;
    bool expansion;
    bool beta;
    const char* word;  // upper-cased, the token prefix
    const char* menu_title;
    const char* game_name;  // for the checksum warning
};

// Row order matters within one identity: VERDAN7 with an unlisted checksum becomes the English
// "embervault" row because that row stands first.
const Edition editions[] = {
    {"HEARTH", 0x8A74C26Bu, 1, 0, true, false, "hearthofvalor", "VERDAN VII\nTHE HEARTH OF VALOR", "Hearth of Valor"},
    {"VERDAN7", 0xAFC35523u, 1, 0, false, false, "embervault", "VERDAN VII\nTHE EMBER VAULT", "Ember Vault"},
    {"VERDAN7", 0x36AF707Fu, 1, 1, false, false, "voutedebraise", "VERDAN VII\nLA VOUTE DE BRAISE", "Ember Vault"},
    {"VERDAN7", 0x157CA514u, 1, 2, false, false, "glutgewoelbe", "VERDAN VII\nDAS GLUTGEWOELBE", "Ember Vault"},
    {"VERDAN7", 0x6D7B7323u, 1, 3, false, false, "bovedadeascua", "VERDAN VII\nLA BOVEDA DE ASCUA", "Ember Vault"},
    {"AMBER ROOT", 0x3E18F9A0u, 2, 0, true, false, "amberroot", "VERDAN VII PART 2\nTHE AMBER ROOT", "Amber Root"},
    {"CORAL ATOLL", 0xF98F5F3Eu, 2, 0, false, false, "coralatoll", "VERDAN VII PART 2\nCORAL ATOLL", "Coral Atoll"},
    {"CORAL ATOLL", 0xDBDC2676u, 2, 0, false, true, "coralbeta", "VERDAN VII PART 2\nCORAL ATOLL BETA", "Coral Atoll"},
    {"CORAL ATOLL", 0x96F66A7Au, 2, 3, false, false, "atolondecoral", "VERDAN VII PART 2\nEL ATOLON DE CORAL",
     "Coral Atoll"},
};

const char* const devel_identity = "DEVEL GAME";

// Matters when the identity file is missing: a folder under one of these keys then counts as not
// installed, while a folder under another key is taken for a development game.
bool is_retail_key(const std::string& key) {
    for (const char* k : {"embervault", "hearthofvalor", "coralatoll", "coralbeta", "amberroot"})
        if (key == k) return true;
    return false;
}

// A line feed alone does not cut, so "VERDAN7\r\nmore" gives "VERDAN7" but "VERDAN7\nmore" stays
// whole and would match no known identity.
std::string cut_identity(std::string text) {
    const std::size_t end = text.find_first_of("\r\x1A");
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Closes the zip handle on every way out.
struct ZipGuard {
    unz_internal* zip;
    ~ZipGuard() { unz_handle_dispose(zip); }
};

// The object count lies at byte 84 and the table of offset and length pairs, 8 bytes each, starts
// at byte 128. An object is a 13-byte name followed by its text, so a length of 21 means 8 bytes
// of text. The first object named "identity" wins.
std::string read_flex_identity(IDataSource& source, const std::string& default_text) {
    const std::uint64_t size = source.size();
    source.seek(84);
    std::uint32_t count = source.read_u32();
    if (source.failed()) return default_text;
    // A damaged count must not make every start-up walk billions of entries.
    const std::uint64_t room = size >= 128 ? (size - 128) / 8 : 0;
    // Caps the count at the rows the file can hold: 1128 bytes leave room for (1128 - 128) / 8 =
    // 125. This also bounds the reserve below.
    if (count > room) count = static_cast<std::uint32_t>(room);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    index.reserve(count);
    source.seek(128);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = source.read_u32();
        const std::uint32_t length = source.read_u32();
        index.emplace_back(offset, length);
    }
    // An error left over from the table must not be blamed on the first object, whose name read is
    // judged by failed().
    source.clear_error();
    for (const auto& [offset, length] : index) {
        if (length < 14) continue;
        source.seek(offset);
        char name[13] = {};
        source.read_bytes(name, sizeof name);
        // An unreadable object is skipped rather than ending the search, so a bad offset does not
        // hide an identity further on.
        if (source.failed()) {
            source.clear_error();
            continue;
        }
        // The ninth byte must be zero, which rejects longer names such as "identity2".
        if (std::memcmp(name, "identity", 8) != 0 || name[8] != '\0') continue;
        std::string text;
        source.read_string(text, length - 13);
        source.clear_error();
        return text;
    }
    return default_text;
}

// Data that does not open as a zip gives the default, while an archive without a usable entry
// gives "*", which matches no known name and so ends up as a development game.
std::string read_zip_identity(const std::string& name, IDataSource& source, const std::string& default_text) {
    ZipGuard guard{unzOpen(&source)};
    if (guard.zip == nullptr) return default_text;
    if (unzLocateFile(guard.zip, "identity", 2) != zip_ok) return "*";
    zip_entry_info info;
    if (unzGetCurrentFileInfo(guard.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != zip_ok) return "*";
    if (unzOpenCurrentFile(guard.zip) != zip_ok) throw file_read_exception(name, modmgr_source, 306);
    // The text grows with the bytes the entry really holds, never with the
    // size its header claims, and reading stops where the text ends.
    std::string text;
    char block[4096];
    // The claimed size is just an upper limit: 5000 bytes are asked for as 4096 and then 904.
    while (text.size() < info.uncompressed_size) {
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof block, info.uncompressed_size - text.size()));
        // A read that fails (damaged deflate data) still leaves the bytes
        // it produced before the damage, and they are part of the text.
        const long long before = unztell(guard.zip);
        const int result = unzReadCurrentFile(guard.zip, block, want);
        // On failure the advance of the entry position tells how much arrived: from 4096 to 4200
        // means 104 bytes of the block are kept.
        const long long got = result >= 0 ? result : unztell(guard.zip) - before;
        // Also ends the loop when the entry runs out before its claimed size, which would
        // otherwise repeat forever.
        if (got <= 0) break;
        const std::string_view piece(block, static_cast<std::size_t>(got));
        // The explicit length 3 keeps the zero byte in the set; as a plain C string the set would
        // stop before it.
        const std::size_t end = piece.find_first_of(std::string_view("\r\x1A\0", 3));
        text.append(piece.substr(0, end));
        if (result < 0 || end != std::string_view::npos) break;
    }
    // A checksum mismatch keeps the text.
    unzCloseCurrentFile(guard.zip);
    return text;
}

}  // namespace

// --- Identity ---------------------------------------------------------------

std::string read_game_identity(const std::string& name, IDataSource* source, const std::string& default_text) {
    if (source == nullptr) return default_text;
    std::string text = Flex::detect(*source) ? read_flex_identity(*source, default_text)
                                             : read_zip_identity(name, *source, default_text);
    return cut_identity(std::move(text));
}

std::string read_game_identity_file(const std::string& name, const std::string& default_text) {
    // The default comes back for a missing file and for an unrecognised one alike, so the
    // constructor tests existence separately.
    if (!file_exists(name)) return default_text;
    IFileDataSource source(name, false);
    return read_game_identity(name, &source, default_text);
}

void warn_unknown_crc(std::uint32_t crc, bool silent, const std::string& game_name) {
    if (silent) return;
    std::cerr << "Warning: Unknown CRC for mainshp.flx: 0x" << std::hex << crc << std::endl;
    // Hex output stays switched on for the stream, so std::dec restores it for later messages.
    std::cerr << std::dec << "Note: Guessing hacked " << game_name << std::endl;
}

// --- Games ------------------------------------------------------------------

ModManager::ModManager(const std::string& key, const std::string& given_title, bool need_title, bool silent) {
    config_key = key;
    const std::string base = "config/disk/game/" + key + "/";

    std::string game_folder, static_folder, editing_text;
    // The path comes first because the static, mods, patch and source defaults are built from it.
    config.get_string(base + "path", game_folder, expand_path("<GAMEHOME>") + "/" + key);
    config.get_string(base + "static_path", static_folder, game_folder + "/static");
    config.get_string(base + "codepage", codepage, "ASCII");
    config.get_string(base + "editing", editing_text, "no");
    editing = editing_text == "yes";

    if (!silent) std::cout << "Looking for '" << key << "' at '" << game_folder << "'... " << std::flush;

    const std::string identity_file = static_folder + "/initgame.dat";
    present = file_exists(identity_file);
    // The key doubles as the default text, so a folder under the key "demo" without an identity
    // file is still treated as the demo.
    const std::string raw_identity = read_game_identity_file(identity_file, key);
    identity = raw_identity;

    if (!present) {
        // Returning here leaves kind at game_kind_none.
        if (!file_exists(game_folder) || is_retail_key(key)) {
            if (!silent) std::cout << "but it wasn't there." << std::endl;
            return;
        }
        identity = devel_identity;
        if (!silent) std::cout << "found game with identity '" << identity << "'" << std::endl;
    } else {
        // Each name accepted here needs at least one row in the edition table, because the lookup
        // below dereferences the first matching row when no checksum fits.
        if (identity != "HEARTH" && identity != "VERDAN7" && identity != "AMBER ROOT" && identity != "CORAL ATOLL")
            identity = devel_identity;
        if (!silent)
            std::cout << (raw_identity == "demo" ? "found DEMO game with identity '" : "found game with identity '")
                      << identity << "'" << std::endl;
    }

    const std::uint32_t crc = file_crc32(static_folder + "/mainshp.flx", true);

    std::string edition_menu_title;
    bool given_title_always = false;
    if (identity == devel_identity) {
        kind = game_kind_devel;
        language = language_english;
        // Tests the raw text, since identity has already been replaced by the development
        // identity.
        if (raw_identity == "demo") {
            token_prefix = "DEMO";
            edition_menu_title = "VOREL\nDEMO GAME";
        } else {
            token_prefix = "DEVEL" + to_upper_copy(key);
            // A development game has no edition title, so the given one is used even when
            // need_title is set.
            given_title_always = true;
        }
    } else {
        const Edition* chosen = nullptr;
        const Edition* first = nullptr;
        for (const Edition& e : editions) {
            if (identity != e.identity) continue;
            if (first == nullptr) first = &e;
            // Identity and checksum must both match: VERDAN7 with 0x157CA514 gives German and the
            // prefix GLUTGEWOELBE.
            if (e.crc == crc) {
                chosen = &e;
                break;
            }
        }
        if (chosen == nullptr) {
            warn_unknown_crc(crc, silent, first->game_name);
            chosen = first;
        }
        kind = chosen->kind;
        language = chosen->language;
        expansion = chosen->expansion;
        beta = chosen->beta;
        token_prefix = to_upper_copy(chosen->word);
        edition_menu_title = chosen->menu_title;
    }
    // A second installation of the same edition gets tokens of its own.
    if (has_path_token("<" + token_prefix + "_STATIC>")) token_prefix = to_upper_copy(key);
    menu_title = need_title && !given_title_always ? edition_menu_title : given_title;

    // The prefix is final from here on. The static token defined below is the one a later game
    // checks to see whether its prefix is taken, so that check has to precede these definitions.
    const std::string p = "<" + token_prefix;
    define_path_token(p + "_PATH>", game_folder);
    define_path_token(p + "_STATIC>", static_folder);

    std::string mods_folder, patch_folder, source_folder;
    config.get_string(base + "mods", mods_folder, game_folder + "/mods");
    config.get_string(base + "patch", patch_folder, game_folder + "/patch");
    config.get_string(base + "source", source_folder, game_folder + "/source");
    define_path_token(p + "_MODS>", mods_folder);
    define_path_token(p + "_PATCH>", patch_folder);
    define_path_token(p + "_SOURCE>", source_folder);

    const std::string save_home = expand_path("<SAVEHOME>");
    std::string savegame_folder, gamedat_folder;
    config.get_string(base + "savegame_path", savegame_folder, save_home + "/" + key);
    define_path_token(p + "_SAVEGAME>", savegame_folder);
    make_directory(savegame_folder, 0755, false);
    // The default follows the save home and key, not a configured savegame_path. With both
    // defaults this folder lies inside the savegame folder, which is therefore created first.
    config.get_string(base + "gamedat_path", gamedat_folder, save_home + "/" + key + "/gamedat");
    define_path_token(p + "_GAMEDAT>", gamedat_folder);
    make_directory(gamedat_folder, 0755, false);

    gather_mods();
}

bool ModManager::config_source(Configuration*& configuration, std::string& root_key) const {
    configuration = &config;
    // The trailing slash lets a caller append a key name directly, as the constructor does with
    // base.
    root_key = "config/disk/game/" + config_key + "/";
    return false;
}
