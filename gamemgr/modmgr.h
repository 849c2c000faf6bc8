// Installed games and their mods.
//
// Flow of one game (ModManager's constructor): read the game's keys from the
// process-wide `config` -> find its identity file "initgame.dat" (a Flex
// archive with an object "identity" or a zip archive with an entry
// "identity") -> tell the edition and language from the whole-file checksum
// of "mainshp.flx" -> define the game's path tokens "<PREFIX_STATIC>" and so
// on -> create its save folders -> gather its mods ("<PREFIX_MODS>/*.cfg",
// each a ModInfo that defines tokens of its own). setup_paths later binds
// the general tokens "<STATIC>", "<MODS>", "<PATCH>", "<SOURCE>",
// "<GAMEDAT>" and "<SAVEGAME>" to one game or mod.
//
// A game's tokens hold the configured text as it stands (it may hold tokens
// itself); a mod's tokens hold expanded folder names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Configuration;
class IDataSource;

// Which family a game belongs to (stored as a 32-bit number).
enum GameKind : std::int32_t {
    game_kind_none = 0,     // not found
    game_kind_first = 1,    // Ember Vault and its expansion Hearth of Valor
    game_kind_second = 2,   // Coral Atoll, its expansion Amber Root and its beta
    game_kind_devel = 3,    // a development game, also the demo
    game_kind_no_saves = 4  // setup_paths creates no save folders for it
};

enum Language : std::int32_t { language_english = 0, language_french = 1, language_german = 2, language_spanish = 3 };

// The engine version mods are checked against.
inline constexpr const char* vorel_engine_version = "1.13.1git";

class BaseGameInfo {
public:
    virtual ~BaseGameInfo() = default;

    // The configuration holding this game's (or mod's) keys and the key
    // prefix they lie under; true when the caller owns and deletes it.
    virtual bool config_source(Configuration*& configuration, std::string& root_key) const = 0;

    // Binds "<STATIC>" and "<MODS>" to this game's folders (a mod's game's),
    // "<GAMEDAT>", "<SAVEGAME>", "<PATCH>" and "<SOURCE>" to its own, and
    // creates the save folders (not for kind 4).
    void setup_paths() const;

    std::int32_t kind = game_kind_none;
    std::int32_t language = language_english;
    std::string config_key;    // key under "config/disk/game/" (a mod: its game's)
    std::string token_prefix;  // "<" + prefix + "_STATIC>" and so on
    std::string title;         // empty for a game; a mod's title
    std::string menu_title;    // lines separated by "\n"; a mod's display string
    bool expansion = false;
    bool beta = false;
    bool present = false;  // the identity file exists
    bool editing = false;  // the game's "editing" key is exactly "yes"
    std::string codepage = "ASCII";

protected:
    BaseGameInfo() = default;
    BaseGameInfo(const BaseGameInfo&) = default;
    BaseGameInfo& operator=(const BaseGameInfo&) = default;
};

// A flag of a mod's configuration file: whether the key exists, and whether
// its text is exactly "true" or "yes".
struct ModFlag {
    bool value = false;
    bool given = false;
};

class ModInfo : public BaseGameInfo {
public:
    // Reads the mod's configuration file, checks the engine version it asks
    // for, defines the mod's tokens and creates its save folders.
    ModInfo(std::int32_t kind, std::int32_t language, const std::string& game_key, const std::string& mod_name,
            const std::string& game_prefix, bool expansion, bool beta, bool editing, const std::string& cfg_file);
    ModInfo(const ModInfo&) = default;
    ModInfo& operator=(const ModInfo&) = default;

    // A new Configuration of cfg_path, root key "mod_info/"; true.
    bool config_source(Configuration*& configuration, std::string& root_key) const override;

    std::string cfg_path;
    bool compatible = false;
    ModFlag skip_splash;
    ModFlag menu_endgame;
    ModFlag menu_credits;
    ModFlag menu_quotes;
    ModFlag show_display_string;
    ModFlag force_digital_music;
};

class ModManager : public BaseGameInfo {
public:
    // Reads and identifies the game of one config key. `title` is the
    // configured title; need_title says that none was configured, so that
    // the edition's own menu title is used. `silent` suppresses every
    // message. Throws file_read_exception when a zip identity file's
    // "identity" entry does not open.
    ModManager(const std::string& config_key, const std::string& title, bool need_title, bool silent);
    ModManager(const ModManager&) = default;
    ModManager& operator=(const ModManager&) = default;

    // The process-wide config, root key "config/disk/game/KEY/"; false.
    bool config_source(Configuration*& configuration, std::string& root_key) const override;

    // Rebuilds `mods` from "<PREFIX_MODS>/*.cfg".
    void gather_mods();
    ModInfo* find_mod(const std::string& title);
    std::uint32_t find_mod_index(const std::string& title) const;  // 0xFFFFFFFF when there is none
    void add_mod(const std::string& mod_name, const std::string& cfg_file);
    // The mod, or null after a message on standard error (not found, or not
    // compatible when check_version is set).
    ModInfo* get_mod(const std::string& title, bool check_version);

    std::vector<ModInfo> mods;
    std::string identity;  // after normalisation
};

// The identity text of an identity file (Flex or zip), cut at its first
// carriage return or Ctrl-Z. A null source gives default_text, and so do a
// Flex without an "identity" object and data that is no zip archive; a zip
// archive without an "identity" entry gives "*". The name is used only in
// the exception thrown when the zip entry does not open.
std::string read_game_identity(const std::string& name, IDataSource* source, const std::string& default_text);
// The same for a file, or default_text when the file does not exist.
std::string read_game_identity_file(const std::string& name, const std::string& default_text);

// "Warning: Unknown CRC for mainshp.flx: 0x..." and the guess, on standard
// error, unless silent.
void warn_unknown_crc(std::uint32_t crc, bool silent, const std::string& game_name);

// Whether the engine version satisfies a mod's "required_version".
bool version_satisfied(const std::string& required);
