#include "Playlist.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "PlayerSession.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Drives.h"
#include "platform/File.h"

namespace storage {

namespace {

// The player's software reads each line into a buffer of this many bytes, as fgets does.
constexpr std::size_t kLineBuffer = 100;

// fgets-like lines over the playlist's bytes, as the player's software reads its file.
class ByteLines {
public:
  explicit ByteLines(std::string_view bytes) : bytes_(bytes) {}
  bool readLine(std::string &line, std::size_t maxBytes) {
    line.clear();
    if (pos_ >= bytes_.size() || maxBytes < 2) return false;
    std::size_t take = std::min(maxBytes - 1, bytes_.size() - pos_);
    std::size_t lf = bytes_.substr(pos_, take).find('\n');
    if (lf != std::string_view::npos) take = lf + 1;
    line.assign(bytes_.substr(pos_, take));
    pos_ += take;
    return true;
  }

private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// No file name is this long; a longer line keeps its first bytes, so that a broken playlist
// cannot fill the memory with one line.
constexpr std::size_t kLongestLine = 64 * 1024;

// Reads one whole line, in as many buffer reads as it takes; false at the end of the input.
bool readWholeLine(ByteLines &lines, std::string &line) {
  std::string piece;
  if (!lines.readLine(line, kLineBuffer)) return false;
  bool ended = line.back() == '\n';
  while (!ended && lines.readLine(piece, kLineBuffer)) {
    ended = piece.back() == '\n';
    line.append(piece, 0,
                std::min(piece.size(), kLongestLine - std::min(kLongestLine, line.size())));
  }
  if (ended && line.back() != '\n') line += '\n'; // a cut line still ends where it ended
  return true;
}

// C's atoi over the first buffer's worth of the line: leading blanks, an optional sign, then
// digits up to the first other byte. Values beyond the int range are held at its ends.
int parseCount(std::string_view line) {
  line = line.substr(0, kLineBuffer - 1);
  std::size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
    ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  long long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A name line without its line feed and the carriage returns around it.
void trimName(std::string &line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == '\r')
    --end;
  std::size_t start = 0;
  while (start < end && line[start] == '\r')
    ++start;
  line = line.substr(start, end - start);
}

std::vector<std::string> parseLines(ByteLines &lines) {
  std::vector<std::string> names;
  std::string line;
  if (!readWholeLine(lines, line)) return names;
  if (line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    line.erase(0, kByteOrderMark.size());
  const int count = parseCount(line);
  for (int i = 0; i < count && readWholeLine(lines, line); ++i) {
    trimName(line);
    names.push_back(line);
  }
  return names;
}

} // namespace

std::vector<std::string> ParsePlaylist(std::string_view bytes) {
  ByteLines lines(bytes);
  return parseLines(lines);
}

std::optional<std::string> PlaylistFault(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt; // names nothing, as a missing playlist
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && blank(line.back()))
    line.remove_suffix(1);
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty() ||
      !std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "its first line is no count of names";
  return std::nullopt;
}

std::vector<std::string> ReadPlaylist(const std::string &path) {
  if (path.empty()) return {};
  return ParsePlaylist(
      platform::readFile(path, storage::kPlaylistReadBound).value_or(std::string()));
}

std::string PlaylistBytes(const std::vector<std::string> &names) {
  std::string bytes = std::to_string(names.size()) + "\n";
  for (const auto &name : names) {
    bytes += name;
    bytes += '\n';
  }
  return bytes;
}

std::string TrackName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "TRACK%03d.MP3", number);
  return name;
}

UnwrittenWork FindUnwrittenWork(const TrackList &list) {
  UnwrittenWork work;
  std::vector<std::string> onPlayer;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (list.at(i).isPending())
      ++work.pending;
    else
      onPlayer.push_back(list.at(i).caption);
  }
  const auto &baseline = list.baseline();
  if (!baseline || !baseline->playlist) return work;
  const std::vector<std::string> names = ParsePlaylist(*baseline->playlist);
  work.orderChanged = onPlayer != names;
  return work;
}

} // namespace storage
