#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/TrackAttributes.h"
#include "platform/Folder.h"
#include "platform/label/LabelRaster.h"
#include "storage/Settings.h"

namespace platform {
class ProfileFile;
}

namespace storage {

// The 1024-byte file the player reads from \INFO for each track: the stream figures it shows,
// four tag texts, and the label line already drawn as a 1-bit picture for its display.

constexpr std::size_t kTrackInfoSize = 1024;
constexpr int kMaxLabelWidth = 255; // the width byte's limit; a wider label keeps its left part

// What the main window decides about labels at the moment a record is written.
struct LabelSettings {
  std::string format{settings::kDefaultFormat}; // CP932, the label format as the user typed it
  platform::LabelFont font{.family = std::string(settings::kDefaultFontName)};
  bool upsideDown = false; // UpSideDownMode
};

// The label text for one entry: the user's format with each code put in by the entry's
// attribute (%1 artist, %2 album, %3 track number, %4 title, %7 the track number with a "0" in
// front when it is a single byte, %G genre, %Y year, %% for "%"). Unknown codes are forgiving: the
// "%" vanishes and the byte after it stays as text, and a lone "%" at the end vanishes too. Works
// on CP932 bytes.
std::string ExpandLabelFormat(std::string_view formatCp932, const TrackAttributes &attributes);

// Packs the 16-row label picture into the record's two bands, band A first, each one byte per
// column for the first min(width, 255) columns, the first row named below in bit 0:
//   upright      band A = rows 0..7,   band B = rows 8..15
//   upside down  band A = rows 15..8,  band B = rows 7..0   (the picture flipped vertically)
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

// Builds the record and writes it whole into `fd`, a new file open for writing (Write and Relabel
// give it a temporary file of INFO, renamed once it is complete). The system's reason when the
// bytes cannot be written.
platform::IoResult WriteTrackInfo(const TrackAttributes &attributes, int fd,
                                  const LabelSettings &label);

// The label format, font and UpSideDownMode the settings file holds.
LabelSettings ReadLabelSettings(const platform::ProfileFile &ini);

} // namespace storage
