#include "tools/qkdump/src/game_setup.h"

namespace qkdump {

namespace {

class NoGames : public GameSetup {
public:
    GameChoice choose(int) override { return GameChoice{}; }
    void bind_paths() override {}
};

}  // namespace

std::unique_ptr<GameSetup> GameSetup::create() { return std::make_unique<NoGames>(); }

}  // namespace qkdump
