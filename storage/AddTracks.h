#pragma once

#include <string>
#include <vector>

#include "analysis/TrackAttributes.h"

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
// letter names in `drives`. An .m3u line that is not UTF-8 is CP932 and converted.
std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string> &names,
                                            platform::DriveTable &drives);

// Adds one Pending entry at the end of the list for the file at the native `path`: its caption
// is the path, its attributes are read from the file, its status is Pending. Nothing happens
// when no file (a folder is none) stands at the path; false then.
bool AddPendingTrack(TrackList &list, const std::string &path);

// The same for a file already analysed (AnalyseTrack, ReadTrackAttributesOfFiles).
bool AddPendingTrack(TrackList &list, const std::string &path, AnalysedTrack &&analysed);

// AddPendingTrack for every path in order, the files analysed all at once on the worker
// threads (`progress` as ReadTrackAttributesOfFiles takes it; when it stops the analysis, the
// files not analysed are not added). Returns how many entries were added.
std::size_t AddPendingTracks(TrackList &list, const std::vector<std::string> &paths,
                             const AnalysisProgress &progress = {});
