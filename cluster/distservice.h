// Distances between any two cluster ids (reads, pre-clusters, merged
// clusters): the k-mer distance (filter and bound), the alignment distance
// with the per-rank cache, and the cache lookup alone. Safe to call from all
// threads of a rank at once; each thread uses its own engines.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<int64_t> NumAl;    // alignments computed
extern std::atomic<int64_t> NumKmer;  // k-mer comparisons

float KmerDist(int a, int b);
float NeedleDist(int a, int b, float limit);
bool Quickdist(int a, int b, float& d);
