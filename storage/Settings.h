#pragma once

#include <map>
#include <string>

#include "TrackInfo.h"

namespace platform {
class ProfileFile;
}

// What the settings file says about labels: section Label key Format (default "%1 - %4"),
// section Font keys Name (empty keeps the design face), Bold, Italic, Underline and StrikeOut,
// and section Mode key UpSideDownMode. The window and the command-line tool read the same file.
LabelSettings ReadLabelSettings(const platform::ProfileFile &ini);

// The drive letter stored in section Drive (key Drive) bound to the folder stored with it (key
// Folder, a file:// URI); empty when either is missing.
std::map<char, std::string> ReadDriveBinding(const platform::ProfileFile &ini);

// Whether files already in the list or on the player may be added again: section Mode, key
// AllowDuplicates (default off: duplicates are skipped with a notice).
bool ReadAllowDuplicates(const platform::ProfileFile &ini);
