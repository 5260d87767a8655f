/*
 * Splits and joins native paths by plain byte searches, checks single names that may hold CP932
 * text, and turns file URIs into paths. The functions work only on the bytes they are given and
 * never look at the file system, so a result may name nothing that exists.
 */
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
  // The last dot counts, even as the first byte: ".cache" is all extension, and "a.tar.gz" gives
  // ".gz".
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
  // An empty folder also gets the slash, so the result is then a path from the root.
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
      // Refused even as a second byte, because a native path splits at any "/" byte and ends at a
      // zero byte.
      if (second == 0 || second == '/') return false;
      ++i; // a second byte 0x5C is part of the character, not a separator
      continue;
    }
    if (b == 0 || b == '/' || b == '\\') return false;
  }
  return true;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

} // namespace

bool hasUriScheme(std::string_view text) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool more = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && more)) break;
    ++i;
  }
  // At "C:" the loop stops with i at 1, so a drive letter fails here.
  return i >= 2 && i < text.size() && text[i] == ':';
}

std::optional<std::string> pathOfFileUri(std::string_view uri) {
  if (uri.size() < 6 || !equalsIgnoringCase(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // Cut before decoding, so an escaped "%3F" stays in the path as a "?".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
    // The slash itself stays, as the start of the path.
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An incomplete or malformed escape is kept as it stands: "100%" stays "100%", while "%41"
    // gives 4 * 16 + 1 = 65, the byte "A".
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
        hexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // Tested after decoding, since "%00" becomes a zero byte only there.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

} // namespace platform
