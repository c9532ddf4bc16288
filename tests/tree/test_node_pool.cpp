// The node pool: 32-bit links across slab boundaries, slots reused, slabs
// given back once no node lives, and rings read while one thread appends
// nodes from new slabs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tree/PBPTree.h"

namespace {

// More children than two slabs hold, so that links cross slab boundaries.
constexpr int kMany = 150000;

// The children of n, checked: ids 0..count-1 in ring order, each pointing
// back at n, last closing the ring. False at the first fault.
bool RingInOrder(Tree* n, int* seen) {
  Tree* f = n->first.load(std::memory_order_acquire);
  *seen = 0;
  if (!f) return true;
  Tree* c = f;
  do {
    if (c->id != *seen || c->parent != n) return false;
    ++*seen;
    c = c->next.load(std::memory_order_acquire);
  } while (c != f && *seen <= kMany);
  return c == f;
}

TEST(NodePool, LinksAcrossSlabsReuseAndRelease) {
  const bool emptyAtStart = treepool::slabs[0] == nullptr;
  std::unique_ptr<Tree> root(new Tree(-1));
  std::vector<Tree*> kids;
  for (int i = 0; i < kMany; ++i) {
    kids.push_back(new Tree(i));
    root->AddChild(kids.back());
  }
  for (size_t i = 1; i < kids.size(); ++i)
    ASSERT_EQ(treepool::At(treepool::Index(kids[i])), kids[i]);
  EXPECT_NE(treepool::slabs[2], nullptr);
  int seen = 0;
  EXPECT_TRUE(RingInOrder(root.get(), &seen));
  EXPECT_EQ(seen, kMany);
  EXPECT_EQ(root->last, kids.back());
  EXPECT_EQ(root->count.load(), kMany);

  // Freed slots come back before any new slab is mapped.
  for (int i = 0; i < kMany / 2; ++i) root->DeleteChild(root->first.load());
  std::vector<Tree*> again;
  for (int i = 0; i < kMany / 2; ++i) again.push_back(new Tree(i));
  EXPECT_EQ(treepool::slabs[3], nullptr);
  for (Tree* t : again) delete t;

  std::vector<Tree*> rest;
  root->ListChildren(rest);
  ASSERT_EQ(static_cast<int>(rest.size()), kMany - kMany / 2);
  EXPECT_EQ(rest.front()->id, kMany / 2);
  EXPECT_EQ(rest.back()->next.load(), rest.front());
  root.reset();
  if (emptyAtStart) {
    EXPECT_EQ(treepool::slabs[0], nullptr) << "slabs kept with no node alive";
    // A new node after the release lives in a new first slab.
    std::unique_ptr<Tree> t(new Tree(7));
    EXPECT_NE(treepool::slabs[0], nullptr);
    EXPECT_EQ(t->next.load(), t.get());
  }
}

// Readers walk the ring while one thread appends children, mapping new slabs
// as it goes: every walk sees a whole prefix of the children, in order.
TEST(NodePool, RingsReadWhileNewSlabsAreMapped) {
  std::unique_ptr<Tree> root(new Tree(-1));
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::atomic<int> walks{0};
  auto reader = [&] {
    int last = 0;
    while (!done.load(std::memory_order_acquire)) {
      int seen = 0;
      if (!RingInOrder(root.get(), &seen) || seen < last) ++faults;
      last = seen;
      ++walks;
    }
  };
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k) readers.emplace_back(reader);
  for (int i = 0; i < kMany; ++i) {
    if (i == kMany / 2)
      while (walks.load() == 0) std::this_thread::yield();
    root->AddChild(new Tree(i));
  }
  done.store(true, std::memory_order_release);
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(walks.load(), 0);
  int seen = 0;
  EXPECT_TRUE(RingInOrder(root.get(), &seen));
  EXPECT_EQ(seen, kMany);
}

}  // namespace
