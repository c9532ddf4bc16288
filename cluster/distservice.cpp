/*
 * Gives the distance between two ids, each a read (below SeqNum) or a cluster, by k-mer comparison
 * or by alignment. NeedleDist asks the cache first and on a miss picks one of three aligners by
 * the kinds of the two ids, then stores the result; Quickdist only asks the cache. Alignment texts
 * are thread-local and the counters are split into slots, so that threads can work side by side.
 */
#include "cluster/distservice.h"

#include <algorithm>
#include <vector>

#include "cluster/records.h"
#include "distance/distcache.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "driver/readstore.h"
#include "profile/ProbModel.h"

SharedCount NumAl;
SharedCount NumKmer;

namespace {

// The slot of the calling thread, handed out in the order threads first add.
std::atomic<int> nextSlot{0};

// Aligned texts of the calling thread; they only grow.
thread_local std::vector<char> alignedA, alignedB;

char* Room(std::vector<char>& buf, size_t n) {
  if (buf.size() < n) buf.resize(n);
  return buf.data();
}

inline bool IsRead(int id) { return id < SeqNum; }

// A read without a single k-mer window is far from everything, so it stays
// alone at every level.
inline bool NoWindow(int r) { return SeqLens[r] < Global::Kmer_Len; }

float ReadReadDist(int a, int b, float band) {
  // The longest possible alignment sets every base against a gap: lengths 200 and 250 need 450
  // characters plus the terminator, 451.
  size_t room = static_cast<size_t>(SeqLens[a]) + SeqLens[b] + 1;
  char* outA = Room(alignedA, room);
  char* outB = Room(alignedB, room);
  Global::needle->Align(SeqStrs[a], SeqStrs[b], outA, outB, band);
  return calcDistance(outA, outB);
}

float ReadClusterDist(int r, int c, float band) {
  const ProbString& profile = ProbSeqs[c - SeqNum];
  char* outRead = Room(alignedA, static_cast<size_t>(SeqLens[r]) + profile.len + 1);
  ProbString outProfile;
  Global::needle->Align(SeqStrs[r], profile, outRead, outProfile, band);
  return outProfile.AveDist(outRead);
}

float ClusterClusterDist(int a, int b, float band) {
  ProbString outA, outB;
  Global::needle->Align(ProbSeqs[a - SeqNum], ProbSeqs[b - SeqNum], outA, outB, band);
  return outA.AveDist(outB);
}

}  // namespace

void SharedCount::fetch_add(int64_t n, std::memory_order order) {
  // A thread keeps one slot for all counters. The 65th thread wraps to slot 0 and shares it, which
  // loses no count because the adds are atomic.
  static thread_local const int slot = nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
  slots_[slot].n.fetch_add(n, order);
}

int64_t SharedCount::load() const {
  int64_t sum = 0;
  for (const Slot& s : slots_) sum += s.n.load(std::memory_order_relaxed);
  return sum;
}

float KmerDist(int a, int b) {
  Kmer* kmer = Global::kmer;
  NumKmer.fetch_add(1, std::memory_order_relaxed);
  float sim;
  if (IsRead(a) && IsRead(b)) {
    // The shorter read is the query: with lengths 200 and 250, its distinct k-mers meet the longer
    // read's table and 200 is passed as the length. On a tie b is the query.
    if (SeqLens[a] < SeqLens[b])
      sim = kmer->KmerCompDistinct(KmerUniq[a], KmerTabs[b], SeqLens[a]);
    else
      sim = kmer->KmerCompDistinct(KmerUniq[b], KmerTabs[a], SeqLens[b]);
  } else if (IsRead(a) || IsRead(b)) {
    int r = IsRead(a) ? a : b, c = IsRead(a) ? b : a;
    sim = kmer->KmerCompDistinct(KmerUniq[r], KmerTabs[c], SeqLens[r], ClRec[c].profileLen,
                                 ClRec[c].size);
  } else {
    sim = kmer->KmerComp(KmerTabs[a], KmerTabs[b], ClRec[a].size, ClRec[b].size);
  }
  return 1.0f - sim;
}

float NeedleDist(int a, int b, float limit) {
  if ((IsRead(a) && NoWindow(a)) || (IsRead(b) && NoWindow(b))) return 1.0f;
  float d;
  if (Global::cache->Get(a, b, d)) return d;
  NumAl.fetch_add(1, std::memory_order_relaxed);
  // limit can only narrow the band: under a DiagRate of 0.1, 0.05 gives 0.05 and 0.3 gives 0.1.
  float band = limit < Global::DiagRate ? limit : Global::DiagRate;
  if (IsRead(a) && IsRead(b))
    d = ReadReadDist(a, b, band);
  else if (IsRead(a))
    d = ReadClusterDist(a, b, band);
  else if (IsRead(b))
    d = ReadClusterDist(b, a, band);
  else
    d = ClusterClusterDist(a, b, band);
#pragma omp critical(CRI_CACHE)
  Global::cache->Store(a, b, d);
  return d;
}

bool Quickdist(int a, int b, float& d) { return Global::cache->Get(a, b, d); }
