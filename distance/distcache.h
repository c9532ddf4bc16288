// Per-rank cache of alignment distances by ordered pair of cluster ids.
// A lookup finds a pair only as it was stored (ids in the same order) and
// only while no later store has taken its place: the cache is bounded, so a
// value may be gone, never wrong. Stores and lookups may come from many
// threads at once (stores one at a time): a slot is one 64-bit word, so a
// lookup never sees it half-written. Its pages take memory once touched.
#pragma once
#include <cstddef>
#include <cstdint>

// Slots of the cache of a run of n reads: kDistCacheSlotsPerRead * n
// within the two limits, rounded up to whole sets of four.
constexpr size_t kDistCacheSlotsPerRead = 24;
constexpr size_t kDistCacheMinSlots = size_t{1} << 16;
constexpr size_t kDistCacheMaxSlots = size_t{1} << 24;
size_t DistCacheSlots(int64_t reads);

class DistCache {
 public:
  // Ids 0 .. idLimit - 1 (at least 0 .. 65535) are kept; others are neither
  // stored nor found.
  // The table holds `slots` pairs rounded up to whole sets of four (more
  // when idLimit is so large that a slot word could not tell the pairs
  // apart).
  DistCache(int64_t idLimit, size_t slots);
  ~DistCache();
  DistCache(const DistCache&) = delete;
  DistCache& operator=(const DistCache&) = delete;

  void Store(int a, int b, float d);
  bool Get(int a, int b, float& d) const;
  size_t slots() const;

 private:
  struct Table;  // representation owned by the implementation
  Table* table_;
};
