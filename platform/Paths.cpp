#include "Paths.h"

#include "Cp932.h"

namespace platform {
namespace native {

std::string fileName(std::string_view path) {
  size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string fileExt(std::string_view path) {
  std::string name = fileName(path);
  size_t i = name.rfind('.');
  return i == std::string::npos ? std::string() : name.substr(i);
}

std::string fileDir(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return {};
  if (i == 0) return "/";
  return std::string(path.substr(0, i));
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

} // namespace native

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto b = static_cast<unsigned char>(name[i]);
    if (isCp932LeadByte(b) && i + 1 < name.size()) {
      unsigned char second = static_cast<unsigned char>(name[i + 1]);
      if (second == 0 || second == '/') return false;
      ++i; // a second byte 0x5C is part of the character, not a separator
      continue;
    }
    if (b == 0 || b == '/' || b == '\\') return false;
  }
  return true;
}

} // namespace platform
