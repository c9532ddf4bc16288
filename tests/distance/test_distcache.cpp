// The direct-mapped distance cache: slot addressing by passing order,
// eviction, equal and out-of-range ids, lazy memory and lock-free lookups.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

#include "distance/distcache.h"

namespace {

// The cache as a plain model: one slot per (a % side, b % side) holding the
// unordered pair and its distance.
struct Model {
  int side;
  std::map<std::pair<int, int>, std::pair<std::pair<int, int>, float>> slots;
  void Store(int a, int b, float d) {
    slots[{a % side, b % side}] = {{std::min(a, b), std::max(a, b)}, d};
  }
  bool Get(int a, int b, float& d) const {
    if (a == b) return false;
    auto it = slots.find({a % side, b % side});
    if (it == slots.end() || it->second.first != std::make_pair(std::min(a, b), std::max(a, b)))
      return false;
    d = it->second.second;
    return true;
  }
};

TEST(DistCache, StoreOrderChoosesSlot) {
  DistCache cache(10000);
  float d = -1.0f;
  EXPECT_FALSE(cache.Get(3, 7, d));
  cache.Store(3, 7, 0.25f);
  ASSERT_TRUE(cache.Get(3, 7, d));
  EXPECT_EQ(d, 0.25f);
  d = -1.0f;
  EXPECT_FALSE(cache.Get(7, 3, d));  // another slot
  EXPECT_EQ(d, -1.0f);               // untouched on a miss
  cache.Store(7, 3, 0.5f);
  ASSERT_TRUE(cache.Get(7, 3, d));
  EXPECT_EQ(d, 0.5f);
  // Same remainder: both orders share the slot.
  cache.Store(10004, 4, 0.125f);
  ASSERT_TRUE(cache.Get(4, 10004, d));
  EXPECT_EQ(d, 0.125f);
  // Large ids wrap by their remainder, up to 2 * 10 million reads.
  cache.Store(19999999, 12345678, 0.0625f);
  ASSERT_TRUE(cache.Get(19999999, 12345678, d));
  EXPECT_EQ(d, 0.0625f);
  EXPECT_FALSE(cache.Get(9999, 5678, d));
}

TEST(DistCache, EvictionAndEqualIds) {
  DistCache cache(10000);
  float d = -1.0f;
  cache.Store(5, 9, 0.1f);
  cache.Store(10005, 10009, 0.2f);  // same slot
  EXPECT_FALSE(cache.Get(5, 9, d));
  ASSERT_TRUE(cache.Get(10005, 10009, d));
  EXPECT_EQ(d, 0.2f);
  // Equal ids never match, even when stored; the store evicts the slot.
  cache.Store(6, 6, 0.3f);
  EXPECT_FALSE(cache.Get(6, 6, d));
  cache.Store(10006, 6, 0.4f);
  cache.Store(6, 6, 0.3f);
  EXPECT_FALSE(cache.Get(6, 10006, d));
  // An empty slot does not match the pair (0, 0) nor (0, side).
  EXPECT_FALSE(cache.Get(0, 0, d));
  EXPECT_FALSE(cache.Get(0, 10000, d));
  EXPECT_EQ(d, 0.2f);
}

TEST(DistCache, IdsBeyondTagRangeNeverAlias) {
  const int side = 10;
  DistCache cache(side);
  float d = -1.0f;
  const int far = 65535 * side + 3;  // quotient 65535 does not fit beside the empty mark
  cache.Store(3, 4, 0.5f);
  cache.Store(far, 4, 0.9f);  // refused: must not overwrite (3, 4)
  EXPECT_FALSE(cache.Get(far, 4, d));
  ASSERT_TRUE(cache.Get(3, 4, d));
  EXPECT_EQ(d, 0.5f);
  const int last = 65535 * side - 1;  // largest id that is kept
  cache.Store(last, 4, 0.75f);
  ASSERT_TRUE(cache.Get(last, 4, d));
  EXPECT_EQ(d, 0.75f);
  EXPECT_FALSE(cache.Get(-1, 4, d));
  cache.Store(-6, 4, 0.1f);
  EXPECT_FALSE(cache.Get(-6, 4, d));
}

TEST(DistCache, AgreesWithSlotModelOnRandomTraffic) {
  std::mt19937 rng(3);
  for (int side : {1, 2, 7, 31}) {
    DistCache cache(side);
    Model model{side, {}};
    for (int op = 0; op < 20000; ++op) {
      int a = static_cast<int>(rng() % 90), b = static_cast<int>(rng() % 90);
      if (rng() % 3 == 0) {
        float d = static_cast<float>(op) / 20000.0f;
        cache.Store(a, b, d);
        model.Store(a, b, d);
      } else {
        float got = -1.0f, want = -1.0f;
        bool hit = cache.Get(a, b, got);
        ASSERT_EQ(hit, model.Get(a, b, want)) << side << ": " << a << "," << b;
        ASSERT_EQ(got, want);
      }
    }
  }
}

long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(DistCache, FullTableCostsOnlyTouchedPages) {
  long before = ResidentBytes();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  DistCache cache(10000);
  float d;
  for (int i = 0; i < 1000; ++i) {
    cache.Store(i, i + 1, 0.5f);
    ASSERT_FALSE(cache.Get(i + 1, i + 7, d));
  }
  EXPECT_LT(ResidentBytes() - before, 64L << 20);
}

// Stores scattered over the whole table, as a long run makes them, cost
// their chunks and the directory pages, not one page per store.
TEST(DistCache, ScatteredStoresCostOnlyTheirChunks) {
  long before = ResidentBytes();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  DistCache cache(10000);
  std::mt19937 rng(11);
  const int stores = 200000;
  for (int i = 0; i < stores; ++i) {
    int a = static_cast<int>(rng() % 40000), b = static_cast<int>(rng() % 40000);
    cache.Store(a, b, 0.25f);
  }
  // Directory (4 bytes per 8 slots: 50 MB at most) and 64 bytes per chunk,
  // against some 500 MB for one page per store.
  EXPECT_LT(ResidentBytes() - before, 50L * 1000 * 1000 + 64L * stores + (8L << 20));
}

// Writers store pairs whose distance encodes the pair; readers that hit must
// always see the distance of the pair they asked for.
TEST(DistCache, ConcurrentLookupsSeeWholeSlots) {
  const int side = 8;
  DistCache cache(side);
  auto code = [](int a, int b) {
    return static_cast<float>(std::min(a, b) * 1000 + std::max(a, b));
  };
  std::atomic<long> hits{0}, wrong{0};
  omp_set_num_threads(4);
#pragma omp parallel
  {
    std::mt19937 rng(omp_get_thread_num());
    for (int op = 0; op < 200000; ++op) {
      int a = static_cast<int>(rng() % 200), b = static_cast<int>(rng() % 200);
      if (omp_get_thread_num() == 0 && op % 2 == 0) {
#pragma omp critical(CRI_CACHE)
        cache.Store(a, b, code(a, b));
      } else {
        float d;
        if (cache.Get(a, b, d)) {
          ++hits;
          if (d != code(a, b)) ++wrong;
        }
      }
    }
  }
  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
