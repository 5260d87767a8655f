#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class FileBlocks;

// Genre names by genre byte. The first 80 come with the tag format, the rest are Winamp's
// additions; the names keep Winamp's spelling (typos too), since that is what other players show
// for the same byte.
extern const std::array<std::string_view, 148> MusicGenre;

// Reads the ID3v1 (or ID3v1.1) tag in the last 128 bytes of a file. Texts are the tag's bytes as
// they stand (CP932 on the systems this tool serves), less trailing blank bytes (0x00 to 0x20).
class TID3v1 {
public:
  TID3v1() { ResetData(); }

  void ResetData();
  // True when the last 128 bytes could be read, whether or not they are a tag. `fileName` is a
  // native path.
  bool ReadFromFile(const std::string &fileName);
  // The same over a file already open, whose bytes other readers share.
  bool ReadFromBlocks(FileBlocks &file);

  bool Exists() const { return exists; }
  uint8_t VersionID() const { return versionID; } // 1 = ID3v1.0, 2 = ID3v1.1
  const std::string &Title() const { return title; }
  const std::string &Artist() const { return artist; }
  const std::string &Album() const { return album; }
  const std::string &Year() const { return year; }
  const std::string &Comment() const { return comment; }
  uint8_t Track() const { return track; }     // 0 = none
  uint8_t GenreID() const { return genreID; } // 255 = none
  std::string Genre() const { return FGetGenre(); }

  // The setters leave a field as a read would: bytes up to 0x20 at the end are dropped, then the
  // text is cut to its slot in the tag (30 bytes, the year 4). The program itself only reads.
  void FSetTitle(std::string_view text);
  void FSetArtist(std::string_view text);
  void FSetAlbum(std::string_view text);
  void FSetYear(std::string_view text);
  void FSetComment(std::string_view text);
  void FSetTrack(uint8_t value) { track = value; }
  void FSetGenreID(uint8_t value) { genreID = value; }

  // The genre name of GenreID, empty for a number the list does not name.
  std::string FGetGenre() const;

private:
  bool exists;
  uint8_t versionID;
  std::string title;   // String30
  std::string artist;  // String30
  std::string album;   // String30
  std::string year;    // String04
  std::string comment; // String30
  uint8_t track;
  uint8_t genreID;
};
