// Dealing a batch of cluster ids out over ranks: the block of each rank and
// the card-dealing order that gives every rank a share of every priority.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "cluster/protocol.h"

TEST(DoShuffle, DealsSevenIdsOverThreeParts) {
  std::vector<int> ids = {0, 1, 2, 3, 4, 5, 6};
  DoShuffle(ids.data(), 7, 3);
  EXPECT_EQ(ids, (std::vector<int>{0, 3, 6, 1, 4, 2, 5}));
}

// For every size and number of parts: the blocks tile 0..n-1 in rank order,
// their word counts match, and block c holds c, c + parts, ... after the
// shuffle.
TEST(DoShuffle, BlockOfEveryPartHoldsItsCards) {
  for (int parts : {1, 2, 3, 5}) {
    for (int n : {0, 1, 2, 3, 4, 7, 10, 11}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " parts=" + std::to_string(parts));
      std::vector<int> ids(n);
      std::iota(ids.begin(), ids.end(), 0);
      DoShuffle(ids.data(), n, parts);
      std::vector<int> counts, displs;
      BlockWords(n, parts, counts, displs);
      int expectBegin = 0;
      for (int c = 0; c < parts; ++c) {
        int begin, end;
        BlockRange(n, parts, c, begin, end);
        EXPECT_EQ(begin, expectBegin);
        EXPECT_LE(end - begin, n / parts + 1);
        EXPECT_GE(end - begin, n / parts);
        EXPECT_EQ(counts[c], kSwapWords * (end - begin));
        EXPECT_EQ(displs[c], kSwapWords * begin);
        for (int p = begin; p < end; ++p) EXPECT_EQ(ids[p], c + parts * (p - begin));
        expectBegin = end;
      }
      EXPECT_EQ(expectBegin, n);
    }
  }
}

TEST(BlockRange, MorePartsThanIdsLeavesEmptyBlocks) {
  std::vector<int> counts, displs;
  BlockWords(2, 4, counts, displs);
  const int w = kSwapWords;
  EXPECT_EQ(counts, (std::vector<int>{w, w, 0, 0}));
  EXPECT_EQ(displs, (std::vector<int>{0, w, 2 * w, 2 * w}));
  int begin, end;
  BlockRange(2, 4, 3, begin, end);
  EXPECT_EQ(begin, end);
}
