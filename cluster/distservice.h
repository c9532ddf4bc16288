// Distances between any two cluster ids (reads, pre-clusters, merged
// clusters): the k-mer distance (filter and bound), the alignment distance
// with the per-rank cache, and the cache lookup alone. Safe to call from all
// threads of a rank at once; each thread uses its own engines.
#pragma once
#include <atomic>
#include <cstdint>

// A count that all threads add to, one cache line per thread slot so that
// adds from different threads do not contend (nor slow down the data that
// would share a line with one counter). load() sums the slots: exact once
// the adding threads are done.
class SharedCount {
 public:
  void fetch_add(int64_t n, std::memory_order order = std::memory_order_relaxed);
  int64_t load() const;

 private:
  static constexpr int kSlots = 64;
  struct alignas(64) Slot {
    std::atomic<int64_t> n{0};
  };
  Slot slots_[kSlots];
};

extern SharedCount NumAl;    // alignments computed
extern SharedCount NumKmer;  // k-mer comparisons

float KmerDist(int a, int b);
float NeedleDist(int a, int b, float limit);
bool Quickdist(int a, int b, float& d);
