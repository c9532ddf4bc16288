// Ring of children, deletion cases, and the list walks of a tree node.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tree/PBPTree.h"

namespace {

// Ids in ring order, after checking the ring invariants: count matches the
// ring, every child points back at the node, last closes the ring.
std::vector<int> Ring(Tree& n) {
  std::vector<int> ids;
  Tree* f = n.first.load();
  if (!f) {
    EXPECT_EQ(n.count.load(), 0);
    return ids;
  }
  Tree* c = f;
  Tree* prev = nullptr;
  do {
    EXPECT_EQ(c->parent, &n);
    ids.push_back(c->id);
    prev = c;
    c = c->next.load();
  } while (c != f && ids.size() < 1000);
  EXPECT_EQ(prev, n.last) << "last is not the node before first";
  EXPECT_EQ(static_cast<int>(ids.size()), n.count.load());
  return ids;
}

std::vector<int> Ids(const std::vector<Tree*>& v) {
  std::vector<int> ids;
  for (Tree* t : v) ids.push_back(t->id);
  return ids;
}

// Nodes come from the node pool, never from the stack.
std::unique_ptr<Tree> Node(int id) { return std::unique_ptr<Tree>(new Tree(id)); }

Tree* Inner(int id, float level) {
  Tree* t = new Tree(id);
  t->level = level;
  return t;
}

TEST(TreeRing, AppendsInOrderAndClosesRing) {
  auto rootNode = Node(100);
  Tree& root = *rootNode;
  EXPECT_EQ(root.next.load(), &root);
  EXPECT_EQ(root.parent, nullptr);
  Tree* a = new Tree(1);
  root.AddChild(a);
  EXPECT_EQ(root.first.load(), a);
  EXPECT_EQ(root.last, a);
  EXPECT_EQ(a->next.load(), a);
  EXPECT_EQ(root.count.load(), 1);

  Tree* b = new Tree(2);
  Tree* c = new Tree(3);
  root.AddChild(b);
  root.AddChild(c);
  EXPECT_EQ(Ring(root), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c->next.load(), a);

  std::vector<Tree*> v{&root};  // list operations append, never clear
  root.ListChildren(v);
  EXPECT_EQ(Ids(v), (std::vector<int>{100, 1, 2, 3}));
  v.clear();
  root.ListLeaf(v);
  EXPECT_EQ(Ids(v), (std::vector<int>{1, 2, 3}));
  v.clear();
  root.ListBottom(v);
  EXPECT_EQ(Ids(v), (std::vector<int>{1, 2, 3}));
}

TEST(TreeRing, FindChildReturnsFirstMatch) {
  auto rootNode = Node(0);
  Tree& root = *rootNode;
  EXPECT_EQ(root.FindChild(7), nullptr);
  Tree* a = new Tree(7);
  Tree* b = new Tree(8);
  Tree* c = new Tree(7);
  root.AddChild(a);
  root.AddChild(b);
  root.AddChild(c);
  EXPECT_EQ(root.FindChild(7), a);
  EXPECT_EQ(root.FindChild(8), b);
  EXPECT_EQ(root.FindChild(9), nullptr);
}

// Listing a ring follows its links whatever the slots of its nodes: in ring
// order (packed), reversed, packed runs, and a ring whose last node lies in
// the slot just before its first (a walk that trusted slot order would go
// round again).
TEST(TreeRing, ListsEveryOrderOfSlots) {
  const std::vector<std::vector<int>> orders = {
      {0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 3, 0}, {2, 3, 0, 1}, {0, 2, 1, 3}, {3, 0, 1, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    auto rootNode = Node(100);
    std::vector<Tree*> nodes;
    {
      Tree::FreshSlots fresh;
      for (int k = 0; k < 4; ++k) nodes.push_back(new Tree(k));
    }
    for (int k = 1; k < 4; ++k)
      ASSERT_EQ(treepool::Index(nodes[k]), treepool::Index(nodes[k - 1]) + 1);
    for (int k : order) rootNode->AddChild(nodes[k]);
    std::vector<Tree*> listed;
    rootNode->ListChildren(listed);
    EXPECT_EQ(Ids(listed), order);
    EXPECT_EQ(Ring(*rootNode), order);
    for (int k = 0; k < 4; ++k)
      if (std::find(order.begin(), order.end(), k) == order.end()) delete nodes[k];
  }
}

// Deleting each position of a four-child ring keeps the others in order and
// moves first/last as needed.
TEST(TreeRing, DeleteEachPosition) {
  for (int pos = 0; pos < 4; ++pos) {
    SCOPED_TRACE("position " + std::to_string(pos));
    auto rootNode = Node(100);
    Tree& root = *rootNode;
    std::vector<Tree*> kids;
    for (int i = 0; i < 4; ++i) {
      kids.push_back(Inner(i, 0.01f));
      kids.back()->AddChild(new Tree(10 + i));  // a subtree goes with its node
      root.AddChild(kids.back());
    }
    root.DeleteChild(kids[pos]);
    std::vector<int> want;
    for (int i = 0; i < 4; ++i)
      if (i != pos) want.push_back(i);
    EXPECT_EQ(Ring(root), want);
    EXPECT_EQ(root.first.load()->id, want.front());
    EXPECT_EQ(root.last->id, want.back());
    root.AddChild(new Tree(9));
    want.push_back(9);
    EXPECT_EQ(Ring(root), want);
  }
}

TEST(TreeRing, DeleteOnlyChildThenAddAgain) {
  auto rootNode = Node(100);
  Tree& root = *rootNode;
  Tree* a = new Tree(1);
  root.AddChild(a);
  root.DeleteChild(a);
  EXPECT_EQ(root.first.load(), nullptr);
  EXPECT_EQ(root.count.load(), 0);
  root.AddChild(new Tree(2));
  root.AddChild(new Tree(3));
  EXPECT_EQ(Ring(root), (std::vector<int>{2, 3}));
}

TEST(TreeRing, EmptyingFromTheFront) {
  auto rootNode = Node(100);
  Tree& root = *rootNode;
  for (int i = 0; i < 50; ++i) root.AddChild(new Tree(i));
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(root.first.load()->id, i);
    root.DeleteChild(root.first.load());
  }
  EXPECT_EQ(Ring(root), std::vector<int>{});
}

struct MisuseCase {
  const char* name;
  int children;
  const char* message;
};

// Misuse is reported and leaves the ring as it was.
TEST(TreeRing, DeleteMisuseLeavesRing) {
  const MisuseCase cases[] = {
      {"childless", 0, "Deleting an Empty Tree\n"},
      {"one child, stranger", 1, "Deleting Non-exist Child\n"},
      {"three children, stranger", 3, "Deleting Non-exist Child\n"},
  };
  for (const MisuseCase& mc : cases) {
    SCOPED_TRACE(mc.name);
    auto rootNode = Node(100);
    Tree& root = *rootNode;
    std::vector<int> want;
    for (int i = 0; i < mc.children; ++i) {
      root.AddChild(new Tree(i));
      want.push_back(i);
    }
    auto strangerNode = Node(50);
    Tree& stranger = *strangerNode;
    auto otherNode = Node(60);
    Tree& other = *otherNode;
    other.AddChild(new Tree(61));
    testing::internal::CaptureStderr();
    root.DeleteChild(&stranger);
    root.DeleteChild(other.first.load());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(mc.message) + mc.message);
    EXPECT_EQ(Ring(root), want);
    EXPECT_EQ(Ring(other), std::vector<int>{61});
  }
}

TEST(TreeRing, AddingNodeOfAnotherRingIsReported) {
  auto aNode = Node(1), bNode = Node(2);
  Tree &a = *aNode, &b = *bNode;
  a.AddChild(new Tree(10));
  a.AddChild(new Tree(11));
  Tree* linked = a.first.load();
  testing::internal::CaptureStderr();
  auto probeNode = Node(3);
  Tree& probe = *probeNode;
  probe.AddChild(new Tree(12));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  b.AddChild(linked);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " Cannot insert multiple branch at the same time.\n");
  // Refused: both rings stay as they were.
  EXPECT_EQ(Ring(b), std::vector<int>{});
  EXPECT_EQ(Ring(a), (std::vector<int>{10, 11}));
}

// root
//  +- 1 (bottom: leaves 10, 11)
//  +- 2 -> 3 (bottom: leaf 12), 4 (bottom: leaf 13)
//  +- 5 (childless inner node)
TEST(TreeLists, BottomAndLeavesOfMixedTree) {
  auto rootNode = Node(0);
  Tree& root = *rootNode;
  root.level = 0.1f;
  Tree* n1 = Inner(1, 0.05f);
  n1->AddChild(new Tree(10));
  n1->AddChild(new Tree(11));
  Tree* n2 = Inner(2, 0.05f);
  Tree* n3 = Inner(3, 0.02f);
  n3->AddChild(new Tree(12));
  Tree* n4 = Inner(4, 0.02f);
  n4->AddChild(new Tree(13));
  n2->AddChild(n3);
  n2->AddChild(n4);
  root.AddChild(n1);
  root.AddChild(n2);
  root.AddChild(Inner(5, 0.05f));

  std::vector<Tree*> v;
  root.ListBottom(v);
  EXPECT_EQ(Ids(v), (std::vector<int>{1, 3, 4, 5}));
  v.clear();
  root.ListLeaf(v);
  EXPECT_EQ(Ids(v), (std::vector<int>{10, 11, 12, 13, 5}));
  v.clear();
  root.ListChildrenAt(0.02f, v);
  EXPECT_EQ(Ids(v), (std::vector<int>{10, 11, 3, 4, 5}));
  v.clear();
  n1->first.load()->ListLeaf(v);
  EXPECT_EQ(Ids(v), std::vector<int>{10});
  EXPECT_TRUE(n1->IsBottom());
  EXPECT_FALSE(n2->IsBottom());
  EXPECT_EQ(n2->FirstLeaf()->id, 12);
}

TEST(TreeLists, FrontierToleranceIsOneThirtyThousandth) {
  auto rootNode = Node(0);
  Tree& root = *rootNode;
  root.level = 1.0f;
  const float lv = 0.1f;
  Tree* near = Inner(1, lv + 0.5f / 30000);
  near->AddChild(new Tree(10));
  Tree* far = Inner(2, lv + 2.0f / 30000);
  far->AddChild(new Tree(20));
  root.AddChild(near);
  root.AddChild(far);
  std::vector<Tree*> v;
  root.ListChildrenAt(lv, v);
  EXPECT_EQ(Ids(v), (std::vector<int>{1, 20}));
}

// Packing moves inner children into consecutive slots, ring order and
// subtrees kept; the grandchildren point at the moved nodes. A packed ring
// stays until a child from far away joins it; a node whose children are
// leaves keeps them where they are.
TEST(TreePack, InnerChildrenMoveIntoConsecutiveSlots) {
  std::unique_ptr<Tree> top = Node(1);
  top->level = 0.3f;
  std::vector<Tree*> grand;
  std::vector<std::unique_ptr<Tree>> spacers;
  for (int k = 0; k < 4; ++k) {
    Tree* c = Inner(10 + k, 0.2f);
    top->AddChild(c);
    for (int g = 0; g < 3 - (k % 2); ++g) {
      Tree* leaf = new Tree(100 + 10 * k + g);
      c->AddChild(leaf);
      grand.push_back(leaf);
    }
    // Slots taken between the children scatter them over the pool.
    spacers.push_back(Node(0));
  }
  EXPECT_TRUE(top->PackChildren());
  EXPECT_EQ(Ring(*top), (std::vector<int>{10, 11, 12, 13}));
  std::vector<Tree*> kids, after;
  top->ListChildren(kids);
  for (size_t k = 0; k < kids.size(); ++k) {
    EXPECT_EQ(kids[k]->level, 0.2f);
    // Consecutive, or the first slot of the next slab.
    const uint32_t i = treepool::Index(kids[k]);
    if (k > 0) {
      EXPECT_TRUE(i == treepool::Index(kids[k - 1]) + 1 || (i & 0xffff) == 1) << k;
    }
    EXPECT_EQ(Ring(*kids[k]).size(), 3 - (k % 2));
    kids[k]->ListChildren(after);
  }
  EXPECT_EQ(after, grand);
  EXPECT_FALSE(top->PackChildren());
  std::vector<Tree*> again;
  top->ListChildren(again);
  EXPECT_EQ(again, kids);
  for (int k = 0; k < 40; ++k) spacers.push_back(Node(0));
  Tree* late = Inner(14, 0.2f);
  late->AddChild(new Tree(140));
  top->AddChild(late);
  EXPECT_TRUE(top->PackChildren());
  EXPECT_EQ(Ring(*top), (std::vector<int>{10, 11, 12, 13, 14}));

  // Leaves stay: packing their parent changes nothing, nor packing a ring
  // that holds a leaf beside inner nodes.
  top->ListChildren(kids = {});
  EXPECT_FALSE(kids[0]->PackChildren());
  Tree* leaf = new Tree(15);
  top->AddChild(leaf);
  for (int k = 0; k < 40; ++k) spacers.push_back(Node(0));
  Tree* far = Inner(16, 0.2f);
  far->AddChild(new Tree(160));
  top->AddChild(far);
  EXPECT_FALSE(top->PackChildren());
  std::vector<Tree*> mixed;
  top->ListChildren(mixed);
  EXPECT_EQ(mixed[5], leaf);
  EXPECT_EQ(mixed[6], far);
  std::vector<Tree*> same;
  kids[0]->ListChildren(same);
  EXPECT_EQ(same, std::vector<Tree*>(grand.begin(), grand.begin() + 3));
}

}  // namespace
