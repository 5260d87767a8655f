#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Sources.h"
#include "analysis/TrackAttributes.h"

namespace platform {
class DriveTable;
}

namespace storage {

class TrackList;

// The files a drop names, in order: a dropped audio file stands for itself; a dropped folder for
// the audio files in it and its subfolders (each folder's files by track number, then name, then
// its subfolders by name; what is no audio is left out and told in `report`); a dropped playlist
// (.m3u, .m3u8 or .pls, any letter case) is replaced by the files it lists, and a playlist it
// names is expanded in turn. Each playlist is read at most once per drop, so a playlist that
// names itself, or two that name each other, add nothing more. Paths are built, not normalised;
// whether each names an existing file is decided when it is added.
//
// Playlist lines: read up to 999 bytes at a time (a longer line comes in pieces), ending at a
// carriage return or line feed; a leading UTF-8 byte-order mark is skipped. An absolute line
// begins with "/". A relative line is taken from the playlist's own folder, with "\" counting
// as "/" (a playlist made on Windows); a line beginning with "\" is taken from the root of the
// playlist's file system, and one beginning with a drive letter and ":\" from the folder that
// letter names in `drives`. An .m3u or .pls line that is not UTF-8 is CP932 and converted (or
// taken as the raw bytes of a name when only those name a file). A "file:" URI line names the
// file its percent-decoded path gives (host empty or localhost; "/C:/..." through `drives`);
// a URI of another scheme or host names nothing.
//
// With `report`, what names no file is told there as well. When `cancel` becomes true the
// expansion stops between two lines: what it found so far is returned.
struct ExpansionReport {
  struct Line {
    std::string playlist;
    std::string entry;  // the path the line gave, or the line itself when it gave none
    std::string reason; // UTF-8
  };
  std::vector<Line> unreadable; // playlists that cannot be read (entry empty)
  std::vector<Line> missing;    // lines, comment lines (#...) aside, that name no file
  std::vector<Line> notLocal;   // URIs that name no local file (http:, another host)
  std::vector<Line> notAudio; // files in a dropped folder that are no audio (playlist: the folder)
  std::vector<Line> noAudio;  // dropped folders that hold no audio file at all
};
std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string> &names,
                                            platform::DriveTable &drives,
                                            ExpansionReport *report = nullptr,
                                            const std::atomic<bool> *cancel = nullptr);

// What a file offered to the list became: added, or left out with the reason (UTF-8).
struct AddedFile {
  bool added = false;
  std::string reason;
};

// ClassifySource for every path, the files read on worker threads; entry i is that of paths[i]
// exactly as one thread would make it. A path given again is read once, its entry copied.
// `progress` is told on the calling thread how many entries are done; when it stops the work,
// the entries made so far are returned. `classify` replaces ClassifySource for each file when
// given.
using SourceClassifier = std::function<SourceClass(const std::string &path, int bitRateKbps)>;
std::vector<SourceClass> ClassifySources(const std::vector<std::string> &paths,
                                         int bitRateKbps = kDefaultConvertBitRate,
                                         const AnalysisProgress &progress = {},
                                         const SourceClassifier &classify = {});

// Adds one Pending entry at the end of the list for the file at the native `path`: its caption
// is the path, its status Pending, its attributes read from the file (an MP3 copied as it is)
// or those of the MP3 it will be converted to (other audio). A file that is missing, is no
// plain file, or is neither is left out, with the reason.
AddedFile AddPendingTrack(TrackList &list, const std::string &path,
                          int bitRateKbps = kDefaultConvertBitRate);

// The same for a file already classified.
AddedFile AddPendingTrack(TrackList &list, const std::string &path, SourceClass &&source);

// AddPendingTrack for every path in order, the files classified all at once on the worker
// threads (each path once), without the duplicate rule (storage::AddEachFile). Returns, in
// order, the files left out and why. When `progress` stops the reading, the files read so far
// are added.
struct LeftOut {
  std::string path;
  std::string reason;
};
std::vector<LeftOut> AddPendingTracks(TrackList &list, const std::vector<std::string> &paths,
                                      int bitRateKbps = kDefaultConvertBitRate,
                                      const AnalysisProgress &progress = {});

} // namespace storage
