#pragma once

#include <string>
#include <string_view>

#include "analysis/TrackAttributes.h"

// Small JSON writers for the command's one-line objects.
namespace cli {

// A JSON string of UTF-8 text.
void appendJsonString(std::string &out, std::string_view utf8);
// A JSON string of the bytes in lower-case hex.
void appendHex(std::string &out, std::string_view bytes);
// The twelve attributes as an array of {"text": decoded CP932, "hex": the exact bytes}.
void appendAttributes(std::string &out, const TrackAttributes &attributes);

} // namespace cli
