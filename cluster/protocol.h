// The rank protocol of the clustering: control messages from rank 0, merges
// and isolations applied on every rank, neighbour searches dealt out over
// ranks and threads. Every MPI call of the clustering phase is made here.
// Collective calls on one communicator are matched in the order the ranks
// make them, so none is followed by a barrier: a rank waits only for the
// data it needs, and a follower may run a few merge messages behind rank 0
// while rank 0 decides the next ones.
#pragma once
#include <mpi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/records.h"
#include "cluster/merge.h"
#include "distance/distservice.h"
#include "tree/TreeClust.h"

// The share of rank `part` when n positions are dealt out in blocks over
// `parts` ranks: positions [begin, end).
void BlockRange(int n, int parts, int part, int& begin, int& end);
// Counts and displacements of the blocks in MPI_INT words (kSwapWords per
// SwapRec).
void BlockWords(int n, int parts, std::vector<int>& counts, std::vector<int>& displs);
// Deals ids[0..n-1] out like cards: block c of BlockRange receives the
// elements c, c + parts, c + 2*parts, ... in that order.
void DoShuffle(int* ids, int n, int parts);

// Rank 0 broadcasts the tree placements of pre-clustering: two words per
// read (see DoPreCluster).
void MPI_BcastPlacements(int32_t* words, int count);

// What a control message from rank 0 asks of every rank.
enum class CtrlCode : int32_t {
  kEnd = 0,        // the merging is over
  kMerge = 1,      // merge left and right into target
  kRecompute = 2,  // recompute the neighbours of `count` ids, up to stopDist
  kIsolate = 3,    // take left out of the tree as an outlier
  kPrepare = 4,    // prepare the merges of `count` pairs, sent next
};

// A control message: four 32-bit words on the wire. A merge uses left, right
// and target; an isolation left; a recomputation count and stopDist; a
// preparation count.
struct CtrlMsg {
  CtrlCode code = CtrlCode::kEnd;
  union {
    int32_t left = 0;
    int32_t count;
  };
  int32_t right = 0;
  union {
    int32_t target = 0;
    float stopDist;
  };
};
static_assert(sizeof(CtrlMsg) == 16, "a control message is four 32-bit words");

// The distance in the record of a new cluster whose neighbour is a guess
// not yet measured (distances are never negative, and -1 marks a record
// never filled): the search that starts from the record measures it first.
constexpr float kUnmeasured = -2.0f;

// The rank protocol of the merging. Rank 0 announces each decision and then
// applies it; the other ranks run Follow, which applies the same decisions
// in the same order, so every rank holds the same clusters.
class ClusterLoop {
 public:
  ClusterLoop(int myrank, int numproc, float clusterlevel, TreeClust& tree);
  ~ClusterLoop();
  ClusterLoop(const ClusterLoop&) = delete;
  ClusterLoop& operator=(const ClusterLoop&) = delete;

  // Neighbour of every active cluster, searched by all ranks; rank 0 stores
  // the results in NNRec and marks them valid.
  void FirstPass();
  // Receiver loop of the ranks other than 0, until the end message arrives.
  void Follow();

  // Rank 0: announce the end of the merging, a merge of left and right into
  // target, or the isolation of t.
  void SendEnd();
  void SendMerge(int left, int right, int target);
  void SendIsolate(int t);
  // Rank 0: announce the pairs (i, j) that merge next, pairs[2k] and
  // pairs[2k + 1], so that every rank prepares their merges' parts with all
  // its threads (PrepareMerges); the merges follow in that order, though
  // possibly not all of them.
  void SendPrepare(const std::vector<int32_t>& pairs);
  // Every rank: the tree and record changes of merging i and j into c, with
  // the parts prepared for the pair when it was announced (else made here).
  void ApplyMerge(int i, int j, int c);
  // Every rank: take t out of the tree as an outlier.
  void Isolate(int t);
  // Rank 0 with idList[0..n-1] filled: announce and run a recomputation of
  // those ids' neighbours; NNRec gets the results. The threads also measure
  // the kUnmeasured distances of the records of `unmeasured` in NNRec.
  void Recompute(int n, float stopDist, const std::vector<int>& unmeasured);

  const int myrank;
  const int numproc;
  const float clusterlevel;
  TreeClust& tree;
  int* idList;     // ids of the current search batch
  SwapRec* nnBuf;  // the records of the batch's ids, in idList's order: on rank 0 the results
  int numOL = 0;   // isolated clusters
  // Isolated clusters keep their profiles and k-mer tables (a later stage
  // of the run takes them up again).
  bool keepIsolated = false;
  int progressTotal = 0;  // active clusters when the merging started

 private:
  // Deals idList[0..n-1] out in blocks, searches them, gathers on rank 0;
  // rank 0's threads measure the records of `unmeasured` alongside. The
  // threads of a rank take the searches of its own block first, then those
  // still untaken in the blocks of the other ranks on its machine, so no
  // rank waits for a slower one while searches are left. A search is a pure
  // function of its id, its record and what every rank holds alike, so who
  // runs it changes no result.
  void SearchBatch(int n, float stop, bool first, const std::vector<int>& unmeasured = {});
  // Runs the search at position p of the batch: record nnBuf[p], result in
  // found_[p], the distances it used in used_[p].
  void Search(int p, float stop, bool first);
  // The order in which the searches of every block are taken (positions in
  // nnBuf, block by block) into order_: the widest first, so that no long
  // one is left for the batch's end. A search ranges as wide as the
  // distance it starts from, and one that starts from an unmeasured guess
  // is mostly a merged cluster's, the dearest kind.
  void OrderSearches(int n);
  std::vector<int> order_;
  // The ranks that share one machine's memory, and on it, in a window they
  // all map, one claim counter per rank's block and the results of the
  // batch's searches. With one rank on the machine the counter is its own
  // and the results are written into nnBuf itself.
  void OpenShared();
  void CloseShared();
  // The next untaken position of the block of this machine's rank `local`
  // (n searches in the batch), or -1 when none is left.
  int Claim(int local, int n);
  // A counter of the positions taken from one block: the batch's number in
  // the high half, so that a counter left from an earlier batch reads as
  // nothing taken and no rank has to reset it.
  struct alignas(64) BlockClaim {
    std::atomic<uint64_t> word{0};
  };
  MPI_Comm node_ = MPI_COMM_NULL;
  MPI_Win win_ = MPI_WIN_NULL;
  int nodeSize_ = 1, nodeRank_ = 0;
  std::vector<int> nodeRanks_;  // the world rank of each rank of this machine
  BlockClaim ownClaim_;
  BlockClaim* claims_ = &ownClaim_;
  SwapRec* found_ = nullptr;
  SwapRec* batchRecs_ = nullptr;  // in the window when every rank is on one machine
  int32_t* batchIds_ = nullptr;
  uint32_t tag_ = 0;  // the current batch's number, the same on every rank
  // Rank 0 announces a batch (msg_) and sends its ids and their records
  // (idList and nnBuf, n of each) to every rank, which may run the
  // searches of any block of its machine; the other ranks call it once the
  // announcement is in.
  void ShareBatch(int n);
  std::vector<int32_t> batchWords_;
  // After a search batch of n: the results go to rank 0 and every rank adds
  // the distances that the searches of all ranks used to the known
  // distances, the same on every rank.
  void ShareResults(int n);
  // The results of every block into rank 0's nnBuf.
  void GatherResults(int n);
  // Every rank's distances of a batch (`wide` words of each), in rank
  // order (mine is released).
  std::vector<KnownDist> GatherDistances(std::vector<KnownDist>& mine,
                                         const std::vector<long long>& wide);
  // Batches between two returns of the allocator's free memory to the
  // system.
  static constexpr int kTrimEvery = 16;
  // Batches between two compactions of the read store: a batch releases
  // few reads, and a compaction after each one moved a chunk's blocks for
  // the few it had lost (v4_20k: 145 MB moved in 0.12 s on rank 0 while
  // the threads waited; every 8th, 105 MB in 0.05 s, the peak the same).
  static constexpr int kCompactEvery = 8;
  std::vector<std::vector<KnownDist>> used_;  // per search of this rank's block
  std::vector<Tree*> top_;                    // where every search of a batch starts
  int batches_ = 0;                           // neighbour batches so far
  // Releases the k-mer tables of the clusters that have left the tree
  // entirely (merged or isolated, and no longer the centre of any node).
  void ReleaseGone();
  // The share of the clusters of the merging start merged or isolated so far.
  void ShowProgress() const;
  std::vector<int> gone_;
  // The merges announced last (pairs_, preparedCount_ of them), their parts
  // in prepared_; the merges before nextPrepared_ are done or skipped. A
  // merge changes the tree and the records, never what a pair still waiting
  // keeps, so parts prepared ahead are the parts its merge would make.
  void PrepareMerges();
  // With several ranks: every rank's prepared parts of the group of n
  // merges to every other rank.
  void TradePrepared(int n);
  std::vector<int32_t> pairs_;
  std::vector<std::unique_ptr<MergedParts>> prepared_;
  size_t preparedCount_ = 0, nextPrepared_ = 0;
  // Sends msg_ from rank 0 (receives it elsewhere).
  void Broadcast();
  CtrlMsg msg_;
  std::vector<int> counts_;
  std::vector<int> displs_;
};
