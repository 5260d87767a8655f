#pragma once

#include <string>
#include <string_view>

#include "analysis/TrackAttributes.h"

// Small writers for the commands' output lines: JSON objects, and the fields of text lines.
namespace cli {

// A field of a tab-separated text line: a backslash, tab, line feed and carriage return as
// \\, \t, \n and \r, any other control character (below 0x20, and 0x7f) as \xHH; all other
// bytes as they are.
std::string escapeField(std::string_view text);
// The same, appended to `out`.
void appendField(std::string &out, std::string_view text);

// A JSON string of UTF-8 text.
void appendJsonString(std::string &out, std::string_view utf8);
// A JSON string of the bytes in lower-case hex.
void appendHex(std::string &out, std::string_view bytes);
// The keys "attributes", an array of the twelve attributes in their order, each {"text":
// decoded CP932, "hex": the exact bytes}, and "attributes_by_name", an object of the same
// twelve under their names (title, artist, ..., sample_rate).
void appendAttributes(std::string &out, const TrackAttributes &attributes);
// `"key": "text"`, and `, "key_hex": "..."` after it when `bytes` are not UTF-8 (the text
// holds U+FFFD in their place).
void appendNameAndHex(std::string &out, std::string_view key, std::string_view bytes);

} // namespace cli
