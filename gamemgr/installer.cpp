/*
 * Unpacks zip archives into a folder and installs mods from them into a game's mods folder.
 * ExtractZip and InstallMod both walk all entry names first and refuse the whole archive if one
 * would leave the destination, before anything is written. A second walk reads each entry into a
 * reused string and writes it out through a temporary file. InstallMod gathers the mod
 * configurations and folder entries in its first walk, then installs the configurations one by one
 * and stops at the first failure. The zip handle has one current entry, which the locate and walk
 * calls move and the info and read calls use.
 */
#include "gamemgr/installer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <set>

#include "conf/Configuration.h"
#include "files/databuf.h"
#include "files/utils.h"
#include "gamemgr/game_catalog.h"
#include "gamemgr/modmgr.h"

namespace {

// A result of read_whole_entry that no reader code can be.
constexpr int entry_no_memory = 1;
// Entries are read in pieces, so that memory follows the data the archive
// really holds, not the size its directory claims.
constexpr std::uint32_t read_piece = 65536;

// Opens the current entry, reads exactly `size` bytes of it into `data` and
// closes it with its CRC check. 0; entry_no_memory; a reader code; or -103
// when the entry ends before its size. `failed_at_close` tells that opening
// and reading went well but the close reported a mismatch.
int read_whole_entry(unz_internal* zip, std::uint64_t size, std::string& data,
                     bool* failed_at_close = nullptr) {
    // The buffer is reused between entries, so it is emptied before the open: a failed open must
    // not leave the previous entry's bytes in it.
    data.clear();
    int err = unzOpenCurrentFile(zip);
    if (err != zip_ok) return err;
    try {
        // Reserves one piece at most: an entry that claims 4 GB still starts with 65536 bytes, and
        // the string grows only as data arrives.
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, read_piece)));
        char piece[read_piece];
        // With full reads, 150000 bytes come in as 65536, 65536 and 18928. An entry of size 0
        // skips the loop but is still opened and closed, so its close result counts too.
        while (data.size() < size) {
            auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_piece, size - data.size()));
            int n = unzReadCurrentFile(zip, piece, want);
            if (n < 0) {
                err = n;
                break;
            }
            if (n == 0) {
                // Fewer bytes than the directory promised: the rest of the
                // file would be made up.
                err = zip_bad_archive;
                break;
            }
            data.append(piece, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        // The entry has to be closed on this path as well, because the normal close below is
        // skipped. Clearing alone would keep the string's memory, hence the shrink.
        unzCloseCurrentFile(zip);
        data.clear();
        data.shrink_to_fit();
        return entry_no_memory;
    }
    int closed = unzCloseCurrentFile(zip);
    // An earlier read error wins over the close result. `failed_at_close` is therefore set only
    // when all the bytes arrived and the close alone objected.
    if (err == zip_ok && closed != zip_ok) {
        if (failed_at_close) *failed_at_close = true;
        err = closed;
    }
    return err;
}

void say(std::ostream& stream, const std::string& text) { stream << text << std::endl; }

// Writes a whole file through a temporary file, so that a failure never
// leaves a half-written file in place of an earlier one. 0; 1 when the file
// did not open; 2 when writing it failed.
int write_whole_file(const std::string& name, const std::string& data) {
    // The open failure is caught ahead of vorel_exception so that it keeps its own result and the
    // callers can word their messages differently.
    try {
        write_file_safely(name, [&](std::ostream& out) {
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
            return true;
        });
    } catch (const file_open_exception&) {
        return 1;
    } catch (const vorel_exception&) {
        return 2;
    }
    return 0;
}

// Walks the archive once and refuses it when any entry name would leave the
// destination. 0, a reader code, or -103 with `bad_name` set.
int check_entry_names(unz_internal* zip, std::string& bad_name) {
    int err = unzGoToFirstFile(zip);
    while (err == zip_ok) {
        std::string name;
        err = unzGetCurrentFileInfo(zip, nullptr, name, nullptr, 0, nullptr, 0);
        if (err != zip_ok) return err;
        if (!zip_entry_name_is_safe(name)) {
            bad_name = name;
            return zip_bad_archive;
        }
        err = unzGoToNextFile(zip);
    }
    // Running off the end of the list is how a complete walk finishes, so it becomes zip_ok; any
    // other code means the walk broke off and is passed on.
    return err == zip_end_of_list ? zip_ok : err;
}

}  // namespace

// Decides on the text of the name alone, without touching the disk. A ".." counts only as a whole
// path component: "a/../b" is refused, while "a..b" and the folder name "a/" pass.
bool zip_entry_name_is_safe(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // A backslash separates folders on Windows, and a zero byte would end the name early wherever
    // it is used as a C string.
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    // Refuses a drive prefix such as "C:", which makes a path on Windows independent of the
    // destination folder.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t start = 0;
    // The bound includes name.size(), so the empty piece after a trailing slash is looked at as
    // well. The last piece sets `start` to one past the size, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

int ExtractZip(unz_internal* zip, const std::string& destination) {
    std::string bad_name;
    // The whole list is checked before the first write, so one refused name leaves the destination
    // untouched. Errors later on return at once and keep the files already extracted.
    int err = check_entry_names(zip, bad_name);
    if (err != zip_ok) {
        if (!bad_name.empty())
            say(std::cerr, "ExtractZip: refusing file outside the destination folder: " + bad_name);
        return err;
    }
    err = unzGoToFirstFile(zip);
    if (err != zip_ok) return err;
    std::string data;
    while (err == zip_ok) {
        zip_entry_info info;
        std::string name;
        err = unzGetCurrentFileInfo(zip, &info, name, nullptr, 0, nullptr, 0);
        if (err != zip_ok) return err;
        std::string output = destination;
        if (output.empty() || output.back() != '/') output += '/';
        output += name;
        // The folder is made from each entry's own path, so a file may come before its folder
        // entry or have none at all.
        std::string_view folder = directory_part(output);
        if (!folder.empty()) make_directory(std::string(folder), 0755, true);

        // A trailing slash marks a folder entry, which has no data to write. Calling back() is
        // valid because check_entry_names refused empty names.
        if (name.back() != '/') {
            err = read_whole_entry(zip, info.uncompressed_size, data);
            if (err == entry_no_memory) {
                say(std::cerr, "ExtractZip: Failed to allocate extract buffer of size " +
                                   std::to_string(info.uncompressed_size) + " for file " + name);
                // entry_no_memory is private to this file, so callers get a reader code in its
                // place.
                return zip_internal_error;
            }
            if (err != zip_ok) {
                say(std::cerr, "ExtractZip: error trying to extract file: " + name);
                return err;
            }
            int written = write_whole_file(output, data);
            if (written == 1) {
                say(std::cerr, "ExtractZip: exception trying open file \"" + expand_path(output) + "\" for writing");
                return zip_source_error;
            }
            if (written == 2) {
                say(std::cerr, "ExtractZip: error trying to write file " + expand_path(output));
                return zip_source_error;
            }
        }
        err = unzGoToNextFile(zip);
    }
    return err == zip_end_of_list ? zip_ok : err;
}

// --- Mod installation -------------------------------------------------------

namespace {

// Codes of InstallMod.
constexpr int install_ok = 0;
constexpr int install_no_archive = -1;
constexpr int install_not_zip = -2;
constexpr int install_bad_list = -3;
constexpr int install_no_cfg = -4;
constexpr int install_no_mod_folder = -5;
constexpr int install_cfg_unzip = -6;
constexpr int install_cfg_parse = -7;
constexpr int install_bad_patch = -8;
constexpr int install_identity_memory = -9;
constexpr int install_identity_damaged = -10;
// Told apart from install_no_game: a game of the family is in the catalogue, but the expansion the
// mod asks for is not.
constexpr int install_needs_expansion = -11;
constexpr int install_no_game = -12;
constexpr int install_entry_memory = -15;
// Covers three cases: an entry name that was refused, an entry that could not be read, and an
// output file that did not open.
constexpr int install_entry_failed = -16;
constexpr int install_write_failed = -17;
constexpr int install_walk_failed = -18;

// Closes the archive on every way out.
struct ZipHandle {
    unz_internal* zip = nullptr;
    ~ZipHandle() { unz_handle_dispose(zip); }
};

std::string lower_copy(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char above 127 can be, so each
    // character goes through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A mod configuration: a top-level entry "NAME.cfg", the extension in any
// letter case.
bool is_mod_cfg(const std::string& name) {
    // Five characters mean at least one before the extension: "a.cfg" counts and ".cfg" does not.
    // install_one relies on this when it cuts off the last four.
    return name.find('/') == std::string::npos && name.size() >= 5 &&
           lower_copy(std::string_view(name).substr(name.size() - 4)) == ".cfg";
}

// The game a mod's identity asks for, and the title to show for it.
struct WantedGame {
    ModManager* game = nullptr;
    std::string title;
    bool needs_expansion = false;
    bool family_installed = false;  // a game of the expansion's family is in the catalogue
};

// Compares the identity exactly, letter case included. An unknown identity or a game that is not
// in the catalogue leaves `game` null, and the title then serves the error message.
WantedGame wanted_game(const std::string& identity, const GameCatalog& catalog) {
    WantedGame w;
    if (identity == "HEARTH") {
        w.game = catalog.first_expansion;
        w.title = "VERDAN VII: THE HEARTH OF VALOR";
        w.needs_expansion = true;
        w.family_installed = catalog.first_game || catalog.first_expansion;
    } else if (identity == "VERDAN7") {
        // The expansion stands in for a missing base game, but not the other way round: "HEARTH"
        // takes only the expansion.
        w.game = catalog.first_game ? catalog.first_game : catalog.first_expansion;
        w.title = "VERDAN VII: THE EMBER VAULT";
    } else if (identity == "CORAL ATOLL") {
        w.game = catalog.second_game ? catalog.second_game : catalog.second_expansion;
        w.title = "VERDAN VII PART 2: CORAL ATOLL";
    } else if (identity == "AMBER ROOT") {
        w.game = catalog.second_expansion;
        w.title = "VERDAN VII PART 2: THE AMBER ROOT";
        w.needs_expansion = true;
        w.family_installed = catalog.second_game || catalog.second_expansion;
    } else if (identity == "DEVEL GAME") {
        w.game = catalog.devel_game;
        w.title = "VOREL: DEMO GAME";
    } else {
        w.title = "Unknown Game";
    }
    if (w.game) {
        // The installed game's own menu title replaces the built-in one. Its first line break is
        // turned into ": ", so "A\nB" is shown as "A: B".
        w.title = w.game->menu_title;
        std::size_t newline = w.title.find('\n');
        if (newline != std::string::npos) w.title.replace(newline, 1, ": ");
    }
    return w;
}

// The first path component of a folder name.
std::string_view first_component(std::string_view folder) {
    return folder.substr(0, std::min(folder.find('/'), folder.size()));
}

// One mod configuration of the archive, installed. `data` is the buffer
// kept across entries.
int install_one(unz_internal* zip, const std::string& cfg_name, const std::set<std::string>& folders,
                BaseGameInfo* target, GameCatalog& catalog, std::string& data) {
    say(std::cout, "InstallMod: Found cfg file \"" + cfg_name + "\" in modzip. ");
    const std::string mod_name = cfg_name.substr(0, cfg_name.size() - 4);
    // `folders` holds only entries that end in a slash, so "mymod.cfg" needs a "mymod/" entry in
    // the same letter case; a file inside that folder is not enough.
    if (!folders.count(mod_name)) {
        say(std::cerr, "InstallMod: Directory \"" + mod_name + "\" for mod not found in zipfile. Unable to install ");
        return install_no_mod_folder;
    }

    Configuration cfg(std::string(), "modinfo");
    // Locating makes the configuration the current entry for the calls that follow. If it is not
    // found, `cfg` stays empty and the defaults below apply.
    if (unzLocateFile(zip, cfg_name.c_str(), 2) == zip_ok) {
        zip_entry_info info;
        if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == zip_ok) {
            if (read_whole_entry(zip, info.uncompressed_size, data) != zip_ok) {
                say(std::cerr, "InstallMod: Error unzipping mod cfg");
                return install_cfg_unzip;
            }
            try {
                cfg.load_text(data);
            } catch (const vorel_exception&) {
                say(std::cerr, "InstallMod: Error parsing mod cfg");
                return install_cfg_parse;
            }
        }
    }

    std::string required;
    cfg.get_string("mod_info/required_version", required, "");
    if (required.empty())
        say(std::cerr, "InstallMod: Warning Mod is missing required_version value in mod cfg. This mod will be "
                       "installed but may not appear in the mod menu.");
    else if (!version_satisfied(required))
        say(std::cerr, "InstallMod: Warning Mod is not compatible with this version of vorel. Vorel v" + required +
                           " is required. This mod will be installed but may not appear in the mod menu.");

    std::string patch;
    cfg.get_string("mod_info/patch", patch, "__MOD_PATH__/patch");
    std::size_t placeholder = patch.find("__MOD_PATH__");
    // 12 is the length of "__MOD_PATH__". For "mymod.cfg" the default becomes "mymod/patch".
    if (placeholder != std::string::npos) patch.replace(placeholder, 12, mod_name);
    if (patch.empty()) {
        say(std::cerr, "InstallMod: Didn't find patch path in mod cfg");
        return install_bad_patch;
    }
    // The old patch folder is removed with everything in it below: it must
    // be a folder of this mod and nothing else.
    if (patch.rfind(mod_name + "/", 0) != 0 || !zip_entry_name_is_safe(patch)) {
        say(std::cerr, "InstallMod: Patch path \"" + patch + "\" in mod cfg is not a folder of the mod \"" +
                           mod_name + "\". Unable to install");
        return install_bad_patch;
    }

    std::string identity;
    // The configured identity is the fallback: an identity file inside the patch folder, when it
    // can be read, decides instead.
    cfg.get_string("mod_info/game_identity", identity, "");
    const std::string identity_entry = patch + "/initgame.dat";
    if (unzLocateFile(zip, identity_entry.c_str(), 2) == zip_ok) {
        zip_entry_info info;
        if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == zip_ok) {
            bool failed_at_close = false;
            int err = read_whole_entry(zip, info.uncompressed_size, data, &failed_at_close);
            if (err == entry_no_memory) {
                say(std::cerr, "ExtractZip: Failed to allocate extract buffer of size " +
                                   std::to_string(info.uncompressed_size) + " for file " + identity_entry);
                return install_identity_memory;
            }
            // A mismatch at the close stops the install. An entry that does not open or read in
            // full passes by here and leaves the configured identity in use.
            if (failed_at_close) {
                say(std::cerr, "InstallMod: Error unzipping mod initgame. Not installing mod");
                return install_identity_damaged;
            }
            if (err == zip_ok) {
                try {
                    IBufferDataView view(data.data(), data.size());
                    identity = read_game_identity(identity_entry, &view, identity);
                } catch (const vorel_exception&) {
                    // An identity file that cannot be read leaves the
                    // configured identity.
                }
            }
        }
    }

    WantedGame wanted = wanted_game(identity, catalog);
    // A target given by the caller is enough even when the wanted game is missing. In that case
    // the differences found below only print warnings.
    if (!target && !wanted.game) {
        say(std::cerr, "InstallMod: Correct Game for mod not found. \"" + wanted.title +
                           "\" required. This mod will not be installed. ");
        return wanted.needs_expansion && wanted.family_installed ? install_needs_expansion : install_no_game;
    }
    say(std::cout, "InstallMod: Mod wants to install to game: " + wanted.title);
    if (target) {
        say(std::cout, "InstallMod: Installing mod to Game : " + target->menu_title);
        if (wanted.needs_expansion && !target->expansion)
            say(std::cout, "InstallMod: Warning: trying to install a mod that wants an expansion into a game "
                           "that does not have the expansion");
        if (wanted.game && static_cast<BaseGameInfo*>(wanted.game) != target)
            say(std::cout, "InstallMod: Warning: This mod is being installed to a different game than it "
                           "expects. Mod wont be playable");
    }
    // The check above guarantees that `wanted.game` is set whenever `target` is null.
    const BaseGameInfo& game = target ? *target : *wanted.game;

    const std::string mods = "<" + game.token_prefix + "_MODS>";
    make_directory(mods, 0755, false);
    // The checks on configuration, patch path and game all come before this point, because the
    // earlier install is removed here. Only the old configuration and patch folder go, so patch
    // files that the new archive no longer has do not linger; other files of the mod are kept or
    // overwritten.
    remove_file(mods + "/" + cfg_name);
    remove_directory(mods + "/" + patch, true);

    // The game's own static files decide the case of the mod's patch files.
    std::vector<std::string> listed;
    list_files("<" + game.token_prefix + "_STATIC>/*", listed, 1);
    std::map<std::string, std::string> static_names;
    for (const std::string& name : listed) {
        std::string_view base = file_name_part(name);
        // Maps the lower-case name to the real spelling, for example "shapes.vga" to "SHAPES.VGA".
        // If two files differ only in case, the one listed last counts.
        static_names[lower_copy(base)] = std::string(base);
    }

    // The locate calls above moved the current entry, so the walk has to start again from the
    // first one.
    int err = unzGoToFirstFile(zip);
    while (err == zip_ok) {
        zip_entry_info info;
        std::string entry;
        err = unzGetCurrentFileInfo(zip, &info, entry, nullptr, 0, nullptr, 0);
        if (err != zip_ok) break;
        const std::string folder(directory_part(entry));
        // Only files directly in the patch folder are matched; those in its subfolders keep their
        // names. If the game has "SHAPES.VGA", "mymod/patch/shapes.vga" is written as
        // "mymod/patch/SHAPES.VGA". On a file system that tells case apart, the two names would
        // otherwise be different files.
        if ((first_component(folder) == mod_name || entry == cfg_name) && folder == patch) {
            auto found = static_names.find(lower_copy(file_name_part(entry)));
            if (found != static_names.end() && found->second != file_name_part(entry)) {
                say(std::cout, "InstallMod: Mod file \"" + entry + "\" being renamed to \"" + found->second + "\"");
                // Changes the output name only. The archive still stands on the same entry, so the
                // read below gets the right data.
                entry = folder + "/" + found->second;
            }
        }
        make_directory(mods + "/" + folder, 0755, true);
        if (entry.back() != '/') {
            err = read_whole_entry(zip, info.uncompressed_size, data);
            if (err == entry_no_memory) {
                say(std::cerr, "ExtractZip: Failed to allocate extract buffer of size " +
                                   std::to_string(info.uncompressed_size) + " for file " + entry);
                return install_entry_memory;
            }
            if (err != zip_ok) {
                say(std::cerr, "InstallMod: error trying to extract file \"" + entry + "\" from mod zip");
                return install_entry_failed;
            }
            const std::string output = mods + "/" + entry;
            int written = write_whole_file(output, data);
            if (written == 1) {
                say(std::cerr, "InstallMod: exception trying open file \"" + expand_path(output) + "\" for writing");
                return install_entry_failed;
            }
            if (written == 2) {
                say(std::cerr, "InstallMod: error trying to write file \"" + expand_path(output) + "\"");
                return install_write_failed;
            }
        }
        err = unzGoToNextFile(zip);
    }
    // The loop also ends when entry information cannot be read, so only the end of the list counts
    // as success.
    if (err != zip_end_of_list) {
        say(std::cerr, "InstallMod: error extracting files (zip error " + std::to_string(err) + ") from mod zip");
        return install_walk_failed;
    }
    say(std::cout, "InstallMod: \"" + mod_name + "\" sucessfully installed into game: " + game.menu_title);
    return install_ok;
}

}  // namespace

int InstallMod(const std::string& zip_name, BaseGameInfo* target, GameCatalog& catalog) {
    if (!file_exists(zip_name)) {
        say(std::cerr, "InstallMod: Mod zipfile \"" + zip_name + "\" not found.");
        return install_no_archive;
    }
    // Declared before the handle and so destroyed after it: the archive is closed while the source
    // it was opened on still exists.
    std::unique_ptr<IFileDataSource> source;
    ZipHandle handle;
    try {
        source = std::make_unique<IFileDataSource>(zip_name);
        handle.zip = unzOpen(source.get());
    } catch (const vorel_exception&) {
        // A folder of that name: no zip archive either.
    }
    // Reached with a null handle both when opening threw and when unzOpen did not accept the data.
    if (!handle.zip) {
        say(std::cerr, "InstallMod: Unable to open \"" + zip_name + "\" as a zip file");
        return install_not_zip;
    }
    unz_internal* zip = handle.zip;

    std::set<std::string> cfg_names;
    std::set<std::string> folders;
    int err = unzGoToFirstFile(zip);
    if (err != zip_ok) {
        say(std::cerr, "InstallMod: Error calling unzGoToFirstFile");
        return install_bad_list;
    }
    while (err == zip_ok) {
        std::string name;
        if (unzGetCurrentFileInfo(zip, nullptr, name, nullptr, 0, nullptr, 0) != zip_ok) {
            say(std::cerr, "InstallMod: Error calling unzGetCurrentFileInfo");
            return install_bad_list;
        }
        // Refused before anything is removed or written: an archive with
        // one entry that would leave the mods folder is not installed.
        if (!zip_entry_name_is_safe(name)) {
            say(std::cerr, "InstallMod: Refusing file \"" + name + "\" outside the mods folder. Unable to install");
            return install_entry_failed;
        }
        if (is_mod_cfg(name)) cfg_names.insert(name);
        // Stored without the slash, so that "mymod/" can be compared with the name cut from
        // "mymod.cfg".
        if (name.size() >= 2 && name.back() == '/') folders.insert(name.substr(0, name.size() - 1));
        err = unzGoToNextFile(zip);
    }
    if (err != zip_end_of_list) {
        say(std::cerr, "InstallMod: Error calling unzGoToNextFile");
        return install_bad_list;
    }
    if (cfg_names.empty()) {
        say(std::cerr, "InstallMod: No cfg file found in mod. Unable to install");
        return install_no_cfg;
    }

    std::string data;
    // The set is sorted, so configurations are installed in name order whatever their order in the
    // archive. A failure ends the loop, and mods installed before it stay in place.
    for (const std::string& cfg_name : cfg_names) {
        int result = install_one(zip, cfg_name, folders, target, catalog, data);
        if (result != install_ok) return result;
    }
    return install_ok;
}
