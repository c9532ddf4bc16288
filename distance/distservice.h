// Distances between any two cluster ids (reads, pre-clusters, merged
// clusters): the k-mer distance (filter and bound), the alignment distance
// with the per-rank cache, and the cache lookup alone. Safe to call from all
// threads of a rank at once; each thread uses its own engines.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/readstore.h"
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
// A cluster's k-mer tables made ready for the store: the normalised form and
// the table in the narrowest width that holds every count.
struct ReadyKmers {
  KmerNorm norm;
  int64_t* wide = nullptr;  // counts beyond 32 bits: the table as it came
  void* narrow = nullptr;   // else the table in `bytes` bytes a count
  int bytes = 0;
  ReadyKmers() = default;
  ~ReadyKmers();
  ReadyKmers(const ReadyKmers&) = delete;
  ReadyKmers& operator=(const ReadyKmers&) = delete;
};
// The tables of a cluster of total abundance `size` from its table tab
// (Malloc'ed, taken). Any thread, with its own engine.
void PrepareClusterKmers(int64_t* tab, int64_t size, ReadyKmers& out);
// Gives cluster c the prepared tables (taken from k). One thread at a time.
void SetClusterKmers(int c, ReadyKmers& k);
// Both at once.
void SetClusterKmers(int c, int64_t* tab, int64_t size);
// f applied to the k-mer table of cluster c, whichever its width.
template <class F>
decltype(auto) WithClusterKmers(int c, F&& f) {
  if (KmerTabs[c]) return f(static_cast<const int64_t*>(KmerTabs[c]));
  const void* narrow = KmerTabsNarrow[c];
  if (KmerTabsBytes[c] == 1) return f(static_cast<const uint8_t*>(narrow));
  if (KmerTabsBytes[c] == 2) return f(static_cast<const uint16_t*>(narrow));
  return f(static_cast<const int32_t*>(narrow));
}
// Releases both tables of cluster c, which nothing compares any more.
void ReleaseClusterKmers(int c);
// Releases the k-mer list and tables of read r, which nothing compares or
// merges any more.
void ReleaseReadKmers(int r);

// The query side of the k-mer distances from many ids to one query, prepared
// once on the calling thread: Dists gives for every id exactly what
// KmerDist(id, query) gives, and counts them the same way.
class KmerQuery {
 public:
  void Prepare(int query);
  // A cluster query that has no id yet: what Prepare(id) gives once cluster
  // id holds the tables k, the abundance `size` and the profile length
  // `profileLen`. The tables must stay while the query is used.
  void Prepare(const ReadyKmers& k, int64_t size, int profileLen);
  void Dists(const int* ids, int n, float* out);
  // Of one id: KmerDist(id, query), which is also KmerDist(query, id).
  float Dist(int id);
  int Query() const { return query_; }  // -1: prepared from tables

 private:
  void ClustersToCluster(const int* ids, const int* at, int n, float* out);
  void ReadsToCluster(const int* ids, const int* at, int n, float* out);
  void ClustersToRead(const int* ids, const int* at, int n, float* out);
  template <class T>
  void ClustersToRead(const void* const* tabs, const int64_t* w, const int* ids, const int* at,
                      int n, float* out);
  template <class F>
  decltype(auto) WithTable(F&& f) const;
  int query_ = -1;
  bool readQuery_ = false;
  // A cluster query's tables, abundance and profile length.
  const KmerNorm* norm_q_ = nullptr;
  const void* tab_ = nullptr;
  int tabBytes_ = 0;  // 1, 2 or 4; 8: 64-bit counts
  int64_t size_ = 0;
  int profileLen_ = 0;
  bool normReady_ = false;
  std::vector<float> norm_;  // cluster query: its normalised counts, all codes
};
// The alignment distance of two cluster ids, a pure function of the pair
// and of what the searches of earlier batches used. A pair whose newer id is
// a merged cluster takes the abundance-weighted mean of the distances of
// that cluster's two parts to the other id (average linkage), each part
// known from an earlier batch or, down to kLinkDepth merges, found the same
// way. Only past that depth, and for reads and pre-clusters, are profiles or
// reads aligned: with the band Global::DiagRate, two ids of one kind smaller
// id first and a read against a profile, so a cached alignment is the value
// a fresh one gives, whoever asks first.
float NeedleDist(int a, int b);
// One alignment against a profile puts every read of the cluster in the
// same columns, where each read's own alignment would find a shorter path:
// the profile's mean distance runs above the mean of its reads' distances,
// by a share that grows with the distance. Every alignment against a profile
// is scaled by 1 - kProfileShrink * d, which takes the bulk of that excess
// away (measured against exact average linkage over the levels 0.01 to 0.15).
constexpr double kProfileShrink = 0.1;
float ProfileShrink(float d);

// The sample size of a full-linkage distance unless a run asks for another.
constexpr int kFullPairs = 1024;
// The cached alignment distance of the pair, in either order, if present.
bool Quickdist(int a, int b, float& d);

// The distance of a pair that is about to become a search's nearest
// neighbour: NeedleDist's average linkage taken kNearDepth merges down
// instead of kLinkDepth, for the few distances that decide a merge. It
// stands in the caller's record for the value NeedleDist(a, b) just put
// there (a pair without merged clusters keeps that value).
float NearestDist(int a, int b);

// The distance between a search's candidate and its query (either way
// round) when the best so far is `best`: NeedleDist's value, and for a
// candidate that could become the nearest neighbour (below best, or with
// full linkage within kDeepMargin above it) NearestDist's. Where
// NeedleDist's walk reached all that NearestDist's would, its value stands
// for NearestDist's and is kept as the deep one without a second walk.
float CandidateDist(int a, int b, float best);
// How far above the best so far a full-linkage search still measures a
// candidate deeper: a merged cluster's NeedleDist value can exceed its
// full-linkage value by a hundredth, and a search that measured deeper only
// the candidates below its best missed neighbours (on v4_20k, of the deeper
// values that differed from the cheap ones, 2.6 % lay more than 0.0025
// below them).
constexpr float kDeepMargin = 0.005f;

// With full linkage on, NearestDist takes average linkage down to the reads
// and pre-clusters: the abundance-weighted mean of their alignment
// distances, no merged cluster's profile aligned (a profile's one alignment
// strays from the mean of its reads' by a few thousandths, enough to move
// merges across levels). Parts whose values earlier batches found this way
// stand for their reads, so each pair of clusters is worked out once; the
// profiles of pre-clusters must then be kept. When more than `pairs` pairs
// of reads and pre-clusters are left to align, a systematic sample of
// `pairs` of them, drawn in proportion to their weight from a place that a
// hash of the pair gives, stands for them; when the merge histories below
// the pair are more than kFullItems pairs to list, the sample is drawn over
// the whole walk. The value is a pure function of the pair and of the
// values of earlier batches, so every layout finds the same. Off, the
// linkage goes kNearDepth merges down and aligns profiles past that.
void UseFullLinkage(bool on, int pairs = kFullPairs);
bool FullLinkage();
// Listing a walk costs a table lookup a pair, and a walk sampled as a whole
// looks up far fewer: at 2^14 the walks of 200,000 reads look up half as
// many pairs as at 2^16 and v4_2k's files stay the same; at 2^12 the
// sample moves v4_2k's far levels.
constexpr size_t kFullItems = size_t(1) << 14;

// How many merges below an active cluster a distance looks for its parts'
// distances, and a nearest neighbour's distance; the profiles of the parts
// kNearDepth merges down must be kept.
constexpr int kLinkDepth = 2;
constexpr int kNearDepth = 5;

// A distance that a neighbour search used, as it is passed between ranks
// (three 32-bit words; the float travels as its bit pattern). A distance
// that NearestDist found carries the sign bit (distances are never
// negative): of two values for one pair, the deeper one stands.
struct KnownDist {
  int32_t a, b;
  float d;
};
static_assert(sizeof(KnownDist) == 12, "a known distance is three 32-bit words");

// While set on a thread, every distance that thread's NeedleDist returns for
// a pair with a merged cluster is appended to *out, and NearestDist's
// replaces it (null: none are kept).
void RecordDistances(std::vector<KnownDist>* out);
// Makes the distances of a finished search batch known to later ones (of
// two values for one pair the one NearestDist found, else the larger).
// Every rank passes the same distances,
// in any order, between the same batches, so every rank and thread count
// computes the same merged distances.
void AddKnownDistances(const std::vector<KnownDist>& dists);
// Drops every known distance (a clustering starts and ends with none).
void ForgetKnownDistances();
