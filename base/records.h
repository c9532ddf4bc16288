// Shared cluster state: one ClustRec per cluster id (reads 0..SeqNum-1,
// then pre-clusters and merged clusters), the neighbour records, the merge
// log and the id counters (the profiles of non-read clusters are in the
// profile store). Present on every rank; written only by one thread at a
// time (ordered sections of pre-clustering or the control thread), read by
// parallel searches.
#pragma once
#include <cstdint>
#include <set>

class Tree;

struct ClustRec {
  Tree* leaf = nullptr;  // leaf in this rank's tree; null when not in the tree
  int32_t id = 0;
  int64_t size = 0;            // total abundance
  std::set<uint32_t> revNN;    // rank 0: active clusters whose nn is this one
  std::set<uint32_t> members;  // read ids collected for output
  int32_t child1 = -1;
  int32_t child2 = -1;
  int32_t mergedInto = -1;  // -1 while active
  int32_t profileLen = 0;   // columns of a cluster's profile, kept once it is released
  int32_t nnValid = 0;      // rank 0
  int8_t isolated = 0;      // rank 0
};

// Nearest-neighbour record; travels between ranks as four 32-bit words.
struct SwapRec {
  int32_t nn;
  int32_t nn2;
  float dist;
  float dist2;
};
static_assert(sizeof(SwapRec) == 16, "SwapRec is four 32-bit words");

struct MergeEntry {
  int32_t lowId;
  int32_t highId;
  float dist;
  int32_t applied;
};

extern ClustRec* ClRec;       // 2*SeqNum records (new[])
extern SwapRec* NNRec;        // rank 0: 2*SeqNum records
extern MergeEntry* MergeRec;  // rank 0: SeqNum entries
extern int ClsTop;            // next cluster id to give out
extern int NumCls;            // clusters not absorbed
extern float SearchReach;     // highest merge distance once clustering starts (ClusterReach)
extern float MAX_DIST;        // SearchReach + kReachMargin: the horizon of the searches

void InitRecords(ClustRec* recs, int count);
