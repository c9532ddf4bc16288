// Pop order of the candidate heap, including ties, against the sift rules
// written out step by step; and the initial state of cluster records.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "base/heap.h"
#include "base/records.h"

namespace {

// Independent model of the heap: sift-up that never passes an equal key;
// pop moves the smaller child (the right one on ties) into the hole down to
// the bottom, then sifts the last element up from there.
class ModelHeap {
 public:
  void Add(void* item, float key) {
    a_.push_back({key, item});
    size_t i = a_.size() - 1;
    HeapBase v = a_[i];
    while (i > 0 && a_[(i - 1) / 2].key > v.key) {
      a_[i] = a_[(i - 1) / 2];
      i = (i - 1) / 2;
    }
    a_[i] = v;
  }
  float Pop(void*& item) {
    HeapBase top = a_[0];
    HeapBase v = a_.back();
    a_.pop_back();
    size_t n = a_.size();
    size_t hole = 0;
    while (n > 0 && 2 * hole + 2 < n) {
      size_t l = 2 * hole + 1, r = l + 1;
      size_t c = a_[r].key > a_[l].key ? l : r;
      a_[hole] = a_[c];
      hole = c;
    }
    if (n > 0 && 2 * hole + 2 == n) {
      a_[hole] = a_[2 * hole + 1];
      hole = 2 * hole + 1;
    }
    if (n > 0) {
      while (hole > 0 && a_[(hole - 1) / 2].key > v.key) {
        a_[hole] = a_[(hole - 1) / 2];
        hole = (hole - 1) / 2;
      }
      a_[hole] = v;
    }
    item = top.item;
    return top.key;
  }
  bool Empty() const { return a_.empty(); }

 private:
  std::vector<HeapBase> a_;
};

void* Item(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); }

TEST(MinHeap, SmallCases) {
  struct Case {
    std::vector<float> keys;
    std::vector<int> order;  // indices of keys in pop order
  };
  const Case cases[] = {
      {{5.0f}, {0}},
      {{3.0f, 1.0f, 2.0f}, {1, 2, 0}},
      {{2.0f, 2.0f}, {0, 1}},
  };
  for (const Case& c : cases) {
    MinHeap h;
    EXPECT_TRUE(h.Empty());
    for (size_t i = 0; i < c.keys.size(); ++i) h.Add(Item(i), c.keys[i]);
    EXPECT_EQ(h.Top(), c.keys[c.order[0]]);
    for (int want : c.order) {
      void* item = nullptr;
      EXPECT_EQ(h.Pop(item), c.keys[want]);
      EXPECT_EQ(item, Item(want));
    }
    EXPECT_TRUE(h.Empty());
  }
}

// Interleaved adds and pops with many equal keys: the same items come out in
// the same order as from the model, and keys never decrease between adds.
TEST(MinHeap, TiesFollowSiftRules) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    MinHeap h;
    ModelHeap m;
    int next = 0;
    for (int step = 0; step < 400; ++step) {
      if (h.Empty() || rng() % 3 != 0) {
        float key = static_cast<float>(rng() % 6);
        h.Add(Item(next), key);
        m.Add(Item(next), key);
        ++next;
      } else {
        void* a = nullptr;
        void* b = nullptr;
        float ka = h.Pop(a);
        float kb = m.Pop(b);
        ASSERT_EQ(ka, kb);
        ASSERT_EQ(a, b) << "round " << round << " step " << step;
      }
      ASSERT_EQ(h.Empty(), m.Empty());
    }
    float prev = -1.0f;
    while (!h.Empty()) {
      void* a = nullptr;
      void* b = nullptr;
      float ka = h.Pop(a);
      ASSERT_EQ(ka, m.Pop(b));
      ASSERT_EQ(a, b);
      ASSERT_GE(ka, prev);
      prev = ka;
    }
  }
}

TEST(Records, InitResetsAllButSize) {
  std::vector<ClustRec> recs(3);
  Tree* fake = reinterpret_cast<Tree*>(&recs);
  for (ClustRec& r : recs) {
    r.leaf = fake;
    r.id = 99;
    r.size = 17;
    r.revNN = {1, 2};
    r.members = {3};
    r.child1 = r.child2 = r.mergedInto = 5;
    r.nnValid = 1;
    r.isolated = 1;
  }
  InitRecords(recs.data(), 2);
  for (int k = 0; k < 2; ++k) {
    const ClustRec& r = recs[k];
    EXPECT_EQ(r.leaf, nullptr);
    EXPECT_EQ(r.id, k);
    EXPECT_EQ(r.size, 17);
    EXPECT_TRUE(r.revNN.empty());
    EXPECT_TRUE(r.members.empty());
    EXPECT_EQ(r.child1, -1);
    EXPECT_EQ(r.child2, -1);
    EXPECT_EQ(r.mergedInto, -1);
    EXPECT_EQ(r.nnValid, 0);
    EXPECT_EQ(r.isolated, 0);
  }
  EXPECT_EQ(recs[2].id, 99);  // beyond count: untouched
}

}  // namespace

// The scheduler walks these sets while it changes others, and its choices
// follow their order, as does the output that merges members: any sequence
// of inserts (in and out of order, repeats), erases (present or not) and
// merges of other sets leaves the members an ordered set holds, in the same
// order.
TEST(IdSet, SameMembersAndOrderAsOrderedSet) {
  std::mt19937 rng(17);
  for (int range : {4, 50, 2000}) {
    IdSet ids;
    std::set<uint32_t> model;
    for (int step = 0; step < 5000; ++step) {
      const uint32_t id = rng() % range;
      switch (rng() % 5) {
        case 0:
        case 1:
          ids.insert(id);
          model.insert(id);
          break;
        case 2:
          ids.erase(id);
          model.erase(id);
          break;
        case 3: {
          // Another set's ids, some of them already held.
          IdSet other;
          for (int k = static_cast<int>(rng() % 12); k > 0; --k) other.insert(rng() % range);
          ids.insert(other.begin(), other.end());
          model.insert(other.begin(), other.end());
          break;
        }
        default:
          if (rng() % 50 == 0) {
            if (rng() % 2)
              ids.clear();
            else
              ids.release();
            model.clear();
          }
      }
      ASSERT_EQ(ids.count(id), model.count(id)) << "range " << range << " step " << step;
    }
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()),
              std::vector<uint32_t>(model.begin(), model.end()));
    EXPECT_EQ(ids.size(), model.size());
  }
  IdSet listed{5, 1, 5, 3};
  EXPECT_EQ(std::vector<uint32_t>(listed.begin(), listed.end()), (std::vector<uint32_t>{1, 3, 5}));
}
