// Level ladder, branch shapes, insertion below a chosen node, removal chains
// and condensing of the partition index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "distance/global.h"
#include "tree/TreeClust.h"

namespace {

// Levels of the single-child chain from `top` down to its leaf, top first;
// fails when a node on the way has several children or another id.
std::vector<float> Chain(Tree* top) {
  std::vector<float> levels;
  for (Tree* n = top; n; n = n->first.load()) {
    EXPECT_EQ(n->id, top->id);
    EXPECT_LE(n->count.load(), 1);
    levels.push_back(n->level);
  }
  return levels;
}

std::vector<int> LeafIds(Tree* n) {
  std::vector<Tree*> v;
  n->ListLeaf(v);
  std::vector<int> ids;
  for (Tree* t : v) ids.push_back(t->id);
  return ids;
}

TEST(Ladder, DefaultsGiveFifteenRungs) {
  ASSERT_FLOAT_EQ(Global::level_inc, 1.25f);
  TreeClust t(0.01f, 0.15f);
  EXPECT_EQ(t.top_level, 0.1875f);
  EXPECT_NEAR(t.bottom_level, 0.0103079f, 1e-7);
  EXPECT_GT(t.bottom_level, 0.01f);
  EXPECT_LE(t.bottom_level / t.inc, 0.01f);

  Tree* top = t.CreateBranch(7, t.top_level * t.inc);
  std::vector<float> levels = Chain(top);
  ASSERT_EQ(levels.size(), 16u);  // 15 inner nodes and the leaf
  EXPECT_EQ(levels.front(), 0.234375f);
  EXPECT_EQ(levels.back(), 0.0f);
  EXPECT_EQ(levels[14], t.bottom_level);
  for (size_t k = 0; k + 2 < levels.size(); ++k) EXPECT_EQ(levels[k], levels[k + 1] * t.inc);
  delete top;
}

TEST(Ladder, BranchTakesConsecutiveSlotsWhileSingleNodesReuseFreedOnes) {
  TreeClust t(0.01f, 0.15f);
  // Every other node freed: a branch built from the free list would lie
  // scattered over the pool.
  std::vector<Tree*> spaced;
  for (int k = 0; k < 64; ++k) spaced.push_back(new Tree(k));
  std::vector<uint32_t> freed;
  for (size_t k = 0; k < spaced.size(); k += 2) {
    freed.push_back(treepool::Index(spaced[k]));
    delete spaced[k];
  }
  Tree* top = t.CreateBranch(7, t.top_level * t.inc);
  size_t links = 0;
  for (Tree* n = top; Tree* f = n->first.load(); n = f, ++links) {
    const uint32_t i = treepool::Index(n);
    // The one below was made just before, or at the end of the slab before.
    EXPECT_TRUE(treepool::Index(f) == i - 1 || (i & 0xffff) == 1) << links;
  }
  EXPECT_EQ(links, 15u);
  Tree* single = new Tree(99);
  EXPECT_NE(std::find(freed.begin(), freed.end(), treepool::Index(single)), freed.end());
  delete single;
  delete top;
  for (size_t k = 1; k < spaced.size(); k += 2) delete spaced[k];
}

struct LadderCase {
  float low, high;
  size_t innerNodes;  // of the branch the first insertion creates
};

TEST(Ladder, LowAtOrAboveTopOverIncKeepsTwoRungs) {
  const LadderCase cases[] = {{0.15f, 0.15f, 2}, {0.5f, 0.15f, 2}, {0.1f, 0.15f, 4}};
  for (const LadderCase& c : cases) {
    SCOPED_TRACE("low " + std::to_string(c.low));
    TreeClust t(c.low, c.high);
    if (c.innerNodes == 2) {
      EXPECT_EQ(t.bottom_level, t.top_level);
    }
    Tree* top = t.CreateBranch(1, t.top_level * t.inc);
    std::vector<float> levels = Chain(top);
    EXPECT_EQ(levels.size(), c.innerNodes + 1);
    EXPECT_EQ(levels[0], t.top_level * t.inc);
    delete top;
  }
}

// A branch hung below a node on rung k must reach exactly rung k-1, although
// level / inc can fall an ulp short of that rung (it does with high 0.05).
TEST(Ladder, BranchBelowEveryRungReachesTheRungBelow) {
  for (float high : {0.15f, 0.05f, 0.025f}) {
    TreeClust t(0.01f, high);
    float below = 0.0f;
    size_t k = 0;
    for (float r = t.bottom_level; r <= t.top_level * t.inc; below = r, r = r * t.inc, ++k) {
      SCOPED_TRACE("high " + std::to_string(high) + " rung " + std::to_string(k));
      Tree* top = t.CreateBranch(3, r / t.inc);
      std::vector<float> levels = Chain(top);
      EXPECT_EQ(levels.size(), k + 1);
      EXPECT_EQ(levels[0], below);
      delete top;
    }
    EXPECT_GE(k, 4u);
  }
}

TEST(Insert, AddSeqAtBottomOrTwoRungsUp) {
  TreeClust t(0.01f, 0.15f);
  Tree* top = t.CreateBranch(0, t.bottom_level * t.inc);  // rung 1 over rung 0 over leaf
  Tree* bottom = top->first.load();
  ASSERT_TRUE(bottom->IsBottom());

  Tree* bare = t.AddSeqAt(1, bottom);
  EXPECT_EQ(bare->parent, bottom);
  EXPECT_EQ(bare->level, 0.0f);
  EXPECT_EQ(bare->first.load(), nullptr);

  Tree* leaf = t.AddSeqAt(2, top);
  Tree* mid = leaf->parent;
  EXPECT_EQ(mid->parent, top);
  EXPECT_EQ(mid->id, 2);
  EXPECT_EQ(mid->level, t.bottom_level);
  EXPECT_EQ(LeafIds(top), (std::vector<int>{0, 1, 2}));
  delete top;
}

// root(0) on rung 2 holding the branch of 0 and a branch of 1 with leaves 1, 2.
struct SmallIndex {
  TreeClust t{0.01f, 0.15f};
  Tree* leaf0;
  Tree* leaf1;
  Tree* leaf2;
  SmallIndex() {
    t.root = t.CreateBranch(0, t.bottom_level * t.inc * t.inc);
    leaf0 = t.root->FirstLeaf();
    leaf1 = t.AddSeqAt(1, t.root);
    leaf2 = t.AddSeqAt(2, leaf1->parent);
  }
};

TEST(Remove, ChainGoesUpToAncestorWithAnotherChild) {
  SmallIndex s;
  Tree* branch0 = s.t.root->first.load();
  s.t.RemoveNode(s.leaf0);
  EXPECT_EQ(s.t.root->count.load(), 1);
  EXPECT_NE(s.t.root->first.load(), branch0);
  EXPECT_EQ(s.t.root->first.load()->id, 1);
  EXPECT_EQ(LeafIds(s.t.root), (std::vector<int>{1, 2}));

  s.t.RemoveNode(s.leaf1);  // the bottom node keeps leaf 2
  EXPECT_EQ(LeafIds(s.t.root), std::vector<int>{2});
  EXPECT_EQ(s.leaf2->parent->count.load(), 1);

  s.t.RemoveNode(s.leaf2);
  EXPECT_EQ(s.t.root, nullptr);
}

// An id is reported once its last node has gone, leaf and centres alike,
// and not while a node still carries it.
TEST(Released, IdsGoWithTheirLastNode) {
  std::vector<int> gone;
  auto Sorted = [&gone](TreeClust& t) {
    t.TakeReleased(gone);
    std::sort(gone.begin(), gone.end());
    return gone;
  };
  SmallIndex s;
  s.t.RemoveNode(s.leaf0);  // the root still carries 0
  EXPECT_EQ(Sorted(s.t), std::vector<int>{});
  s.t.RemoveNode(s.leaf1);  // the bottom node above leaf 2 still carries 1
  EXPECT_EQ(Sorted(s.t), std::vector<int>{});
  s.t.RemoveNode(s.leaf2);
  EXPECT_EQ(Sorted(s.t), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Sorted(s.t), std::vector<int>{});

  TreeClust t(0.01f, 0.15f);
  t.root = t.CreateBranch(0, t.bottom_level * t.inc);
  Tree* bottom = t.root->first.load();
  for (int i = 1; i < 5; ++i) t.AddSeqAt(i, bottom);
  t.Condense(bottom, 40);
  EXPECT_EQ(Sorted(t), (std::vector<int>{1, 2, 3, 4}));  // the leaf of 0 went, its centres stay
  t.RemoveNode(t.root->FirstLeaf());
  EXPECT_EQ(Sorted(t), (std::vector<int>{0, 40}));
}

// Condensing some leaves of a bottom node (a pre-cluster that left reads
// out): the others keep their leaves and are not released.
TEST(Released, CondensingSomeLeavesKeepsTheOthers) {
  std::vector<int> gone;
  TreeClust t(0.01f, 0.15f);
  t.root = t.CreateBranch(0, t.bottom_level * t.inc);
  Tree* bottom = t.root->first.load();
  std::vector<Tree*> leaves = {bottom->first.load()};
  for (int i = 1; i < 5; ++i) leaves.push_back(t.AddSeqAt(i, bottom));
  Tree* leaf = t.CondenseSome(bottom, 40, {0, 2, 3});
  EXPECT_EQ(leaf->parent, bottom);
  EXPECT_EQ(leaf->first.load(), nullptr);
  EXPECT_EQ(LeafIds(t.root), (std::vector<int>{1, 4, 40}));
  EXPECT_EQ(leaves[1]->parent, bottom);
  EXPECT_EQ(leaves[4]->parent, bottom);
  t.TakeReleased(gone);
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<int>{2, 3}));  // 0 still carries the bottom node and the root
}

// Ids of the nodes whose skip is not where the walk down their chain of
// single children ends.
std::vector<int> WrongSkips(Tree* root) {
  std::vector<int> wrong;
  std::vector<Tree*> open{root}, kids;
  while (!open.empty()) {
    Tree* t = open.back();
    open.pop_back();
    const Tree* end = t->ChainEnd();
    if (static_cast<const Tree*>(t->skip.load()) != (end == t ? nullptr : end))
      wrong.push_back(t->id);
    kids.clear();
    t->ListChildren(kids);
    open.insert(open.end(), kids.begin(), kids.end());
  }
  return wrong;
}

// The chain ends that searches jump to follow every change of the tree: a
// branch placed in the middle of a chain cuts it, its removal joins it
// again, condensing replaces whole chains or some leaves; a chain that
// holds one leaf ends at it.
TEST(Skip, FollowsChainsThroughEveryChange) {
  TreeClust t(0.01f, 0.15f);
  t.root = t.CreateBranch(0, t.top_level * t.inc);
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  EXPECT_EQ(t.root->skip.load(), t.root->FirstLeaf());  // a lone branch: its leaf
  Tree* middle = t.root;
  for (int k = 0; k < 6; ++k) middle = middle->first.load();
  Tree* one = t.AddSeqAt(1, middle);
  EXPECT_EQ(t.root->skip.load(), middle);
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  Tree* bottom = t.AddSeqAt(2, one->parent)->parent;
  t.AddSeqAt(3, bottom);
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  t.RemoveNode(t.root->FirstLeaf());  // 0's own branch below middle goes
  EXPECT_EQ(t.root->skip.load(), bottom);
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  t.CondenseSome(bottom, 40, {2});
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  t.Condense(bottom, 41);
  EXPECT_EQ(t.root->skip.load(), bottom->first.load());
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
  t.AddSeqAt(42, t.root);
  EXPECT_EQ(t.root->skip.load(), nullptr);
  EXPECT_EQ(WrongSkips(t.root), std::vector<int>{});
}

TEST(RemoveDeathTest, NullNodeEndsRunWithFailure) {
  TreeClust t(0.01f, 0.15f);
  EXPECT_EXIT(t.RemoveNode(nullptr), testing::ExitedWithCode(1), "Error Deleting Empty Node");
}

TEST(Condense, BottomNodeKeepsOneLeaf) {
  TreeClust t(0.01f, 0.15f);
  t.root = t.CreateBranch(0, t.bottom_level * t.inc);
  Tree* bottom = t.root->first.load();
  for (int i = 1; i < 5; ++i) t.AddSeqAt(i, bottom);
  ASSERT_EQ(bottom->count.load(), 5);
  Tree* leaf = t.Condense(bottom, 40);
  EXPECT_EQ(leaf->parent, bottom);
  EXPECT_EQ(bottom->count.load(), 1);
  EXPECT_EQ(LeafIds(t.root), std::vector<int>{40});

  Tree* top = t.Condense(t.root, 41)->parent;  // above the leaves: a branch
  EXPECT_EQ(top->parent, t.root);
  EXPECT_EQ(top->level, t.bottom_level);
  EXPECT_EQ(LeafIds(t.root), std::vector<int>{41});
}

TEST(Lists, BottomNodesAndLeafLine) {
  SmallIndex s;
  std::vector<Tree*> v{s.leaf0};
  s.t.ListBottom(v);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], s.leaf0->parent);
  EXPECT_EQ(v[1], s.leaf1->parent);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  s.t.ListLeaves(f);
  rewind(f);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "[0][1][2]\n");
  fclose(f);
}

}  // namespace
