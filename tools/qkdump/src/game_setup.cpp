// qkdump's view of the game catalogue: built silently, asked for one family
// member, and destroyed after the script-file search; the path tokens it and
// setup_paths define stay.
#include "tools/qkdump/src/game_setup.h"

#include "gamemgr/game_catalog.h"

namespace qkdump {

namespace {

class CatalogSetup : public GameSetup {
public:
    CatalogSetup() : catalog_(true) {}

    GameChoice choose(int game) override
    {
        chosen_ = nullptr;
        switch (game) {
        case 1: chosen_ = catalog_.first_game ? catalog_.first_game : catalog_.first_expansion; break;
        case 2: chosen_ = catalog_.first_expansion; break;
        case 3: chosen_ = catalog_.second_game ? catalog_.second_game : catalog_.second_expansion; break;
        case 4: chosen_ = catalog_.second_expansion; break;
        case 5: chosen_ = catalog_.second_beta; break;
        default: break;
        }
        GameChoice choice;
        choice.found = chosen_ != nullptr;
        choice.fell_back = chosen_ && (game == 1 || game == 3) && chosen_->expansion;
        return choice;
    }

    void bind_paths() override
    {
        if (chosen_)
            chosen_->setup_paths();
    }

private:
    GameCatalog catalog_;
    ModManager* chosen_ = nullptr;
};

}  // namespace

std::unique_ptr<GameSetup> GameSetup::create() { return std::make_unique<CatalogSetup>(); }

}  // namespace qkdump
