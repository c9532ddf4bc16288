#include "cluster/protocol.h"

#include <malloc.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <limits>
#include <new>

#include "base/progress.h"
#include "base/readstore.h"
#include "base/util.h"
#include "cluster/merge.h"
#include "distance/distservice.h"
#include "distance/kmer.h"
#include "profile/profilestore.h"

void BlockRange(int n, int parts, int part, int& begin, int& end) {
  int q = n / parts, r = n % parts;
  begin = std::min(part, r) + q * part;
  end = std::min(part + 1, r) + q * (part + 1);
}

void BlockWords(int n, int parts, std::vector<int>& counts, std::vector<int>& displs) {
  int q = n / parts, r = n % parts;
  counts.assign(parts, 0);
  displs.assign(parts, 0);
  for (int k = 0; k < parts; ++k) {
    counts[k] = kSwapWords * (k < r ? q + 1 : q);
    if (k > 0) displs[k] = displs[k - 1] + counts[k - 1];
  }
}

void DoShuffle(int* ids, int n, int parts) {
  int q = n / parts, r = n % parts;
  std::vector<int> copy(ids, ids + n);
  for (int p = 0; p < n; ++p) {
    int i = p / parts, c = p % parts;
    ids[std::min(c, r) + q * c + i] = copy[p];
  }
}

void MPI_BcastPlacements(int32_t* words, int count) {
  MPI_Bcast(words, count, MPI_INT, 0, MPI_COMM_WORLD);
}

ClusterLoop::ClusterLoop(int rank, int procs, float level, TreeClust& t)
    : myrank(rank), numproc(procs), clusterlevel(level), tree(t) {
  // Ids of a batch are distinct cluster ids, so 2*SeqNum bounds any batch.
  idList = static_cast<int*>(Malloc(sizeof(int) * 2 * static_cast<size_t>(SeqNum)));
  nnBuf = static_cast<SwapRec*>(Malloc(sizeof(SwapRec) * 2 * static_cast<size_t>(SeqNum)));
  found_ = nnBuf;
  OpenShared();
}

ClusterLoop::~ClusterLoop() {
  CloseShared();
  free(idList);
  free(nnBuf);
}

void ClusterLoop::OpenShared() {
  if (numproc == 1) return;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, myrank, MPI_INFO_NULL, &node_);
  MPI_Comm_size(node_, &nodeSize_);
  MPI_Comm_rank(node_, &nodeRank_);
  nodeRanks_.resize(static_cast<size_t>(nodeSize_));
  MPI_Allgather(&myrank, 1, MPI_INT, nodeRanks_.data(), 1, MPI_INT, node_);
  if (nodeSize_ == 1) return;
  // Ids of a batch are distinct cluster ids, so 2*SeqNum bounds any batch.
  // With every rank on rank 0's machine, the batches go out through the
  // window as well: the ids and records, then the results.
  const bool batches = nodeSize_ == numproc;
  const MPI_Aint claimBytes = static_cast<MPI_Aint>(sizeof(BlockClaim)) * nodeSize_;
  const MPI_Aint ids = 2 * static_cast<MPI_Aint>(SeqNum);
  const MPI_Aint recBytes = static_cast<MPI_Aint>(sizeof(SwapRec)) * ids;
  const MPI_Aint bytes = claimBytes + recBytes +
                         (batches ? recBytes + static_cast<MPI_Aint>(sizeof(int32_t)) * ids : 0);
  // The window need not start on a cache line: the counters start at the
  // first one inside it, the same offset on every rank (rank 0's choice).
  const MPI_Aint line = alignof(BlockClaim);
  void* base = nullptr;
  MPI_Win_allocate_shared(nodeRank_ == 0 ? bytes + line : 0, 1, MPI_INFO_NULL, node_, &base, &win_);
  MPI_Aint size;
  int unit;
  MPI_Win_shared_query(win_, 0, &size, &unit, &base);
  int pad = static_cast<int>(-reinterpret_cast<uintptr_t>(base) & (line - 1));
  MPI_Bcast(&pad, 1, MPI_INT, 0, node_);
  char* at = static_cast<char*>(base) + pad;
  claims_ = reinterpret_cast<BlockClaim*>(at);
  found_ = reinterpret_cast<SwapRec*>(at + claimBytes);
  if (batches) {
    batchRecs_ = reinterpret_cast<SwapRec*>(at + claimBytes + recBytes);
    batchIds_ = reinterpret_cast<int32_t*>(at + claimBytes + 2 * recBytes);
  }
  if (nodeRank_ == 0)
    for (int r = 0; r < nodeSize_; ++r) new (&claims_[r]) BlockClaim;
  MPI_Win_lock_all(MPI_MODE_NOCHECK, win_);
  MPI_Win_sync(win_);
  MPI_Barrier(node_);
  MPI_Win_sync(win_);
}

void ClusterLoop::CloseShared() {
  if (win_ != MPI_WIN_NULL) {
    MPI_Win_unlock_all(win_);
    MPI_Win_free(&win_);
  }
  if (node_ != MPI_COMM_NULL) MPI_Comm_free(&node_);
}

int ClusterLoop::Claim(int local, int n) {
  int begin, end;
  BlockRange(n, numproc, nodeRanks_.empty() ? myrank : nodeRanks_[local], begin, end);
  std::atomic<uint64_t>& word = claims_[local].word;
  uint64_t seen = word.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t taken = (seen >> 32) == tag_ ? static_cast<uint32_t>(seen) : 0;
    if (static_cast<int>(taken) >= end - begin) return -1;
    const uint64_t next = static_cast<uint64_t>(tag_) << 32 | (taken + 1);
    if (word.compare_exchange_weak(seen, next, std::memory_order_relaxed))
      return order_[begin + static_cast<int>(taken)];
  }
}

void ClusterLoop::Broadcast() { MPI_Bcast(&msg_, 4, MPI_INT, 0, MPI_COMM_WORLD); }

void ClusterLoop::SendEnd() {
  msg_ = CtrlMsg{};
  Broadcast();
}

void ClusterLoop::SendMerge(int left, int right, int target) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kMerge;
  msg_.left = left;
  msg_.right = right;
  msg_.target = target;
  Broadcast();
}

void ClusterLoop::SendPrepare(const std::vector<int32_t>& pairs) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kPrepare;
  msg_.count = static_cast<int32_t>(pairs.size() / 2);
  Broadcast();
  pairs_ = pairs;
  if (numproc > 1) MPI_Bcast(pairs_.data(), 2 * msg_.count, MPI_INT, 0, MPI_COMM_WORLD);
  PrepareMerges();
}

void ClusterLoop::PrepareMerges() {
  const int n = static_cast<int>(pairs_.size() / 2);
  while (prepared_.size() < pairs_.size() / 2) prepared_.push_back(std::make_unique<MergedParts>());
  // Each rank prepares every numproc-th merge of the group, from its own
  // rank on, and the ranks trade what they prepared.
  const int own = myrank < n ? (n - 1 - myrank) / numproc + 1 : 0;
#pragma omp parallel for schedule(dynamic, 1) if (own > 1)
  for (int t = 0; t < own; ++t) {
    const int k = myrank + t * numproc;
    MergedParts& parts = *prepared_[k];
    PrepareMerge(pairs_[2 * k], pairs_[2 * k + 1], ClRec, parts);
    thread_local KmerQuery q;
    q.Prepare(parts.kmers, ClRec[parts.i].size + ClRec[parts.j].size, parts.profileLen);
    tree.PlanDescent(q, parts.descent);
  }
  if (numproc > 1) TradePrepared(n);
  preparedCount_ = static_cast<size_t>(n);
  nextPrepared_ = 0;
}

void ClusterLoop::TradePrepared(int n) {
  std::vector<unsigned char> mine;
  for (int k = myrank; k < n; k += numproc) PackParts(*prepared_[k], mine);
  const long long bytes = static_cast<long long>(mine.size());
  std::vector<long long> wide(numproc);
  MPI_Allgather(&bytes, 1, MPI_LONG_LONG, wide.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
  std::vector<int> counts(numproc), displs(numproc);
  long long total = 0;
  for (int r = 0; r < numproc; ++r) {
    // Every rank sees the same sums, so all stop alike.
    if (total + wide[r] > INT_MAX) FatalAll("Merges prepared at once take more than 2 GB\n");
    displs[r] = static_cast<int>(total);
    counts[r] = static_cast<int>(wide[r]);
    total += wide[r];
  }
  std::vector<unsigned char> all(static_cast<size_t>(total));
  MPI_Allgatherv(mine.data(), counts[myrank], MPI_BYTE, all.data(), counts.data(), displs.data(),
                 MPI_BYTE, MPI_COMM_WORLD);
  for (int r = 0; r < numproc; ++r) {
    if (r == myrank) continue;
    const unsigned char* in = all.data() + displs[r];
    for (int k = r; k < n; k += numproc) in = UnpackParts(in, *prepared_[k]);
  }
}

void ClusterLoop::SendIsolate(int t) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kIsolate;
  msg_.left = t;
  Broadcast();
}

namespace {

// Clears the profiles of the clusters `depth` merges below id; with full
// linkage, pre-clusters keep theirs, as every distance may reach them.
void ReleaseProfilesBelow(int id, int depth) {
  if (id < SeqNum) return;
  if (depth == 0) {
    if (!FullLinkage() || ClRec[id].child1 >= 0) Profiles.Clear(id);
    return;
  }
  if (ClRec[id].child1 < 0) return;
  ReleaseProfilesBelow(ClRec[id].child1, depth - 1);
  ReleaseProfilesBelow(ClRec[id].child2, depth - 1);
}

}  // namespace

void ClusterLoop::ApplyMerge(int i, int j, int c) {
  ClustRec* recs = ClRec;
  size_t k = nextPrepared_;
  while (k < preparedCount_ && (prepared_[k]->i != i || prepared_[k]->j != j)) ++k;
  const DescentPlan* plan = nullptr;
  if (k < preparedCount_) {
    InstallMerge(c, *prepared_[k], recs);
    plan = &prepared_[k]->descent;
    nextPrepared_ = k + 1;
  } else {
    MergeSeqs(i, j, c, recs);
  }
  // A distance of c aligns parts of c at most kNearDepth merges down, so the
  // profiles that far below i and j (now one deeper) are never read again.
  // K-mer tables and lengths are, by tree nodes that keep them as centres.
  for (int part : {i, j}) ReleaseProfilesBelow(part, kNearDepth);
  tree.RemoveNode(recs[i].leaf);
  recs[i].leaf = nullptr;
  tree.RemoveNode(recs[j].leaf);
  recs[j].leaf = nullptr;
  recs[i].mergedInto = c;
  recs[j].mergedInto = c;
  ClustRec& n = recs[c];
  n.leaf = tree.AddSeq(c, plan);
  n.id = c;
  n.mergedInto = -1;
  n.revNN.clear();
  n.members.clear();
  NumCls -= 1;
  ClsTop = c + 1;
  ReleaseGone();
  ShowProgress();
}

void ClusterLoop::ShowProgress() const {
  ProgressCount(progressTotal - NumCls + numOL, progressTotal, "clusters merged or isolated");
}

void ClusterLoop::ReleaseGone() {
  tree.TakeReleased(gone_);
  for (int id : gone_) {
    if (ClRec[id].leaf || (keepIsolated && ClRec[id].isolated)) continue;
    if (id >= SeqNum)
      ReleaseClusterKmers(id);
    else
      ReleaseReadKmers(id);
  }
  gone_.clear();
}

void ClusterLoop::Isolate(int t) {
  // An isolated cluster merges no more in this stage; unless a later one
  // takes it up, nothing aligns it again.
  ClRec[t].isolated = 1;
  if (t >= SeqNum && !keepIsolated) Profiles.Clear(t);
  tree.RemoveNode(ClRec[t].leaf);
  ClRec[t].leaf = nullptr;
  numOL += 1;
  ReleaseGone();
  ShowProgress();
}

void ClusterLoop::SearchBatch(int n, float stop, bool first, const std::vector<int>& unmeasured) {
  if (first) {
    for (int p = 0; p < n; ++p) nnBuf[p] = SwapRec{-1, -1, MAX_DIST, MAX_DIST};
  }
  double start = omp_get_wtime();
  used_.resize(static_cast<size_t>(n));
  tree.PackUpper();
  tree.ListTop(top_);
  OrderSearches(n);
  ++tag_;
  std::atomic<int> measured{0};
  const int unmeasuredCount = static_cast<int>(unmeasured.size());
  // What the threads free stays in the allocator's arenas; now and then the
  // first thread with nothing left to search hands it back to the system
  // while the others finish the batch.
  const bool trim = (batches_ + 1) % kTrimEvery == 0;
  std::atomic<bool> trimmed{false};
  // Own block first, then the measurements, to fill the batch's end, then
  // the untaken searches of the other blocks on this machine.
#pragma omp parallel
  {
    int p;
    while ((p = Claim(nodeRank_, n)) >= 0) Search(p, stop, first);
    for (int k; (k = measured.fetch_add(1, std::memory_order_relaxed)) < unmeasuredCount;) {
      SwapRec& r = NNRec[unmeasured[k]];
      r.dist = NeedleDist(unmeasured[k], r.nn);
    }
    for (int step = 1; step < nodeSize_; ++step) {
      const int other = (nodeRank_ + step) % nodeSize_;
      while ((p = Claim(other, n)) >= 0) Search(p, stop, first);
    }
    if (trim && !trimmed.exchange(true, std::memory_order_relaxed)) malloc_trim(0);
  }
  if (first) {
    printf("Node %d FindNN Finished with %.6lf secs AL %ld KM %ld\n", myrank,
           omp_get_wtime() - start, static_cast<long>(NumAl.load()),
           static_cast<long>(NumKmer.load()));
    fflush(stdout);
  }
  ShareResults(n);
}

void ClusterLoop::Search(int p, float stop, bool first) {
  SwapRec rec = nnBuf[p];
  // A guess's distance is no distance the search used.
  if (rec.dist == kUnmeasured) rec.dist = NeedleDist(idList[p], rec.nn);
  std::vector<KnownDist>& used = used_[p];
  used.clear();
  RecordDistances(&used);
  if (first) tree.EstimateNN(idList[p], ClRec, &rec);
  if (!NearestFromCertificate(idList[p], ClRec, &rec))
    tree.FindNN(idList[p], &rec, stop, top_, true);
  RecordDistances(nullptr);
  found_[p] = rec;
}

void ClusterLoop::OrderSearches(int n) {
  order_.resize(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) order_[p] = p;
  auto key = [&](int p) {
    const float d = nnBuf[p].dist;
    return d == kUnmeasured ? std::numeric_limits<float>::infinity() : d;
  };
  // Only the blocks of this machine's ranks are taken from here.
  for (int local = 0; local < nodeSize_; ++local) {
    int begin, end;
    BlockRange(n, numproc, nodeRanks_.empty() ? myrank : nodeRanks_[local], begin, end);
    std::stable_sort(order_.begin() + begin, order_.begin() + end,
                     [&](int x, int y) { return key(x) > key(y); });
  }
}

void ClusterLoop::ShareResults(int n) {
  // Each list is released once copied: a first pass records a distance for
  // every alignment of the run's largest batch.
  size_t count = 0;
  for (const std::vector<KnownDist>& used : used_) count += used.size();
  std::vector<KnownDist> mine;
  mine.reserve(count);
  for (std::vector<KnownDist>& used : used_) {
    mine.insert(mine.end(), used.begin(), used.end());
    std::vector<KnownDist>().swap(used);
  }
  if (numproc == 1) {
    AddKnownDistances(mine);
  } else {
    // Counted in 64 bits first: every rank sees the same sum and stops
    // alike when the words of one batch do not fit the 32-bit counts of MPI.
    const long long words = 3 * static_cast<long long>(mine.size());
    std::vector<long long> wide(numproc);
    // Once the counts are in, every rank has left its searches: the results
    // in the shared window are complete.
    if (win_ != MPI_WIN_NULL) MPI_Win_sync(win_);
    MPI_Allgather(&words, 1, MPI_LONG_LONG, wide.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
    if (win_ != MPI_WIN_NULL) MPI_Win_sync(win_);
    GatherResults(n);
    AddKnownDistances(GatherDistances(mine, wide));
  }
  // The blocks of released reads stay in the read store until it moves
  // the rest out of their chunks; handing them back now and then (and the
  // arenas' free memory, see SearchBatch) keeps the resident size near what
  // the run holds.
  if (++batches_ % kCompactEvery == 0) CompactReadKmers();
}

void ClusterLoop::GatherResults(int n) {
  if (nodeSize_ == numproc) {
    // Rank 0 maps every result.
    if (myrank == 0) std::copy(found_, found_ + n, nnBuf);
    return;
  }
  BlockWords(n, numproc, counts_, displs_);
  int begin, end;
  BlockRange(n, numproc, myrank, begin, end);
  const bool inPlace = myrank == 0 && found_ == nnBuf;
  MPI_Gatherv(inPlace ? MPI_IN_PLACE : static_cast<void*>(found_ + begin), counts_[myrank], MPI_INT,
              nnBuf, counts_.data(), displs_.data(), MPI_INT, 0, MPI_COMM_WORLD);
}

std::vector<KnownDist> ClusterLoop::GatherDistances(std::vector<KnownDist>& mine,
                                                    const std::vector<long long>& wide) {
  std::vector<int> counts(numproc), displs(numproc, 0);
  long long total = 0;
  for (int k = 0; k < numproc; ++k) {
    if (total + wide[k] > INT_MAX)
      FatalAll("A neighbour batch used more distances than one exchange can carry\n");
    displs[k] = static_cast<int>(total);
    counts[k] = static_cast<int>(wide[k]);
    total += wide[k];
  }
  std::vector<KnownDist> all(static_cast<size_t>(total / 3));
  MPI_Allgatherv(mine.data(), counts[myrank], MPI_INT, all.data(), counts.data(), displs.data(),
                 MPI_INT, MPI_COMM_WORLD);
  std::vector<KnownDist>().swap(mine);
  return all;
}

void ClusterLoop::ShareBatch(int n) {
  if (batchIds_) {
    // Written before the message that announces them, read after it.
    if (myrank == 0) {
      std::copy(idList, idList + n, batchIds_);
      std::copy(nnBuf, nnBuf + n, batchRecs_);
      MPI_Win_sync(win_);
      Broadcast();
    } else {
      MPI_Win_sync(win_);
      std::copy(batchIds_, batchIds_ + n, idList);
      std::copy(batchRecs_, batchRecs_ + n, nnBuf);
    }
    return;
  }
  if (myrank == 0) Broadcast();
  if (numproc == 1) return;
  // One message: the ids and then their records.
  batchWords_.resize((1 + kSwapWords) * static_cast<size_t>(n));
  int32_t* ids = batchWords_.data();
  SwapRec* recs = reinterpret_cast<SwapRec*>(ids + n);
  if (myrank == 0) {
    std::copy(idList, idList + n, ids);
    std::copy(nnBuf, nnBuf + n, recs);
  }
  MPI_Bcast(batchWords_.data(), (1 + kSwapWords) * n, MPI_INT, 0, MPI_COMM_WORLD);
  if (myrank != 0) {
    std::copy(ids, ids + n, idList);
    std::copy(recs, recs + n, nnBuf);
  }
}

void ClusterLoop::FirstPass() {
  int n = 0;
  for (int c = 0; c < ClsTop; ++c) {
    if (ClRec[c].mergedInto == -1) idList[n++] = c;
  }
  SearchBatch(n, clusterlevel, true);
  if (myrank == 0) {
    for (int p = 0; p < n; ++p) {
      NNRec[idList[p]] = nnBuf[p];
      ClRec[idList[p]].nnValid = 1;
    }
  }
}

void ClusterLoop::Recompute(int n, float stopDist, const std::vector<int>& unmeasured) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kRecompute;
  msg_.count = n;
  msg_.stopDist = stopDist;
  DoShuffle(idList, n, numproc);
  for (int p = 0; p < n; ++p) nnBuf[p] = NNRec[idList[p]];
  ShareBatch(n);
  SearchBatch(n, std::max(clusterlevel, stopDist), false, unmeasured);
  for (int p = 0; p < n; ++p) NNRec[idList[p]] = nnBuf[p];
}

void ClusterLoop::Follow() {
  for (;;) {
    Broadcast();
    switch (msg_.code) {
      case CtrlCode::kEnd:
        return;
      case CtrlCode::kIsolate:
        Isolate(msg_.left);
        break;
      case CtrlCode::kMerge:
        ClsTop = msg_.target;
        ApplyMerge(msg_.left, msg_.right, msg_.target);
        break;
      case CtrlCode::kPrepare:
        pairs_.resize(2 * static_cast<size_t>(msg_.count));
        MPI_Bcast(pairs_.data(), 2 * msg_.count, MPI_INT, 0, MPI_COMM_WORLD);
        PrepareMerges();
        break;
      case CtrlCode::kRecompute:
        ShareBatch(msg_.count);
        SearchBatch(msg_.count, std::max(clusterlevel, msg_.stopDist), false);
        break;
    }
  }
}
