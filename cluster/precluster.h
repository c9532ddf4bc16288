// Pre-clustering: every read is placed in the partition tree, and the reads
// that share a ball of its lowest rung become one cluster.
#pragma once
#include "base/records.h"
#include "tree/TreeClust.h"

// The default lowest level; the pre-clustering radius never exceeds half of
// it, so that lowest levels from it upwards do not change the pre-clusters.
constexpr float kDefaultLevelMin = 0.01f;

// The pre-clustering radius: half the lower of levelMin and the default
// lowest level, or 3 / aveSeqLen when that is smaller. Two reads of one
// ball are at most twice the radius apart, so a pre-cluster holds only
// reads that the lowest level keeps together.
float PreClusterLevel(float aveSeqLen, float levelMin);

// Inserts every read into the tree (rank 0 searches with all threads and
// broadcasts the placements; the other ranks rebuild the same tree), then
// turns every bottom node with two or more reads into a pre-cluster, with
// the same ids and contents on every rank.
void DoPreCluster(int myrank, TreeClust& tree, ClustRec* recs, float level);
