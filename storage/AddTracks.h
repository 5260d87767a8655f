#pragma once

#include <string>
#include <vector>

class TrackList;
namespace platform {
class DriveTable;
}

// The files a drop names, in order: a dropped audio file stands for itself; a dropped playlist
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
// With `report`, what names no file is told there as well.
struct ExpansionReport {
  struct Line {
    std::string playlist;
    std::string entry;  // the path the line gave, or the line itself when it gave none
    std::string reason; // UTF-8
  };
  std::vector<Line> unreadable; // playlists that cannot be read (entry empty)
  std::vector<Line> missing;    // lines, comment lines (#...) aside, that name no file
  std::vector<Line> notLocal;   // URIs that name no local file (http:, another host)
};
std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string> &names,
                                            platform::DriveTable &drives,
                                            ExpansionReport *report = nullptr);

// Adds one Pending entry at the end of the list for the file at the native `path`: its caption
// is the path, its attributes are read from the file, its status is Pending. Nothing happens
// when no file (a folder is none) stands at the path; false then.
bool AddPendingTrack(TrackList &list, const std::string &path);
