// The clustering phase of a run: set-up of the cluster state, pre-clustering,
// the first neighbour pass shared over ranks and threads, the merging driven
// by rank 0 with control messages, and the level-by-level outputs written by
// rank 0. Called once by every rank with the same arguments.
#pragma once
#include <ostream>

// The highest level a run always reaches: a run asked for fewer levels
// searches, merges and builds its tree as far as this, so it finds the same
// OTUs at the levels it writes as a run of the whole ladder.
constexpr float kDefaultLevelMax = 0.15f;
// How far beyond the reach a neighbour is still searched for; a cluster
// without any neighbour that near is isolated.
constexpr float kReachMargin = 0.0025f;

// The highest merge distance of a run whose highest level is levelMax: the
// larger of the two. Only a highest level above the default moves it.
float ClusterReach(float levelMax);
// The highest rung below the tree's root for that reach: the default
// ladder's (kDefaultLevelMax), raised by whole rungs until it covers the
// reach, so a larger reach adds rungs above the same lower ones.
float TreeTop(float reach);

void MPI_Cluster(int myrank, int numproc, float clusterlevel, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& tree);
