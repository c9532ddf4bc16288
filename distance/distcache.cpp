#include "distance/distcache.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/util.h"

// Slot layout, one 64-bit word read and written as a unit so that a lookup
// never sees half of a store:
//   bits  0..31  the distance (float bits)
//   bits 32..47  a / side + 1 of the pair as passed to Store (0: empty slot)
//   bits 48..63  b / side + 1
// The slot index (a % side) * side + b % side supplies the remainders, so the
// stored pair is known exactly. Ids whose quotient does not fit
// (a >= 65535 * side) are neither stored nor found.
//
// The side * side slots are split into chunks of kChunkSlots consecutive
// slots. A directory holds, per chunk, 0 (every slot empty) or 1 + the
// chunk's position in a pool that is handed out in order, so only the
// chunks that were stored into, and the directory pages that name them,
// take memory. A chunk is published by one store into its directory
// entry (a release store under a lock taken once per chunk); pool memory
// reads as zero (empty slots) until written.

namespace {

using Slot = std::atomic<uint64_t>;
static_assert(sizeof(Slot) == sizeof(uint64_t), "a slot is one 64-bit word");

constexpr int64_t kMaxQuot = 0xFFFF - 1;  // largest id / side that fits (tag - 1)
constexpr size_t kChunkSlots = 8;

struct Chunk {
  Slot slot[kChunkSlots];
};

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

struct DistCache::Table {
  size_t chunks;
  std::atomic<uint32_t>* dir;  // chunks entries
  Chunk* pool;                 // room for chunks chunks
  uint32_t used = 0;           // chunks handed out, under grow
  std::mutex grow;

  explicit Table(size_t n) : chunks(n) {
    dir = static_cast<std::atomic<uint32_t>*>(MapZero(n * sizeof(std::atomic<uint32_t>)));
    pool = static_cast<Chunk*>(MapZero(n * sizeof(Chunk)));
  }
  ~Table() {
    munmap(dir, chunks * sizeof(std::atomic<uint32_t>));
    munmap(pool, chunks * sizeof(Chunk));
  }

  // The chunk of slot s, or null while none was published for it.
  Chunk* Find(size_t s) const {
    uint32_t e = dir[s / kChunkSlots].load(std::memory_order_acquire);
    return e == 0 ? nullptr : &pool[e - 1];
  }

  // Publishing takes a lock (once per chunk), so the pool never hands out
  // more chunks than there are directory entries.
  Chunk* FindOrAdd(size_t s) {
    std::atomic<uint32_t>& entry = dir[s / kChunkSlots];
    uint32_t e = entry.load(std::memory_order_acquire);
    if (e == 0) {
      std::lock_guard<std::mutex> hold(grow);
      e = entry.load(std::memory_order_relaxed);
      if (e == 0) {
        e = ++used;
        entry.store(e, std::memory_order_release);
      }
    }
    return &pool[e - 1];
  }
};

DistCache::DistCache(int side) : side_(side), table_(nullptr) {
  if (side < 1) Fatal("Distance cache side %d must be positive\n", side);
  const size_t slots = static_cast<size_t>(side) * static_cast<size_t>(side);
  const size_t chunks = (slots + kChunkSlots - 1) / kChunkSlots;
  if (chunks >= UINT32_MAX) Fatal("Distance cache side %d is too large\n", side);
  table_ = new Table(chunks);
}

DistCache::~DistCache() { delete table_; }

void DistCache::Store(int a, int b, float d) {
  if (a < 0 || b < 0) return;
  int64_t qa = a / side_, qb = b / side_;
  if (qa > kMaxQuot || qb > kMaxQuot) return;
  uint32_t bits;
  memcpy(&bits, &d, sizeof bits);
  uint64_t word = static_cast<uint64_t>(bits) | static_cast<uint64_t>(qa + 1) << 32 |
                  static_cast<uint64_t>(qb + 1) << 48;
  size_t slot = static_cast<size_t>(a % side_) * side_ + static_cast<size_t>(b % side_);
  table_->FindOrAdd(slot)->slot[slot % kChunkSlots].store(word, std::memory_order_relaxed);
}

bool DistCache::Get(int a, int b, float& d) const {
  if (a == b || a < 0 || b < 0) return false;
  int64_t qa = a / side_, qb = b / side_;
  if (qa > kMaxQuot || qb > kMaxQuot) return false;
  int ra = a % side_, rb = b % side_;
  size_t slot = static_cast<size_t>(ra) * side_ + static_cast<size_t>(rb);
  const Chunk* chunk = table_->Find(slot);
  if (!chunk) return false;
  uint64_t word = chunk->slot[slot % kChunkSlots].load(std::memory_order_relaxed);
  int64_t ta = static_cast<int64_t>(word >> 32 & 0xFFFF), tb = static_cast<int64_t>(word >> 48);
  if (ta == 0) return false;
  // The stored pair (x, y) has x % side = ra and y % side = rb.
  int64_t x = (ta - 1) * side_ + ra, y = (tb - 1) * side_ + rb;
  if (!((x == a && y == b) || (x == b && y == a))) return false;
  uint32_t bits = static_cast<uint32_t>(word);
  memcpy(&d, &bits, sizeof d);
  return true;
}
