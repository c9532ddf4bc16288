// The clustering phase of a run: set-up of the cluster state, pre-clustering,
// the first neighbour pass shared over ranks and threads, the merging driven
// by rank 0 with control messages, and the level-by-level outputs written by
// rank 0. Called once by every rank with the same arguments.
#pragma once
#include <fstream>

void MPI_Cluster(int myrank, int nthreads, int numproc, float clusterlevel, std::fstream& otu,
                 std::fstream& clusterList, std::fstream& clusters, std::fstream& tree);
