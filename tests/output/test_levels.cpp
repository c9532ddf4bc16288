// The level files written from a hand-made merge log: the single-precision
// level ladder, merges waiting for their parts, and the three line formats.
#include <gtest/gtest.h>

#include <cmath>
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

// A merge at 0.0125 shows at the second level, 0.01 + 0.0025 (its label
// keeps the three decimals of the single-precision sum, 0.012); one just
// above it shows at the third.
TEST(WriteLevels, MergeShowsAtFirstLevelNotBelowItsDistance) {
  Fixture f({3, 1, 2, 1}, {2, 0, 1, 3});
  f.Merge(0, 1, 0.0125f);
  f.Merge(2, 3, 0.012501f);
  Levels out = f.Write(0.01f, 0.0025f, 0.015f);
  EXPECT_EQ(out.clusters, "0.010 |2|0|1|3|\n0.012 |1|3|2 0|\n0.015 |2 0|1 3|\n");
  EXPECT_EQ(out.clusterList, "0.010 3 1 2 1 \n0.012 2 1 4 \n0.015 4 3 \n");
  EXPECT_EQ(out.otu, "0.010 4\n0.012 3\n0.015 2\n");
  EXPECT_EQ(out.progress, "Level 0.010\t OTUs 4\nLevel 0.012\t OTUs 3\nLevel 0.015\t OTUs 2\n");
}

// One level is one number whatever ladder reaches it, so a merge falls on
// the same side of it in every ladder.
TEST(WrittenLevels, ALevelIsTheSameNumberInEveryLadder) {
  struct Case {
    float lmin, lstep, lmax;
    size_t k;
    float want;
  };
  const Case cases[] = {
      {0.01f, 0.0025f, 0.15f, 38, 0.105f}, {0.01f, 0.005f, 0.15f, 19, 0.105f},
      {0.03f, 0.0025f, 0.15f, 30, 0.105f}, {0.105f, 0.0025f, 0.105f, 0, 0.105f},
      {0.01f, 0.0025f, 0.15f, 9, 0.0325f}, {0.03f, 0.0025f, 0.15f, 1, 0.0325f},
      {0.01f, 0.0025f, 0.15f, 56, 0.15f},  {0.01f, 0.005f, 0.15f, 28, 0.15f},
      {0.005f, 0.0025f, 0.2f, 58, 0.15f},  {0.0325f, 0.0725f, 0.15f, 1, 0.105f},
  };
  for (const Case& c : cases) {
    const std::vector<Level> levels = WrittenLevels(c.lmin, c.lstep, c.lmax);
    ASSERT_LT(c.k, levels.size()) << c.lmin << " " << c.lstep;
    EXPECT_EQ(levels[c.k].value, c.want) << c.lmin << " " << c.lstep << " " << c.k;
  }
  EXPECT_EQ(WrittenLevels(0.01f, 0.0025f, 0.15f).size(), 57u);
  EXPECT_EQ(WrittenLevels(0.01f, 0.005f, 0.15f).size(), 29u);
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
