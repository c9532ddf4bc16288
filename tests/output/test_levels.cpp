// The level files written from a hand-made merge log: the single-precision
// level ladder, merges waiting for their parts, and the three line formats.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/cluster_files.h"
#include "output/levels.h"

namespace {

struct Levels {
  std::string otu, clusterList, clusters, progress;
};

// reads: abundances of reads 0..n-1; merges: (low, high, dist, new id) in
// merge order, new ids given out from n upward.
struct Fixture {
  std::vector<int> freq;
  std::vector<int> seqID;
  std::vector<MergeEntry> log;
  std::vector<ClustRec> recs;

  Fixture(std::vector<int> f, std::vector<int> ids) : freq(f), seqID(ids), recs(2 * f.size()) {
    InitRecords(recs.data(), static_cast<int>(recs.size()));
    for (size_t r = 0; r < freq.size(); ++r) {
      recs[r].size = freq[r];
      recs[r].members = {static_cast<uint32_t>(r)};
    }
    top = static_cast<int>(freq.size());
  }
  void Merge(int lo, int hi, float dist) {
    int c = top++;
    recs[lo].mergedInto = recs[hi].mergedInto = c;
    recs[c].size = recs[lo].size + recs[hi].size;
    log.push_back(MergeEntry{lo, hi, dist, 1});
  }
  Levels Write(float lmin, float lstep, float lmax) {
    std::ostringstream otu, list, cl, prog;
    WriteLevels(log.data(), static_cast<int>(log.size()), recs.data(), top, seqID.data(), lmin,
                lstep, lmax, otu, list, cl, prog);
    return Levels{otu.str(), list.str(), cl.str(), prog.str()};
  }
  int top;
};

}  // namespace

// A merge at 0.0125 misses the second level (0.01 + 0.0025 accumulated in
// single precision lies just below 0.0125) and shows at the third.
TEST(WriteLevels, MergeShowsAtFirstLevelNotBelowItsDistance) {
  Fixture f({3, 1, 2}, {2, 0, 1});
  f.Merge(0, 1, 0.0125f);
  Levels out = f.Write(0.01f, 0.0025f, 0.015f);
  EXPECT_EQ(out.clusters, "0.010 |2|0|1|\n0.012 |2|0|1|\n0.015 |1|2 0|\n");
  EXPECT_EQ(out.clusterList, "0.010 3 1 2 \n0.012 3 1 2 \n0.015 2 4 \n");
  EXPECT_EQ(out.otu, "0.010 3\n0.012 3\n0.015 2\n");
  EXPECT_EQ(out.progress, "Level 0.010\t OTUs 3\nLevel 0.012\t OTUs 3\nLevel 0.015\t OTUs 2\n");
}

// A merge whose part was formed later in the log at a larger distance waits
// until that part's own merge is applied; a distance equal to the
// accumulated level counts as within it.
TEST(WriteLevels, PendingMergeWaitsForItsPart) {
  float third = 0.01f + 0.0025f + 0.0025f;
  Fixture f({1, 1, 1, 5}, {0, 1, 2, 3});
  f.Merge(0, 1, third);  // -> 4
  f.Merge(2, 4, 0.01f);  // -> 5, closer than the merge that formed 4
  Levels out = f.Write(0.01f, 0.0025f, 0.0175f);
  EXPECT_EQ(out.clusters, "0.010 |0|1|2|3|\n0.012 |0|1|2|3|\n0.015 |3|0 1 2|\n0.017 |3|0 1 2|\n");
  EXPECT_EQ(out.clusterList, "0.010 1 1 1 5 \n0.012 1 1 1 5 \n0.015 5 3 \n0.017 5 3 \n");
  EXPECT_EQ(out.otu, "0.010 4\n0.012 4\n0.015 2\n0.017 2\n");
  for (const MergeEntry& m : f.log) EXPECT_EQ(m.applied, 1);
}

// The default ladder: 57 levels printed as the texts users see, and a merge
// beyond the highest level never applied.
TEST(WriteLevels, DefaultLadderHasFiftySevenLevels) {
  Fixture f({1, 1}, {1, 0});
  f.Merge(0, 1, 0.1501f);
  Levels out = f.Write(0.01f, 0.0025f, 0.15f);
  ASSERT_EQ(DefaultLevelTexts().size(), 57u);
  std::string expect;
  for (const std::string& t : DefaultLevelTexts()) expect += t + " 2\n";
  EXPECT_EQ(out.otu, expect);
  EXPECT_EQ(f.log[0].applied, 0);
}
