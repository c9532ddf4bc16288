// The block store: blocks keep their bytes through any mix of allocations,
// releases and compactions; compaction reports every move, gives mostly
// empty chunks back, and blocks allocated by many threads at once stay
// apart.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "base/blockstore.h"

namespace {

struct Held {
  uint8_t* at;
  size_t bytes;
};

void Fill(const Held& h, uint32_t owner) {
  for (size_t i = 0; i < h.bytes; ++i) h.at[i] = static_cast<uint8_t>(owner * 31 + i);
}

bool Intact(const Held& h, uint32_t owner) {
  for (size_t i = 0; i < h.bytes; ++i)
    if (h.at[i] != static_cast<uint8_t>(owner * 31 + i)) return false;
  return true;
}

// Random traffic against a map of live blocks, with chunks small enough that
// every compaction has chunks to empty, and blocks (up to 20 KB) larger than
// a chunk now and then.
TEST(BlockStore, BlocksSurviveReleasesAndCompactions) {
  BlockStore store(size_t{16} << 10);
  std::map<uint32_t, Held> live;
  std::mt19937 rng(5);
  uint32_t next = 0;
  size_t moves = 0;
  for (int round = 0; round < 40; ++round) {
    for (int a = 0; a < 300; ++a) {
      const size_t bytes = rng() % 50 == 0 ? 16000 + rng() % 4000 : 1 + rng() % 700;
      Held h{static_cast<uint8_t*>(store.Alloc(bytes, next)), bytes};
      ASSERT_EQ(reinterpret_cast<uintptr_t>(h.at) % 16, 0u);
      Fill(h, next);
      live[next++] = h;
    }
    for (auto it = live.begin(); it != live.end();) {
      if (rng() % 3 != 0) {
        store.Free(it->second.at);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    store.Compact([&](uint32_t owner, const void* from, void* to) {
      auto it = live.find(owner);
      ASSERT_NE(it, live.end()) << owner;
      ASSERT_EQ(it->second.at, from) << owner;
      it->second.at = static_cast<uint8_t*>(to);
      ++moves;
    });
    size_t payload = 0;
    for (const auto& [owner, h] : live) {
      ASSERT_TRUE(Intact(h, owner)) << owner << " round " << round;
      payload += h.bytes;
    }
    // Live bytes are the payload plus at most 31 bytes of header and padding
    // a block; after compaction every chunk but the one being filled is at
    // least seven eighths live.
    EXPECT_GE(store.LiveBytes(), payload);
    EXPECT_LE(store.LiveBytes(), payload + 31 * live.size());
    EXPECT_LE(7 * store.MappedBytes(), 8 * store.LiveBytes() + 7 * (size_t{16} << 10));
  }
  EXPECT_GT(moves, 0u);
  for (const auto& [owner, h] : live) store.Free(h.at);
  EXPECT_EQ(store.LiveBytes(), 0u);
  EXPECT_LE(store.MappedBytes(), size_t{20} << 10);  // at most the chunk being filled
  store.Free(nullptr);
}

TEST(BlockStore, ThreadsAllocateApart) {
  BlockStore store(size_t{64} << 10);
  constexpr int kPerThread = 2000;
  std::vector<Held> held(8 * kPerThread);
  omp_set_num_threads(8);
#pragma omp parallel for schedule(dynamic, 7)
  for (int i = 0; i < 8 * kPerThread; ++i) {
    const size_t bytes = 1 + static_cast<size_t>(i * 37 % 500);
    held[i] = Held{static_cast<uint8_t*>(store.Alloc(bytes, static_cast<uint32_t>(i))), bytes};
    Fill(held[i], static_cast<uint32_t>(i));
  }
  for (int i = 0; i < 8 * kPerThread; ++i) ASSERT_TRUE(Intact(held[i], i)) << i;
  store.Clear();
  EXPECT_EQ(store.MappedBytes(), 0u);
}

TEST(BlockStoreDeathTest, RefusesBlocksItDoesNotHold) {
  EXPECT_EXIT(
      {
        BlockStore store;
        void* p = store.Alloc(10, 1);
        store.Free(p);
        store.Free(p);
      },
      testing::ExitedWithCode(1), "twice");
  EXPECT_EXIT(
      {
        BlockStore store;
        store.Alloc(10, 1);
        int outside = 0;
        store.Free(&outside);
      },
      testing::ExitedWithCode(1), "does not hold");
}

}  // namespace
