#include "cluster/schedule.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "distance/distservice.h"
#include "distance/global.h"

namespace {

// Rank 0's merge cycles. Clusters whose neighbour record went stale wait in
// staleHeap and then in recomputeHeap, keyed by the distance they had (or by
// the merge distance for a new cluster); a mutual pair is merged only while
// no waiting cluster could be closer.
class Scheduler {
 public:
  Scheduler(ClusterLoop& loop, int logged, float floor)
      : loop_(loop),
        ahead_(AheadOf(loop)),
        visit_(Words()),
        later_(Words()),
        recheck_(Words()),
        mutual_(Words()),
        merges_(logged),
        floor_(floor) {}

  int Run() {
    LinkAll();
    for (;;) {
      Outliers();
      CandidatePairs(MergeBound());
      int k = Merging();
      int n = Batch();
      Recompute(n);
      if (k == 0 && n + recomputeHeap_.Size() == 0) break;
    }
    loop_.SendEnd();
    return merges_;
  }

 private:
  static bool Live(int t) { return ClRec[t].mergedInto == -1 && !ClRec[t].isolated; }
  static int Id(void* item) { return static_cast<ClustRec*>(item)->id; }

  // The reverse sets of the active clusters, from their records; every
  // active cluster is looked at by the first cycle.
  void LinkAll() {
    for (int t = 0; t < ClsTop; ++t)
      if (Live(t)) ClRec[t].revNN.clear();
    for (int t = 0; t < ClsTop; ++t) {
      if (!Live(t)) continue;
      if (NNRec[t].nn >= 0) ClRec[NNRec[t].nn].revNN.insert(static_cast<uint32_t>(t));
      Touch(t);
    }
  }

  // A cycle looks again only at what changed since it last looked: each
  // change of a record, its validity or the activity of a cluster marks the
  // cluster and its neighbours before and after (Touch), for Outliers and
  // for the mutual pairs. An unmarked cluster would be passed over as it
  // was the last time, so the cycles do what visiting every active cluster
  // in id order did.
  void Touch(int x) {
    if (x < 0) return;
    const size_t w = static_cast<size_t>(x) >> 6;
    const uint64_t bit = uint64_t(1) << (x & 63);
    recheck_[w] |= bit;
    // Within Outliers' pass, a cluster it has passed waits for the next one.
    (x <= passAt_ ? later_ : visit_)[w] |= bit;
  }
  void Changed(int t, int oldNN) {
    Touch(t);
    Touch(oldNN);
    Touch(NNRec[t].nn);
  }
  static size_t Words() { return (2 * static_cast<size_t>(SeqNum) + 63) / 64; }

  // Isolates the clusters with no neighbour within MAX_DIST and points every
  // other cluster whose link is not mutual at a cluster that names it as
  // neighbour and is at least as close: the marked clusters in id order.
  void Outliers() {
    for (size_t w = 0; w < visit_.size(); ++w) {
      while (visit_[w] != 0) {
        const int t = static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(visit_[w])));
        visit_[w] &= visit_[w] - 1;
        passAt_ = t;
        if (Live(t)) Outlier(t);
      }
    }
    passAt_ = -1;
    visit_.swap(later_);
  }

  void Outlier(int t) {
    if (!ClRec[t].nnValid) return;
    SwapRec& nt = NNRec[t];
    const int old = nt.nn;
    if (nt.dist >= MAX_DIST) {
      if (nt.nn >= 0) ClRec[nt.nn].revNN.erase(static_cast<uint32_t>(t));
      nt.nn = -1;
      loop_.SendIsolate(t);
      loop_.Isolate(t);
      ClRec[t].revNN.release();
      Changed(t, old);
      return;
    }
    ClustRec& rt = ClRec[t];
    if (nt.nn >= 0 && rt.revNN.count(static_cast<uint32_t>(nt.nn))) return;
    for (uint32_t u : rt.revNN) {
      if (!ClRec[u].nnValid) continue;
      if (ClRec[u].mergedInto != -1) fprintf(stderr, "NN list error here\n");
      if (nt.dist >= NNRec[u].dist) {
        if (nt.nn >= 0) ClRec[nt.nn].revNN.erase(static_cast<uint32_t>(t));
        nt.nn = static_cast<int>(u);
        ClRec[u].revNN.insert(static_cast<uint32_t>(t));
        Changed(t, old);
        break;
      }
    }
  }

  float MergeBound() const {
    float bound = MAX_DIST;
    if (!recomputeHeap_.Empty()) bound = std::min(bound, recomputeHeap_.Top());
    if (!staleHeap_.Empty()) bound = std::min(bound, staleHeap_.Top());
    return bound;
  }

  // The mutual pairs within the bound, each at its lower id, in id order.
  void CandidatePairs(float bound) {
    for (size_t w = 0; w < recheck_.size(); ++w) {
      for (uint64_t bits = recheck_[w]; bits != 0; bits &= bits - 1) {
        const int t = static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        const uint64_t bit = uint64_t(1) << (t & 63);
        mutual_[w] = HeadsPair(t) ? mutual_[w] | bit : mutual_[w] & ~bit;
      }
      recheck_[w] = 0;
    }
    pairHeap_.Clear();
    for (size_t w = 0; w < mutual_.size(); ++w) {
      for (uint64_t bits = mutual_[w]; bits != 0; bits &= bits - 1) {
        const int t = static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        if (NNRec[t].dist <= bound) pairHeap_.Add(&ClRec[t], NNRec[t].dist);
      }
    }
  }

  static bool HeadsPair(int t) {
    const int j = NNRec[t].nn;
    return Live(t) && j >= 0 && ClRec[t].nnValid && ClRec[j].nnValid && NNRec[j].nn == t && t < j;
  }

  // Moves a stale entry into recomputeHeap unless its record has become
  // current meanwhile.
  void MoveStale() {
    void* item;
    float key = staleHeap_.Pop(item);
    if (!static_cast<ClustRec*>(item)->nnValid) recomputeHeap_.Add(item, key);
  }

  // Merges candidate pairs in increasing distance; returns how many.
  int Merging() {
    int k = 0;
    popped_ = next_ = 0;
    while (next_ < popped_ || !pairHeap_.Empty()) {
      if (next_ == popped_) PopAhead();
      Ahead& a = ahead_[next_++];
      const float d = a.d;
      if (k == 0) stopDist_ = d;
      if (d <= SearchReach && Merge(a.id)) ++k;
      if (next_ == popped_ && pairHeap_.Empty()) break;
      double next = std::min(next_ < popped_ ? ahead_[next_].d : pairHeap_.Top(), SearchReach);
      while (!staleHeap_.Empty() && next > 0.95 * static_cast<double>(staleHeap_.Top())) {
        MoveStale();
      }
      if (recomputeHeap_.Size() >= mergeBatchLimit_) return k;
    }
    while (!staleHeap_.Empty()) MoveStale();
    return k;
  }

  // The next candidate pairs of pairHeap_, a few per thread, announced to
  // every rank, whose threads prepare the merges of those that can merge.
  void PopAhead() {
    popped_ = next_ = 0;
    pairs_.clear();
    while (popped_ < ahead_.size() && !pairHeap_.Empty()) {
      Ahead& a = ahead_[popped_++];
      void* item;
      a.d = pairHeap_.Pop(item);
      a.id = Id(item);
      const int j = NNRec[a.id].nn;
      if (a.d <= SearchReach && CanMerge(a.id, j)) {
        pairs_.push_back(a.id);
        pairs_.push_back(j);
      }
    }
    if (!pairs_.empty()) loop_.SendPrepare(pairs_);
  }

  // Candidate pairs popped at once: two per thread of all the ranks, which
  // share out the preparing of their merges; one when one thread works.
  static size_t AheadOf(const ClusterLoop& loop) {
    const size_t team =
        static_cast<size_t>(omp_get_max_threads()) * static_cast<size_t>(loop.numproc);
    return team > 1 ? 2 * team : 1;
  }

  static bool CanMerge(int i, int j) {
    return j >= 0 && j != i && ClRec[j].mergedInto == -1 && !ClRec[j].isolated &&
           ClRec[i].mergedInto == -1;
  }

  // Merges i with its neighbour into the next id. A partner that is missing,
  // absorbed or isolated cannot be merged: the pair is reported and skipped.
  bool Merge(int i) {
    int j = NNRec[i].nn;
    int c = ClsTop;
    if (!CanMerge(i, j)) {
      fprintf(stderr, "Illegal pair here %d-%d\n", i, j);
      fflush(stderr);
      return false;
    }
    loop_.SendMerge(i, j, c);
    loop_.ApplyMerge(i, j, c);
    float dist = NNRec[i].dist;
    MergeRec[merges_++] = MergeEntry{i, j, std::max(dist, floor_), 0};

    SwapRec& nc = NNRec[c];
    nc = SwapRec{-1, -1, MAX_DIST, MAX_DIST};
    nc.nn = loop_.tree.EstimateNeighbour(c, ClRec);
    if (nc.nn >= 0) {
      nc.dist = kUnmeasured;
      guessed_.push_back(c);
      ClRec[nc.nn].revNN.insert(c);
    }
    staleHeap_.Add(&ClRec[c], dist);
    ClRec[c].nnValid = 0;

    Unlink(i, j);
    Unlink(j, i);
    ClRec[i].revNN.release();
    ClRec[j].revNN.release();
    Touch(i);
    Touch(j);
    Changed(c, -1);
    return true;
  }

  // The clusters that named `gone` as neighbour fall back to their second
  // neighbour (when it is still active) and wait for a recomputation.
  void Unlink(int gone, int partner) {
    for (uint32_t u : ClRec[gone].revNN) {
      if (static_cast<int>(u) == partner) continue;
      SwapRec& nu = NNRec[u];
      if (nu.dist == kUnmeasured) nu.dist = NeedleDist(static_cast<int>(u), nu.nn);
      float old = nu.dist;
      if (nu.nn2 >= 0 && ClRec[nu.nn2].mergedInto == -1) {
        nu.nn = nu.nn2;
        nu.dist = nu.dist2;
        ClRec[nu.nn].revNN.insert(u);
      } else {
        nu.nn = -1;
        nu.dist = MAX_DIST;
      }
      nu.nn2 = -1;
      nu.dist2 = MAX_DIST;
      ClRec[u].nnValid = 0;
      staleHeap_.Add(&ClRec[u], old);
      Changed(static_cast<int>(u), gone);
    }
  }

  // The clusters made since the last batch that wait for a later one with
  // the distance to their guessed neighbour unmeasured; the recomputation
  // measures it for these and for the ones it searches, all in parallel.
  // A distance depends on the pair, on the distances that the earlier
  // batches used and on the profiles of the pair's parts, none of which the
  // merges in between change, so it is the value it would have been at the
  // merge; one needed before (the guess merged away) was taken then.
  std::vector<int> Unmeasured() {
    std::vector<int> wait;
    for (int c : guessed_)
      if (!ClRec[c].nnValid && NNRec[c].dist == kUnmeasured) wait.push_back(c);
    guessed_.clear();
    return wait;
  }

  // Runs the recomputation of the batch, keeping the reverse sets with the
  // records it changes.
  void Recompute(int n) {
    before_.resize(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) before_[p] = {loop_.idList[p], NNRec[loop_.idList[p]].nn};
    const std::vector<int> wait = Unmeasured();
    loop_.Recompute(n, stopDist_, wait);
    for (const auto& [t, old] : before_) {
      const int now = NNRec[t].nn;
      if (now != old) {
        if (old >= 0) ClRec[old].revNN.erase(static_cast<uint32_t>(t));
        if (now >= 0) ClRec[now].revNN.insert(static_cast<uint32_t>(t));
      }
      Changed(t, old);
    }
    for (int c : wait) Changed(c, NNRec[c].nn);
  }

  // The next recomputation batch, closest keys first.
  int Batch() {
    int n = 0;
    while (static_cast<size_t>(n) < recomputeBatchLimit_ && !recomputeHeap_.Empty()) {
      void* item;
      recomputeHeap_.Pop(item);
      ClustRec* r = static_cast<ClustRec*>(item);
      if (r->nnValid) continue;
      loop_.idList[n++] = r->id;
      r->nnValid = 1;
    }
    return n;
  }

  // Fixed, whatever the number of threads and ranks: the batches decide
  // which neighbours a search sees, so they must not follow the machine.
  static constexpr size_t mergeBatchLimit_ = 600;
  static constexpr size_t recomputeBatchLimit_ = 300;

  ClusterLoop& loop_;
  std::vector<int> guessed_;  // clusters made since the last batch, with a guess
  MinHeap recomputeHeap_;
  MinHeap staleHeap_;
  MinHeap pairHeap_;
  // Candidate pairs popped from pairHeap_: ahead_[next_ .. popped_ - 1] wait.
  struct Ahead {
    float d = 0.0f;
    int id = -1;
  };
  std::vector<Ahead> ahead_;
  size_t popped_ = 0, next_ = 0;
  std::vector<int32_t> pairs_;               // the pairs of ahead_ that can merge, announced
  std::vector<std::pair<int, int>> before_;  // the batch's ids and their neighbours before it
  // Bits by id: to visit in this Outliers pass, in the next one, to check
  // for a mutual pair, and the lower ids of mutual pairs.
  std::vector<uint64_t> visit_, later_, recheck_, mutual_;
  int passAt_ = -1;  // the cluster Outliers visits; -1 outside its pass
  int merges_;
  const float floor_;  // the lowest distance a merge is logged at
  float stopDist_ = 0.0f;
};

}  // namespace

int ScheduleMerges(ClusterLoop& loop, int logged, float floor) {
  return Scheduler(loop, logged, floor).Run();
}
