/*
 * Builds output text by appending to a string the caller owns; the append functions never clear
 * it, so a whole line can grow in one buffer. Track attributes are decoded to UTF-8 and passed
 * through the JSON string writer, with their raw bytes beside them in hex, so that a lossy decode
 * still leaves the exact value. The attribute and name writers emit bare object members: the
 * caller supplies the enclosing braces and the commas between calls.
 */
#include "cli/Json.h"

#include "platform/Cp932.h"

#include <array>
#include <iterator>
#include <tuple>

namespace cli {
namespace {
constexpr char kHex[] = "0123456789abcdef";

// Indexed by attribute position, so the order must match that of TrackAttributes; the size check
// in appendAttributes notices a missing name, not a changed order.
constexpr const char *kAttributeNames[] = {"title",        "artist",   "album",   "file_size",
                                           "track_number", "year",     "genre",   "status",
                                           "duration",     "bit_rate", "comment", "sample_rate"};
} // namespace

std::string escapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendField(out, text);
  return out;
}

void appendField(std::string &out, std::string_view text) {
  // Runs of bytes that need no escape go in at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would compare below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f && c != '\\') continue;
    // run is the first byte not yet copied: for a, tab, b the tab at index 1 flushes a and sets
    // run to 2, and the append after the loop adds b.
    out.append(text.substr(run, i - run));
    run = i + 1;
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
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text.substr(run));
}

void appendJsonString(std::string &out, std::string_view utf8) {
  out += '"';
  // Runs of bytes that need no escape go in at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(utf8.substr(run, i - run));
    run = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += utf8[i];
    } else {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(utf8.substr(run));
  out += '"';
}

void appendHex(std::string &out, std::string_view bytes) {
  // Room for two digits per byte and both quotes is made first, so 2 bytes add 6; p stays valid
  // because out is not resized again.
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size() + 2);
  char *p = out.data() + at;
  *p++ = '"';
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
  }
  *p = '"';
}

void appendAttributes(std::string &out, const TrackAttributes &attributes) {
  static_assert(std::size(kAttributeNames) == std::tuple_size_v<TrackAttributes>);
  // Each attribute is decoded once and written twice: in the list and under its name.
  std::array<std::string, std::tuple_size_v<TrackAttributes>> texts;
  for (size_t i = 0; i < attributes.size(); ++i)
    texts[i] = platform::cp932ToUtf8(attributes[i]);
  out += "\"attributes\": [";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"text\": ";
    appendJsonString(out, texts[i]);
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
    appendJsonString(out, texts[i]);
    out += ", \"hex\": ";
    appendHex(out, attributes[i]);
    out += '}';
  }
  out += '}';
}

// The key goes in unescaped, so it must hold nothing that JSON needs escaped.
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
