// The installed games as qkdump sees them: the game catalogue built silently
// for the script-file search, the family member a game option asks for, and
// the binding of the general path tokens to it.
#pragma once

#include <memory>

namespace qkdump {

struct GameChoice {
    bool found = false;
    bool fell_back = false;  // -ev took Hearth of Valor, -ca took Amber Root
};

class GameSetup {
public:
    virtual ~GameSetup() = default;
    // Builds the catalogue: defines the per-game path tokens and creates the
    // save folders of every configured game and mod.
    static std::unique_ptr<GameSetup> create();
    // Game 1 to 5 of the command line.
    virtual GameChoice choose(int game) = 0;
    // Binds <STATIC> and the other general tokens to the chosen game.
    virtual void bind_paths() = 0;
};

}  // namespace qkdump
