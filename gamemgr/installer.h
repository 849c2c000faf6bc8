// Mod installation from zip archives, and extraction of a whole archive.
//
// A mod archive holds at its top level one or more mod configuration files
// NAME.cfg, each with an explicit folder entry "NAME/" below which the mod's
// files lie. InstallMod reads each configuration from the archive, works out
// the game the mod was made for (from its "game_identity" key, or from an
// identity file in its patch folder), removes an earlier installation of the
// mod and extracts the archive into that game's mods folder.
//
// Neither function writes outside its target folder: an archive holding an
// entry name that is absolute, has a drive prefix, holds a backslash or a
// ".." component is refused before anything is written, and a patch folder
// setting that does not lie inside the mod's own folder is refused before the
// old one is removed. An entry is written only when all of its data was read
// and its CRC-32 matched.
#pragma once

#include <string>
#include <string_view>

#include "gamemgr/zip_reader.h"

class BaseGameInfo;
class GameCatalog;

// Installs every mod of the archive `zip_name` into `target`, or, when it is
// null, into the catalogue's game that the mod names. 0, or the first
// failure's code:
//   -1 the archive does not exist          -2 it is no zip archive
//   -3 its entry list cannot be walked      -4 it holds no mod configuration
//   -5 a mod's folder entry is missing      -6 a configuration does not unzip
//   -7 a configuration does not parse       -8 no patch folder, or one outside the mod
//   -9 no memory for the identity file      -10 the identity file is damaged
//   -11 the mod needs an expansion that is not installed (its base game is)
//   -12 no game for the mod                 -15 no memory for an entry
//   -16 an entry is damaged, unsafe or its file does not open
//   -17 writing a file failed               -18 the entry list ended in an error
// Messages go to standard output (progress) and standard error (problems).
int InstallMod(const std::string& zip_name, BaseGameInfo* target, GameCatalog& catalog);

// Extracts every entry of an open archive below `destination` (created with
// its parents as needed). 0, or the first failure's code (zip reader codes;
// -103 also for an unsafe entry name or an entry whose data is shorter than
// its size), with a message on standard error.
int ExtractZip(unz_internal* zip, const std::string& destination);

// True when an entry name stays inside the folder it is extracted to:
// relative, no drive prefix, no backslash, no ".." component, no zero byte,
// not empty.
bool zip_entry_name_is_safe(std::string_view name);
