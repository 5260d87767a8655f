#include "Paths.h"

#include "Cp932.h"

namespace platform {
namespace winpath {

size_t lastDelimiter(std::string_view path, std::string_view delimiters) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    auto b = static_cast<unsigned char>(path[i]);
    if (isCp932LeadByte(b)) {
      ++i; // skip the second byte, which may be 0x5C
      continue;
    }
    if (delimiters.find(static_cast<char>(b)) != std::string_view::npos) last = i;
  }
  return last;
}

std::string fileName(std::string_view path) {
  size_t i = lastDelimiter(path, "\\:");
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string fileExt(std::string_view path) {
  size_t i = lastDelimiter(path, ".\\:");
  if (i == std::string_view::npos || path[i] != '.') return {};
  return std::string(path.substr(i));
}

std::string fileDir(std::string_view path) {
  size_t i = lastDelimiter(path, "\\:");
  if (i == std::string_view::npos) return {};
  size_t end = i + 1; // keep the separator for now
  if (i > 0 && path[i] == '\\') {
    // Drop the final backslash unless ":" or a single-byte "\" stands before it.
    size_t before = lastDelimiter(path.substr(0, i), "\\:");
    bool keep = before == i - 1;
    if (!keep) end = i;
  }
  return std::string(path.substr(0, end));
}

std::string fileDrive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && !isCp932LeadByte(static_cast<unsigned char>(path[0])))
    return std::string(path.substr(0, 2));
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // \\server\share: up to the backslash that follows the share name.
    int separators = 0;
    for (size_t i = 2; i < path.size(); ++i) {
      auto b = static_cast<unsigned char>(path[i]);
      if (isCp932LeadByte(b)) {
        ++i;
        continue;
      }
      if (b == '\\' && ++separators == 2) return std::string(path.substr(0, i));
    }
    return std::string(path);
  }
  return {};
}

} // namespace winpath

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
