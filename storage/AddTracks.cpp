#include "AddTracks.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "AddFiles.h"
#include "Sync.h"
#include "TrackList.h"
#include "analysis/TrackAttributes.h"
#include "platform/Cp932.h"
#include "platform/Drives.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/WorkerPool.h"
#include "platform/SameFile.h"

namespace storage {

namespace {

enum class PlaylistKind { None, M3u, M3u8, Pls };

PlaylistKind playlistKind(const std::string &path) {
  const std::string ext = platform::upperCaseCp932(platform::native::fileExt(path));
  if (ext == ".M3U") return PlaylistKind::M3u;
  if (ext == ".M3U8") return PlaylistKind::M3u8;
  if (ext == ".PLS") return PlaylistKind::Pls;
  return PlaylistKind::None;
}

// "\" as a folder separator of a Windows-form line becomes "/"; in CP932 only a "\" that is not
// the second byte of a double-byte character is one.
std::string slashes(std::string_view line, bool cp932) {
  std::string out(line);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (cp932 && platform::isCp932LeadByte(b)) {
      ++i;
      continue;
    }
    if (b == '\\') out[i] = '/';
  }
  return out;
}

// The PLS entry of a line ("File1=path"), or nullopt for any other line.
std::optional<std::string_view> plsEntry(std::string_view line) {
  if (line.size() < 5) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != "file"[i]) return std::nullopt;
  std::size_t i = 4;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
    ++i;
  if (i == 4 || i >= line.size() || line[i] != '=') return std::nullopt;
  return line.substr(i + 1);
}

// A line that is a URI: "file:" and what follows, or any scheme followed by "://". A name such
// as "Intro:Side 2.mp3" stays a name.
bool isUriLine(std::string_view text) {
  if (!platform::hasUriScheme(text)) return false;
  const std::string_view rest = text.substr(text.find(':') + 1);
  return platform::pathOfFileUri(text) || rest.substr(0, 2) == "//";
}

class Expander {
public:
  Expander(platform::DriveTable &drives, ExpansionReport *report, const std::atomic<bool> *cancel)
      : drives_(drives), report_(report), cancel_(cancel) {}

  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // `isFolder`: a name of the drop itself that is a folder; only those are walked (a
  // playlist's line naming "/" must not walk the whole file system).
  void name(const std::string &path, bool isFolder = false) {
    if (isFolder) {
      const std::size_t before = out.size();
      folder(path);
      if (out.size() == before && report_)
        report_->noAudio.push_back({path, {}, "a folder without audio files"});
      return;
    }
    const PlaylistKind kind = playlistKind(path);
    if (kind == PlaylistKind::None) {
      out.push_back(path);
      return;
    }
    std::error_code ec;
    std::string key = std::filesystem::weakly_canonical(path, ec).string();
    if (ec || key.empty()) key = path;
    if (!visited_.insert(key).second) return; // each playlist once per drop
    playlist(path, kind);
  }

  std::vector<std::string> out;

private:
  // A folder stands for its audio files (by their extension), found recursively: each folder's
  // files by track number, then name, before its subfolders in name order (so "CD1" comes
  // before "CD2"). Playlists and other files in it are left out and counted.
  void folder(const std::string &path) {
    if (auto id = platform::identityOf(path);
        !id || !folders_.insert({id->device, id->inode}).second)
      return; // a folder met again through a link
    platform::IoResult io;
    auto entries = platform::listFolder(path, &io);
    if (!entries) {
      if (report_) report_->unreadable.push_back({path, {}, "cannot be read: " + io.text()});
      return;
    }
    struct File {
      int track;
      std::string path;
    };
    std::vector<File> files;
    std::vector<std::string> subfolders;
    for (const auto &e : *entries) {
      std::string child = platform::native::join(path, e.name);
      if (e.isFolder) {
        subfolders.push_back(std::move(child));
      } else if (storage::IsAudioFileName(e.name)) {
        TrackAttributes attributes;
        ReadTrackAttributes(attributes, child);
        const int track = std::atoi(attributes[Attribute::TrackNumber].c_str());
        files.push_back({track > 0 ? track : INT_MAX, std::move(child)});
      } else if (report_) {
        report_->notAudio.push_back({path, child, "not audio"});
      }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const File &a, const File &b) { return a.track < b.track; });
    for (File &f : files)
      out.push_back(std::move(f.path));
    for (const std::string &sub : subfolders)
      folder(sub);
  }

  void playlist(const std::string &path, PlaylistKind kind) {
    platform::InputFile file;
    if (!file.open(path)) {
      if (report_)
        report_->unreadable.push_back(
            {path, {}, "cannot be read: " + platform::checkReadable(path).text()});
      return;
    }
    const std::string folder = platform::native::fileDir(path);
    std::string line;
    bool first = true;
    while (!cancelled() && file.readLine(line, 1000)) {
      std::string_view text = line;
      if (first && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
      first = false;
      text = text.substr(0, text.find_first_of("\r\n"));
      if (kind == PlaylistKind::Pls) {
        auto entry = plsEntry(text);
        if (!entry) continue;
        text = *entry;
      }
      if (text.empty()) continue;
      // "#EXTM3U", "#EXTINF:..." and other "#" lines of an M3U are directives, never files.
      if (kind != PlaylistKind::Pls && text.front() == '#') continue;
      const bool mayBeCp932 = kind == PlaylistKind::M3u || kind == PlaylistKind::Pls;
      std::string resolved = entryPath(text, mayBeCp932, path, folder);
      if (report_) note(path, text, resolved);
      if (!resolved.empty()) name(resolved);
    }
  }

  // Tells the report when a line names no file (a playlist it names is told when read).
  void note(const std::string &playlist, std::string_view text, const std::string &resolved) {
    if (resolved.empty()) {
      const bool remote = isUriLine(text) && !platform::pathOfFileUri(text);
      (remote ? report_->notLocal : report_->missing)
          .push_back({playlist, std::string(text),
                      remote ? "names no local file" : "names no folder known here"});
    } else if (playlistKind(resolved) == PlaylistKind::None && !platform::fileExists(resolved)) {
      report_->missing.push_back({playlist, resolved, "names no file"});
    }
  }

  // The path one line names; empty when it names none.
  std::string entryPath(std::string_view text, bool mayBeCp932, const std::string &playlist,
                        const std::string &folder) {
    if (isUriLine(text)) {
      auto uri = platform::pathOfFileUri(text);
      if (!uri) return {};
      std::string path = *uri;
      // A Windows path as a URI: file:///C:/Music/a.mp3.
      if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':' &&
          (path.size() == 3 || path[3] == '/')) {
        const std::string root = drives_.folderOf(path[1]);
        if (root.empty()) return {};
        path = path.size() > 4 ? platform::native::join(root, path.substr(4)) : root;
      }
      if (mayBeCp932 && !platform::isUtf8(path)) {
        const std::string converted = platform::cp932ToUtf8(path);
        if (!platform::fileExists(path) && platform::fileExists(converted)) return converted;
      }
      return path;
    }
    if (!mayBeCp932 || platform::isUtf8(text)) return resolve(text, false, false, playlist, folder);
    // CP932 text: a name converted to UTF-8, or the raw bytes of a name made so on this system.
    std::string converted = resolve(text, true, true, playlist, folder);
    if (!converted.empty() && !platform::fileExists(converted)) {
      std::string raw = resolve(text, true, false, playlist, folder);
      if (!raw.empty() && platform::fileExists(raw)) return raw;
    }
    return converted;
  }

  // `cp932`: the line's "\" bytes are separators only outside double-byte characters;
  // `convert`: its text is converted to UTF-8.
  std::string resolve(std::string_view line, bool cp932, bool convert, const std::string &playlist,
                      const std::string &folder) {
    auto native = [&](std::string_view rest) {
      std::string s = slashes(rest, cp932);
      return convert ? platform::cp932ToUtf8(s) : s;
    };
    if (line.front() == '/') return convert ? platform::cp932ToUtf8(line) : std::string(line);
    if (line.front() == '\\') {
      // From the root of the playlist's own file system.
      std::string root = drives_.folderOf(drives_.letterOf(playlist));
      if (root.empty()) return {};
      return platform::native::join(root, native(line.substr(1)));
    }
    if (line.size() >= 3 && std::isalpha(static_cast<unsigned char>(line[0])) && line[1] == ':' &&
        line[2] == '\\') {
      // A drive letter resolves through the drive table, when the table maps it.
      std::string root = drives_.folderOf(line[0]);
      if (root.empty()) return {};
      return platform::native::join(root, native(line.substr(3)));
    }
    return platform::native::join(folder.empty() ? "." : folder, native(line));
  }

  platform::DriveTable &drives_;
  ExpansionReport *report_;
  const std::atomic<bool> *cancel_;
  std::set<std::string> visited_;
  std::set<std::pair<uint64_t, uint64_t>> folders_;
};

// Which of `names` are folders, looked up on the worker threads a slice at a time: a drop of a
// thousand files takes a thousand lookups.
std::vector<char> foldersAmong(const std::vector<std::string> &names) {
  std::vector<char> folders(names.size(), 0);
  constexpr std::size_t kSlice = 16;
  platform::OrderedRunOptions options;
  options.jobsPerThread = 2;
  platform::RunInOrder<bool>((names.size() + kSlice - 1) / kSlice,
                             [&](std::size_t s) {
                               for (std::size_t i = s * kSlice;
                                    i < std::min(names.size(), (s + 1) * kSlice); ++i)
                                 folders[i] = platform::folderExists(names[i]);
                               return true;
                             },
                             [](std::size_t, bool &&) { return true; }, options);
  return folders;
}

} // namespace

std::vector<std::string> ExpandDroppedFiles(const std::vector<std::string> &names,
                                            platform::DriveTable &drives, ExpansionReport *report,
                                            const std::atomic<bool> *cancel) {
  Expander expander(drives, report, cancel);
  const std::vector<char> folders = foldersAmong(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (expander.cancelled()) break;
    expander.name(names[i], folders[i]);
  }
  return std::move(expander.out);
}

namespace {

// The readings of a list of paths, each path read once: a playlist full of repeats costs one
// reading per file.
struct Readings {
  std::vector<SourceClass> read;    // one per distinct path, in the order of first places
  std::vector<std::size_t> reading; // for each place, its path's reading
  std::size_t ready = 0;            // the places whose reading is done, from the first on
};

Readings ReadOnce(const std::vector<std::string> &paths, int bitRateKbps,
                  const AnalysisProgress &progress, const SourceClassifier &classify = {}) {
  Readings r;
  std::unordered_map<std::string_view, std::size_t> seen;
  std::vector<std::size_t> firsts; // the first place of each path
  r.reading.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto [it, fresh] = seen.emplace(paths[i], firsts.size());
    if (fresh) firsts.push_back(i);
    r.reading[i] = it->second;
  }
  // Each reading goes straight to its place; the caller is told of them in order.
  r.read.resize(firsts.size());
  std::size_t delivered = 0;
  platform::OrderedRunOptions options;
  options.jobsPerThread = 8; // an MP3 takes some microseconds: a thread is worth a few of them
  std::function<bool()> idle;
  if (progress) idle = [&] { return progress(r.ready, paths.size()); };
  platform::RunInOrder<bool>(
      firsts.size(),
      [&](std::size_t k) {
        const std::string &path = paths[firsts[k]];
        r.read[k] = classify ? classify(path, bitRateKbps) : ClassifySource(path, bitRateKbps);
        return true;
      },
      [&](std::size_t k, bool &&) {
        delivered = k + 1;
        while (r.ready < paths.size() && r.reading[r.ready] < delivered)
          ++r.ready;
        return !progress || progress(r.ready, paths.size());
      },
      options, idle);
  r.read.resize(delivered); // the readings after a stop are not kept
  return r;
}

} // namespace

std::vector<SourceClass> ClassifySources(const std::vector<std::string> &paths, int bitRateKbps,
                                         const AnalysisProgress &progress,
                                         const SourceClassifier &classify) {
  Readings r = ReadOnce(paths, bitRateKbps, progress, classify);
  if (r.read.size() == r.ready) return std::move(r.read); // no path came twice
  std::vector<SourceClass> sources;
  sources.reserve(r.ready);
  for (std::size_t i = 0; i < r.ready; ++i)
    sources.push_back(r.read[r.reading[i]]);
  return sources;
}

AddedFile AddPendingTrack(TrackList &list, const std::string &path, int bitRateKbps) {
  return AddPendingTrack(list, path, ClassifySource(path, bitRateKbps));
}

AddedFile AddPendingTrack(TrackList &list, const std::string &path, SourceClass &&source) {
  if (source.kind == SourceKind::Refused) return {false, source.reason};
  list.append(PendingEntry(path, std::move(source)));
  return {true, {}};
}

std::vector<LeftOut> AddPendingTracks(TrackList &list, const std::vector<std::string> &paths,
                                      int bitRateKbps, const AnalysisProgress &progress) {
  AddOptions options;
  options.bitRateKbps = bitRateKbps;
  AddCallbacks callbacks;
  callbacks.progress = progress;
  return AddEachFile(list, paths, options, callbacks).leftOut;
}

} // namespace storage
