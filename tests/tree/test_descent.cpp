// Placement of ids by descent: spanning children, insertion, insertion from
// a named branch, and the insertion parent query, on synthetic read sets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "readset.h"
#include "tree/TreeClust.h"

namespace {

int CountNodes(Tree* n) {
  if (!n) return 0;
  std::vector<Tree*> kids;
  n->ListChildren(kids);
  int c = 1;
  for (Tree* k : kids) c += CountNodes(k);
  return c;
}

// Layered shape: children of a bottom-rung node are leaves, children of any
// other inner node sit one rung lower; every inner node has the leaf of its
// own id below it; every id is a leaf exactly once.
void CheckShape(const TreeClust& t, int ids) {
  std::multiset<int> leaves;
  std::function<void(Tree*, std::set<int>&)> walk = [&](Tree* n, std::set<int>& below) {
    std::vector<Tree*> kids;
    n->ListChildren(kids);
    if (kids.empty()) {
      EXPECT_EQ(n->level, 0.0f);
      leaves.insert(n->id);
      below.insert(n->id);
      return;
    }
    std::set<int> mine;
    for (Tree* k : kids) {
      EXPECT_EQ(k->parent, n);
      if (n->level == t.bottom_level) {
        EXPECT_EQ(k->first.load(), nullptr) << "inner node below the bottom rung";
      } else {
        EXPECT_EQ(k->level * t.inc, n->level) << "child not on the rung below";
      }
      walk(k, mine);
    }
    EXPECT_TRUE(mine.count(n->id)) << "centre " << n->id << " has no leaf below it";
    below.insert(mine.begin(), mine.end());
  };
  std::set<int> all;
  walk(t.root, all);
  EXPECT_EQ(static_cast<int>(leaves.size()), ids);
  EXPECT_EQ(static_cast<int>(all.size()), ids);
}

// The ratio r of a one-bin k-rate table with k / r == level exactly, so that
// Kdist2Ndist(k) lands on the level.
float RatioForEstimate(float k, float level) {
  float r = k / level;
  for (int i = 0; i < 64 && k / r != level; ++i) r = std::nextafter(r, k / r > level ? 1e9f : 0.0f);
  return r;
}

TEST(Placement, FirstInsertionAndEmptyingRebuildRoot) {
  std::mt19937 rng(1);
  ReadSet rs({RandomSeq(200, rng)});
  UseRatio(6.0f);
  TreeClust t(0.01f, 0.15f);
  EXPECT_EQ(t.FindInsertParent(0), nullptr);
  for (int round = 0; round < 2; ++round) {
    Tree* leaf = t.AddSeq(0);
    int inner = 0;
    for (Tree* n = leaf->parent; n; n = n->parent, ++inner) EXPECT_EQ(n->id, 0);
    EXPECT_EQ(inner, 15);
    EXPECT_EQ(t.root->level, 0.234375f);
    EXPECT_EQ(t.FindInsertParent(0), leaf->parent);
    t.RemoveNode(leaf);
    EXPECT_EQ(t.root, nullptr);
  }
}

// Children 1 and 2 of one node, both with level 1.0, query 0. A one-bin
// table with ratio r makes KdistBound(1.0) == r exactly.
TEST(Placement, SpanningChildBoundariesAreStrict) {
  std::mt19937 rng(2);
  std::string base = RandomSeq(200, rng);
  ReadSet rs({base, Mutate(base, 6, rng), Mutate(base, 2, rng)});
  float k1 = KmerDist(0, 1);
  float k2 = KmerDist(0, 2);
  ASSERT_LT(k2, k1);

  std::unique_ptr<Tree> emptyNode(new Tree(9));
  Tree& empty = *emptyNode;
  Tree* out = &empty;
  KmerQuery q;
  q.Prepare(0);
  DescentDists dd(q, nullptr);
  EXPECT_EQ(empty.FindSpanChild(dd, out), 1.0f);
  EXPECT_EQ(out, nullptr);

  std::unique_ptr<Tree> nodeOwner(new Tree(5));
  Tree& node = *nodeOwner;
  node.level = 2.0f;
  for (int id : {1, 2}) {
    Tree* c = new Tree(id);
    c->level = 1.0f;
    c->AddChild(new Tree(id));
    node.AddChild(c);
  }
  Tree* c1 = node.first.load();
  Tree* c2 = node.last;

  struct Case {
    const char* name;
    float ratio;
    float cached1;  // distance cached for (1, 0); negative: none
    Tree* want;
    float wantD;
  };
  const float above = std::nextafter(k1, 1.0f);
  const Case cases[] = {
      {"k-mer distance equal to bound does not span", k1, -1.0f, c2, k2 / k1},
      {"k-mer distance below bound spans", above, -1.0f, c1, k1 / above},
      {"both span: the earlier child wins", 1.0f, -1.0f, c1, k1},
      {"cached distance equal to level does not span", 1.0f, 1.0f, c2, k2},
      {"cached distance below level spans", 1.0f, 0.75f, c1, 0.75f},
      {"nothing spans", k2, -1.0f, nullptr, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete Global::cache;
    Global::cache = new DistCache(100, kDistCacheMinSlots);
    if (c.cached1 >= 0) Global::cache->Store(1, 0, c.cached1);
    UseRatio(c.ratio);
    float d = node.FindSpanChild(dd, out);
    EXPECT_EQ(out, c.want);
    EXPECT_FLOAT_EQ(d, c.wantD);
  }
}

// An estimate equal to the level of the root's only child does not enter it.
TEST(Placement, EstimateEqualToLevelOpensNewBranch) {
  std::mt19937 rng(3);
  std::string base = RandomSeq(200, rng);
  ReadSet rs({base, Mutate(base, 12, rng)});
  const float k = KmerDist(1, 0);
  for (bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "equal" : "just below");
    TreeClust t(0.01f, 0.15f);
    float r = RatioForEstimate(k, t.top_level);
    ASSERT_EQ(k / r, t.top_level);
    UseRatio(equal ? r : std::nextafter(r, 1e9f));
    t.AddSeq(0);
    Tree* leaf = t.AddSeq(1);
    Tree* top = leaf;
    while (top->parent->id == 1) top = top->parent;
    if (equal) {
      EXPECT_EQ(top->parent, t.root);
      EXPECT_EQ(top->level, t.top_level);
      EXPECT_EQ(t.root->count.load(), 2);
    } else {
      EXPECT_EQ(top->parent, t.root->first.load());
      EXPECT_EQ(top->level, t.top_level / t.inc);
    }
    CheckShape(t, 2);
  }
}

TEST(Placement, AddSeqFromNamedBranch) {
  std::mt19937 rng(4);
  std::string base = RandomSeq(200, rng);
  ReadSet rs({base, RandomSeq(200, rng), Mutate(base, 1, rng)});
  UseRatio(6.0f);
  TreeClust t(0.01f, 0.15f);
  Tree* leaf0 = t.AddSeq(0);
  Tree* node = t.root->first.load();  // top rung of branch 0
  t.AddSeqAt(1, node);

  testing::internal::CaptureStderr();
  EXPECT_EQ(t.AddSeqFrom(2, 7, node), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " Wrong Branch ID \n");
  EXPECT_EQ(CountNodes(t.root), 16 + 14);

  Tree* leaf2 = t.AddSeqFrom(2, 0, node);
  ASSERT_NE(leaf2, nullptr);
  EXPECT_EQ(leaf2->parent, leaf0->parent);  // one substitution: same bottom ball
  CheckShape(t, 3);
}

// Families of mutants (1 to 30 substitutions) around random centres, each
// centre first.
std::vector<std::string> Families(unsigned seed, int families, int mutants) {
  std::mt19937 rng(seed);
  std::vector<std::string> seqs;
  for (int f = 0; f < families; ++f) {
    std::string base = RandomSeq(220, rng);
    seqs.push_back(base);
    for (int m = 0; m < mutants; ++m) seqs.push_back(Mutate(base, 1 + rng() % 30, rng));
  }
  return seqs;
}

// Families of mutants around random centres: FindInsertParent names the node
// each insertion then hangs from, and changes nothing.
TEST(Placement, InsertParentPredictsAddSeq) {
  const std::vector<std::string> seqs = Families(5, 8, 20);
  ReadSet rs(seqs);
  UseRatio(6.0f);
  TreeClust t(0.01f, 0.15f);
  t.AddSeq(0);
  for (int i = 1; i < rs.size(); ++i) {
    int before = CountNodes(t.root);
    Tree* p = t.FindInsertParent(i);
    ASSERT_EQ(CountNodes(t.root), before);
    Tree* n = t.AddSeq(i);
    while (n->parent->id == i) n = n->parent;
    ASSERT_EQ(n->parent, p) << "read " << i;
  }
  CheckShape(t, rs.size());
  std::vector<Tree*> bottoms;
  t.ListBottom(bottoms);
  EXPECT_GT(bottoms.size(), 8u);
  EXPECT_LT(bottoms.size(), seqs.size());
}

// The centres from a leaf's parent up to the root.
std::vector<int> Path(Tree* leaf) {
  std::vector<int> ids;
  for (Tree* n = leaf->parent; n; n = n->parent) ids.push_back(n->id);
  return ids;
}

// A descent planned ahead places an id where an unplanned one does: with
// no comparison while the tree is as it was planned on, and with the
// distances it still lacks compared once the tree has changed.
TEST(Placement, PlannedDescentPlacesAsUnplanned) {
  ReadSet rs(Families(6, 6, 15));
  UseRatio(6.0f);
  const int n = rs.size();
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "tree changed after planning" : "tree as planned");
    for (int query = 0; query < n; query += 7) {
      TreeClust planned(0.01f, 0.15f), plain(0.01f, 0.15f);
      for (int i = 0; i < n; ++i) {
        if (i == query || (changed && i % 5 == 4)) continue;
        planned.AddSeq(i);
        plain.AddSeq(i);
      }
      KmerQuery q;
      q.Prepare(query);
      DescentPlan plan;
      planned.PlanDescent(q, plan);
      ASSERT_FALSE(plan.empty());
      if (changed) {
        for (int i = 4; i < n; i += 5) {
          if (i == query) continue;
          planned.AddSeq(i);
          plain.AddSeq(i);
        }
      }
      const int64_t before = NumKmer.load();
      const std::vector<int> got = Path(planned.AddSeq(query, &plan));
      if (!changed) {
        EXPECT_EQ(NumKmer.load(), before) << "query " << query;
      }
      EXPECT_EQ(got, Path(plain.AddSeq(query))) << "query " << query;
    }
  }
}

}  // namespace
