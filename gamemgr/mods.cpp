/*
 * Builds the list of a game's mods from the .cfg files in its mods folder and gives games and mods
 * their path tokens. Constructing a ModInfo reads its configuration, defines tokens that carry the
 * mod's own name and makes its save folders. BaseGameInfo::setup_paths later copies such named
 * tokens onto the general ones like <PATCH>, so the named ones must be defined before it runs. The
 * lookups hand out pointers and indexes into the mods vector, which gather_mods and add_mod
 * change.
 */
#include "gamemgr/modmgr.h"

#include <cstdlib>
#include <iostream>

#include "conf/Configuration.h"
#include "files/utils.h"

namespace {

// The part of a listed file name after its folder, without ".cfg".
std::string mod_name_of(const std::string& listed) {
    const std::size_t sep = listed.find_last_of("/\\");
    std::string base = sep == std::string::npos ? listed : listed.substr(sep + 1);
    // The last four characters go without a look at what they are: "mods/isle.cfg" gives "isle",
    // while a base of three characters stays whole.
    if (base.size() >= 4) base.resize(base.size() - 4);
    return base;
}

// Replaces one occurrence at most; a text without the placeholder stays as it was.
void replace_first(std::string& text, const std::string& what, const std::string& with) {
    const std::size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// The word a game's or mod's own path tokens are named with.
std::string token_word(const std::string& prefix, const std::string& title) {
    // Prefix "GAME" with title "Isle" gives "GAME_ISLE". The ModInfo constructor and setup_paths
    // both build their token names here, so a change to the form reaches both sides together.
    return title.empty() ? prefix : prefix + "_" + to_upper_copy(title);
}

}  // namespace

void ModManager::gather_mods() {
    // Cleared before the folder check, so that a missing folder leaves an empty list and a
    // repeated call adds no duplicates.
    mods.clear();
    const std::string folder = "<" + token_prefix + "_MODS>";
    if (!file_exists(folder)) return;
    std::vector<std::string> listed;
    list_files(folder + "/*.cfg", listed, 1);
    mods.reserve(listed.size());
    for (const std::string& name : listed)
        mods.emplace_back(kind, language, config_key, mod_name_of(name), token_prefix, expansion, beta, editing, name);
}

// Matches the exact title, which the mod's configuration may have set to something other than the
// file name; the first of several equal titles wins. The pointer goes stale once mods is cleared
// or reallocated.
ModInfo* ModManager::find_mod(const std::string& wanted) {
    for (ModInfo& m : mods)
        if (m.title == wanted) return &m;
    return nullptr;
}

std::uint32_t ModManager::find_mod_index(const std::string& wanted) const {
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i].title == wanted) return static_cast<std::uint32_t>(i);
    // Stands for "not found", so callers must test for it before using the result as an index.
    return 0xFFFFFFFFu;
}

void ModManager::add_mod(const std::string& mod_name, const std::string& cfg_file) {
    // No check for an equal title is made: a duplicate is appended, and find_mod keeps returning
    // the earlier one.
    mods.emplace_back(kind, language, config_key, mod_name, token_prefix, expansion, beta, editing, cfg_file);
    save_path_tokens();
}

ModInfo* ModManager::get_mod(const std::string& wanted, bool check_version) {
    if (ModInfo* mod = find_mod(wanted)) {
        // Without check_version an incompatible mod is returned like any other.
        if (check_version && !mod->compatible) {
            std::cerr << "Mod '" << wanted << "' is not compatible with this version of Vorel." << std::endl;
            return nullptr;
        }
        return mod;
    }
    std::cerr << "Mod '" << wanted << "' not found." << std::endl;
    return nullptr;
}

// --- Mods -------------------------------------------------------------------

ModInfo::ModInfo(std::int32_t game_kind, std::int32_t game_language, const std::string& game_key,
                 const std::string& mod_name, const std::string& game_prefix, bool game_expansion, bool game_beta,
                 bool game_editing, const std::string& cfg_file) {
    kind = game_kind;
    language = game_language;
    config_key = game_key;
    token_prefix = game_prefix;
    expansion = game_expansion;
    beta = game_beta;
    editing = game_editing;
    title = mod_name;
    present = false;
    cfg_path = cfg_file;

    Configuration mod_config(cfg_file, "modinfo");
    // The configured title replaces the file name here, before the token names and folders below
    // are derived from it.
    mod_config.get_string("mod_info/mod_title", title, mod_name);
    mod_config.get_string("mod_info/display_string", menu_title, mod_name + "\n(no description)");
    std::string required;
    mod_config.get_string("mod_info/required_version", required, "");
    // version_satisfied refuses an empty requirement, so a mod that states no version is marked
    // incompatible.
    compatible = version_satisfied(required);

    const std::string word = token_word(token_prefix, title);
    const std::string mods_folder = "<" + token_prefix + "_MODS>";
    const std::string mod_folder = mods_folder + "/" + title;
    const std::string save_mods = "<" + token_prefix + "_SAVEGAME>/mods";
    const std::string save_folder = save_mods + "/" + title;

    mod_config.get_string("mod_info/codepage", codepage, "ASCII");

    // Fills in the placeholders of a configured folder. With prefix "GAME" and title "Isle",
    // "__MOD_PATH__/art" becomes "<GAME_MODS>/Isle/art", which the callers still have to expand.
    auto data_folder = [&](const char* key, const std::string& fallback) {
        std::string value;
        mod_config.get_string(key, value, fallback);
        replace_first(value, "__MODS__", mods_folder);
        replace_first(value, "__MOD_PATH__", mod_folder);
        return value;
    };
    define_path_token("<" + word + "_PATCH>", expand_path(data_folder("mod_info/patch", mod_folder + "/patch")));
    define_path_token("<" + word + "_SOURCE>", expand_path(data_folder("mod_info/source", mod_folder + "/patch")));

    // The parent comes first because the mod's own save folder lies inside it.
    make_directory(save_mods, 0755, false);
    make_directory(save_folder, 0755, false);

    // Here the same placeholders lead into the save tree instead of the mods folder, so what the
    // game writes stays apart from the mod's installed files.
    auto save_path = [&](const char* key, const std::string& fallback, const char* token) {
        std::string value;
        mod_config.get_string(key, value, fallback);
        replace_first(value, "__MODS__", save_mods);
        replace_first(value, "__MOD_PATH__", save_folder);
        define_path_token("<" + word + token, expand_path(value));
        make_directory(value, 0755, false);
    };
    save_path("mod_info/gamedat_path", save_folder + "/gamedat", "_GAMEDAT>");
    save_path("mod_info/savegame_path", save_folder, "_SAVEGAME>");

    const std::pair<const char*, ModFlag*> flags[] = {
        {"mod_info/skip_splash", &skip_splash},
        {"mod_info/menu_endgame", &menu_endgame},
        {"mod_info/menu_credits", &menu_credits},
        {"mod_info/menu_quotes", &menu_quotes},
        {"mod_info/show_display_string", &show_display_string},
        {"mod_info/force_digital_music", &force_digital_music},
    };
    // Records whether a key was given separately from its value, so an explicit "no" differs from
    // silence. Just the exact words "true" and "yes" switch a flag on; "Yes" or "1" count as given
    // but false.
    for (const auto& [key, flag] : flags) {
        flag->given = mod_config.has_key(key);
        if (flag->given) {
            std::string text;
            mod_config.get_string(key, text, "");
            flag->value = text == "true" || text == "yes";
        }
    }
}

bool ModInfo::config_source(Configuration*& configuration, std::string& root_key) const {
    // The object keeps no pointer to this Configuration, so deleting it falls to the caller.
    configuration = new Configuration(cfg_path, "modinfo");
    root_key = "mod_info/";
    return true;
}

// --- Version check and token binding ----------------------------------------

namespace {

// Up to three numbers by strtol's base-0 rules, each starting one character
// after the end of the one before; numbers missing at the end of the text
// read as 0. `rest` is what follows the third number.
void version_numbers(const std::string& text, long numbers[3], std::string& rest) {
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    const char* at = begin;
    const char* after = begin;
    for (int i = 0; i < 3; ++i) {
        // Steps over the separator, whatever character it is, but not past the terminator.
        // "1.4.9R" yields 1, 4, 9 and rest "R"; "1.010.2" yields 1, 8, 2, because a leading zero
        // means octal.
        if (i > 0) at = after < end ? after + 1 : end;
        char* stop = nullptr;
        numbers[i] = std::strtol(at, &stop, 0);
        after = stop;
    }
    rest = to_upper_copy(std::string(after, end));
}

}  // namespace

bool version_satisfied(const std::string& required) {
    if (required.empty() || required == "0.0.00R") return false;
    long wanted[3], engine[3];
    std::string wanted_rest, engine_rest;
    version_numbers(required, wanted, wanted_rest);
    version_numbers(vorel_engine_version, engine, engine_rest);
    // The first differing number decides: a required 1.4.9 passes on engine 1.5.0 at the second
    // number, and the 9 is not compared.
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] > engine[i]) return false;
        if (wanted[i] < engine[i]) return true;
    }
    // With equal numbers the suffix matters in one case: a mod that asks for "CVS" is refused by
    // an "R" engine.
    return !(wanted_rest == "CVS" && engine_rest == "R");
}

void BaseGameInfo::setup_paths() const {
    const std::string p = token_prefix;
    // These two come from the prefix alone, so a mod shares them with its game; the tokens below
    // use the word that includes the title.
    copy_path_token("<STATIC>", "<" + p + "_STATIC>");
    copy_path_token("<MODS>", "<" + p + "_MODS>");
    const std::string word = token_word(p, title);
    copy_path_token("<GAMEDAT>", "<" + word + "_GAMEDAT>");
    copy_path_token("<SAVEGAME>", "<" + word + "_SAVEGAME>");
    copy_path_token("<PATCH>", "<" + word + "_PATCH>");
    copy_path_token("<SOURCE>", "<" + word + "_SOURCE>");
    // Must follow the copies above, since both folders are named through the tokens just set.
    if (kind != game_kind_no_saves) {
        make_directory("<SAVEGAME>", 0755, false);
        make_directory("<GAMEDAT>", 0755, false);
    }
}
