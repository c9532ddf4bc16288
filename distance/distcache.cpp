#include "distance/distcache.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/util.h"

// A pair (a, b) with both ids below 2^bits is the number a * 2^bits + b of
// 2 * bits bits. An invertible mix of those bits (odd multipliers and
// right xor-shifts, both one-to-one modulo 2^(2 * bits)) spreads the pairs;
// the mixed number x modulo the number of sets chooses a set of kWays
// slots (any number of sets, so the table takes the slots asked for and no
// power of two more) and the quotient, the tag, is kept in the slot beside
// the distance:
//   bits  0..31  the distance (float bits)
//   bits 32..63  tag + 1 (0: empty slot)
// Set and tag together give back the mixed number, so a tag found in its
// set names exactly one pair: a hit is always the pair asked for. A store
// into a full set replaces its ways in turn.

namespace {

using Slot = std::atomic<uint64_t>;
static_assert(sizeof(Slot) == sizeof(uint64_t), "a slot is one 64-bit word");

constexpr int kWays = 4;                       // 32 bytes, half a cache line
constexpr int64_t kMinIds = int64_t{1} << 16;  // a cache keeps at least ids 0 .. 65535

int Log2(size_t p) {
  int l = 0;
  while ((size_t{1} << l) < p) ++l;
  return l;
}

// Anonymous zero pages that cost memory only once touched.
void* MapZero(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "Out of Memory Size requested!\n");
    FatalExit();
  }
  return p;
}

}  // namespace

size_t DistCacheSlots(int64_t reads) {
  const size_t want = reads > 0 ? static_cast<size_t>(reads) * kDistCacheSlotsPerRead : 0;
  if (want <= kDistCacheMinSlots) return kDistCacheMinSlots;
  if (want >= kDistCacheMaxSlots) return kDistCacheMaxSlots;
  return (want + kWays - 1) / kWays * kWays;
}

struct DistCache::Table {
  int bits;       // id bits: ids below 2^bits
  uint64_t mask;  // 2^(2 * bits) - 1
  uint64_t sets;
  Slot* slot;  // sets * kWays
  std::atomic<uint32_t> turn{0};

  Table(int64_t idLimit, size_t slots) {
    bits = Log2(static_cast<size_t>(idLimit < kMinIds ? kMinIds : idLimit));
    if (bits > 31) bits = 31;  // ids are int
    mask = (uint64_t{1} << (2 * bits)) - 1;
    sets = slots < kWays ? 1 : (slots + kWays - 1) / kWays;
    // Tags stay below 2^31, so tag + 1 fits 32 bits.
    const uint64_t fewest = (mask >> 31) + 1;
    if (sets < fewest) sets = fewest;
    slot = static_cast<Slot*>(MapZero(sets * kWays * sizeof(Slot)));
  }
  ~Table() { munmap(slot, sets * kWays * sizeof(Slot)); }

  bool Keeps(int a, int b) const {
    return a >= 0 && b >= 0 && (static_cast<uint64_t>(a) >> bits) == 0 &&
           (static_cast<uint64_t>(b) >> bits) == 0;
  }
  uint64_t Mix(int a, int b) const {
    uint64_t x = (static_cast<uint64_t>(a) << bits | static_cast<uint64_t>(b)) & mask;
    x = (x * 0x9e3779b97f4a7c15ull) & mask;
    x ^= x >> bits;
    x = (x * 0xbf58476d1ce4e5b9ull) & mask;
    x ^= x >> (bits / 2 + 1);
    return x;
  }
  Slot* Set(uint64_t x) const { return slot + (x % sets) * kWays; }
  uint64_t Tag(uint64_t x) const { return x / sets + 1; }
};

DistCache::DistCache(int64_t idLimit, size_t slots) : table_(new Table(idLimit, slots)) {}

DistCache::~DistCache() { delete table_; }

size_t DistCache::slots() const { return table_->sets * kWays; }

void DistCache::Store(int a, int b, float d) {
  if (!table_->Keeps(a, b)) return;
  const uint64_t x = table_->Mix(a, b), tag = table_->Tag(x);
  uint32_t bits;
  memcpy(&bits, &d, sizeof bits);
  const uint64_t word = tag << 32 | bits;
  Slot* set = table_->Set(x);
  int way = -1;
  for (int w = 0; w < kWays && way < 0; ++w) {
    const uint64_t old = set[w].load(std::memory_order_relaxed) >> 32;
    if (old == tag || old == 0) way = w;
  }
  if (way < 0) way = static_cast<int>(table_->turn.fetch_add(1, std::memory_order_relaxed) % kWays);
  set[way].store(word, std::memory_order_relaxed);
}

bool DistCache::Get(int a, int b, float& d) const {
  if (a == b || !table_->Keeps(a, b)) return false;
  const uint64_t x = table_->Mix(a, b), tag = table_->Tag(x);
  const Slot* set = table_->Set(x);
  for (int w = 0; w < kWays; ++w) {
    const uint64_t word = set[w].load(std::memory_order_relaxed);
    if (word >> 32 == tag) {
      const uint32_t bits = static_cast<uint32_t>(word);
      memcpy(&d, &bits, sizeof d);
      return true;
    }
  }
  return false;
}
