/*
 * Reads the fixed 128-byte tag at the end of a file and cuts it into text fields, a track number
 * and a genre number. Both read entries end in the same parser, which works on a FileBlocks and
 * clears the old values first, so nothing from an earlier file survives a failed read. A file
 * without a tag still reads successfully; callers tell the two apart by Exists(). Reads and
 * setters share one trimming helper, and genre names are looked up only when asked for.
 */
#include "Id3v1.h"

#include "analysis/FileBlocks.h"

namespace {

constexpr size_t kTagSize = 128;

bool isBlank(char c) {
  // Compared unsigned: as a signed char, a CP932 byte such as 0x83 would be negative and count as
  // blank.
  return static_cast<unsigned char>(c) <= 0x20;
}

// The bytes less their trailing blank bytes, at most `room` of them.
std::string fixedText(std::string_view bytes, size_t room) {
  size_t end = bytes.size();
  while (end > 0 && isBlank(bytes[end - 1]))
    --end;
  // The cut matters to the setters only, as the reader's slices are never longer than `room`. Zero
  // bytes inside the text stay.
  return std::string(bytes.substr(0, std::min(end, room)));
}

} // namespace

// The position is the genre byte (17 gives "Rock"), so entries must not be reordered.
const std::array<std::string_view, 148> MusicGenre = {
    // ID3v1
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // Winamp's extension
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progessive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "Synthpop"};

void TID3v1::ResetData() {
  exists = false;
  versionID = 1;
  title.clear();
  artist.clear();
  album.clear();
  year.clear();
  comment.clear();
  track = 0;
  // Outside the name table, so Genre() is empty until a tag is read.
  genreID = 255;
}

bool TID3v1::ReadFromFile(const std::string &fileName) {
  FileBlocks file;
  if (!file.open(fileName)) {
    ResetData();
    return false;
  }
  return ReadFromBlocks(file);
}

bool TID3v1::ReadFromBlocks(FileBlocks &file) {
  ResetData();
  char block[kTagSize];
  const int64_t size = file.size();
  // Also catches the -1 of a file that is not open, and keeps the offset below from going
  // negative.
  if (size < static_cast<int64_t>(kTagSize)) return false;
  if (file.read(size - kTagSize, block, kTagSize) != static_cast<int64_t>(kTagSize)) return false;

  std::string_view tag(block, kTagSize);
  if (tag.substr(0, 3) != "TAG") return true;

  exists = true;
  // ID3v1.1 keeps the track number in the last comment byte, behind a zero (or a space).
  auto b125 = static_cast<unsigned char>(tag[125]);
  auto b126 = static_cast<unsigned char>(tag[126]);
  // Bytes 0x00 0x07 mean track 7; 0x00 0x00 or two spaces are mere padding of a 30-byte comment.
  versionID = ((b125 == 0 && b126 != 0) || (b125 == 0x20 && b126 != 0x20)) ? 2 : 1;

  title = fixedText(tag.substr(3, 30), 30);
  artist = fixedText(tag.substr(33, 30), 30);
  album = fixedText(tag.substr(63, 30), 30);
  year = fixedText(tag.substr(93, 4), 4);
  if (versionID == 1) {
    comment = fixedText(tag.substr(97, 30), 30);
  } else {
    // Stops before bytes 125 and 126, so marker and track number stay out of the text.
    comment = fixedText(tag.substr(97, 28), 30);
    track = b126;
  }
  genreID = static_cast<unsigned char>(tag[127]);
  return true;
}

void TID3v1::FSetTitle(std::string_view text) {
  title = fixedText(text, 30);
}
void TID3v1::FSetArtist(std::string_view text) {
  artist = fixedText(text, 30);
}
void TID3v1::FSetAlbum(std::string_view text) {
  album = fixedText(text, 30);
}
void TID3v1::FSetYear(std::string_view text) {
  year = fixedText(text, 4);
}
void TID3v1::FSetComment(std::string_view text) {
  comment = fixedText(text, 30);
}

std::string TID3v1::FGetGenre() const {
  // Bytes from 148 up have no name; the test keeps the index inside the table.
  return genreID < MusicGenre.size() ? std::string(MusicGenre[genreID]) : std::string();
}
