// Pieces of the clustering phase behind MPI_Cluster: pre-clustering, the
// merge of two clusters, the rank protocol of the merging (control messages,
// merges and isolations applied on every rank, neighbour searches shared over
// ranks and threads) and the merge scheduler that rank 0 runs.
#pragma once
#include <cstdint>
#include <vector>

#include "cluster/records.h"
#include "tree/TreeClust.h"

// Inserts every read into the tree (rank 0 searches with all threads and
// broadcasts the placements; the other ranks rebuild the same tree), then
// turns every bottom node with two or more reads into a pre-cluster, with
// the same ids and contents on every rank.
void DoPreCluster(int myrank, TreeClust& tree, ClustRec* recs, float level);

// Builds cluster newId from the active clusters i and j: the abundance-
// weighted k-mer table and profile, the size and the links to the parts.
// Leaves the tree and the merge bookkeeping to the caller.
void MergeSeqs(int i, int j, int newId, ClustRec* recs);

// The share of rank `part` when n positions are dealt out in blocks over
// `parts` ranks: positions [begin, end).
void BlockRange(int n, int parts, int part, int& begin, int& end);
// Counts and displacements of the blocks in MPI_INT words (four per SwapRec).
void BlockWords(int n, int parts, std::vector<int>& counts, std::vector<int>& displs);
// Deals ids[0..n-1] out like cards: block c of BlockRange receives the
// elements c, c + parts, c + 2*parts, ... in that order.
void DoShuffle(int* ids, int n, int parts);

// Control message broadcast from rank 0: code 0 ends the merging; code 1
// merges left and right into target (target >= 0) or isolates left
// (target < 0); code 2 recomputes the neighbours of `left` ids, right holding
// the bit pattern of the stop distance.
struct CtrlMsg {
  int32_t code;
  int32_t left;
  int32_t right;
  int32_t target;
};

// The rank protocol of the merging. Rank 0 announces each decision and then
// applies it; the other ranks run Follow, which applies the
// same decisions in the same order, so every rank holds the same clusters.
class ClusterLoop {
 public:
  ClusterLoop(int myrank, int nthreads, int numproc, float clusterlevel, TreeClust& tree);
  ~ClusterLoop();
  ClusterLoop(const ClusterLoop&) = delete;
  ClusterLoop& operator=(const ClusterLoop&) = delete;

  // Neighbour of every active cluster, searched by all ranks; rank 0 stores
  // the results in NNRec and marks them valid.
  void FirstPass();
  // Receiver loop of the ranks other than 0, until code 0 arrives.
  void Follow();

  // Rank 0: announce the end of the merging (code 0), or a merge of left and
  // right into target (target >= 0) or the isolation of left (code 1).
  void SendEnd();
  void SendMerge(int left, int right, int target);
  // Every rank: the tree and record changes of merging i and j into c.
  void ApplyMerge(int i, int j, int c);
  // Every rank: take t out of the tree as an outlier.
  void Isolate(int t);
  // Rank 0 with idList[0..n-1] filled: announce and run a recomputation of
  // those ids' neighbours; NNRec gets the results.
  void Recompute(int n, float stopDist);

  const int myrank;
  const int nthreads;
  const int numproc;
  const float clusterlevel;
  TreeClust& tree;
  int* idList;     // ids of the current search batch
  SwapRec* nnBuf;  // search results; element k belongs to the k-th id of this rank's block
  int numOL = 0;   // isolated clusters

 private:
  // Shares idList[0..n-1] out, searches this rank's block, gathers on rank 0.
  void SearchBatch(int n, float stop, bool first);
  // Releases the k-mer tables of the clusters that have left the tree
  // entirely (merged or isolated, and no longer the centre of any node).
  void ReleaseGone();
  std::vector<int> gone_;
  // Sends msg_ from rank 0 (receives it elsewhere); fields a code does not use
  // keep their previous values.
  void Broadcast();
  CtrlMsg msg_{0, 0, 0, 0};
  std::vector<int> counts_;
  std::vector<int> displs_;
};

// Rank 0: the merge cycles, from the first neighbour pass to the end of the
// merging (code 0 sent). Returns the number of merges logged in MergeRec.
int ScheduleMerges(ClusterLoop& loop);
