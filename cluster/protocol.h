// The rank protocol of the clustering: control messages from rank 0, merges
// and isolations applied on every rank, neighbour searches dealt out over
// ranks and threads. Every MPI call of the clustering phase is made here.
// Collective calls on one communicator are matched in the order the ranks
// make them, so none is followed by a barrier: a rank waits only for the
// data it needs, and a follower may run a few merge messages behind rank 0
// while rank 0 decides the next ones.
#pragma once
#include <cstdint>
#include <vector>

#include "base/records.h"
#include "distance/distservice.h"
#include "tree/TreeClust.h"

// The share of rank `part` when n positions are dealt out in blocks over
// `parts` ranks: positions [begin, end).
void BlockRange(int n, int parts, int part, int& begin, int& end);
// Counts and displacements of the blocks in MPI_INT words (four per SwapRec).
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
};

// A control message: four 32-bit words on the wire. A merge uses left, right
// and target; an isolation left; a recomputation count and stopDist.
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
  // Every rank: the tree and record changes of merging i and j into c.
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
  int* idList;            // ids of the current search batch
  SwapRec* nnBuf;         // search results; element k belongs to the k-th id of this rank's block
  int numOL = 0;          // isolated clusters
  int progressTotal = 0;  // active clusters when the merging started

 private:
  // Shares idList[0..n-1] out, searches this rank's block, gathers on rank 0;
  // rank 0's threads measure the records of `unmeasured` alongside.
  void SearchBatch(int n, float stop, bool first, const std::vector<int>& unmeasured = {});
  // The order in which the threads take the searches of this rank's block
  // (positions in nnBuf) into order_: the widest first, so that no long
  // one is left for the batch's end. A search ranges as wide as the
  // distance it starts from, and one that starts from an unmeasured guess
  // is mostly a merged cluster's, the dearest kind. Each search writes only
  // its own record and list, so the order changes no result.
  void OrderSearches(int searches);
  std::vector<int> order_;
  // After a search batch: every rank adds the distances that the searches of
  // all ranks used to the known distances, the same on every rank.
  void ShareUsedDistances();
  // Every rank's distances of a batch, in rank order (mine is released).
  std::vector<KnownDist> GatherDistances(std::vector<KnownDist>& mine);
  // Batches between two returns of freed memory to the system.
  static constexpr int kTrimEvery = 16;
  std::vector<std::vector<KnownDist>> used_;  // per search of this rank's block
  std::vector<Tree*> top_;                    // where every search of a batch starts
  int batches_ = 0;                           // neighbour batches so far
  // Releases the k-mer tables of the clusters that have left the tree
  // entirely (merged or isolated, and no longer the centre of any node).
  void ReleaseGone();
  // The share of the clusters of the merging start merged or isolated so far.
  void ShowProgress() const;
  std::vector<int> gone_;
  // Sends msg_ from rank 0 (receives it elsewhere).
  void Broadcast();
  CtrlMsg msg_;
  std::vector<int> counts_;
  std::vector<int> displs_;
};
