#pragma once

#include "analysis/TrackAttributes.h"
#include "platform/LabelRaster.h"
#include "storage/Settings.h"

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
  std::string format{settings::kDefaultFormat}; // CP932, the label format as the user typed it
  platform::LabelFont font{.family = std::string(settings::kDefaultFontName)};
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

// The label part of one entry's record: the width byte and the two bands, exactly the bytes
// BuildTrackInfo stores at offset 4 and from offset 512.
struct RecordLabel {
  int width = 0;     // columns per band, 0 to 255
  std::string bands; // band A then band B, `width` bytes each

  // The picture as the player holds it, row 0 in bit 0 of band A: with UpSideDownMode on this
  // is the label turned over.
  bool storedPixel(int x, int row) const;
};
RecordLabel BuildRecordLabel(const TrackAttributes &attributes, const LabelSettings &label);

// The whole record for one entry, 1024 bytes, the label expanded, drawn and packed as `label`
// says. Drawing needs a QGuiApplication; without one the label is empty.
std::string BuildTrackInfo(const TrackAttributes &attributes, const LabelSettings &label);

// Builds the record and writes it as a new file at the native `path` in one write, replacing
// what stood there and never following a link. False, with nothing written, when the file
// cannot be created.
bool WriteTrackInfo(const TrackAttributes &attributes, const std::string &path,
                    const LabelSettings &label);
