#include "cluster/mpicluster.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/progress.h"
#include "base/readstore.h"
#include "base/util.h"
#include "cluster/precluster.h"
#include "cluster/protocol.h"
#include "cluster/schedule.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "output/levels.h"
#include "output/optional.h"
#include "profile/profilestore.h"

float ClusterReach(float levelMax) { return std::max(levelMax, kDefaultLevelMax); }

float TreeTop(float reach) {
  float top = kDefaultLevelMax;
  while (top < reach) top *= Global::level_inc;
  return top;
}

void MPI_Cluster(int myrank, int numproc, float clusterlevel, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& treeFile) {
  const size_t ids = 2 * static_cast<size_t>(SeqNum);
  ClRec = new ClustRec[ids];
  SearchReach = ClusterReach(Global::level_max);
  MAX_DIST = SearchReach + kReachMargin;
  Profiles.Reset(SeqNum, SeqNum);
  // The lowest rung is the highest one within the pre-clustering radius.
  TreeClust* tree = new TreeClust(clusterlevel / Global::level_inc, TreeTop(SearchReach));
  InitRecords(ClRec, static_cast<int>(ids));
  if (myrank == 0) {
    NNRec = static_cast<SwapRec*>(Malloc(sizeof(SwapRec) * ids));
    for (size_t k = 0; k < ids; ++k) NNRec[k] = SwapRec{-1, -1, -1.0f, -1.0f};
    MergeRec = static_cast<MergeEntry*>(Malloc(sizeof(MergeEntry) * SeqNum));
  }

  ProgressPhase("pre-clustering");
  printf("Starting PreCluster\n");
  double start = omp_get_wtime();
  DoPreCluster(myrank, *tree, ClRec, clusterlevel);
  printf("Node %d PreClustering Finished with %.6lf secs %d Clusters AL %ld KM %ld\n", myrank,
         omp_get_wtime() - start, NumCls, static_cast<long>(NumAl.load()),
         static_cast<long>(NumKmer.load()));
  printf("Starting Find NN\n");

  int merges = 0;
  {
    ClusterLoop loop(myrank, numproc, clusterlevel, *tree);
    ProgressPhase("first neighbour pass");
    loop.FirstPass();
    ProgressPhase("merging");
    loop.progressTotal = NumCls;
    start = omp_get_wtime();
    printf("Node %d Starting Clustering\n", myrank);
    fflush(stdout);
    if (myrank == 0) {
      merges = ScheduleMerges(loop);
    } else {
      loop.Follow();
    }
    printf("Node %d Clustering Finished with %.6lf secs NumCls %d NumOL %d AL %ld KM %ld\n", myrank,
           omp_get_wtime() - start, NumCls, loop.numOL, static_cast<long>(NumAl.load()),
           static_cast<long>(NumKmer.load()));
    fflush(stdout);
  }
  if (myrank == 0) {
    ProgressPhase("writing");
    printf("\nGenerating Outputs\n");
    fflush(stdout);
    WriteLevels(MergeRec, merges, ClRec, ClsTop, StoreRecords(), Global::level_min,
                Global::level_step, Global::level_max, otu, clusterList, clusters, std::cout,
                [](float, const std::string& label, const ClustRec* recs, int top) {
                  Optional.Level(label, recs, top);
                });
    Optional.Finish(treeFile, MergeRec, merges, ClRec, ClsTop, clusterlevel / 2);
  }
  delete tree;
}
