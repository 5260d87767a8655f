#pragma once

#include <array>
#include <cstddef>
#include <string>

// The twelve texts of a track entry, CP932 byte strings, indexed as the player's software knows
// them. An attribute that nothing filled is the empty text.
using TrackAttributes = std::array<std::string, 12>;

namespace Attribute {
constexpr std::size_t Title = 0;
constexpr std::size_t Artist = 1;
constexpr std::size_t Album = 2;
constexpr std::size_t FileSize = 3;
constexpr std::size_t TrackNumber = 4;
constexpr std::size_t Year = 5;
constexpr std::size_t Genre = 6;
constexpr std::size_t Status = 7;
constexpr std::size_t Duration = 8;
constexpr std::size_t BitRate = 9;
constexpr std::size_t Comment = 10;
constexpr std::size_t SampleRate = 11;
} // namespace Attribute
