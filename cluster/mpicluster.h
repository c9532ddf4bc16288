// The clustering phase of a run: set-up of the cluster state, pre-clustering,
// the first neighbour pass shared over ranks and threads, the merging driven
// by rank 0 with control messages, and the level-by-level outputs written by
// rank 0. Called once by every rank with the same arguments.
#pragma once
#include <ostream>

// The highest level a run always reaches, and the top of its tree: a run
// asked for fewer levels searches and merges as far as this, and a run asked
// for more reaches it first the same way before it goes on, so every run
// finds the same OTUs at the levels up to it.
constexpr float kDefaultLevelMax = 0.15f;
// How far beyond the reach a neighbour is still searched for; a cluster
// without any neighbour that near is isolated.
constexpr float kReachMargin = 0.0025f;

// The highest merge distance of a run whose highest level is levelMax: the
// larger of the two. Only a highest level above the default moves it.
float ClusterReach(float levelMax);

void MPI_Cluster(int myrank, int numproc, float clusterlevel, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& tree);
