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

// Extracts every entry of an open archive below `destination` (created with
// its parents as needed). 0, or the first failure's code (zip reader codes;
// -103 also for an unsafe entry name or an entry whose data is shorter than
// its size), with a message on standard error.
int ExtractZip(unz_internal* zip, const std::string& destination);

// True when an entry name stays inside the folder it is extracted to:
// relative, no drive prefix, no backslash, no ".." component, no zero byte,
// not empty.
bool zip_entry_name_is_safe(std::string_view name);
