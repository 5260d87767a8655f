#include "cli/Json.h"

#include "platform/Cp932.h"

#include <iterator>
#include <tuple>

namespace cli {
namespace {
constexpr char kHex[] = "0123456789abcdef";

constexpr const char *kAttributeNames[] = {"title",        "artist",   "album",   "file_size",
                                           "track_number", "year",     "genre",   "status",
                                           "duration",     "bit_rate", "comment", "sample_rate"};
} // namespace

std::string escapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  return out;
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
  static_assert(std::size(kAttributeNames) == std::tuple_size_v<TrackAttributes>);
  out += "\"attributes\": [";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"text\": ";
    appendJsonString(out, platform::cp932ToUtf8(attributes[i]));
    out += ", \"hex\": ";
    appendHex(out, attributes[i]);
    out += '}';
  }
  out += "], \"attributes_by_name\": {";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += kAttributeNames[i];
    out += "\": {\"text\": ";
    appendJsonString(out, platform::cp932ToUtf8(attributes[i]));
    out += ", \"hex\": ";
    appendHex(out, attributes[i]);
    out += '}';
  }
  out += '}';
}

void appendNameAndHex(std::string &out, std::string_view key, std::string_view bytes) {
  const std::string text = platform::sanitizeUtf8(std::string(bytes));
  out += '"';
  out += key;
  out += "\": ";
  appendJsonString(out, text);
  if (text != bytes) {
    out += ", \"";
    out += key;
    out += "_hex\": ";
    appendHex(out, bytes);
  }
}

} // namespace cli
