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

// The constant bit rate of files converted to MP3 on Write: section Convert, key BitRate, in
// kbit/s; one of the MPEG-1 Layer III rates (32 to 320), else the default.
constexpr int kDefaultConvertBitRate = 192;
int ReadConvertBitRate(const platform::ProfileFile &ini);
