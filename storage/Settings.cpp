#include "Settings.h"

#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/ProfileFile.h"

LabelSettings ReadLabelSettings(const platform::ProfileFile &ini) {
  LabelSettings label;
  label.upsideDown = ini.ReadBool("Mode", "UpSideDownMode", false);
  label.format = ini.ReadString("Label", "Format", "%1 - %4");
  const std::string name = ini.ReadString("Font", "Name", "");
  if (!name.empty()) label.font.family = platform::cp932ToUtf8(name);
  label.font.bold = ini.ReadBool("Font", "Bold", false);
  label.font.italic = ini.ReadBool("Font", "Italic", false);
  label.font.underline = ini.ReadBool("Font", "Underline", false);
  label.font.strikeOut = ini.ReadBool("Font", "StrikeOut", false);
  return label;
}

std::map<char, std::string> ReadDriveBinding(const platform::ProfileFile &ini) {
  const std::string drive = ini.ReadString("Drive", "Drive", "?");
  const std::string folder = platform::pathFromFileUri(ini.ReadString("Drive", "Folder", ""));
  if (drive.empty() || drive[0] == '?' || folder.empty()) return {};
  return {{drive[0], folder}};
}

bool ReadAllowDuplicates(const platform::ProfileFile &ini) {
  return ini.ReadBool("Mode", "AllowDuplicates", false);
}
