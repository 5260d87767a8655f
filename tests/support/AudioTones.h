#pragma once

// The audio files the conversion tests start from: a tone made by AudioFixtures, tagged, with
// each step checked.

#include <string>

#include <gtest/gtest.h>

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

namespace fixtures {

// Japanese texts in every field, as the collections this tool serves hold them.
inline const platform::AudioTags kJapanese = {
    "夜明けのスキャット", "由紀さおり", "ベスト・アルバム", "歌謡曲", "東京録音", 7, 1969};

// A tone of the `wanted` shape at `name` in `dir`, tagged with `tags` when given.
inline std::string tone(const TempDir &dir, const std::string &name, const Tone &wanted,
                        const platform::AudioTags *tags = nullptr) {
  const std::string path = dir / name;
  EXPECT_EQ(writeTone(path, wanted), "") << name;
  if (tags) {
    EXPECT_TRUE(writeTags(path, *tags)) << name;
  }
  return path;
}

} // namespace fixtures
