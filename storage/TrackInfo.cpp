/*
 * Builds the 1024-byte record that describes one track to the player. BuildTrackInfo starts from a
 * zeroed record, turns the numeric attributes into little-endian fields, copies four texts into
 * fixed slots and finishes with the label picture. The label passes through ExpandLabelFormat, the
 * renderer and PackLabelBands, joined in BuildRecordLabel so that the picture can also be had
 * without the rest of the record. ReadLabelSettings supplies the format, font and orientation
 * these steps take.
 */
#include "storage/TrackInfo.h"

#include "platform/Cp932.h"
#include "platform/File.h"
#include "platform/ProfileFile.h"
#include "platform/Numbers.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace storage {

namespace {

// Byte offsets in the record.
constexpr std::size_t kLabelWidthAt = 4;
constexpr std::size_t kBytesPerSecondAt = 8;
constexpr std::size_t kDurationAt = 10;
constexpr std::size_t kSampleRateAt = 68;
constexpr std::size_t kBitRateAt = 72;
// The two bands take at most 2 * 255 = 510 bytes, so they end at 1022, inside the record.
constexpr std::size_t kLabelAt = 512;
constexpr std::size_t kTextFieldSize = 80;
struct TextField {
  std::size_t offset;
  std::size_t attribute;
};
// The slots adjoin: 192 + 80 = 272, and the last one ends at 512, where the label begins. A copy
// longer than kTextFieldSize would run into the next slot.
constexpr std::array<TextField, 4> kTextFields{{{192, Attribute::Title},
                                                {272, Attribute::Artist},
                                                {352, Attribute::Album},
                                                {432, Attribute::Comment}}};

// What a missing or unreadable number stands for.
constexpr int32_t kDefaultBitRate = 128; // kbit/s
constexpr int32_t kDefaultDuration = 331;
constexpr int32_t kDefaultFileSize = 2000;
constexpr int32_t kDefaultSampleRate = 44100;

// The fallback covers only text that does not parse; a number that reads as 0 stays 0, which is
// why the division by the duration has its own check.
int32_t attributeNumber(const TrackAttributes &attributes, std::size_t index, int32_t fallback) {
  return platform::parseInteger(attributes[index]).value_or(fallback);
}

// Lowest byte first, and bytes of the value beyond the count are dropped: 44100 (0xAC44) in four
// bytes is 44 AC 00 00.
void putLittleEndian(std::string &record, std::size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    record[offset + i] = char((value >> (8 * i)) & 0xFF);
}
} // namespace

// One pass over the format; inserted attribute text is not scanned again, so a percent sign in a
// title stays as it is. Going byte by byte is sound in CP932 because the second byte of a
// double-byte character is never below 0x40, while the percent sign is 0x25. With track number 5
// and title Song, "%7 %4" gives "05 Song".
std::string ExpandLabelFormat(std::string_view formatCp932, const TrackAttributes &attributes) {
  std::string text;
  for (std::size_t i = 0; i < formatCp932.size(); ++i) {
    const char c = formatCp932[i];
    if (c != '%') {
      text += c;
      continue;
    }
    if (i + 1 == formatCp932.size()) break; // a percent sign at the end gives nothing
    // Steps over the code as well, so in "%%1" the second percent sign is used up as a code and
    // the 1 after it is plain text: the result is "%1".
    const char code = formatCp932[++i];
    switch (code) {
    case '1':
      text += attributes[Attribute::Artist];
      break;
    case '2':
      text += attributes[Attribute::Album];
      break;
    case '3':
      text += attributes[Attribute::TrackNumber];
      break;
    case '4':
      text += attributes[Attribute::Title];
      break;
    case '7':
      if (attributes[Attribute::TrackNumber].size() == 1) text += '0';
      text += attributes[Attribute::TrackNumber];
      break;
    case 'G':
      text += attributes[Attribute::Genre];
      break;
    case 'Y':
      text += attributes[Attribute::Year];
      break;
    default: // "%%" and any other byte: the percent sign goes, the byte after it stays
      text += code;
      break;
    }
  }
  return text;
}

// Column x has its two bytes at x and width + x, so with width 40 column 3 is in bytes 3 and 43.
// Upside down, the label's top row 0 goes to bit 7 of band B, which storedPixel reads as row 15.
std::string PackLabelBands(const platform::LabelBitmap &label, bool upsideDown) {
  const int width = std::clamp(label.width, 0, kMaxLabelWidth);
  std::string bands(std::size_t(2 * width), '\0');
  for (int x = 0; x < width; ++x) {
    uint8_t a = 0;
    uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // Upright: A bit b = row b, B bit b = row 8 + b. Upside down: A bit b = row 15 - b,
      // B bit b = row 7 - b.
      const int rowA = upsideDown ? 15 - bit : bit;
      const int rowB = upsideDown ? 7 - bit : 8 + bit;
      a |= uint8_t(label.pixel(x, rowA) ? 1u << bit : 0u);
      b |= uint8_t(label.pixel(x, rowB) ? 1u << bit : 0u);
    }
    bands[std::size_t(x)] = char(a);
    bands[std::size_t(width + x)] = char(b);
  }
  return bands;
}

// Reverses the packing without undoing the flip. Row 10, for example, is bit 2 of byte width + x.
// Positions outside the picture read as unset.
bool RecordLabel::storedPixel(int x, int row) const {
  if (x < 0 || x >= width || row < 0 || row >= platform::LabelBitmap::kHeight) return false;
  const auto byte = uint8_t(bands[std::size_t(row < 8 ? x : width + x)]);
  return (byte >> (row % 8)) & 1u;
}

RecordLabel BuildRecordLabel(const TrackAttributes &attributes, const LabelSettings &label) {
  const platform::LabelBitmap bitmap =
      platform::renderLabel(ExpandLabelFormat(label.format, attributes), label.font);
  RecordLabel picture;
  picture.bands = PackLabelBands(bitmap, label.upsideDown);
  // Taken from the packed bytes and not from the bitmap, so it follows the limit on the width: a
  // bitmap 300 columns wide packs to 510 bytes and gives 255.
  picture.width = int(picture.bands.size() / 2);
  return picture;
}

std::string BuildTrackInfo(const TrackAttributes &attributes, const LabelSettings &label) {
  std::string record(kTrackInfoSize, '\0');

  const int32_t bitRate = attributeNumber(attributes, Attribute::BitRate, kDefaultBitRate);
  const int32_t duration = attributeNumber(attributes, Attribute::Duration, kDefaultDuration);
  const int32_t fileSize = attributeNumber(attributes, Attribute::FileSize, kDefaultFileSize);
  const int32_t sampleRate = attributeNumber(attributes, Attribute::SampleRate, kDefaultSampleRate);

  // Fixed values, the same in every record, like those at 64 to 66 below. Bytes that nothing here
  // sets keep the zero they were created with.
  record[1] = 1;
  record[6] = 16;
  // Average bytes per second, divided as unsigned 32-bit numbers; a stream shorter than one
  // second has no quotient and stores 0.
  const uint32_t bytesPerSecond = duration == 0 ? 0 : uint32_t(fileSize) / uint32_t(duration);
  // Only the low 16 bits fit, since the duration starts two bytes further on. A 320 kbit/s stream
  // needs 40000, which fits.
  putLittleEndian(record, kBytesPerSecondAt, bytesPerSecond, 2);
  putLittleEndian(record, kDurationAt, uint32_t(duration), 4);
  record[64] = 1;
  record[65] = 3;
  record[66] = 2;
  putLittleEndian(record, kSampleRateAt, uint32_t(sampleRate), 4);
  putLittleEndian(record, kBitRateAt, uint32_t(bitRate) * 1000u, 4); // wraps like 32-bit maths

  // Each field takes the text up to its first zero byte, cut at 80 bytes even inside a
  // double-byte character, with no terminating zero when it is full.
  for (const TextField &field : kTextFields) {
    const std::string &text = attributes[field.attribute];
    // find gives npos, the largest size, when there is no zero byte, so the minimum then falls to
    // the text's size or the slot's. A shorter text is followed by the zeros already in the
    // record.
    const std::size_t length = std::min({text.find('\0'), text.size(), kTextFieldSize});
    std::memcpy(record.data() + field.offset, text.data(), length);
  }

  const RecordLabel picture = BuildRecordLabel(attributes, label);
  record[kLabelWidthAt] = char(picture.width);
  std::memcpy(record.data() + kLabelAt, picture.bands.data(), picture.bands.size());
  return record;
}

platform::IoResult WriteTrackInfo(const TrackAttributes &attributes, int fd,
                                  const LabelSettings &label) {
  return platform::writeAll(fd, BuildTrackInfo(attributes, label));
}

LabelSettings ReadLabelSettings(const platform::ProfileFile &ini) {
  using namespace settings;
  LabelSettings label;
  label.upsideDown = readFlag(ini, kUpSideDownMode);
  label.format = readText(ini, kFormat, kDefaultFormat);
  const std::string name = readText(ini, kFontName, "");
  // The format stays in CP932 for ExpandLabelFormat, but the font family is held in UTF-8. Without
  // a name in the settings the family keeps the default that LabelSettings starts with.
  if (!name.empty()) label.font.family = platform::cp932ToUtf8(name);
  label.font.bold = readFlag(ini, kBold);
  label.font.italic = readFlag(ini, kItalic);
  label.font.underline = readFlag(ini, kUnderline);
  label.font.strikeOut = readFlag(ini, kStrikeOut);
  return label;
}

} // namespace storage
