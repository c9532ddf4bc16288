#include "distance/distservice.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"
#include "base/util.h"
#include "distance/distcache.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "profile/ProbModel.h"
#include "profile/profilestore.h"

SharedCount NumAl;
SharedCount NumKmer;
std::vector<KmerNorm> KmerNorms;

namespace {

void DropClusterTable(int c) {
  free(KmerTabs[c]);
  free(KmerTabsNarrow[c]);
  KmerTabs[c] = nullptr;
  KmerTabsNarrow[c] = nullptr;
  KmerTabsBytes[c] = 0;
}

template <class T>
void* Narrowed(const int64_t* tab, int n) {
  T* out = static_cast<T*>(Malloc(sizeof(T) * n));
  std::copy(tab, tab + n, out);
  return out;
}

}  // namespace

void ReleaseClusterKmers(int c) {
  DropClusterTable(c);
  KmerNorms[c - SeqNum] = KmerNorm{};
}

void ReleaseReadKmers(int r) {
  ReadKmerBlocks.Free(KmerUniq[r]);
  free(KmerReadTabs[r]);
  KmerUniq[r] = nullptr;
  KmerTabs4[r] = nullptr;
  KmerTabs8[r] = nullptr;
  KmerReadTabs[r] = nullptr;
}

ReadyKmers::~ReadyKmers() {
  free(wide);
  free(narrow);
}

void PrepareClusterKmers(int64_t* tab, int64_t size, ReadyKmers& out) {
  const Kmer* kmer = Global::kmer;
  kmer->Normalise(tab, size, out.norm);
  free(out.wide);
  free(out.narrow);
  out.wide = nullptr;
  out.narrow = nullptr;
  out.bytes = 0;
  const int n = kmer->TabLen;
  const int64_t top = *std::max_element(tab, tab + n);
  if (top > INT32_MAX) {
    out.wide = tab;
    return;
  }
  if (top <= UINT8_MAX) {
    out.narrow = Narrowed<uint8_t>(tab, n);
    out.bytes = 1;
  } else if (top <= UINT16_MAX) {
    out.narrow = Narrowed<uint16_t>(tab, n);
    out.bytes = 2;
  } else {
    out.narrow = Narrowed<int32_t>(tab, n);
    out.bytes = 4;
  }
  free(tab);
}

void SetClusterKmers(int c, ReadyKmers& k) {
  if (KmerNorms.size() < static_cast<size_t>(SeqNum)) KmerNorms.resize(SeqNum);
  KmerNorms[c - SeqNum] = std::move(k.norm);
  DropClusterTable(c);
  KmerTabs[c] = k.wide;
  KmerTabsNarrow[c] = k.narrow;
  KmerTabsBytes[c] = k.bytes;
  k.wide = nullptr;
  k.narrow = nullptr;
  k.bytes = 0;
}

void SetClusterKmers(int c, int64_t* tab, int64_t size) {
  ReadyKmers k;
  PrepareClusterKmers(tab, size, k);
  SetClusterKmers(c, k);
}

namespace {

// The slot of the calling thread, handed out in the order threads first add.
std::atomic<int> nextSlot{0};

// The aligned read text of the calling thread's read-profile alignments;
// it only grows.
thread_local std::vector<char> alignedA;

char* Room(std::vector<char>& buf, size_t n) {
  if (buf.size() < n) buf.resize(n);
  return buf.data();
}

inline bool IsRead(int id) { return id < SeqNum; }

// A cluster made by merging two others (not a read, not a pre-cluster).
inline bool Merged(int id) { return !IsRead(id) && ClRec[id].child1 >= 0; }

// A read without a single k-mer window is far from everything, so it stays
// alone at every level.
inline bool NoWindow(int r) { return SeqLens[r] < Global::Kmer_Len; }

// The order in which a pair is aligned and cached: a read before a cluster,
// otherwise the smaller id first.
inline void Canonical(int& a, int& b) {
  if (IsRead(a) == IsRead(b) ? a > b : IsRead(b)) std::swap(a, b);
}

float ReadReadDist(int a, int b, float band) {
  return Global::needle->ReadReadDistance(SeqStrs[a], SeqLens[a], SeqStrs[b], SeqLens[b], band);
}

// The profiles of these alignments are the thread's own and keep their
// room from call to call: the threads of a search batch would otherwise
// queue on the allocator's locks.
float ReadClusterDist(int r, int c, float band) {
  thread_local ProbString profile, outProfile;
  Profiles.Get(c, profile);
  char* outRead = Room(alignedA, static_cast<size_t>(SeqLens[r]) + profile.len + 1);
  Global::needle->Align(SeqStrs[r], profile, outRead, outProfile, band);
  return outProfile.AveDist(outRead);
}

float ClusterClusterDist(int a, int b, float band) {
  thread_local ProbString profileA, profileB, outA, outB;
  Profiles.Get(a, profileA);
  Profiles.Get(b, profileB);
  Global::needle->Align(profileA, profileB, outA, outB, band);
  return outA.AveDist(outB);
}

}  // namespace

void SharedCount::fetch_add(int64_t n, std::memory_order order) {
  static thread_local const int slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  slots_[slot].n.fetch_add(n, order);
}

int64_t SharedCount::load() const {
  int64_t sum = 0;
  for (const Slot& s : slots_) sum += s.n.load(std::memory_order_relaxed);
  return sum;
}

namespace {

// Reads with half-byte or one-byte tables both are compared through them;
// otherwise through the distinct list of one read against the other's
// table. The count of shared windows, and so the similarity, is the same
// either way.
float ReadReadSim(Kmer* kmer, int a, int b) {
  int shared;
  if (KmerTabs4[a] && KmerTabs4[b])
    shared = kmer->SharedNibbles(KmerTabs4[a], KmerTabs4[b]);
  else if (KmerTabs8[a] && KmerTabs8[b])
    shared = kmer->SharedBytes(KmerTabs8[a], KmerTabs8[b]);
  else if (KmerTabs4[b])
    shared = kmer->SharedWindowsNibbles(KmerUniq[a], KmerTabs4[b]);
  else if (KmerTabs8[b])
    shared = kmer->SharedWindows(KmerUniq[a], KmerTabs8[b]);
  else
    shared = kmer->SharedWindows(KmerUniq[a], KmerReadTabs[b]);
  return kmer->ReadReadSim(shared, SeqLens[a], SeqLens[b]);
}

}  // namespace

float KmerDist(int a, int b) {
  Kmer* kmer = Global::kmer;
  NumKmer.fetch_add(1, std::memory_order_relaxed);
  float sim;
  if (IsRead(a) && IsRead(b)) {
    sim = ReadReadSim(kmer, a, b);
  } else if (IsRead(a) || IsRead(b)) {
    int r = IsRead(a) ? a : b, c = IsRead(a) ? b : a;
    sim = WithClusterKmers(c, [&](const auto* tab) {
      return kmer->KmerCompDistinct(KmerUniq[r], tab, SeqLens[r], ClRec[c].profileLen,
                                    ClRec[c].size);
    });
  } else {
    sim = WithClusterKmers(a, [&](const auto* tabA) {
      return WithClusterKmers(b, [&](const auto* tabB) {
        return kmer->KmerComp(tabA, tabB, ClRec[a].size, ClRec[b].size);
      });
    });
  }
  return 1.0f - sim;
}

void KmerQuery::Prepare(int query) {
  query_ = query;
  readQuery_ = IsRead(query);
  normReady_ = false;
  if (readQuery_) return;
  norm_q_ = &KmerNorms[query - SeqNum];
  tab_ = KmerTabs[query] ? static_cast<const void*>(KmerTabs[query]) : KmerTabsNarrow[query];
  tabBytes_ = KmerTabs[query] ? 8 : KmerTabsBytes[query];
  size_ = ClRec[query].size;
  profileLen_ = ClRec[query].profileLen;
}

void KmerQuery::Prepare(const ReadyKmers& k, int64_t size, int profileLen) {
  query_ = -1;
  readQuery_ = false;
  normReady_ = false;
  norm_q_ = &k.norm;
  tab_ = k.wide ? static_cast<const void*>(k.wide) : k.narrow;
  tabBytes_ = k.wide ? 8 : k.bytes;
  size_ = size;
  profileLen_ = profileLen;
}

// As WithClusterKmers for the query's table.
template <class F>
decltype(auto) KmerQuery::WithTable(F&& f) const {
  if (tabBytes_ == 8) return f(static_cast<const int64_t*>(tab_));
  if (tabBytes_ == 1) return f(static_cast<const uint8_t*>(tab_));
  if (tabBytes_ == 2) return f(static_cast<const uint16_t*>(tab_));
  return f(static_cast<const int32_t*>(tab_));
}

namespace {

// How much of an id's k-mer data a batch of comparisons fetches ahead: a
// read's distinct list (about ten cache lines for ~250 bases), and at most
// this much of a cluster's table or normalised counts.
constexpr size_t kListAhead = 640;
constexpr size_t kTableAhead = 2048;

// Asks for the cache lines of [p, p + bytes); a prefetch never faults.
void FetchAhead(const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
}

}  // namespace

void KmerQuery::Dists(const int* ids, int n, float* out) {
  NumKmer.fetch_add(n, std::memory_order_relaxed);
  Kmer* kmer = Global::kmer;
  const bool readQuery = readQuery_;
  // The comparisons wait on memory more than on arithmetic: the ids' k-mer
  // data lie scattered over the store, so all of it is asked for before the
  // first comparison runs (on v4_20k a run takes 0.72 of the time at one
  // thread, 0.83 at 15).
  for (int i = 0; i < n; ++i) {
    const int r = ids[i];
    if (!IsRead(r)) {
      if (readQuery) {
        if (KmerTabsNarrow[r])
          FetchAhead(KmerTabsNarrow[r],
                     std::min(kTableAhead, static_cast<size_t>(KmerTabsBytes[r]) * kmer->TabLen));
      } else {
        const KmerNorm& norm = KmerNorms[r - SeqNum];
        FetchAhead(norm.codes.data(), std::min(kTableAhead, 2 * norm.codes.size()));
        FetchAhead(norm.vals.data(), std::min(kTableAhead, 4 * norm.vals.size()));
      }
      continue;
    }
    if (readQuery && KmerTabs4[r] && KmerTabs4[query_])
      FetchAhead(KmerTabs4[r], static_cast<size_t>(kmer->NibblesLen));
    else if (!readQuery)
      FetchAhead(KmerUniq[r], kListAhead);
  }
  // Positions waiting for a full batch: ids of the other kind than the
  // query, and (cluster query) clusters.
  int other[kKmerBatch], same[kKmerBatch], no = 0, ns = 0;
  for (int i = 0; i < n; ++i) {
    if (IsRead(ids[i]) != readQuery) {
      other[no++] = i;
      if (no == kKmerBatch) {
        readQuery ? ClustersToRead(ids, other, no, out) : ReadsToCluster(ids, other, no, out);
        no = 0;
      }
    } else if (readQuery) {
      out[i] = 1.0f - ReadReadSim(kmer, ids[i], query_);
    } else {
      same[ns++] = i;
      if (ns == kKmerBatch) {
        ClustersToCluster(ids, same, ns, out);
        ns = 0;
      }
    }
  }
  if (no > 0) readQuery ? ClustersToRead(ids, other, no, out) : ReadsToCluster(ids, other, no, out);
  if (ns > 0) ClustersToCluster(ids, same, ns, out);
}

float KmerQuery::Dist(int id) {
  float d;
  Dists(&id, 1, &d);
  return d;
}

void KmerQuery::ClustersToCluster(const int* ids, const int* at, int n, float* out) {
  const KmerNorm& q = *norm_q_;
  if (!normReady_) {
    norm_.assign(Global::kmer->TabLen, 0.0f);
    for (size_t k = 0; k < q.codes.size(); ++k) norm_[q.codes[k]] = q.vals[k];
    normReady_ = true;
  }
  const KmerNorm* parts[kKmerBatch];
  float sims[kKmerBatch];
  for (int j = 0; j < n; ++j) parts[j] = &KmerNorms[ids[at[j]] - SeqNum];
  Global::kmer->ClusterClusterSims(parts, n, norm_.data(), q.sum, sims);
  for (int j = 0; j < n; ++j) out[at[j]] = 1.0f - sims[j];
}

void KmerQuery::ReadsToCluster(const int* ids, const int* at, int n, float* out) {
  Kmer* kmer = Global::kmer;
  const KmerList* lists[kKmerBatch];
  float sums[kKmerBatch];
  for (int j = 0; j < n; ++j) lists[j] = KmerUniq[ids[at[j]]];
  WithTable([&](const auto* tab) { kmer->ReadClusterSums(lists, n, tab, size_, sums); });
  for (int j = 0; j < n; ++j) {
    const int r = ids[at[j]];
    out[at[j]] = 1.0f - kmer->ReadClusterSim(sums[j], SeqLens[r], profileLen_);
  }
}

void KmerQuery::ClustersToRead(const int* ids, const int* at, int n, float* out) {
  // The clusters of each table width in one batch (a sum does not depend on
  // its batch): widths 1, 2 and 4 bytes, then 64 bits.
  const void* tabs[4][kKmerBatch];
  int64_t w[4][kKmerBatch];
  int where[4][kKmerBatch];
  int count[4] = {0, 0, 0, 0};
  for (int j = 0; j < n; ++j) {
    const int c = ids[at[j]];
    const int g = KmerTabs[c] ? 3 : KmerTabsBytes[c] == 1 ? 0 : KmerTabsBytes[c] == 2 ? 1 : 2;
    tabs[g][count[g]] = KmerTabs[c] ? static_cast<const void*>(KmerTabs[c]) : KmerTabsNarrow[c];
    w[g][count[g]] = ClRec[c].size;
    where[g][count[g]++] = at[j];
  }
  if (count[0] > 0) ClustersToRead<uint8_t>(tabs[0], w[0], ids, where[0], count[0], out);
  if (count[1] > 0) ClustersToRead<uint16_t>(tabs[1], w[1], ids, where[1], count[1], out);
  if (count[2] > 0) ClustersToRead<int32_t>(tabs[2], w[2], ids, where[2], count[2], out);
  if (count[3] > 0) ClustersToRead<int64_t>(tabs[3], w[3], ids, where[3], count[3], out);
}

template <class T>
void KmerQuery::ClustersToRead(const void* const* tabs, const int64_t* w, const int* ids,
                               const int* at, int n, float* out) {
  Kmer* kmer = Global::kmer;
  const T* typed[kKmerBatch];
  for (int j = 0; j < n; ++j) typed[j] = static_cast<const T*>(tabs[j]);
  float sums[kKmerBatch];
  kmer->ClusterReadSums(KmerUniq[query_], typed, w, n, sums);
  for (int j = 0; j < n; ++j) {
    const int c = ids[at[j]];
    out[at[j]] = 1.0f - kmer->ReadClusterSim(sums[j], SeqLens[query_], ClRec[c].profileLen);
  }
}

namespace {

// Whether a search can still reach the distances of an id: it is active, or
// at most kNearDepth merges below an active cluster. Once false it stays so,
// since merges only move an id further below.
bool StillLinked(int id) {
  for (int up = 0; up <= kNearDepth; ++up) {
    const int into = ClRec[id].mergedInto;
    if (into < 0) return true;
    id = into;
  }
  return false;
}

// Distances by unordered pair of ids, none lost while a search can still
// ask for them: open addressing in kShards tables, each a power of two kept
// at most 70 % full. When one fills, the pairs of an id no search can reach
// any more are dropped and the rest placed into a table of at most 35 %
// (shards grow one at a time, so a growth never holds the whole store
// twice). A value found by NearestDist carries the sign bit; of two values
// for one pair such a deep one outranks a shallow one, and of two alike the
// larger stays, so the contents do not depend on the order of the stores.
class PairTable {
 public:
  // Whether the pair is known, its value in d, and whether that value is a
  // deep one (NearestDist's) in deep.
  bool Get(int a, int b, float& d, bool& deep) const {
    if (a > b) std::swap(a, b);
    const uint64_t h = Hash(a, b);
    const std::vector<Slot>& slots = shard_[h >> kShardShift].slots;
    if (slots.empty()) return false;
    for (size_t s = h & (slots.size() - 1);; s = (s + 1) & (slots.size() - 1)) {
      if (slots[s].a == kEmpty) return false;
      if (slots[s].a == a && slots[s].b == b) {
        d = std::fabs(slots[s].d);
        deep = std::signbit(slots[s].d);
        return true;
      }
    }
  }
  // False when the pair holds no deep value, true when it may: a look at a
  // bit in place of a trip to the table, for the full-linkage walks whose
  // pairs nearly all hold none.
  bool MayBeDeep(int a, int b) const {
    if (a > b) std::swap(a, b);
    const uint64_t bit = DeepBit(Hash(a, b));
    return !deepBits_.empty() && (deepBits_[bit >> 6] >> (bit & 63) & 1);
  }
  void Put(int a, int b, float d) {
    if (a > b) std::swap(a, b);
    const uint64_t h = Hash(a, b);
    PutIn(shard_[h >> kShardShift], h, a, b, d);
    if (std::signbit(d)) MarkDeep(h);
  }
  // All of them, the shards shared out among the threads: each thread
  // takes the pairs of its shards in list order.
  void PutAll(const std::vector<KnownDist>& dists) {
    if (dists.size() < kParallelPuts) {
      for (const KnownDist& k : dists) Put(k.a, k.b, k.d);
      return;
    }
#pragma omp parallel
    {
      const uint64_t threads = static_cast<uint64_t>(omp_get_num_threads());
      const uint64_t me = static_cast<uint64_t>(omp_get_thread_num());
      for (const KnownDist& k : dists) {
        const int a = std::min(k.a, k.b), b = std::max(k.a, k.b);
        const uint64_t h = Hash(a, b);
        if ((h >> kShardShift) % threads == me) PutIn(shard_[h >> kShardShift], h, a, b, k.d);
      }
    }
    for (const KnownDist& k : dists)
      if (std::signbit(k.d)) MarkDeep(Hash(std::min(k.a, k.b), std::max(k.a, k.b)));
  }

 private:
  static constexpr size_t kParallelPuts = 256;
  static constexpr int kShardBits = 6;
  static constexpr int kShardShift = 64 - kShardBits;
  static constexpr int32_t kEmpty = -1;
  // A bit for every pair that took a deep value, at a place its hash gives
  // (2^22 bits, 512 KB). Bits of dropped pairs stay set until the marks
  // since the last clearing pass an eighth of the bits and twice the deep
  // values then held: the bits are then set anew from the values held.
  static constexpr int kDeepBitsLog = 22;
  static uint64_t DeepBit(uint64_t h) { return (h >> 20) & ((uint64_t(1) << kDeepBitsLog) - 1); }
  void SetDeepBit(uint64_t h) {
    const uint64_t bit = DeepBit(h);
    deepBits_[bit >> 6] |= uint64_t(1) << (bit & 63);
  }
  void MarkDeep(uint64_t h) {
    if (deepBits_.empty()) deepBits_.assign(size_t(1) << (kDeepBitsLog - 6), 0);
    if (++deepMarks_ > std::max(size_t(1) << (kDeepBitsLog - 3), 2 * deepHeld_)) Remark();
    SetDeepBit(h);
  }
  void Remark() {
    std::fill(deepBits_.begin(), deepBits_.end(), 0);
    deepHeld_ = 0;
    for (const Shard& shard : shard_)
      for (const Slot& slot : shard.slots)
        if (slot.a != kEmpty && std::signbit(slot.d)) {
          SetDeepBit(Hash(slot.a, slot.b));
          ++deepHeld_;
        }
    deepMarks_ = deepHeld_;
  }
  std::vector<uint64_t> deepBits_;
  size_t deepMarks_ = 0, deepHeld_ = 0;
  struct Slot {
    int32_t a = kEmpty, b = kEmpty;
    float d = 0.0f;
  };
  static_assert(sizeof(Slot) == 12, "a slot is three 32-bit words");
  static uint64_t Hash(int a, int b) {
    uint64_t k = uint64_t(uint32_t(a)) << 32 | uint32_t(b);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
  }
  struct Shard;
  static void PutIn(Shard& shard, uint64_t h, int a, int b, float d) {
    if (10 * (shard.used + 1) > 7 * shard.slots.size()) shard.Rebuild();
    shard.Place(h, Slot{a, b, d});
  }
  struct Shard {
    std::vector<Slot> slots;
    size_t used = 0;
    void Place(uint64_t h, const Slot& in) {
      for (size_t s = h & (slots.size() - 1);; s = (s + 1) & (slots.size() - 1)) {
        if (slots[s].a == kEmpty) {
          slots[s] = in;
          ++used;
          return;
        }
        if (slots[s].a == in.a && slots[s].b == in.b) {
          float& at = slots[s].d;
          const bool deep = std::signbit(in.d);
          if (deep != std::signbit(at) ? deep : std::fabs(in.d) > std::fabs(at)) at = in.d;
          return;
        }
      }
    }
    void Rebuild() {
      auto keep = [](const Slot& s) {
        return s.a != kEmpty && StillLinked(s.a) && StillLinked(s.b);
      };
      const size_t kept = static_cast<size_t>(std::count_if(slots.begin(), slots.end(), keep));
      size_t size = 64;
      while (20 * (kept + 1) > 7 * size) size *= 2;
      std::vector<Slot> old(size);
      old.swap(slots);
      used = 0;
      for (const Slot& s : old)
        if (keep(s)) Place(Hash(s.a, s.b), s);
    }
  };
  Shard shard_[1 << kShardBits];
};

// Distances used by the searches of earlier batches; written only between
// batches, the same on every rank, and only read during a batch.
PairTable knownDists;
thread_local std::vector<KnownDist>* recorder = nullptr;

bool fullLinkage = false;
int fullPairs = kFullPairs;

bool KnownDeep(int a, int b, float& d) {
  bool deep;
  return knownDists.MayBeDeep(a, b) && knownDists.Get(a, b, d, deep) && deep;
}

// An alignment of the two ids' reads or profiles, through the cache.
float AlignedDist(int a, int b) {
  Canonical(a, b);
  float d;
  if (Global::cache->Get(a, b, d)) return d;
  NumAl.fetch_add(1, std::memory_order_relaxed);
  const float band = Global::DiagRate;
  if (IsRead(a) && IsRead(b))
    d = ReadReadDist(a, b, band);
  else
    d = ProfileShrink(IsRead(a) ? ReadClusterDist(a, b, band) : ClusterClusterDist(a, b, band));
#pragma omp critical(CRI_CACHE)
  Global::cache->Store(a, b, d);
  return d;
}

// True when the pair's value is known or its alignment cached: working out
// the part then most likely aligns nothing, and a task would cost more than
// it shares out.
bool AtHand(int a, int b) {
  float d;
  bool deep;
  if (knownDists.Get(a, b, d, deep)) return true;
  Canonical(a, b);
  return Global::cache->Get(a, b, d);
}

// Average linkage over the parts of the newer id, `depth` merges down at
// most; a profile alone strays from the mean of its reads' distances. Sets
// *cut (when given) if NearestDist would have looked past what this took:
// a merged cluster's profile aligned where the depth ran out, or, with full
// linkage, a known value that its walk would not take for the pair.
float LinkedDist(int a, int b, int depth, bool* cut = nullptr) {
  if ((IsRead(a) && NoWindow(a)) || (IsRead(b) && NoWindow(b))) return 1.0f;
  float d;
  bool deep;
  if (knownDists.Get(a, b, d, deep)) {
    if (cut && fullLinkage && !(deep && StillLinked(a) && StillLinked(b))) *cut = true;
    return d;
  }
  const int x = std::max(a, b), other = std::min(a, b);
  if (IsRead(x) || ClRec[x].child1 < 0) return AlignedDist(a, b);
  if (depth == 0) {
    if (cut) *cut = true;
    return AlignedDist(a, b);
  }
  const int p1 = ClRec[x].child1, p2 = ClRec[x].child2;
  const double w1 = ClRec[p1].size, w2 = ClRec[p2].size;
  double d1, d2;
  if (omp_in_parallel() && !AtHand(p1, other)) {
    // The first part's value aligns: a task that a thread with no search
    // left may take while this one works out the second part's. The values
    // are the same whoever computes them.
    bool cut1 = false;
#pragma omp task shared(d1, cut1)
    d1 = LinkedDist(p1, other, depth - 1, cut ? &cut1 : nullptr);
    d2 = LinkedDist(p2, other, depth - 1, cut);
#pragma omp taskwait
    if (cut1) *cut = true;
  } else {
    d1 = LinkedDist(p1, other, depth - 1, cut);
    d2 = LinkedDist(p2, other, depth - 1, cut);
  }
  return static_cast<float>((w1 * d1 + w2 * d2) / (w1 + w2));
}

// What one pair of a full-linkage walk takes: none (a read without a
// window: 1), a value known from an earlier batch, one alignment (no merged
// cluster in the pair), or the average of the newer id's parts' values.
// Known are the values a full-linkage NearestDist of an earlier batch found
// for pairs whose ids a search can still reach: those are kept on every
// rank, while the values of other pairs may or may not have been dropped,
// depending on the order in which a rank added them.
enum class FullStep { kKnown, kAlign, kAverage };

FullStep FullLinkedStep(int a, int b, float& d) {
  if ((IsRead(a) && NoWindow(a)) || (IsRead(b) && NoWindow(b))) {
    d = 1.0f;
    return FullStep::kKnown;
  }
  if (KnownDeep(a, b, d) && StillLinked(a) && StillLinked(b)) return FullStep::kKnown;
  return Merged(std::max(a, b)) ? FullStep::kAverage : FullStep::kAlign;
}

// A pair of the walk and its share of the value asked for; `from` is where
// its share starts on the line [0, 1) that the shares of the walk tile.
struct Share {
  int a, b;
  double w, from;
};

// The pair's place of its systematic sample in [0, 1): a hash of the pair.
double SampleOffset(int a, int b) {
  uint64_t k = (uint64_t(uint32_t(a)) << 32 | uint32_t(b)) * 0x9e3779b97f4a7c15ull;
  k ^= k >> 31;
  k *= 0xbf58476d1ce4e5b9ull;
  k ^= k >> 27;
  return double(k >> 11) / double(uint64_t(1) << 53);
}

// The two parts of a pair whose newer id is merged, with their shares.
void Split(const Share& s, Share& first, Share& second) {
  const int x = std::max(s.a, s.b), other = std::min(s.a, s.b);
  const int p1 = ClRec[x].child1, p2 = ClRec[x].child2;
  const double w1 = ClRec[p1].size, w2 = ClRec[p2].size;
  const double share1 = s.w * (w1 / (w1 + w2));
  first = Share{p1, other, share1, s.from};
  second = Share{p2, other, s.w * (w2 / (w1 + w2)), s.from + share1};
}

// The sampled value when the pair's merge histories are too many items to
// list: fullPairs points spaced evenly on the line of shares, from the
// pair's offset; the walk follows only the pairs whose share holds a point
// and takes the mean of the values at the points, known or aligned. A pair
// without a point is never kept, so a history grown one read at a time
// does not leave a pending pair for every merge.
float SampledAtPoints(int a, int b) {
  thread_local std::vector<Share> stack;
  stack.clear();
  const double n = fullPairs, offset = SampleOffset(a, b);
  auto points = [n, offset](const Share& s) {
    const double first = std::max(0.0, std::ceil(s.from * n - offset));
    const double last = std::min(n, std::ceil((s.from + s.w) * n - offset));
    return last > first ? static_cast<int64_t>(last - first) : int64_t(0);
  };
  double sum = 0.0;
  int64_t picks = 0;
  stack.push_back(Share{a, b, 1.0, 0.0});
  while (!stack.empty()) {
    const Share s = stack.back();
    stack.pop_back();
    float d;
    const FullStep step = FullLinkedStep(s.a, s.b, d);
    if (step == FullStep::kAverage) {
      Share p1, p2;
      Split(s, p1, p2);
      if (points(p2) > 0) stack.push_back(p2);
      if (points(p1) > 0) stack.push_back(p1);
      continue;
    }
    if (step == FullStep::kAlign) d = AlignedDist(s.a, s.b);
    const int64_t count = points(s);
    sum += static_cast<double>(count) * d;
    picks += count;
  }
  return static_cast<float>(picks > 0 ? sum / static_cast<double>(picks) : 1.0);
}

// The alignment distances of the listed pairs, in list order. A long list
// is cut into parts that any thread of the team may take while this one
// works through them too: threads that ran out of searches fill the end of
// a batch with the alignments of the searches still running.
void AlignAll(const std::vector<Share>& pairs, std::vector<float>& values) {
  constexpr size_t kPart = 16;
  const size_t n = pairs.size();
  values.resize(n);
  if (n <= kPart || !omp_in_parallel()) {
    for (size_t i = 0; i < n; ++i) values[i] = AlignedDist(pairs[i].a, pairs[i].b);
    return;
  }
  const Share* in = pairs.data();
  float* out = values.data();
  for (size_t from = 0; from < n; from += kPart) {
    const size_t to = std::min(n, from + kPart);
#pragma omp task firstprivate(from, to, in, out)
    for (size_t i = from; i < to; ++i) out[i] = AlignedDist(in[i].a, in[i].b);
  }
#pragma omp taskwait
}

// The full-linkage value of the pair: the abundance-weighted mean of the
// alignment distances of the reads and pre-clusters on either side, the
// values known from earlier batches standing for their parts. The walk
// lists the pairs to align; beyond fullPairs of them, a systematic sample
// of fullPairs drawn in proportion to their shares stands for them (the
// sample's mean times their total share). A walk of more than kFullItems
// pairs is sampled as a whole instead (SampledAtPoints).
float FullLinkedDist(int a, int b) {
  if (a > b) std::swap(a, b);
  thread_local std::vector<Share> stack, aligns;
  stack.clear();
  aligns.clear();
  double known = 0.0;
  size_t items = 0;
  stack.push_back(Share{a, b, 1.0, 0.0});
  while (!stack.empty()) {
    if (++items > kFullItems) return SampledAtPoints(a, b);
    const Share s = stack.back();
    stack.pop_back();
    float d;
    const FullStep step = FullLinkedStep(s.a, s.b, d);
    if (step == FullStep::kKnown) {
      known += s.w * d;
    } else if (step == FullStep::kAlign) {
      aligns.push_back(s);
    } else {
      Share p1, p2;
      Split(s, p1, p2);
      stack.push_back(p2);
      stack.push_back(p1);
    }
  }
  thread_local std::vector<float> values;
  if (aligns.size() <= static_cast<size_t>(fullPairs)) {
    AlignAll(aligns, values);
    for (size_t i = 0; i < aligns.size(); ++i) known += aligns[i].w * values[i];
    return static_cast<float>(known);
  }
  double total = 0.0;
  for (const Share& s : aligns) total += s.w;
  const double step = total / fullPairs;
  double next = step * SampleOffset(a, b), upTo = 0.0;
  thread_local std::vector<int> counts;
  counts.clear();
  size_t kept = 0;
  int picks = 0;
  for (const Share& s : aligns) {
    upTo += s.w;
    int count = 0;
    for (; next < upTo && picks + count < fullPairs; next += step) ++count;
    if (count == 0) continue;
    aligns[kept++] = s;
    counts.push_back(count);
    picks += count;
  }
  aligns.resize(kept);
  AlignAll(aligns, values);
  double sum = 0.0;
  for (size_t i = 0; i < kept; ++i) sum += counts[i] * static_cast<double>(values[i]);
  return static_cast<float>(known + (picks > 0 ? total * sum / picks : 0.0));
}

}  // namespace

float NeedleDist(int a, int b) {
  const float d = LinkedDist(a, b, kLinkDepth);
  // Between two ids that are no merged clusters the distance is one
  // alignment, whoever computes it: keeping it would save time, not change
  // a value.
  if (recorder && (Merged(a) || Merged(b))) recorder->push_back(KnownDist{a, b, d});
  return d;
}

namespace {

// Records d as the deep value of the pair, in place of the value NeedleDist
// recorded for it just before, if it did.
void RecordDeep(int a, int b, float d) {
  if (!recorder || !(Merged(a) || Merged(b))) return;
  const KnownDist deep{a, b, std::copysign(d, -1.0f)};
  if (!recorder->empty() && recorder->back().a == a && recorder->back().b == b)
    recorder->back() = deep;
  else
    recorder->push_back(deep);
}

}  // namespace

float NearestDist(int a, int b) {
  const float d = fullLinkage ? FullLinkedDist(a, b) : LinkedDist(a, b, kNearDepth);
  RecordDeep(a, b, d);
  return d;
}

float CandidateDist(int a, int b, float best) {
  bool cut = false;
  const float d = LinkedDist(a, b, kLinkDepth, &cut);
  if (recorder && (Merged(a) || Merged(b))) recorder->push_back(KnownDist{a, b, d});
  if (!(d < best + (fullLinkage ? kDeepMargin : 0.0f))) return d;
  if (cut) return NearestDist(a, b);
  RecordDeep(a, b, d);
  return d;
}

void UseFullLinkage(bool on, int pairs) {
  fullLinkage = on;
  fullPairs = pairs;
}

bool FullLinkage() { return fullLinkage; }

void RecordDistances(std::vector<KnownDist>* out) { recorder = out; }

void ForgetKnownDistances() { knownDists = PairTable(); }

void AddKnownDistances(const std::vector<KnownDist>& dists) { knownDists.PutAll(dists); }

float ProfileShrink(float d) { return static_cast<float>(d * (1.0 - kProfileShrink * d)); }

bool Quickdist(int a, int b, float& d) {
  Canonical(a, b);
  return Global::cache->Get(a, b, d);
}
