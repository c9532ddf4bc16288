// The bounded distance cache: ordered pairs, ids it keeps, hits that are
// always the pair asked for, its size, lazy memory and lock-free lookups.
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

TEST(DistCache, OrderedPairsAndIdsKept) {
  DistCache cache(2 * 20000000LL, DistCacheSlots(20000));
  float d = -1.0f;
  EXPECT_FALSE(cache.Get(3, 7, d));
  cache.Store(3, 7, 0.25f);
  ASSERT_TRUE(cache.Get(3, 7, d));
  EXPECT_EQ(d, 0.25f);
  d = -1.0f;
  EXPECT_FALSE(cache.Get(7, 3, d));  // the other order is another pair
  EXPECT_EQ(d, -1.0f);               // untouched on a miss
  cache.Store(7, 3, 0.5f);
  ASSERT_TRUE(cache.Get(7, 3, d));
  EXPECT_EQ(d, 0.5f);
  ASSERT_TRUE(cache.Get(3, 7, d));
  EXPECT_EQ(d, 0.25f);
  cache.Store(3, 7, 0.125f);  // a new value replaces the old one
  ASSERT_TRUE(cache.Get(3, 7, d));
  EXPECT_EQ(d, 0.125f);
  // Ids up to 2 * 10 million reads.
  cache.Store(39999999, 12345678, 0.0625f);
  ASSERT_TRUE(cache.Get(39999999, 12345678, d));
  EXPECT_EQ(d, 0.0625f);
  // Equal ids never match; negative ids and ids beyond the limit are
  // neither stored nor found, and take no pair's place.
  cache.Store(6, 6, 0.3f);
  EXPECT_FALSE(cache.Get(6, 6, d));
  const int beyond = 1 << 26;  // above 4e7, past the 26 id bits the table needs
  for (int far : {-1, -6, beyond, beyond + 7}) {
    cache.Store(far, 7, 0.9f);
    cache.Store(3, far, 0.9f);
    EXPECT_FALSE(cache.Get(far, 7, d));
    EXPECT_FALSE(cache.Get(3, far, d));
  }
  ASSERT_TRUE(cache.Get(3, 7, d));
  EXPECT_EQ(d, 0.125f);
}

TEST(DistCache, SlotsFollowReads) {
  struct Case {
    int64_t reads;
    size_t slots;
  };
  for (Case c : {Case{0, kDistCacheMinSlots}, Case{1000, kDistCacheMinSlots}, Case{20000, 480000},
                 Case{200000, 4800000}, Case{10000000, kDistCacheMaxSlots}}) {
    EXPECT_EQ(DistCacheSlots(c.reads), c.slots) << c.reads;
    EXPECT_EQ(DistCache(2 * c.reads, DistCacheSlots(c.reads)).slots(), c.slots) << c.reads;
  }
  // Few slots for many ids: the table grows until a slot's tag tells every
  // pair of its set apart (ids of 24 bits: 2^17 sets of 4).
  EXPECT_EQ(DistCache(int64_t{1} << 24, 1024).slots(), size_t{1} << 19);
  // Slots that are no multiple of four take whole sets.
  EXPECT_EQ(DistCache(1000, 70001).slots(), size_t{70004});
}

// Random traffic against a map of every pair's last value: a hit is never
// another pair's distance nor an old value, and a table far from full keeps
// nearly every pair.
TEST(DistCache, HitsAreExactUnderRandomTraffic) {
  struct Case {
    int64_t idLimit;
    size_t slots;
    int ids;      // ids drawn from 0 .. ids - 1
    double keep;  // least share of lookups of stored pairs that hit
  };
  // Set counts that are powers of two and ones that are not (a prime, and
  // the fewest sets whose tags fit a slot, 2^13 + 1 for ids of 22 bits).
  for (Case c : {Case{200, kDistCacheMinSlots, 100, 0.99}, Case{1 << 22, 1 << 12, 1 << 22, 0.0},
                 Case{1 << 20, kDistCacheMinSlots, 1 << 20, 0.0}, Case{300, 4 * 100003, 300, 0.99},
                 Case{1 << 22, 4 * 10007, 1 << 22, 0.0}, Case{1 << 22, 4, 1 << 22, 0.0}}) {
    SCOPED_TRACE(c.idLimit);
    DistCache cache(c.idLimit, c.slots);
    std::map<std::pair<int, int>, float> last;
    std::mt19937 rng(3);
    int64_t asked = 0, hits = 0;
    for (int op = 0; op < 200000; ++op) {
      const int a = static_cast<int>(rng() % c.ids), b = static_cast<int>(rng() % c.ids);
      if (rng() % 3 == 0) {
        const float d = static_cast<float>(op) / 200000.0f;
        cache.Store(a, b, d);
        last[{a, b}] = d;
      } else {
        float got = -1.0f;
        const bool hit = cache.Get(a, b, got);
        auto it = last.find({a, b});
        if (it == last.end() || a == b) {
          ASSERT_FALSE(hit) << a << "," << b;
          continue;
        }
        ++asked;
        if (hit) {
          ++hits;
          ASSERT_EQ(got, it->second) << a << "," << b;
        }
      }
    }
    EXPECT_GE(static_cast<double>(hits) / std::max<int64_t>(asked, 1), c.keep);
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

// The table of a ten-million-read run costs only the pages stores touched,
// and however many stores come, never more than its slots.
TEST(DistCache, MemoryIsBoundedAndLazy) {
  long before = ResidentBytes();
  if (before < 0) GTEST_SKIP() << "no /proc/self/statm";
  {
    DistCache cache(20000000, DistCacheSlots(10000000));
    for (int i = 0; i < 1000; ++i) cache.Store(i, i + 1, 0.5f);
    EXPECT_LT(ResidentBytes() - before, 8L << 20);
  }
  before = ResidentBytes();
  DistCache cache(40000, DistCacheSlots(20000));
  std::mt19937 rng(11);
  for (int i = 0; i < 2000000; ++i)
    cache.Store(static_cast<int>(rng() % 40000), static_cast<int>(rng() % 40000), 0.25f);
  EXPECT_LT(ResidentBytes() - before, static_cast<long>(8 * cache.slots()) + (4L << 20));
}

// Writers store pairs whose distance encodes the pair; readers that hit must
// always see the distance of the pair they asked for.
TEST(DistCache, ConcurrentLookupsSeeWholeSlots) {
  DistCache cache(200, 64);
  auto code = [](int a, int b) { return static_cast<float>(a * 1000 + b); };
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
