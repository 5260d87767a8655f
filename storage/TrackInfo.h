#pragma once

#include "analysis/TrackAttributes.h"
#include "platform/LabelRaster.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The player's track information record: 1024 bytes beside each track in \INFO, carrying the
// track's stream figures, four tag texts and a 1-bit picture of its label line.

constexpr std::size_t kTrackInfoSize = 1024;
constexpr int kMaxLabelWidth = 255; // the width byte's limit; a wider label keeps its left part

// What the main window decides about labels at the moment a record is written.
struct LabelSettings {
  std::string format = "%1 - %4"; // CP932, the label format as the user typed it
  platform::LabelFont font;
  bool upsideDown = false; // UpSideDownMode
};


// The label text for one entry: the format with its codes replaced by the entry's attributes
// (%1 artist, %2 album, %3 track number, %4 title, %7 track number of two digits at least,
// %G genre, %Y year, %% a percent sign). A percent sign before any other byte is dropped and the
// byte kept; a percent sign at the end is dropped. All bytes, CP932.
std::string ExpandLabelFormat(std::string_view formatCp932, const TrackAttributes &attributes);

// The label picture as the record stores it: band A then band B, one byte per column for the
// first min(width, 255) columns each. Upright, band A holds rows 0 to 7 (row 0 in bit 0) and
// band B rows 8 to 15; upside down, band A holds rows 15 to 8 (row 15 in bit 0) and band B rows
// 7 to 0, which is the picture turned over top to bottom.
std::string PackLabelBands(const platform::LabelBitmap &label, bool upsideDown);

// The whole record for one entry, 1024 bytes, the label expanded, drawn and packed as `label`
// says. Drawing needs a QGuiApplication; without one the label is empty.
std::string BuildTrackInfo(const TrackAttributes &attributes, const LabelSettings &label);

// Builds the record and writes it as a new file at the native `path` in one write, replacing
// what stood there and never following a link. False, with nothing written, when the file
// cannot be created.
bool WriteTrackInfo(const TrackAttributes &attributes, const std::string &path,
                    const LabelSettings &label);
