#include "cli/Json.h"

#include "platform/Cp932.h"

namespace cli {
namespace {
constexpr char kHex[] = "0123456789abcdef";
}

void appendJsonString(std::string &out, std::string_view utf8) {
  out += '"';
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

void appendHex(std::string &out, std::string_view bytes) {
  out += '"';
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '"';
}

void appendAttributes(std::string &out, const TrackAttributes &attributes) {
  out += '[';
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"text\": ";
    appendJsonString(out, platform::cp932ToUtf8(attributes[i]));
    out += ", \"hex\": ";
    appendHex(out, attributes[i]);
    out += '}';
  }
  out += ']';
}

} // namespace cli
