/*
 * Builds the list of games that are installed or being edited and remembers the first kept game of
 * each family. The constructor goes through the fixed keys and then the other configured keys,
 * notes family positions while the list grows, and turns them into pointers once it is complete.
 * It then gives the two shared static-folder tokens a default, points them at the games found and
 * saves the tokens. Adding a game later derives the pointers again from the stored positions.
 */
#include "gamemgr/game_catalog.h"

#include <algorithm>
#include <iostream>

#include "conf/Configuration.h"
#include "files/utils.h"

namespace {

// Tried before the other configured keys, so a game under one of these takes its family's place
// ahead of them.
const char* const fixed_keys[] = {"embervault", "hearthofvalor", "coralatoll", "amberroot", "coralbeta", "demo"};

// Reports one retail game and points its family's static-folder token at
// it. The token is copied from the fixed key's prefix, not from the game's
// own: a game that took another prefix leaves the family token undefined.
void report_game_found(const ModManager* game, const char* data_archive, const char* game_name, const char* fixed_key,
                       const char* token_word, bool silent) {
    const std::string upper = to_upper_copy(fixed_key);
    if (game == nullptr) {
        if (!silent)
            std::cout << game_name << "   : not found (" << expand_path("<" + upper + "_STATIC>/") << ")" << std::endl;
        return;
    }
    if (!silent) std::cout << game_name << "   : found" << std::endl;
    // Done in silent mode too, as only the messages depend on `silent`. For "embervault" it sets
    // "<VERDAN7_STATIC>" from "<EMBERVAULT_STATIC>".
    copy_path_token(std::string("<") + token_word + "_STATIC>", "<" + upper + "_STATIC>");
    if (silent) return;
    const std::string archive = data_archive;
    if (has_path_token("<BUNDLE>") && file_exists("<BUNDLE>/" + archive))
        std::cout << archive << " : found" << std::endl;
    else if (file_exists("<DATA>/" + archive))
        std::cout << archive << " : found" << std::endl;
    else
        std::cout << archive << " : not found (" << expand_path("<DATA>/" + archive) << ")" << std::endl;
}

}  // namespace

GameCatalog::GameCatalog(bool silent) {
    std::vector<std::string> keys(std::begin(fixed_keys), std::end(fixed_keys));
    for (const std::string& key : config.list_keys("config/disk/game", false))
        if (std::find(std::begin(fixed_keys), std::end(fixed_keys), key) == std::end(fixed_keys)) keys.push_back(key);
    games.reserve(keys.size());

    for (const std::string& key : keys) {
        const std::string missing = to_upper_copy(key) + "\nMissing Title";
        std::string title;
        config.get_string("config/disk/game/" + key + "/title", title, missing);
        ModManager game(key, title, title == missing, silent);
        if (!game.editing && !game.present) continue;
        // The index push_back gives this game below. Skipped games take none, so positions count
        // kept games only.
        const std::size_t position = games.size();
        std::size_t* family = nullptr;
        if (game.kind == game_kind_first)
            family = game.expansion ? &first_expansion_index : &first_game_index;
        else if (game.kind == game_kind_second)
            family = game.beta ? &second_beta_index : game.expansion ? &second_expansion_index : &second_game_index;
        else if (game.kind == game_kind_devel)
            family = &devel_game_index;
        // A later game of the same family stays in the list but does not replace the first one
        // here.
        if (family != nullptr && *family == none) *family = position;
        games.push_back(std::move(game));
    }
    point_families();

    define_path_token("<VERDAN7_STATIC>", ".");
    define_path_token("<CORAL_STATIC>", ".");
    // Base game first, expansion second: when both are found, the expansion's folder is copied
    // last and stays behind the shared token.
    report_game_found(first_game, "vorel_ev.flx", "Ember Vault", "embervault", "VERDAN7", silent);
    report_game_found(first_expansion, "vorel_ev.flx", "Hearth of Valor", "hearthofvalor", "VERDAN7", silent);
    report_game_found(second_game, "vorel_ca.flx", "Coral Atoll", "coralatoll", "CORAL", silent);
    report_game_found(second_expansion, "vorel_ca.flx", "Amber Root", "amberroot", "CORAL", silent);
    save_path_tokens();
}

void GameCatalog::point_families() {
    auto at = [this](std::size_t index) { return index == none ? nullptr : &games[index]; };
    first_game = at(first_game_index);
    first_expansion = at(first_expansion_index);
    second_game = at(second_game_index);
    second_expansion = at(second_expansion_index);
    second_beta = at(second_beta_index);
    devel_game = at(devel_game_index);
}

ModManager* GameCatalog::find_game(const std::string& config_key) {
    for (ModManager& g : games)
        if (g.config_key == config_key) return &g;
    return nullptr;
}

std::uint32_t GameCatalog::find_game_index(const std::string& config_key) const {
    for (std::size_t i = 0; i < games.size(); ++i)
        if (games[i].config_key == config_key) return static_cast<std::uint32_t>(i);
    return 0xFFFFFFFFu;
}

// The game goes to the end, so stored positions stay right, but growing can move the whole list:
// pointers obtained earlier, those from find_game included, may no longer be valid.
void GameCatalog::add_game(const std::string& config_key, const std::string& title) {
    games.emplace_back(config_key, title, false, false);
    point_families();
    save_path_tokens();
}
