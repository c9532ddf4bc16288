#include "distance/distcache.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/util.h"

// Slot layout, one 64-bit word read and written as a unit so that a lookup
// never sees half of a store:
//   bits  0..31  the distance (float bits)
//   bits 32..47  a / side + 1 of the pair as passed to Store (0: empty slot)
//   bits 48..63  b / side + 1
// The slot index supplies a % side and b % side, so the stored pair is known
// exactly. Ids whose quotient does not fit (a >= 65535 * side) are neither
// stored nor found.

namespace {

using Slot = std::atomic<uint64_t>;
static_assert(sizeof(Slot) == sizeof(uint64_t), "a slot is one 64-bit word");

constexpr int64_t kMaxQuot = 0xFFFF - 1;  // largest id / side that fits (tag - 1)

Slot* Table(void* p) { return static_cast<Slot*>(p); }

}  // namespace

DistCache::DistCache(int side) : side_(side), slots_(nullptr) {
  if (side < 1) Fatal("Distance cache side %d must be positive\n", side);
  // Anonymous pages read as zero (empty) and cost memory only once touched.
  size_t bytes = static_cast<size_t>(side) * static_cast<size_t>(side) * sizeof(Slot);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "Out of Memory Size requested!\n");
    FatalExit();
  }
  slots_ = p;
}

DistCache::~DistCache() {
  munmap(slots_, static_cast<size_t>(side_) * static_cast<size_t>(side_) * sizeof(Slot));
}

void DistCache::Store(int a, int b, float d) {
  if (a < 0 || b < 0) return;
  int64_t qa = a / side_, qb = b / side_;
  if (qa > kMaxQuot || qb > kMaxQuot) return;
  uint32_t bits;
  memcpy(&bits, &d, sizeof bits);
  uint64_t word = static_cast<uint64_t>(bits) | static_cast<uint64_t>(qa + 1) << 32 |
                  static_cast<uint64_t>(qb + 1) << 48;
  size_t slot = static_cast<size_t>(a % side_) * side_ + static_cast<size_t>(b % side_);
  Table(slots_)[slot].store(word, std::memory_order_relaxed);
}

bool DistCache::Get(int a, int b, float& d) const {
  if (a == b || a < 0 || b < 0) return false;
  int64_t qa = a / side_, qb = b / side_;
  if (qa > kMaxQuot || qb > kMaxQuot) return false;
  int ra = a % side_, rb = b % side_;
  uint64_t word = Table(slots_)[static_cast<size_t>(ra) * side_ + static_cast<size_t>(rb)].load(
      std::memory_order_relaxed);
  int64_t ta = static_cast<int64_t>(word >> 32 & 0xFFFF), tb = static_cast<int64_t>(word >> 48);
  if (ta == 0) return false;
  // The stored pair (x, y) has x % side = ra and y % side = rb.
  int64_t x = (ta - 1) * side_ + ra, y = (tb - 1) * side_ + rb;
  if (!((x == a && y == b) || (x == b && y == a))) return false;
  uint32_t bits = static_cast<uint32_t>(word);
  memcpy(&d, &bits, sizeof d);
  return true;
}
