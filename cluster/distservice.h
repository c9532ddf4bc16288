// Distances between any two cluster ids (reads, pre-clusters, merged
// clusters): the k-mer distance (filter and bound), the alignment distance
// with the per-rank cache, and the cache lookup alone. Safe to call from all
// threads of a rank at once; each thread uses its own engines.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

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

// The query side of the k-mer distances from many ids to one query, prepared
// once on the calling thread: Dists gives for every id exactly what
// KmerDist(id, query) gives, and counts them the same way.
class KmerQuery {
 public:
  void Prepare(int query);
  void Dists(const int* ids, int n, float* out);

 private:
  float ClusterSim(int c);
  void ReadsToCluster(const int* ids, const int* at, int n, float* out);
  void ClustersToRead(const int* ids, const int* at, int n, float* out);
  int query_ = -1;
  bool quotReady_ = false, normReady_ = false;
  std::vector<double> quot_;  // cluster query: count / weight per code
  std::vector<float> norm_;   // the same in single precision
  float normSum_ = 0.0f;      // sum of norm_ in code order
};
float NeedleDist(int a, int b, float limit);
bool Quickdist(int a, int b, float& d);
