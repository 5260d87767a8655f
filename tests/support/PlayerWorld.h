#pragma once

// A player folder in a temporary directory (MUSIC, INFO and a playlist naming TRACK001.MP3 and
// on) and a "pc" folder beside it for the files to add.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Drives.h"
#include "storage/Playlist.h"
#include "support/TempDir.h"

struct PlayerWorld {
  TempDir dir;
  std::string root = dir / "player";
  std::string pc = dir / "pc";
  platform::DriveTable drives{{{"/", "", "ext4"}}};

  // A player holding `tracks` (their bytes) as TRACK001.MP3 and on, each with a record.
  explicit PlayerWorld(const std::vector<std::string> &tracks = {}) {
    std::filesystem::create_directories(root + "/MUSIC");
    std::filesystem::create_directories(root + "/INFO");
    std::filesystem::create_directories(pc);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      names.push_back(storage::TrackName(int(i) + 1));
      writeBytes(root + "/MUSIC/" + names.back(), tracks[i]);
      writeBytes(root + "/INFO/" + names.back(), std::string(1024, 'i'));
    }
    writeBytes(root + "/R2.OR", storage::PlaylistBytes(names));
  }
  // A PC file at `name` under pc, holding `bytes`.
  std::string file(const std::string &name, const std::string &bytes) {
    const std::string path = pc + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeBytes(path, bytes);
    return path;
  }
};
