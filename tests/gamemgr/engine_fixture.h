// An installed engine in a temporary folder (built by
// tests/fixtures/engine.py) and a way to run game-manager code against it:
// every run is a child process whose working folder is the engine's root,
// with HOME there and XDG_DATA_HOME=ROOT/xdg, so that the per-user folder
// is ROOT/xdg/Vorel and the default game folders are ROOT/KEY.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "conf/Configuration.h"
#include "files/utils.h"
#include "gamemgr/modmgr.h"
#include "tests/harness/harness.h"

namespace gmtest {

class Engine {
public:
    explicit Engine(const std::vector<std::string>& args = {}) { build(args); }

    void build(const std::vector<std::string>& args) {
        std::vector<std::string> a{dir.path()};
        a.insert(a.end(), args.begin(), args.end());
        const auto r = vtest::run_python("fixtures/engine.py", a);
        EXPECT_EQ(r.status, 0) << r.err;
    }

    // Runs body after the start-up every program with an engine makes: the
    // per-user folders, then "vorel.cfg" from there.
    vtest::RunResult run(const std::function<void()>& body) const {
        vtest::RunOptions o;
        o.cwd = dir.path();
        o.env = {{"HOME", dir.path()}, {"XDG_DATA_HOME", dir / "xdg"}};
        return vtest::run_in_child(
            [&] {
                setup_user_directories();
                config.load_file("vorel.cfg");
                try {
                    body();
                } catch (const std::exception& e) {
                    std::cout << "exception: " << e.what() << std::endl;
                }
                std::cout.flush();
            },
            o);
    }

    // The per-user folder as the library spells it in expanded names.
    std::string user() const { return backslashes(dir.path() + "/xdg/Vorel"); }
    std::string path(const std::string& rel) const { return dir / rel; }
    bool exists(const std::string& rel) const { return vtest::path_exists(dir / rel); }

    static std::string backslashes(std::string s) {
        for (auto& c : s)
            if (c == '/') c = '\\';
        return s;
    }

    vtest::TempDir dir;
};

// A token's expanded value, or "-" when it is not defined.
inline std::string token(const std::string& name) { return has_path_token(name) ? expand_path(name) : "-"; }

inline std::string one_line(std::string s) {
    for (auto& c : s)
        if (c == '\n') c = '|';
    return s;
}

// The fields of a game or mod on one line.
inline std::string describe(const BaseGameInfo& g) {
    return "kind=" + std::to_string(g.kind) + " language=" + std::to_string(g.language) + " key=" + g.config_key +
           " prefix=" + g.token_prefix + " title=" + g.title + " menu=" + one_line(g.menu_title) +
           " expansion=" + std::to_string(g.expansion) + " beta=" + std::to_string(g.beta) +
           " present=" + std::to_string(g.present) + " editing=" + std::to_string(g.editing) +
           " codepage=" + g.codepage;
}

// The seven tokens of a prefix, one per line.
inline std::string game_tokens(const std::string& prefix) {
    std::string out;
    for (const char* t : {"_PATH>", "_STATIC>", "_MODS>", "_PATCH>", "_SOURCE>", "_SAVEGAME>", "_GAMEDAT>"})
        out += "<" + prefix + t + " " + token("<" + prefix + t) + "\n";
    return out;
}

}  // namespace gmtest
