// Pre-clustering: every read is placed in the partition tree, and the reads
// that share a ball of its lowest rung become one cluster.
#pragma once
#include "base/records.h"
#include "tree/TreeClust.h"

// The pre-clustering level: the smaller of 3 / aveSeqLen and levelMin;
// levelMin when the quotient is not a number or infinite.
float PreClusterLevel(float aveSeqLen, float levelMin);

// Inserts every read into the tree (rank 0 searches with all threads and
// broadcasts the placements; the other ranks rebuild the same tree), then
// turns every bottom node with two or more reads into a pre-cluster, with
// the same ids and contents on every rank.
void DoPreCluster(int myrank, TreeClust& tree, ClustRec* recs, float level);
