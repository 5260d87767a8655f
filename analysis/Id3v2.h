#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class FileBlocks;

// Reads the ID3v2 tag at the start of a file: the header of any version, and the text frames of
// versions 2.2, 2.3 and 2.4 that give title, artist, album, track, year, genre and comment.
// Texts are CP932 byte strings: frames in encoding 0 keep their bytes as they stand, UTF-16 and
// UTF-8 frames are converted (characters without a CP932 form become "?"). Unsynchronisation (of
// the whole tag in 2.2 and 2.3, of each frame in 2.4) is undone; compressed or encrypted 2.4
// frames are passed over. The year of a 2.4 tag without TYER is that of its recording time.
class TID3v2 {
public:
  TID3v2() { ResetData(); }

  void ResetData();
  // False only for a file that cannot be opened or is shorter than a tag header (10 bytes); a
  // file without a tag still gives true, with Exists() false. `fileName` is a native path.
  bool ReadFromFile(const std::string &fileName);
  // The same over a file already open, whose bytes other readers share.
  bool ReadFromBlocks(FileBlocks &file);

  bool Exists() const { return exists; }
  uint8_t VersionID() const { return versionID; }
  int32_t Size() const { return size; } // whole tag, header included; 0 when beyond the file
  const std::string &Title() const { return title; }
  const std::string &Artist() const { return artist; }
  const std::string &Album() const { return album; }
  uint8_t Track() const { return track; } // 0 = none
  const std::string &Year() const { return year; }
  const std::string &Genre() const { return genre; }
  const std::string &Comment() const { return comment; }

  // The text setters store the text less its trailing blank bytes.
  void FSetTitle(std::string_view text);
  void FSetArtist(std::string_view text);
  void FSetAlbum(std::string_view text);
  void FSetYear(std::string_view text);
  void FSetGenre(std::string_view text);
  void FSetComment(std::string_view text);
  void FSetTrack(uint8_t value) { track = value; }

private:
  bool exists;
  uint8_t versionID;
  int32_t size;
  std::string title;
  std::string artist;
  std::string album;
  uint8_t track;
  std::string year;
  std::string genre;
  std::string comment;
};

namespace id3v2 {
// The helpers behind the properties, open for tests.

// The text less blank bytes (0x00 to 0x20) at both ends.
std::string trimBlanks(std::string_view text);
// A track number: the part before the first "/", read as a decimal (with an optional sign) or
// "$"/"x"/"0x" hexadecimal (without one) 32-bit integer; its low 8 bits, or 0 when it is no
// number.
uint8_t trackFromText(std::string_view text);
// A genre: of several (each ended by a zero byte) the first, trimmed, then the text after its
// last ")".
std::string genreFromText(std::string_view text);
// The year of an ID3v2.4 timestamp ("2004-05-06T12:00" gives "2004"): its first four bytes when
// they are digits, otherwise the text as it stands.
std::string yearOfTimestamp(std::string_view text);
// UTF-16 bytes (a byte-order mark at the start of any string chooses the byte order, little
// endian without one; `bigEndian` forces big endian where no mark says otherwise) to UTF-8.
// Unpaired surrogates become U+FFFD, an odd last byte is dropped.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);
// A frame's content (encoding byte first) as a CP932 byte string, not yet trimmed. The first
// `skip` content bytes are left out (4 for a comment: the encoding byte and the language code);
// a converted text never keeps its encoding byte.
std::string frameText(std::string_view content, size_t skip = 0);
} // namespace id3v2
