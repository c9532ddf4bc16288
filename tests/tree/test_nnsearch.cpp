// Nearest-neighbour guess and search: record updates, drop rules and early
// stop on small synthetic sets; agreement with brute force on real reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "readset.h"
#include "tree/TreeClust.h"

namespace {

constexpr float kMax = 0.1525f;
const SwapRec kFresh{-1, -1, kMax, kMax};

bool Same(const SwapRec& a, const SwapRec& b) {
  return a.nn == b.nn && a.nn2 == b.nn2 && a.dist == b.dist && a.dist2 == b.dist2;
}

// `families` random 200-base reads, each followed by `members` mutants of
// it with fewer than `spread` substitutions.
std::vector<std::string> Families(std::mt19937& rng, int families, int members, int spread) {
  std::vector<std::string> seqs;
  for (int f = 0; f < families; ++f) {
    std::string base = RandomSeq(200, rng);
    for (int m = 0; m < members; ++m)
      seqs.push_back(Mutate(base, static_cast<int>(rng() % spread), rng));
  }
  return seqs;
}

// Families of reads as Families makes them from `seed`, with the fallback
// k-rate table, all but the last `unplaced` in a tree.
struct FamilyTree {
  std::mt19937 rng;
  ReadSet rs;
  TreeClust t{0.01f, 0.15f};
  FamilyTree(unsigned seed, int families, int members, int spread, int unplaced)
      : rng(seed), rs(Families(rng, families, members, spread)) {
    UseRatio(6.0f);
    for (int i = 0; i < rs.size() - unplaced; ++i) rs.recs[i].leaf = t.AddSeq(i);
  }
};

// Read 0 and mutants of it at the given substitution counts.
struct Family {
  std::mt19937 rng{7};
  std::string base = RandomSeq(220, rng);
  ReadSet rs;
  explicit Family(const std::vector<int>& subs) : rs(Seqs(subs)) { UseRatio(6.0f); }
  std::vector<std::string> Seqs(const std::vector<int>& subs) {
    std::vector<std::string> s{base};
    for (int n : subs) s.push_back(Mutate(base, n, rng));
    return s;
  }
};

TEST(EstimateNN, GuessFromEnclosingBall) {
  Family f({1, 2, 3});
  TreeClust t(0.01f, 0.15f);
  std::vector<ClustRec>& recs = f.rs.recs;

  // Alone, then in two branches that meet only at the root: no guess.
  recs[0].leaf = t.AddSeq(0);
  SwapRec rec = kFresh;
  t.EstimateNN(0, recs.data(), &rec);
  EXPECT_TRUE(Same(rec, kFresh));
  EXPECT_EQ(t.EstimateNeighbour(0, recs.data()), -1);
  recs[1].leaf = t.AddSeqAt(1, t.root);
  t.EstimateNN(0, recs.data(), &rec);
  t.EstimateNN(1, recs.data(), &rec);
  EXPECT_TRUE(Same(rec, kFresh));
  EXPECT_EQ(t.EstimateNeighbour(1, recs.data()), -1);

  // Read 2 beside read 0 in 0's bottom ball: the centre is the query itself,
  // so the guess is the neighbouring leaf; read 3 in a branch below rung 3.
  Tree* bottom0 = recs[0].leaf->parent;
  recs[2].leaf = t.AddSeqAt(2, bottom0);
  Tree* rung3 = bottom0->parent->parent->parent;
  recs[3].leaf = t.AddSeqAt(3, rung3);
  struct Case {
    int query, nn;
  };
  for (Case c : {Case{0, 2}, Case{2, 0}, Case{3, 0}}) {
    SCOPED_TRACE("query " + std::to_string(c.query));
    rec = kFresh;
    t.EstimateNN(c.query, recs.data(), &rec);
    EXPECT_EQ(rec.nn, c.nn);
    EXPECT_EQ(t.EstimateNeighbour(c.query, recs.data()), c.nn);
    EXPECT_EQ(rec.dist, NeedleDist(c.query, c.nn));
    EXPECT_EQ(rec.nn2, -1);
    EXPECT_EQ(rec.dist2, kMax);
  }

  // Centre 0 gone from the tree, merged away or isolated as an outlier: the
  // guess is the next leaf in the query's ring, wrapping round.
  recs[1].leaf = t.AddSeqAt(1, bottom0);
  t.RemoveNode(recs[0].leaf);
  recs[0].leaf = nullptr;
  for (int merged : {1, 0}) {
    recs[0].mergedInto = merged ? 5 : -1;
    recs[0].isolated = merged ? 0 : 1;
    for (Case c : {Case{2, 1}, Case{1, 2}}) {
      rec = kFresh;
      t.EstimateNN(c.query, recs.data(), &rec);
      EXPECT_EQ(rec.nn, c.nn) << "query " << c.query << (merged ? " merged" : " isolated");
      EXPECT_EQ(t.EstimateNeighbour(c.query, recs.data()), c.nn);
    }
  }
}

TEST(FindNN, RecordUntouchedWithoutCandidates) {
  Family f({1, 2});
  TreeClust t(0.01f, 0.15f);
  SwapRec rec = kFresh;
  t.FindNN(0, &rec, 0.0f);  // empty index
  EXPECT_TRUE(Same(rec, kFresh));
  t.AddSeq(0);
  int64_t al = NumAl.load();
  t.FindNN(0, &rec, 0.0f);  // the only leaf is the query
  EXPECT_TRUE(Same(rec, kFresh));
  t.AddSeq(1);
  t.AddSeq(2);
  SwapRec zero{4, -1, 0.0f, kMax};
  SwapRec before = zero;
  t.FindNN(0, &zero, 0.0f);  // best 0 already: every leaf bound is 0
  EXPECT_TRUE(Same(zero, before));
  EXPECT_EQ(NumAl.load(), al);
}

TEST(FindNN, FindsNearestAndRunnerUp) {
  Family f({1, 2, 9, 30});
  TreeClust t(0.01f, 0.15f);
  for (int i = 0; i < f.rs.size(); ++i) t.AddSeq(i);
  SwapRec rec = kFresh;
  t.FindNN(0, &rec, 0.0f);
  EXPECT_EQ(rec.nn, 1);
  EXPECT_EQ(rec.dist, NeedleDist(0, 1));
  EXPECT_LE(rec.dist, rec.dist2);
  EXPECT_NE(rec.nn2, 1);

  // A leaf at exactly the best distance does not replace the best, but
  // becomes the runner-up, also when it has the same id as the best.
  for (int best : {4, 1}) {
    SwapRec tie{best, -1, rec.dist, kMax};
    t.FindNN(0, &tie, 0.0f);
    EXPECT_EQ(tie.nn, best);
    EXPECT_EQ(tie.dist, rec.dist);
    EXPECT_EQ(tie.nn2, 1);
    EXPECT_EQ(tie.dist2, rec.dist);
  }
}

TEST(FindNN, StopEndsSearchAtFirstCloseEnoughLeaf) {
  Family f({1, 1, 2, 2, 3});
  TreeClust t(0.01f, 0.15f);
  for (int i = 0; i < f.rs.size(); ++i) t.AddSeq(i);
  int64_t al = NumAl.load();
  SwapRec full = kFresh;
  t.FindNN(0, &full, 0.0f);
  EXPECT_GE(NumAl.load() - al, 2);

  delete Global::cache;
  Global::cache = new DistCache(100, kDistCacheMinSlots);
  al = NumAl.load();
  SwapRec rec = kFresh;
  t.FindNN(0, &rec, 1.0f);
  EXPECT_EQ(NumAl.load() - al, 1);
  EXPECT_NE(rec.nn, -1);
  EXPECT_EQ(rec.nn2, -1);
  EXPECT_EQ(rec.dist2, kMax);
}

// Reads of the V4 set inserted with AddSeq: how often the search returns a
// neighbour as near as the true nearest by alignment over all reads, and how
// many alignments a search costs.
TEST(FindNN, AgreesWithBruteForceOnV4Reads) {
  std::string path = SharedData("v4_2k.fa");
  if (path.empty()) GTEST_SKIP() << "shared data v4_2k.fa absent";
  const int n = 300;
  ReadSet rs(ReadFastaSeqs(path, n));
  ASSERT_EQ(rs.size(), n);
  bool shipped = UseShippedKrate();
  TreeClust t(0.01f, 0.15f);
  for (int i = 0; i < n; ++i) rs.recs[i].leaf = t.AddSeq(i);

  std::vector<SwapRec> found(n, kFresh);
  int64_t al = NumAl.load();
  for (int i = 0; i < n; ++i) {
    t.EstimateNN(i, rs.recs.data(), &found[i]);
    t.FindNN(i, &found[i], 0.0f);
  }
  double perSearch = static_cast<double>(NumAl.load() - al) / n;

  // Full-band distances of all pairs, with a fresh cache.
  delete Global::cache;
  Global::cache = new DistCache(2 * n, DistCacheSlots(n));
  std::vector<float> dist(static_cast<size_t>(n) * n, 1.0f);
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) dist[static_cast<size_t>(i) * n + j] = NeedleDist(i, j);

  int reachable = 0, agree = 0, aloneOk = 0;
  for (int i = 0; i < n; ++i) {
    const float* row = &dist[static_cast<size_t>(i) * n];
    float best = 1.0f;
    for (int j = 0; j < n; ++j)
      if (j != i) best = std::min(best, row[j]);
    if (best < kMax) {
      ++reachable;
      if (found[i].nn >= 0 && row[found[i].nn] <= best) ++agree;
    } else if (found[i].nn < 0 || found[i].dist >= kMax) {
      ++aloneOk;
    }
  }
  double rate = static_cast<double>(agree) / reachable;
  printf("k-rate table: %s\n", shipped ? "data/krate/l200k5.krate" : "fallback (ratio 6)");
  printf("reads %d, with a neighbour below %.4f: %d, true nearest found: %d (%.1f%%)\n", n, kMax,
         reachable, agree, 100.0 * rate);
  printf("alignments per query (guess and search): %.1f of %d reads\n", perSearch, n - 1);
  RecordProperty("agreement", std::to_string(rate));
  RecordProperty("alignments_per_search", std::to_string(perSearch));
  EXPECT_GT(reachable, n / 2);
  EXPECT_EQ(aloneOk, n - reachable);
  EXPECT_GE(rate, 0.95);
}

// A node's centre child shares its id: a search that opens every ball
// compares the query with each id in the tree once, not once per level.
TEST(FindNN, ComparesEachIdOnce) {
  std::string path = SharedData("v4_2k.fa");
  if (path.empty()) GTEST_SKIP() << "shared data v4_2k.fa absent";
  const int n = 200;
  ReadSet rs(ReadFastaSeqs(path, n));
  UseShippedKrate();
  TreeClust t(0.01f, 0.15f);
  for (int i = 0; i < n; ++i) rs.recs[i].leaf = t.AddSeq(i);
  for (int q : {0, 57, 199}) {
    SwapRec open{-1, -1, 1.0f, 1.0f};
    const int64_t before = NumKmer.load();
    t.FindNN(q, &open, 0.0f);
    EXPECT_LE(NumKmer.load() - before, n) << q;
    EXPECT_GE(open.nn, 0) << q;
  }
}

// A batch lists the starting nodes once and shares them: each is the end of
// a chain of single children below the root, together they hold every leaf
// once, and a search from them is the search that lists them itself, record
// and work alike, also after leaves left the tree and others came in.
TEST(FindNN, SharedStartingNodesGiveTheSameSearch) {
  FamilyTree ft(11, 12, 25, 20, 40);
  ReadSet& rs = ft.rs;
  TreeClust& t = ft.t;
  const int n = rs.size();
  std::vector<Tree*> top;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after removals and insertions" : "as built");
    t.ListTop(top);
    std::vector<Tree*> leaves, all;
    for (Tree* c : top) {
      EXPECT_NE(c->count.load(), 1);
      for (Tree* up = c->parent; up != t.root; up = up->parent) EXPECT_EQ(up->count.load(), 1);
      c->ListLeaf(leaves);
    }
    t.root->ListLeaf(all);
    EXPECT_EQ(leaves, all);
    for (int q = 0; q < n; q += 3) {
      SwapRec own = kFresh, shared = kFresh;
      const int64_t k0 = NumKmer.load(), a0 = NumAl.load();
      t.FindNN(q, &own, 0.0f);
      const int64_t k1 = NumKmer.load(), a1 = NumAl.load();
      t.FindNN(q, &shared, 0.0f, top);
      EXPECT_TRUE(Same(own, shared)) << "query " << q;
      EXPECT_EQ(NumKmer.load() - k1, k1 - k0) << "query " << q;
      EXPECT_LE(NumAl.load() - a1, a1 - a0) << "query " << q;  // the second finds the cache
    }
    if (round > 0) break;
    for (int i = 0; i < n - 40; i += 4) {
      t.RemoveNode(rs.recs[i].leaf);
      rs.recs[i].leaf = nullptr;
    }
    for (int i = n - 40; i < n; ++i) rs.recs[i].leaf = t.AddSeq(i);
  }
}

// Nodes, top to bottom, as (id, level, count), with every child pointing
// back at its parent and every node's skip at the end of its chain.
std::vector<std::string> Shape(Tree* n) {
  std::vector<std::string> out;
  std::vector<Tree*> open{n}, kids;
  while (!open.empty()) {
    Tree* t = open.back();
    open.pop_back();
    out.push_back(std::to_string(t->id) + "@" + std::to_string(t->level) + "/" +
                  std::to_string(t->count.load()));
    EXPECT_EQ(static_cast<const Tree*>(t->skip.load()),
              t->ChainEnd() == t ? nullptr : t->ChainEnd());
    kids.clear();
    t->ListChildren(kids);
    for (Tree* c : kids) {
      EXPECT_EQ(static_cast<Tree*>(c->parent), t);
      open.push_back(c);
    }
  }
  return out;
}

// Two trees built alike, one with its upper rungs packed before each round
// of searches: the same shape, the leaves where the records point, and the
// same searches, work included, also after leaves went and others came.
TEST(FindNN, PackedUpperRungsGiveTheSameSearch) {
  std::mt19937 rng(5);
  ReadSet rs(Families(rng, 14, 20, 40));
  UseRatio(6.0f);
  const int n = rs.size();
  TreeClust plain(0.01f, 0.15f), packed(0.01f, 0.15f);
  std::vector<Tree*> leafA(n, nullptr), leafB(n, nullptr);
  for (int i = 0; i < n - 50; ++i) {
    leafA[i] = plain.AddSeq(i);
    leafB[i] = packed.AddSeq(i);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A pack on the first call and then every few: call until one packs.
    for (int k = 0; k < 64; ++k) packed.PackUpper();
    EXPECT_EQ(Shape(plain.root), Shape(packed.root));
    for (int q = 0; q < n; ++q) {
      if (!leafB[q]) continue;
      Tree* up = leafB[q];
      while (up->parent) up = up->parent;
      EXPECT_EQ(up, packed.root) << "leaf " << q << " lost its way up";
      SwapRec a = kFresh, b = kFresh;
      rs.recs[q].leaf = leafA[q];
      plain.EstimateNN(q, rs.recs.data(), &a);
      rs.recs[q].leaf = leafB[q];
      packed.EstimateNN(q, rs.recs.data(), &b);
      const int64_t k0 = NumKmer.load();
      plain.FindNN(q, &a, 0.0f);
      const int64_t k1 = NumKmer.load();
      packed.FindNN(q, &b, 0.0f);
      EXPECT_TRUE(Same(a, b)) << "query " << q;
      EXPECT_EQ(NumKmer.load() - k1, k1 - k0) << "query " << q;
    }
    for (int i = round; i < n - 50; i += 5) {
      if (!leafA[i]) continue;
      plain.RemoveNode(leafA[i]);
      packed.RemoveNode(leafB[i]);
      leafA[i] = leafB[i] = nullptr;
    }
    for (int i = n - 50 + 15 * round; i < n - 50 + 15 * (round + 1); ++i) {
      leafA[i] = plain.AddSeq(i);
      leafB[i] = packed.AddSeq(i);
    }
  }
  for (int i = 0; i < n; ++i) rs.recs[i].leaf = nullptr;
}

// A certifying search leaves the two nearest clusters it measured and the
// distance below which they were all it found: every read nearer than that
// (by alignment, over all reads) is one of the two, and the reach lies
// within kCertifyMargin past the best (at the best itself when a third read
// ties with it). A plain search, or one stopped at a close enough leaf,
// clears the certificate it was given.
TEST(FindNN, CertificateHoldsEveryReadWithinReach) {
  FamilyTree ft(3, 6, 12, 6, 0);
  const int n = ft.rs.size();
  std::vector<Tree*> top;
  ft.t.ListTop(top);
  int withSecond = 0;
  for (int q = 0; q < n; ++q) {
    SCOPED_TRACE("query " + std::to_string(q));
    SwapRec rec = kFresh;
    ft.t.FindNN(q, &rec, 0.0f, top, true);
    ASSERT_GE(rec.nn, 0);
    EXPECT_GE(rec.reach, rec.dist);
    EXPECT_LE(rec.reach, rec.dist + kCertifyMargin);
    if (rec.reach > rec.dist) EXPECT_EQ(rec.seen1, rec.nn);
    if (rec.seen2 >= 0) ++withSecond;
    for (int j = 0; j < n; ++j)
      if (j != q && NeedleDist(q, j) < rec.reach)
        EXPECT_TRUE(j == rec.seen1 || j == rec.seen2) << "read " << j << " within reach";
    SwapRec plain = rec, stopped = kFresh;
    stopped.seen1 = rec.seen1;
    stopped.reach = rec.reach;
    ft.t.FindNN(q, &plain, 0.0f, top);
    ft.t.FindNN(q, &stopped, 1.0f, top, true);
    for (const SwapRec& other : {plain, stopped}) {
      EXPECT_EQ(other.reach, 0.0f);
      EXPECT_EQ(other.seen1, -1);
      EXPECT_EQ(other.seen2, -1);
    }
  }
  EXPECT_GT(withSecond, 0);
  for (int i = 0; i < n; ++i) ft.rs.recs[i].leaf = nullptr;
}

// A search answered from a certificate measures the live clusters that its
// two seen ids became part of: the nearer, within reach, takes the record
// with the other as runner-up and the certificate narrowed to them; past
// the reach, or without a certificate, there is no answer and the record
// is as it was. Merges are played by pointing ids at other reads.
TEST(NearestFromCertificate, AnswersFromWhatTheSeenBecame) {
  Family f({1, 2, 4, 12});
  std::vector<ClustRec>& recs = f.rs.recs;
  float d[5] = {0.0f};
  for (int j = 1; j <= 4; ++j) d[j] = NeedleDist(0, j);
  ASSERT_TRUE(d[1] < d[2] && d[2] < d[3] && d[3] < d[4]);
  const float wide = 0.5f * (d[3] + d[4]), narrow = 0.5f * (d[2] + d[3]);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> merged;  // id, the id it merged into
    int isolated;
    float reach;
    bool answered;
    int nn, nn2, seen2;
  };
  const Case cases[] = {
      {"nothing merged", {}, -1, wide, true, 1, 2, 2},
      {"nearest merged on, by way of another id", {{1, 5}, {5, 3}}, -1, wide, true, 2, 3, 3},
      {"what it merged into lies past the reach", {{1, 3}}, -1, narrow, true, 2, 3, -1},
      {"both merged into one", {{1, 3}, {2, 3}}, -1, wide, true, 3, -1, -1},
      {"both merged past the reach", {{1, 4}, {2, 4}}, -1, wide, false, 0, 0, 0},
      {"an isolated one is no neighbour", {{2, 3}}, 1, wide, true, 3, -1, -1},
      {"no certificate", {}, -1, 0.0f, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int id = 1; id <= 5; ++id) {
      recs[id].mergedInto = -1;
      recs[id].isolated = 0;
    }
    for (const auto& [id, into] : c.merged) recs[id].mergedInto = into;
    if (c.isolated >= 0) recs[c.isolated].isolated = 1;
    SwapRec rec{1, 2, d[1], d[2], 1, 2, c.reach};
    const SwapRec before = rec;
    ASSERT_EQ(NearestFromCertificate(0, recs.data(), &rec), c.answered);
    if (!c.answered) {
      EXPECT_TRUE(Same(rec, before) && rec.seen1 == before.seen1 && rec.seen2 == before.seen2 &&
                  rec.reach == before.reach);
      continue;
    }
    EXPECT_EQ(rec.nn, c.nn);
    EXPECT_EQ(rec.dist, d[c.nn]);
    EXPECT_EQ(rec.nn2, c.nn2);
    EXPECT_EQ(rec.dist2, c.nn2 < 0 ? MAX_DIST : d[c.nn2]);
    EXPECT_EQ(rec.seen1, c.nn);
    EXPECT_EQ(rec.seen2, c.seen2);
    EXPECT_EQ(rec.reach, c.reach);
  }
}

}  // namespace
