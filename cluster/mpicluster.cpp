#include "cluster/mpicluster.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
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

namespace {

// One stage of the merging over the clusters of the tree, up to SearchReach:
// the first neighbour pass, then rank 0's merge cycles while the other ranks
// follow. Returns the number of merges logged so far.
int MergeStage(int myrank, int numproc, float clusterlevel, TreeClust& tree, int logged,
               float floor, bool keepIsolated) {
  ClusterLoop loop(myrank, numproc, clusterlevel, tree);
  loop.keepIsolated = keepIsolated;
  ProgressPhase("first neighbour pass");
  loop.FirstPass();
  ProgressPhase("merging");
  loop.progressTotal = NumCls;
  const double start = omp_get_wtime();
  printf("Node %d Starting Clustering\n", myrank);
  fflush(stdout);
  if (myrank == 0) {
    logged = ScheduleMerges(loop, logged, floor);
  } else {
    loop.Follow();
  }
  printf("Node %d Clustering Finished with %.6lf secs NumCls %d NumOL %d AL %ld KM %ld\n", myrank,
         omp_get_wtime() - start, NumCls, loop.numOL, static_cast<long>(NumAl.load()),
         static_cast<long>(NumKmer.load()));
  fflush(stdout);
  return logged;
}

}  // namespace

void MPI_Cluster(int myrank, int numproc, float clusterlevel, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& treeFile) {
  const size_t ids = 2 * static_cast<size_t>(SeqNum);
  ClRec = new ClustRec[ids];
  // The merging reaches the default highest level first, the same way
  // whatever the run asks for, so the levels up to it do not depend on -u;
  // a run asked for more goes on from there in a second stage.
  const float reach = ClusterReach(Global::level_max);
  SearchReach = kDefaultLevelMax;
  MAX_DIST = SearchReach + kReachMargin;
  Profiles.Reset(SeqNum, SeqNum);
  // The lowest rung is the highest one within the pre-clustering radius.
  TreeClust* tree = new TreeClust(clusterlevel / Global::level_inc, kDefaultLevelMax);
  InitRecords(ClRec, static_cast<int>(ids));
  if (myrank == 0) {
    NNRec = static_cast<SwapRec*>(Malloc(sizeof(SwapRec) * ids));
    for (size_t k = 0; k < ids; ++k) NNRec[k] = SwapRec{-1, -1, -1.0f, -1.0f};
    MergeRec = static_cast<MergeEntry*>(Malloc(sizeof(MergeEntry) * SeqNum));
  }

  ProgressPhase("pre-clustering");
  printf("Starting PreCluster\n");
  const double start = omp_get_wtime();
  DoPreCluster(myrank, *tree, ClRec, clusterlevel);
  printf("Node %d PreClustering Finished with %.6lf secs %d Clusters AL %ld KM %ld\n", myrank,
         omp_get_wtime() - start, NumCls, static_cast<long>(NumAl.load()),
         static_cast<long>(NumKmer.load()));
  printf("Starting Find NN\n");

  // The distances the searches used stand for their pairs from one stage to
  // the next: a large cluster's average linkage rests on its parts' values.
  ForgetKnownDistances();
  const bool wider = reach > SearchReach;
  int merges = MergeStage(myrank, numproc, clusterlevel, *tree, 0, 0.0f, wider);
  if (wider) {
    // The clusters isolated within the default reach go back into the tree
    // and every cluster left searches again, as far as the wider reach. A
    // merge of this stage is logged above the default highest level even
    // where it was found below, so that level and all below it stay those
    // of the first stage.
    SearchReach = reach;
    MAX_DIST = SearchReach + kReachMargin;
    // A descent takes a cached alignment of its query where there is one:
    // the isolated clusters' places must not depend on what the cache kept.
    Global::ClearCache(SeqNum);
    for (int c = 0; c < ClsTop; ++c) {
      if (ClRec[c].mergedInto != -1 || !ClRec[c].isolated) continue;
      ClRec[c].isolated = 0;
      ClRec[c].leaf = tree->AddSeq(c);
    }
    merges = MergeStage(myrank, numproc, clusterlevel, *tree, merges,
                        std::nextafter(kDefaultLevelMax, 1.0f), false);
  }
  ForgetKnownDistances();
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
