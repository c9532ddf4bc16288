// Distances between any two cluster ids (reads, pre-clusters, merged
// clusters): the k-mer distance (filter and bound), the alignment distance
// with the per-rank cache, and the cache lookup alone. Safe to call from all
// threads of a rank at once; each thread uses its own engines.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "distance/kmer.h"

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

// The normalised k-mer table of every cluster c at KmerNorms[c - SeqNum].
extern std::vector<KmerNorm> KmerNorms;
// Gives cluster c of total abundance `size` the k-mer table tab (Malloc'ed;
// the store owns it) and its normalised form. One thread at a time.
void SetClusterKmers(int c, int64_t* tab, int64_t size);
// Releases both tables of cluster c, which nothing compares any more.
void ReleaseClusterKmers(int c);

// The query side of the k-mer distances from many ids to one query, prepared
// once on the calling thread: Dists gives for every id exactly what
// KmerDist(id, query) gives, and counts them the same way.
class KmerQuery {
 public:
  void Prepare(int query);
  void Dists(const int* ids, int n, float* out);

 private:
  void ClustersToCluster(const int* ids, const int* at, int n, float* out);
  void ReadsToCluster(const int* ids, const int* at, int n, float* out);
  void ClustersToRead(const int* ids, const int* at, int n, float* out);
  int query_ = -1;
  bool quotReady_ = false, normReady_ = false;
  std::vector<double> quot_;  // cluster query: count / weight per code
  std::vector<float> norm_;   // cluster query: its normalised counts, all codes
};
// The alignment distance of two cluster ids: a pure function of the pair.
// Every alignment uses the band Global::DiagRate, two ids of one kind are
// aligned smaller id first and a read is aligned against a profile, so the
// cached value is the value a fresh computation gives, whoever asks first.
float NeedleDist(int a, int b);
// The cached alignment distance of the pair, in either order, if present.
bool Quickdist(int a, int b, float& d);
