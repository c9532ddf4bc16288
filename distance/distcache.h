// Direct-mapped per-rank cache of alignment distances between cluster ids.
// Stores and lookups may come from many threads at once: a slot is written
// as one 64-bit word, so a lookup never sees it half-written. Memory grows with the slots in use,
// in chunks of 8 slots.
#pragma once

// Slots per side of the cache of a run: side * side slots in all.
constexpr int kDistCacheSide = 10000;

class DistCache {
 public:
  explicit DistCache(int side = kDistCacheSide);
  ~DistCache();
  DistCache(const DistCache&) = delete;
  DistCache& operator=(const DistCache&) = delete;

  void Store(int a, int b, float d);
  bool Get(int a, int b, float& d) const;
  int side() const { return side_; }

 private:
  struct Table;  // representation owned by the implementation
  int side_;
  Table* table_;
};
