#include "Settings.h"

#include "Sources.h"
#include "TrackInfo.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/ProfileFile.h"

namespace settings {

std::string readText(const platform::ProfileFile &ini, const Key &key, std::string_view fallback) {
  return ini.ReadString(key.section, key.name, fallback);
}

int readInteger(const platform::ProfileFile &ini, const Key &key, int fallback) {
  return ini.ReadInteger(key.section, key.name, fallback);
}

bool readFlag(const platform::ProfileFile &ini, const Key &key, bool fallback) {
  return ini.ReadBool(key.section, key.name, fallback);
}

bool writeText(platform::ProfileFile &ini, const Key &key, std::string_view value) {
  return ini.WriteString(key.section, key.name, value);
}

bool writeFlag(platform::ProfileFile &ini, const Key &key, bool on) {
  return ini.WriteString(key.section, key.name, on ? "1" : "0");
}

} // namespace settings

LabelSettings ReadLabelSettings(const platform::ProfileFile &ini) {
  using namespace settings;
  LabelSettings label;
  label.upsideDown = readFlag(ini, kUpSideDownMode);
  label.format = readText(ini, kFormat, kDefaultFormat);
  const std::string name = readText(ini, kFontName, "");
  if (!name.empty()) label.font.family = platform::cp932ToUtf8(name);
  label.font.bold = readFlag(ini, kBold);
  label.font.italic = readFlag(ini, kItalic);
  label.font.underline = readFlag(ini, kUnderline);
  label.font.strikeOut = readFlag(ini, kStrikeOut);
  return label;
}

std::map<char, std::string> ReadDriveBinding(const platform::ProfileFile &ini) {
  using namespace settings;
  const std::string drive = readText(ini, kDrive, kNoDrive);
  const std::string folder = platform::pathFromFileUri(readText(ini, kFolder, ""));
  if (drive.empty() || drive[0] == kNoDrive[0] || folder.empty()) return {};
  return {{drive[0], folder}};
}

int ReadConvertBitRate(const platform::ProfileFile &ini) {
  const int kbps = ini.ReadInteger("Convert", "BitRate", kDefaultConvertBitRate);
  return isMp3BitRate(kbps) ? kbps : kDefaultConvertBitRate;
}

bool ReadAllowDuplicates(const platform::ProfileFile &ini) {
  return ini.ReadBool("Mode", "AllowDuplicates", false);
}
