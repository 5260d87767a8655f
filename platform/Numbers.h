#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// A number stored as text, read as the settings file, the tags and the player's software read
// them: an optional "+" or "-", then decimal digits within the signed 32-bit range, or "$", "x",
// "0x" (either case) and up to 32 bits of hexadecimal digits ("$FFFFFFFF" is -1). Nothing else
// may stand in the text, not even a blank. nullopt when the text is no such number.
std::optional<int32_t> parseInteger(std::string_view text);

} // namespace platform
