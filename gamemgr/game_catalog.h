// The configured games: one ModManager per known and configured game key,
// the ones installed or being edited kept, the first kept game of each
// family remembered, and the family-wide static-folder tokens
// "<VERDAN7_STATIC>" and "<CORAL_STATIC>" pointed at the right game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamemgr/modmgr.h"

class GameCatalog {
public:
    // Builds the catalogue; unless silent, reports every game on standard
    // output. A file_read_exception from a zip identity file leaves it.
    explicit GameCatalog(bool silent);
    GameCatalog(const GameCatalog&) = delete;
    GameCatalog& operator=(const GameCatalog&) = delete;

    ModManager* find_game(const std::string& config_key);
    std::uint32_t find_game_index(const std::string& config_key) const;  // 0xFFFFFFFF when there is none
    // Appends the game of this key, found or not (the family pointers stay).
    void add_game(const std::string& config_key, const std::string& title);

    // The first kept game of each family, pointing into `games`; null when
    // the family has none.
    ModManager* first_game = nullptr;        // kind 1, not the expansion
    ModManager* first_expansion = nullptr;   // kind 1, expansion
    ModManager* second_game = nullptr;       // kind 2, neither beta nor expansion
    ModManager* second_expansion = nullptr;  // kind 2, expansion
    ModManager* second_beta = nullptr;       // kind 2, beta
    ModManager* devel_game = nullptr;        // kind 3
    std::vector<ModManager> games;

private:
    void point_families();

    // Positions in `games` behind the pointers, so that they survive the
    // list growing.
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t first_game_index = none;
    std::size_t first_expansion_index = none;
    std::size_t second_game_index = none;
    std::size_t second_expansion_index = none;
    std::size_t second_beta_index = none;
    std::size_t devel_game_index = none;
};
