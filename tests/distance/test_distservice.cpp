// The distance service on reads: k-mer distance, alignment distance with
// the cache and its counters, degenerate and very long reads, and threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"
#include "common/clustertab.h"
#include "common/seqgen.h"
#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "profile/ProbModel.h"
#include "profile/profilestore.h"

namespace {

std::string Mutate(std::mt19937& rng, std::string s, int changes) {
  for (int i = 0; i < changes; ++i) {
    size_t p = rng() % s.size();
    s[p] = s[p] == 'A' ? 'C' : 'A';
  }
  return s;
}

// A read store over the given reads, with engines and k-mer tables.
class Service : public testing::Test {
 protected:
  std::vector<std::string> reads;
  std::vector<char*> strs;
  std::vector<int> lens;

  void Load(std::vector<std::string> r) {
    reads = std::move(r);
    for (std::string& s : reads) {
      strs.push_back(s.data());
      lens.push_back(static_cast<int>(s.size()));
    }
    SeqStrs = strs.data();
    SeqLens = lens.data();
    SeqNum = static_cast<int>(reads.size());
    Global::Init(SeqNum);
    testing::internal::CaptureStderr();
    BuildKmer();
    testing::internal::GetCapturedStderr();
  }
  // Cluster id SeqNum + i is read i with abundance sizes[i].
  void AddClusters(const std::vector<int>& sizes) {
    ClRec = new ClustRec[2 * SeqNum];
    Profiles.Reset(SeqNum, SeqNum);
    for (size_t i = 0; i < sizes.size(); ++i) {
      int c = SeqNum + static_cast<int>(i);
      ClRec[c].size = sizes[i];
      ProbString p;
      p.FromString(strs[i]);
      Profiles.Put(c, p);
      ClRec[c].profileLen = p.len;
      SetClusterKmers(c, Global::kmer->KmerCopyDistinct(KmerUniq[i], sizes[i]), sizes[i]);
    }
  }
  void TearDown() override {
    FreeKmer();
    if (ClRec) {
      delete[] ClRec;
      Profiles.Reset(0, 0);
      ClRec = nullptr;
    }
    Global::Finish();
  }
  // The alignment distance computed directly.
  float Direct(int a, int b, float band) {
    std::vector<char> o1(lens[a] + lens[b] + 1), o2(o1.size());
    Global::needle->Align(strs[a], strs[b], o1.data(), o2.data(), band);
    return calcDistance(o1.data(), o2.data());
  }
  // Loads 2n variants of one random read of 120 bases (abundances 1 to 5,
  // drawn from `seed`): reads 0 .. n - 1 grown into cluster a one read at a
  // time, reads n .. 2n - 1 into b, the merged clusters numbered from SeqNum
  // on; bParts (when given) receives b's merged clusters from the top down.
  // Returns the abundance-weighted mean of the distances of a's reads to b's.
  double TwoChains(int n, unsigned seed, int& a, int& b, std::vector<int>* bParts = nullptr) {
    std::mt19937 rng(seed);
    const std::string base = RandomSeq(120, rng);
    std::vector<std::string> r;
    for (int i = 0; i < 2 * n; ++i) r.push_back(Mutate(rng, base, 1 + i % 13));
    Load(r);
    ClRec = new ClustRec[2 * SeqNum];
    Profiles.Reset(SeqNum, SeqNum);
    for (int i = 0; i < SeqNum; ++i) ClRec[i].size = 1 + i % 5;
    int next = SeqNum;
    auto grow = [&](int first, std::vector<int>* parts) {
      int top = first;
      for (int k = 1; k < n; ++k, ++next) {
        ClRec[next].child1 = top;
        ClRec[next].child2 = first + k;
        ClRec[next].size = ClRec[top].size + ClRec[first + k].size;
        ClRec[top].mergedInto = ClRec[first + k].mergedInto = next;
        if (parts) parts->insert(parts->begin(), next);
        top = next;
      }
      return top;
    };
    a = grow(0, nullptr);
    b = grow(n, bParts);
    double sum = 0.0, weight = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = n; j < 2 * n; ++j) {
        const double w = double(ClRec[i].size) * double(ClRec[j].size);
        sum += w * Direct(i, j, Global::DiagRate);
        weight += w;
      }
    }
    return sum / weight;
  }
  // The full-linkage distance of a and b with full linkage turned on and
  // nothing known, checked: at most kFullPairs alignments, within `near` of
  // `mean`, and the same either way round, with a fresh cache and in a team
  // of threads, which share out the sample's alignments.
  float SampledFullLinkage(int a, int b, double mean, double near) {
    UseFullLinkage(true);
    ForgetKnownDistances();
    const int64_t before = NumAl.load();
    const float d = NearestDist(a, b);
    EXPECT_LE(NumAl.load() - before, kFullPairs);
    EXPECT_NEAR(d, mean, near);
    delete Global::cache;
    Global::cache = new DistCache(2 * SeqNum, kDistCacheMinSlots);
    EXPECT_EQ(NearestDist(b, a), d);
    delete Global::cache;
    Global::cache = new DistCache(2 * SeqNum, kDistCacheMinSlots);
    std::vector<float> team(8);
#pragma omp parallel for schedule(dynamic, 1) num_threads(4)
    for (int k = 0; k < 8; ++k) team[k] = k % 2 ? NearestDist(b, a) : NearestDist(a, b);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(team[k], d) << k;
    return d;
  }
};

TEST_F(Service, KmerDistanceOfReads) {
  std::mt19937 rng(1);
  std::string base = RandomSeq(120, rng);
  Load({base, Mutate(rng, base, 3), base.substr(0, 60), "ACG", "", RandomSeq(120, rng)});
  int64_t before = NumKmer.load();
  EXPECT_EQ(KmerDist(0, 0), 0.0f);
  // The shorter read's windows are the denominator, whichever order.
  EXPECT_EQ(KmerDist(0, 2), 0.0f);
  EXPECT_EQ(KmerDist(2, 0), 0.0f);
  float d01 = KmerDist(0, 1);
  EXPECT_GT(d01, 0.0f);
  EXPECT_LT(d01, KmerDist(0, 5));
  EXPECT_EQ(d01, KmerDist(1, 0));
  // Reads without a k-mer window are unlike everything, themselves included.
  for (int other : {0, 3, 4}) {
    EXPECT_EQ(KmerDist(3, other), 1.0f);
    EXPECT_EQ(KmerDist(4, other), 1.0f);
  }
  EXPECT_EQ(NumKmer.load() - before, 12);
}

TEST_F(Service, AlignmentDistanceIsCachedAndCounted) {
  std::mt19937 rng(2);
  std::string base = RandomSeq(200, rng);
  Load({base, Mutate(rng, base, 4), RandomSeq(180, rng)});
  int64_t before = NumAl.load();
  float d;
  EXPECT_FALSE(Quickdist(0, 1, d));
  float d01 = NeedleDist(0, 1);
  EXPECT_EQ(d01, Direct(0, 1, Global::DiagRate));
  EXPECT_GT(d01, 0.0f);
  EXPECT_EQ(NumAl.load() - before, 1);
  EXPECT_EQ(NeedleDist(0, 1), d01);  // hit: no alignment
  EXPECT_EQ(NumAl.load() - before, 1);
  ASSERT_TRUE(Quickdist(0, 1, d));
  EXPECT_EQ(d, d01);
  ASSERT_TRUE(Quickdist(1, 0, d));  // one pair, one slot, whichever order
  EXPECT_EQ(d, d01);
  EXPECT_EQ(NeedleDist(1, 0), d01);
  EXPECT_EQ(NumAl.load() - before, 1);
  // A read against itself is aligned every time and never found.
  EXPECT_EQ(NeedleDist(2, 2), 0.0f);
  EXPECT_EQ(NeedleDist(2, 2), 0.0f);
  EXPECT_EQ(NumAl.load() - before, 3);
  EXPECT_FALSE(Quickdist(2, 2, d));
}

// The distance of a pair is one number, whichever side asks first and
// whatever was cached before: always the band DiagRate, the smaller id
// first. The pair below tells bands apart: the path drifts eight diagonals
// away in the middle, which a one-diagonal band cannot follow.
TEST_F(Service, OnePairOneDistanceWhoeverAsksFirst) {
  std::mt19937 rng(3);
  std::string left = RandomSeq(50, rng), mid = RandomSeq(8, rng), right = RandomSeq(50, rng);
  std::string gapFirst = left + right.substr(0, 25) + mid + right.substr(25);
  Load({left + mid + right, gapFirst});
  const float wide = Direct(0, 1, Global::DiagRate);
  ASSERT_NE(wide, Direct(0, 1, 0.005f));
  EXPECT_EQ(NeedleDist(1, 0), wide);
  EXPECT_EQ(NeedleDist(0, 1), wide);
  Global::Finish();
  Global::Init(SeqNum);  // an empty cache
  EXPECT_EQ(NeedleDist(0, 1), wide);
  EXPECT_EQ(NeedleDist(1, 0), wide);
}

// Merged clusters over reads 0..3 of abundances 3, 1, 2 and 5: x = {0, 1},
// y = {x, 2}, z = {y, 3}, against read 4. Cluster w is read 0 as a profile.
class Linked : public Service {
 protected:
  int x, y, z, w;
  void SetUp() override {
    std::mt19937 rng(6);
    std::string base = RandomSeq(220, rng);
    Load({base, Mutate(rng, base, 3), Mutate(rng, base, 9), Mutate(rng, base, 14),
          Mutate(rng, base, 6)});
    AddClusters({3, 1, 1, 1});  // profiles of reads 0..3 at SeqNum..SeqNum+3
    const int sizes[] = {3, 1, 2, 5, 1};
    for (int r = 0; r < SeqNum; ++r) ClRec[r].size = sizes[r];
    x = SeqNum, y = SeqNum + 1, z = SeqNum + 2, w = SeqNum + 3;
    ProbString p;
    p.FromString(strs[0]);
    Profiles.Put(w, p);
    Join(x, 0, 1);
    Join(y, x, 2);
    Join(z, y, 3);
    ClRec[w].size = 3;
    ForgetKnownDistances();
  }
  void TearDown() override {
    ForgetKnownDistances();
    Service::TearDown();
  }
  void Join(int c, int a, int b) {
    ClRec[c].child1 = a;
    ClRec[c].child2 = b;
    ClRec[c].size = ClRec[a].size + ClRec[b].size;
  }
  float Mix(int c, float d1, float d2) {
    const double w1 = ClRec[ClRec[c].child1].size, w2 = ClRec[ClRec[c].child2].size;
    return static_cast<float>((w1 * d1 + w2 * d2) / (w1 + w2));
  }
  // Cluster c takes w's profile, which strays from the mean of c's reads.
  void Stray(int c) {
    ProbString pw;
    Profiles.Get(w, pw);
    Profiles.Put(c, pw);
  }
  // The abundance-weighted mean of the distances of id c's reads to read 4.
  float ReadsMean(int c) {
    if (c < SeqNum) return Direct(c, 4, 0.1f);
    return Mix(c, ReadsMean(ClRec[c].child1), ReadsMean(ClRec[c].child2));
  }
};

TEST_F(Linked, MergedClustersAverageTheirPartsDistances) {
  const float d0 = Direct(0, 4, 0.1f), d1 = Direct(1, 4, 0.1f), d2 = Direct(2, 4, 0.1f);
  // Two merges down are reads: the abundance-weighted mean of their distances.
  const float dx = Mix(x, d0, d1), dy = Mix(y, dx, d2);
  EXPECT_EQ(NeedleDist(x, 4), dx);
  EXPECT_EQ(NeedleDist(4, y), dy);
  EXPECT_NE(dy, Direct(0, 4, 0.1f));
  // Past kLinkDepth merges the part is aligned as its profile: x stands for
  // its reads in z's distance as w (read 0 as a profile) would.
  static_assert(kLinkDepth == 2, "z is three merges over reads");
  ProbString pw;
  Profiles.Get(w, pw);
  Profiles.Put(x, pw);
  const float d3 = Direct(3, 4, 0.1f), px = NeedleDist(w, 4);
  EXPECT_EQ(NeedleDist(z, 4), Mix(z, Mix(y, px, d2), d3));
}

TEST_F(Linked, KnownDistancesStandForTheirPairs) {
  const float d2 = Direct(2, 4, 0.1f);
  std::vector<KnownDist> known = {{4, x, 0.05f}};
  AddKnownDistances(known);
  const int64_t before = NumAl.load();
  EXPECT_EQ(NeedleDist(x, 4), 0.05f);  // either order, no alignment
  EXPECT_EQ(NeedleDist(4, x), 0.05f);
  EXPECT_EQ(NumAl.load() - before, 0);
  EXPECT_EQ(NeedleDist(y, 4), Mix(y, 0.05f, d2));
  // The same pair twice: the larger value stays, whatever order it came in.
  for (bool reversed : {false, true}) {
    std::vector<KnownDist> twice = {{y, 4, 0.125f}, {4, y, 0.25f}};
    if (reversed) std::swap(twice[0], twice[1]);
    AddKnownDistances(twice);
    EXPECT_EQ(NeedleDist(y, 4), 0.25f) << reversed;
  }
  ForgetKnownDistances();
  EXPECT_EQ(NeedleDist(x, 4), Mix(x, Direct(0, 4, 0.1f), Direct(1, 4, 0.1f)));
}

TEST_F(Linked, RecordsWhatEachCallReturns) {
  std::vector<KnownDist> used;
  RecordDistances(&used);
  const float dy = NeedleDist(y, 4);
  NeedleDist(0, 1);  // two reads, and a read with a cluster of no parts: one
  NeedleDist(w, 4);  // alignment each, whoever asks, so not kept
  const float d4z = NeedleDist(4, z);
  RecordDistances(nullptr);
  NeedleDist(x, 4);
  ASSERT_EQ(used.size(), 2u);  // the calls, not the parts they averaged
  EXPECT_EQ(used[0].a, y);
  EXPECT_EQ(used[0].b, 4);
  EXPECT_EQ(used[0].d, dy);
  EXPECT_EQ(used[1].a, 4);
  EXPECT_EQ(used[1].b, z);
  EXPECT_EQ(used[1].d, d4z);
}

TEST_F(Linked, NearestDistanceLooksDeeper) {
  static_assert(kLinkDepth < 3 && kNearDepth >= 3, "z is three merges over reads");
  Stray(x);
  const float full = ReadsMean(z);
  std::vector<KnownDist> used;
  RecordDistances(&used);
  const float shallow = NeedleDist(z, 4), deep = NearestDist(z, 4);
  const float reads = NeedleDist(0, 4), readsNear = NearestDist(0, 4);
  RecordDistances(nullptr);
  EXPECT_EQ(deep, full);
  EXPECT_NE(shallow, full);
  EXPECT_EQ(readsNear, reads);  // nothing below reads to look at
  // NearestDist takes the place of the NeedleDist of its pair, marked; two
  // reads keep no distance either way.
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].a, z);
  EXPECT_EQ(used[0].b, 4);
  EXPECT_TRUE(std::signbit(used[0].d));
  EXPECT_EQ(std::fabs(used[0].d), deep);
}

// A search's candidate: the cheap value, measured deeper when it could
// become the nearest neighbour (below the best so far, or with full linkage
// within kDeepMargin above it: a cheap value over a stray profile can be
// the larger), the value found recorded in place of the cheap one.
TEST_F(Linked, CandidatesNearTheBestAreMeasuredDeeper) {
  Stray(x);
  const float dy = ReadsMean(y), dz = ReadsMean(z);
  const float shallow = NeedleDist(z, 4);
  ASSERT_NE(shallow, dz);
  for (bool full : {false, true}) {
    UseFullLinkage(full);
    struct Case {
      float best;
      bool deeper;
    };
    const Case cases[] = {
        {shallow + 0.001f, true},               // below the best
        {shallow, full},                        // level with it
        {shallow - 0.5f * kDeepMargin, full},   // within the margin above it
        {shallow - 2.0f * kDeepMargin, false},  // past the margin
    };
    for (const Case& c : cases) {
      ForgetKnownDistances();
      std::vector<KnownDist> used;
      RecordDistances(&used);
      const float d = CandidateDist(z, 4, c.best);
      RecordDistances(nullptr);
      EXPECT_FLOAT_EQ(d, c.deeper ? dz : shallow) << full << " " << c.best;
      ASSERT_EQ(used.size(), 1u);
      EXPECT_EQ(used[0].d, c.deeper ? std::copysign(d, -1.0f) : d) << full << " " << c.best;
    }
    // y's cheap walk reaches its reads: that value stands as the deep one.
    ForgetKnownDistances();
    std::vector<KnownDist> used;
    RecordDistances(&used);
    const float d = CandidateDist(4, y, 1.0f);
    RecordDistances(nullptr);
    EXPECT_EQ(d, NeedleDist(4, y)) << full;
    EXPECT_FLOAT_EQ(d, dy);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].d, std::copysign(d, -1.0f)) << full;
    // Unless it took a known value of the shallow kind, which full linkage
    // does not trust.
    ForgetKnownDistances();
    AddKnownDistances({{y, 4, 0.25f}});
    EXPECT_FLOAT_EQ(CandidateDist(4, y, 1.0f), full ? dy : 0.25f) << full;
  }
  UseFullLinkage(false);
  ForgetKnownDistances();
}

TEST_F(Linked, DeeperDistancesOutrankShallowOnes) {
  // Shallow 0.25 and deep 0.125 for one pair in either order: the deep one
  // stands; of two deep ones the larger, as of two shallow ones.
  const float deep = std::copysign(0.125f, -1.0f), deeper = std::copysign(0.0625f, -1.0f);
  const std::vector<std::vector<KnownDist>> cases = {
      {{z, 4, 0.25f}, {4, z, deep}},
      {{4, z, deep}, {z, 4, 0.25f}},
      {{z, 4, deeper}, {z, 4, 0.25f}, {4, z, deep}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    ForgetKnownDistances();
    AddKnownDistances(cases[k]);
    EXPECT_EQ(NeedleDist(z, 4), 0.125f) << k;
    EXPECT_EQ(NearestDist(4, z), 0.125f) << k;
  }
  ForgetKnownDistances();
  AddKnownDistances({{z, 4, std::copysign(0.0f, -1.0f)}, {z, 4, 0.5f}});
  EXPECT_EQ(NeedleDist(z, 4), 0.0f);  // a deep zero is still deep
}

// Full linkage: the nearest neighbour's distance is the mean over reads
// whatever a part's profile says and however deep it lies; parts known
// from earlier full-linkage searches stand for their reads, values of the
// shallow kind do not; the value found is kept, marked deep.
TEST_F(Linked, FullLinkageAveragesDownToTheReads) {
  Stray(x);
  Stray(y);
  const float d3 = Direct(3, 4, 0.1f), dz = ReadsMean(z);
  UseFullLinkage(true);
  std::vector<KnownDist> used;
  RecordDistances(&used);
  const float shallow = NeedleDist(z, 4), full = NearestDist(z, 4);
  RecordDistances(nullptr);
  EXPECT_FLOAT_EQ(full, dz);
  EXPECT_NE(shallow, dz);
  // The call's own shallow value gives way to the deep one.
  ASSERT_EQ(used.size(), 1u);
  EXPECT_EQ(used[0].a, z);
  EXPECT_EQ(used[0].b, 4);
  EXPECT_EQ(used[0].d, std::copysign(full, -1.0f));

  const std::vector<std::pair<KnownDist, float>> cases = {
      {{y, 4, 0.25f}, dz},                                      // shallow: not trusted
      {{4, y, std::copysign(0.25f, -1.0f)}, Mix(z, 0.25f, d3)}  // full linkage: taken
  };
  for (const auto& [known, want] : cases) {
    ForgetKnownDistances();
    AddKnownDistances({known});
    const int64_t before = NumAl.load();
    EXPECT_FLOAT_EQ(NearestDist(4, z), want) << known.d;
    EXPECT_EQ(NumAl.load(), before) << "reads 0..3 against 4 are cached";
  }
  UseFullLinkage(false);
  ForgetKnownDistances();
  AddKnownDistances({cases[0].first});
  EXPECT_EQ(NearestDist(4, z), Mix(z, 0.25f, d3));  // off again: any known value stands
}

// Walks find deep values through a filter of bits, remade from the values
// held once enough marks have piled up: a value put long before stays found.
TEST_F(Linked, DeepValuesOutlastTheRemakingOfTheirFilter) {
  Stray(x);
  Stray(y);
  const float d3 = Direct(3, 4, 0.1f);
  UseFullLinkage(true);
  AddKnownDistances({{4, y, std::copysign(0.25f, -1.0f)}});
  AddKnownDistances(std::vector<KnownDist>(1 << 20, KnownDist{0, 1, std::copysign(0.5f, -1.0f)}));
  EXPECT_FLOAT_EQ(NearestDist(4, z), Mix(z, 0.25f, d3));
  UseFullLinkage(false);
}

// Known values fill the table's shards many times over, in batches large
// enough to be stored by the whole team: every growth keeps each value that
// a search can still ask for (both ids active or at most kNearDepth merges
// below an active cluster), so each still stands for its pair unaligned.
TEST_F(Service, ReachableKnownValuesOutlastTheTablesGrowth) {
  std::mt19937 rng(8);
  std::vector<std::string> r;
  for (int i = 0; i < 200; ++i) r.push_back(RandomSeq(40, rng));
  Load(r);
  ClRec = new ClustRec[2 * SeqNum];
  Profiles.Reset(SeqNum, SeqNum);
  // Ids 200 .. 206 each merged into the next; 207 is active, so 200 and
  // 201 lie more than kNearDepth merges below it.
  static_assert(kNearDepth == 5, "the chain reaches two ids past the depth");
  for (int c = 200; c < 207; ++c) ClRec[c].mergedInto = c + 1;
  auto reachable = [](int id) { return id < 200 || id > 201; };
  auto value = [](int a, int b) { return static_cast<float>((7 * a + b) % 1000) / 1000.0f; };
  ForgetKnownDistances();
  std::vector<KnownDist> batch;
  for (int a = 0; a < 2 * SeqNum; ++a) {
    for (int b = a + 1; b < 2 * SeqNum; ++b) {
      batch.push_back(KnownDist{b, a, value(a, b)});
      if (batch.size() == 5000) {
        AddKnownDistances(batch);
        batch.clear();
      }
    }
  }
  AddKnownDistances(batch);
  const int64_t before = NumAl.load();
  for (int a = 0; a < 2 * SeqNum; ++a)
    for (int b = a + 1; b < 2 * SeqNum; ++b)
      if (reachable(a) && reachable(b)) {
        ASSERT_EQ(NeedleDist(a, b), value(a, b)) << a << " " << b;
      }
  EXPECT_EQ(NumAl.load(), before);
  ForgetKnownDistances();
}

// A cluster grown one read at a time has a merge history as deep as it has
// reads. Its full-linkage distance to another read, every read's value
// known from an earlier batch, is a sample over that whole history (more
// pairs than a walk lists): found on a thread whose stack holds far fewer
// frames than there are merges, close to the weighted mean over all reads,
// with nothing aligned and one value recorded.
TEST_F(Service, FullLinkageThroughAMergeHistoryOneReadDeep) {
  constexpr int kReads = 200000;
  std::mt19937 rng(9);
  Load(std::vector<std::string>(kReads, RandomSeq(40, rng)));
  ClRec = new ClustRec[2 * SeqNum];
  Profiles.Reset(SeqNum, SeqNum);
  for (int r = 0; r < SeqNum; ++r) ClRec[r].size = 1 + r % 3;
  // Reads 0 .. query - 1 joined one by one into cluster top, each read's
  // distance to the query known from an earlier batch (so nothing aligns).
  const int query = SeqNum - 1;
  auto leaf = [](int r) { return 0.01f * static_cast<float>(r % 7); };
  std::vector<KnownDist> known;
  for (int r = 0; r < query; ++r) known.push_back({r, query, std::copysign(leaf(r), -1.0f)});
  ForgetKnownDistances();
  AddKnownDistances(known);
  int top = -1;
  float want = 0.0f;
  for (int r = 1; r < query; ++r) {
    const int c = SeqNum + r - 1, first = r == 1 ? 0 : c - 1;
    ClRec[c].child1 = first;
    ClRec[c].child2 = r;
    ClRec[c].size = ClRec[first].size + ClRec[r].size;
    const double w1 = ClRec[first].size, w2 = ClRec[r].size;
    const double d1 = r == 1 ? leaf(0) : want;
    want = static_cast<float>((w1 * d1 + w2 * leaf(r)) / (w1 + w2));
    top = c;
  }
  struct Job {
    int a, b;
    float d;
    std::vector<KnownDist> used;
  } job{query, top, -1.0f, {}};
  UseFullLinkage(true);
  const int64_t aligned = NumAl.load();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    Job* j = static_cast<Job*>(p);
    RecordDistances(&j->used);
    j->d = NearestDist(j->a, j->b);
    RecordDistances(nullptr);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  UseFullLinkage(false);
  ForgetKnownDistances();
  EXPECT_EQ(NumAl.load(), aligned);
  EXPECT_NEAR(job.d, want, 0.001);
  ASSERT_EQ(job.used.size(), 1u);
  EXPECT_EQ(job.used[0].a, query);
  EXPECT_EQ(job.used[0].b, top);
  EXPECT_EQ(job.used[0].d, std::copysign(job.d, -1.0f));
}

// Two clusters of 40 reads each, grown one read at a time: their distance
// has 1,600 pairs of reads to align, so a sample of kFullPairs stands for
// them, close to the mean over all pairs and the same whichever side asks
// and whatever the cache holds. A value known for a part of b that a
// search can still reach stands for that part's pairs; one known for a
// part merged away deeper than kNearDepth below b, which a rank may or may
// not still hold, is never used.
TEST_F(Service, FullLinkageSamplesAPairOfLargeClusters) {
  constexpr int kSide = 40;
  static_assert(kFullPairs < kSide * kSide, "more pairs than the sample");
  int a, b;
  std::vector<int> parts;  // b's merged clusters, from the top down
  const double mean = TwoChains(kSide, 11, a, b, &parts);
  const float d = SampledFullLinkage(a, b, mean, 0.002);
  // A smaller sample: fewer alignments, the mean a little further off.
  constexpr int kSmall = 128;
  UseFullLinkage(true, kSmall);
  delete Global::cache;
  Global::cache = new DistCache(2 * SeqNum, kDistCacheMinSlots);
  const int64_t sampledFrom = NumAl.load();
  const float sampled = NearestDist(a, b);
  EXPECT_LE(NumAl.load() - sampledFrom, kSmall);
  EXPECT_NEAR(sampled, mean, 0.004);
  EXPECT_NE(sampled, d);
  EXPECT_EQ(NearestDist(b, a), sampled);
  UseFullLinkage(true);

  const int reachable = parts[1], deep = parts[kNearDepth + 2];
  AddKnownDistances({{deep, a, std::copysign(0.5f, -1.0f)}});
  EXPECT_EQ(NearestDist(a, b), d);
  AddKnownDistances({{a, reachable, std::copysign(0.5f, -1.0f)}});
  EXPECT_GT(NearestDist(a, b), 0.4f);  // b's first part is nearly all of it
  UseFullLinkage(false);
  ForgetKnownDistances();
}

// Two clusters of 100 reads each, grown one read at a time: their merge
// histories are about 20,000 pairs to list, more than a walk lists, so the
// sample is drawn over the whole walk: at most kFullPairs alignments, close
// to the mean over all pairs, the same whichever side asks, whatever the
// cache holds and whichever thread works it out.
TEST_F(Service, FullLinkageSamplesAWalkTooLongToList) {
  constexpr int kSide = 100;
  static_assert(2 * kSide * kSide > kFullItems, "a walk too long to list");
  int a, b;
  const double mean = TwoChains(kSide, 12, a, b);
  SampledFullLinkage(a, b, mean, 0.004);
  UseFullLinkage(false);
  ForgetKnownDistances();
}

// Cluster a grown from twelve reads one at a time, cluster b from twelve
// pre-clusters: their full-linkage distance takes 144 alignments. Worked
// out by a team of threads (each pair by several threads at once, nothing
// cached), every value and every value recorded are those of one thread.
TEST_F(Service, FullLinkageInATeamGivesTheValuesOfOneThread) {
  std::mt19937 rng(10);
  const std::string base = RandomSeq(150, rng);
  std::vector<std::string> r;
  for (int i = 0; i < 60; ++i) r.push_back(Mutate(rng, base, 2 + i % 9));
  Load(r);
  AddClusters(std::vector<int>(24, 2));  // pre-clusters SeqNum .. SeqNum + 23
  for (int i = 0; i < SeqNum; ++i) ClRec[i].size = 1 + i % 4;
  int next = SeqNum + 24;
  auto grow = [&](int first) {
    int top = first;
    for (int k = 1; k < 12; ++k, ++next) {
      ClRec[next].child1 = top;
      ClRec[next].child2 = first + k;
      ClRec[next].size = ClRec[top].size + ClRec[first + k].size;
      top = next;
    }
    return top;
  };
  const int a = grow(0), b = grow(SeqNum + 12);
  const std::vector<std::pair<int, int>> pairs = {{a, b}, {b, a}, {a, 30}, {31, b}, {a, SeqNum}};
  UseFullLinkage(true);
  ForgetKnownDistances();
  std::vector<float> want;
  std::vector<std::vector<KnownDist>> wantUsed(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    RecordDistances(&wantUsed[i]);
    want.push_back(NearestDist(pairs[i].first, pairs[i].second));
    RecordDistances(nullptr);
  }
  delete Global::cache;
  Global::cache = new DistCache(2 * SeqNum, kDistCacheMinSlots);
  const int n = 4 * static_cast<int>(pairs.size());
  std::vector<float> got(n);
  std::vector<std::vector<KnownDist>> used(n);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < n; ++k) {
    RecordDistances(&used[k]);
    got[k] = NearestDist(pairs[k % pairs.size()].first, pairs[k % pairs.size()].second);
    RecordDistances(nullptr);
  }
  UseFullLinkage(false);
  auto same = [](const std::vector<KnownDist>& x, const std::vector<KnownDist>& y) {
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](auto& p, auto& q) {
             return p.a == q.a && p.b == q.b && std::signbit(p.d) && p.d == q.d;
           });
  };
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(got[k], want[k % pairs.size()]) << k;
    EXPECT_TRUE(same(used[k], wantUsed[k % pairs.size()])) << k;
  }
  EXPECT_EQ(wantUsed[0].size(), 1u);
}

TEST_F(Service, DegenerateAndVeryLongReads) {
  std::mt19937 rng(4);
  // Two reads whose aligned texts need more than 65535 characters.
  std::string longRead = RandomSeq(34000, rng);
  std::string longMut = longRead;
  for (int p : {100, 9000, 20000, 33000}) longMut[p] = longMut[p] == 'A' ? 'T' : 'A';
  Load({longRead, longMut, "", "ACG", "ACGTACGTAC"});
  EXPECT_FLOAT_EQ(NeedleDist(0, 1), 4.0f / 34000.0f);
  int64_t before = NumAl.load();
  // Empty reads and reads shorter than K are far from everything.
  for (int other : {0, 2, 3, 4}) {
    EXPECT_EQ(NeedleDist(2, other), 1.0f);
    EXPECT_EQ(NeedleDist(other, 3), 1.0f);
  }
  EXPECT_EQ(NumAl.load(), before);
}

TEST_F(Service, ClusterIdsTakeTheReadFirstInEitherOrder) {
  std::mt19937 rng(6);
  std::string base = RandomSeq(150, rng);
  Load({base, Mutate(rng, base, 5), Mutate(rng, base, 9) + "ACGT"});
  AddClusters({3, 2, 1});
  const int c0 = SeqNum, c1 = SeqNum + 1, c2 = SeqNum + 2;
  // K-mer distances: a cluster of one read is that read, whatever its abundance.
  EXPECT_EQ(KmerDist(0, c0), 0.0f);
  EXPECT_EQ(KmerDist(c0, c0), 0.0f);
  // Small clusters keep 32-bit tables; the distances are those of the
  // 64-bit counts.
  ASSERT_EQ(KmerTabs[c1], nullptr);
  const std::vector<int64_t> t1 = WideTable(c1), t2 = WideTable(c2);
  float rc =
      Global::kmer->KmerCompDistinct(KmerUniq[2], t1.data(), SeqLens[2], ClRec[c1].profileLen, 2);
  EXPECT_EQ(KmerDist(2, c1), 1.0f - rc);
  EXPECT_EQ(KmerDist(c1, 2), 1.0f - rc);
  EXPECT_EQ(KmerDist(c1, c2), 1.0f - Global::kmer->KmerComp(t1.data(), t2.data(), 2, 1));
  // Alignment distances, against the same calls made directly; an
  // alignment against a profile is shrunk.
  ProbString p0, p1, p2;
  Profiles.Get(c0, p0);
  Profiles.Get(c1, p1);
  Profiles.Get(c2, p2);
  std::vector<char> text(SeqLens[2] + p0.len + 1);
  ProbString aligned;
  Global::needle->Align(strs[2], p0, text.data(), aligned, 0.1f);
  float direct = ProfileShrink(aligned.AveDist(text.data()));
  EXPECT_EQ(NeedleDist(c0, 2), direct);
  EXPECT_EQ(NeedleDist(2, c0), direct);
  ProbString a, b;
  Global::needle->Align(p1, p2, a, b, Global::DiagRate);
  EXPECT_EQ(NeedleDist(c1, c2), ProfileShrink(a.AveDist(b)));
  int64_t before = NumAl.load();
  float d;
  ASSERT_TRUE(Quickdist(c1, c2, d));
  EXPECT_EQ(NeedleDist(c1, c2), d);
  EXPECT_EQ(NumAl.load(), before);
  // The profile of an absorbed cluster is released; its k-mer distances stay.
  Profiles.Clear(c1);
  EXPECT_EQ(KmerDist(2, c1), 1.0f - rc);
  EXPECT_EQ(KmerDist(c1, 2), 1.0f - rc);
}

// A query prepared once gives, for a mixed list of reads and clusters, the
// distances KmerDist gives pair by pair in either order (the tree's descents
// take a query's distances for KmerDist(query, id)), for read and cluster
// queries, and counts every comparison; a cluster query prepared from the
// same tables before they are stored gives the same.
TEST_F(Service, PreparedQueryEqualsPairwiseDistances) {
  std::mt19937 rng(8);
  std::vector<std::string> r;
  std::string base = RandomSeq(200, rng);
  for (int i = 0; i < 14; ++i) r.push_back(Mutate(rng, base, i * 3) + RandomSeq(i % 5, rng));
  r.push_back(std::string(280, 'T'));  // counts beyond one byte: compared through its list
  r.push_back("AC");                   // no window
  Load(r);
  AddClusters(std::vector<int>(SeqNum, 1));
  // Clusters of several reads with their abundances, as merging builds them.
  // Abundances that make tables of every width: 64, 32, 16 and 8 bits.
  const int64_t kExtra[4] = {3000000000LL, 100000, 300, 0};
  std::set<int> widths;
  std::vector<std::vector<int64_t>> tabs;
  for (int c = SeqNum; c < 2 * SeqNum; ++c) {
    int64_t w = 0;
    int64_t* tab = static_cast<int64_t*>(calloc(Global::kmer->TabLen, sizeof(int64_t)));
    for (int part = 0; part < 1 + c % 5; ++part) {
      const int read = static_cast<int>(rng() % SeqNum);
      const int64_t f = 1 + static_cast<int>(rng() % 7) + kExtra[c % 4];
      Global::kmer->KmerAddDistinct(tab, KmerUniq[read], f);
      w += f;
    }
    ClRec[c].size = w;
    tabs.emplace_back(tab, tab + Global::kmer->TabLen);
    SetClusterKmers(c, tab, w);
    widths.insert(KmerTabs[c] ? 8 : KmerTabsBytes[c]);
    ClRec[c].profileLen = 150 + static_cast<int>(rng() % 100);
  }
  ASSERT_EQ(widths, (std::set<int>{1, 2, 4, 8}));
  std::vector<int> ids;
  for (int id = 0; id < 2 * SeqNum; ++id) ids.push_back(id);
  std::shuffle(ids.begin(), ids.end(), rng);
  KmerQuery q, ready;
  ReadyKmers tables;
  for (int query = 0; query < 2 * SeqNum; ++query) {
    q.Prepare(query);
    if (query >= SeqNum) {
      const std::vector<int64_t>& t = tabs[query - SeqNum];
      int64_t* copy = static_cast<int64_t*>(malloc(sizeof(int64_t) * t.size()));
      std::copy(t.begin(), t.end(), copy);
      PrepareClusterKmers(copy, ClRec[query].size, tables);
      ready.Prepare(tables, ClRec[query].size, ClRec[query].profileLen);
      std::vector<float> all(ids.size()), fromTables(ids.size());
      q.Dists(ids.data(), static_cast<int>(ids.size()), all.data());
      ready.Dists(ids.data(), static_cast<int>(ids.size()), fromTables.data());
      ASSERT_EQ(all, fromTables) << "cluster " << query;
    }
    for (size_t from = 0; from < ids.size(); from += 1 + query % 7) {
      const int n = std::min<int>(1 + query % 9, static_cast<int>(ids.size() - from));
      std::vector<float> out(n);
      int64_t before = NumKmer.load();
      q.Dists(ids.data() + from, n, out.data());
      ASSERT_EQ(NumKmer.load() - before, n);
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], KmerDist(ids[from + i], query)) << ids[from + i] << " to " << query;
        ASSERT_EQ(out[i], KmerDist(query, ids[from + i])) << query << " to " << ids[from + i];
      }
      ASSERT_EQ(q.Dist(ids[from]), out[0]);
    }
  }
}

TEST_F(Service, ThreadsAgreeWithSerialDistances) {
  std::mt19937 rng(5);
  std::vector<std::string> r;
  std::string base = RandomSeq(250, rng);
  for (int i = 0; i < 24; ++i) r.push_back(Mutate(rng, base, i) + RandomSeq(i % 7, rng));
  Load(r);
  const int n = SeqNum;
  std::vector<float> serial(n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) serial[a * n + b] = Direct(std::min(a, b), std::max(a, b), 0.1f);
  std::vector<float> kmerSerial(n * n);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) kmerSerial[a * n + b] = KmerDist(a, b);
  int bad = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : bad)
  for (int k = 0; k < 4 * n * n; ++k) {
    int a = (k / n) % n, b = k % n;
    if (NeedleDist(a, b) != serial[a * n + b]) ++bad;
    if (KmerDist(a, b) != kmerSerial[a * n + b]) ++bad;
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace

// Adds from more threads than the counter has slots, so that threads share
// slots, sum exactly once they are done.
TEST(SharedCount, ConcurrentAddsSumExactly) {
  SharedCount count;
  int64_t expect = 0;
#pragma omp parallel num_threads(80) reduction(+ : expect)
  for (int k = 0; k < 20000; ++k) {
    count.fetch_add(1 + k % 3);
    expect += 1 + k % 3;
  }
  EXPECT_EQ(count.load(), expect);
}

// The shrink of a profile's distance keeps the order of any two distances
// (nearest neighbours stay nearest) and never raises one.
TEST(ProfileShrinkTest, KeepsTheOrderAndNeverRaises) {
  float last = -1.0f;
  for (int i = 0; i <= 1000; ++i) {
    const float d = i / 1000.0f, s = ProfileShrink(d);
    EXPECT_GT(s, last) << d;
    EXPECT_LE(s, d) << d;
    last = s;
  }
  EXPECT_EQ(ProfileShrink(0.0f), 0.0f);
}
