/*
 * Maps the section-and-name keys onto calls to the settings file and builds the drive binding and
 * the duplicates switch from them; nothing is cached, so each call works on the ProfileFile it is
 * given.
 */
#include "Settings.h"

#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/ProfileFile.h"

namespace storage {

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

std::map<char, std::string> ReadDriveBinding(const platform::ProfileFile &ini) {
  using namespace settings;
  const std::string drive = readText(ini, kDrive, kNoDrive);
  const std::string folder = platform::pathFromFileUri(readText(ini, kFolder, ""));
  // Only the first character of the stored drive counts, so "E:" binds as E. The fallback "?" ends
  // here too, as does a folder text that yields no path.
  if (drive.empty() || drive[0] == kNoDrive[0] || folder.empty()) return {};
  return {{drive[0], folder}};
}

bool ReadAllowDuplicates(const platform::ProfileFile &ini) {
  return ini.ReadBool(settings::kAllowDuplicates.section, settings::kAllowDuplicates.name, false);
}

} // namespace storage
