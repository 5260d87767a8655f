/*
 * Checks that an entry is pending only while its status equals kPendingWord exactly, and that
 * swapping two entries moves their contents as a whole.
 */
#include "storage/TrackList.h"

#include <gtest/gtest.h>

using namespace storage;

TEST(TrackList, PendingIsTheExactWord) {
  TrackEntry e;
  e.attributes[Attribute::Status] = std::string(kPendingWord);
  EXPECT_TRUE(e.isPending());
  e.attributes[Attribute::Status] += " ";
  EXPECT_FALSE(e.isPending());
  e.attributes[Attribute::Status].clear();
  EXPECT_FALSE(e.isPending());
}

TEST(TrackList, SwapMovesFlagCaptionAndAttributes) {
  TrackList list;
  TrackEntry a, b;
  a.caption = "a";
  a.selected = true;
  a.attributes[Attribute::Title] = "A";
  b.caption = "b";
  b.attributes[Attribute::Title] = "B";
  list.append(a);
  list.append(b);
  list.swap(0, 1);
  EXPECT_EQ(list.at(0).caption, "b");
  EXPECT_FALSE(list.at(0).selected);
  EXPECT_EQ(list.at(1).attributes[Attribute::Title], "A");
  EXPECT_TRUE(list.at(1).selected);
  // The selection travels with the entry rather than staying at its position, so the count is
  // still one after the swap.
  EXPECT_EQ(list.selectedCount(), 1u);
}
