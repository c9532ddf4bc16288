#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cluster/cluster.h"
#include "cluster/clusterloop.h"
#include "cluster/distservice.h"
#include "cluster/extraout.h"
#include "cluster/output.h"
#include "distance/global.h"
#include "driver/readstore.h"
#include "driver/util.h"

namespace {

int32_t FloatBits(float f) {
  int32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

float BitsFloat(int32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

}  // namespace

ClusterLoop::ClusterLoop(int rank, int threads, int procs, float level, TreeClust& t)
    : myrank(rank), nthreads(threads), numproc(procs), clusterlevel(level), tree(t) {
  // Ids of a batch are distinct cluster ids, so 2*SeqNum bounds any batch.
  idList = static_cast<int*>(Malloc(sizeof(int) * 2 * static_cast<size_t>(SeqNum)));
  nnBuf = static_cast<SwapRec*>(Malloc(sizeof(SwapRec) * 2 * static_cast<size_t>(SeqNum)));
}

ClusterLoop::~ClusterLoop() {
  free(idList);
  free(nnBuf);
}

void ClusterLoop::Broadcast() {
  MPI_Bcast(&msg_, 4, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
}

void ClusterLoop::SendEnd() {
  msg_.code = 0;
  Broadcast();
}

void ClusterLoop::SendMerge(int left, int right, int target) {
  msg_ = CtrlMsg{1, left, right, target};
  Broadcast();
}

void ClusterLoop::ApplyMerge(int i, int j, int c) {
  ClustRec* recs = ClRec;
  MergeSeqs(i, j, c, recs);
  // Only clusters with a leaf in the tree are aligned (empty inner nodes are
  // pruned), so the profiles of i and j are never read again; their k-mer
  // tables and lengths are, by tree nodes that keep them as centres.
  for (int part : {i, j})
    if (part >= SeqNum) ProbSeqs[part - SeqNum].Clear();
  tree.RemoveNode(recs[i].leaf);
  recs[i].leaf = nullptr;
  tree.RemoveNode(recs[j].leaf);
  recs[j].leaf = nullptr;
  recs[i].mergedInto = c;
  recs[j].mergedInto = c;
  ClustRec& n = recs[c];
  n.leaf = tree.AddSeq(c);
  n.id = c;
  n.mergedInto = -1;
  n.revNN.clear();
  n.members.clear();
  NumCls -= 1;
  ClsTop = c + 1;
  ReleaseGone();
}

void ClusterLoop::ReleaseGone() {
  tree.TakeReleased(gone_);
  for (int id : gone_)
    if (id >= SeqNum && !ClRec[id].leaf) ReleaseClusterKmers(id);
  gone_.clear();
}

void ClusterLoop::Isolate(int t) {
  tree.RemoveNode(ClRec[t].leaf);
  ClRec[t].leaf = nullptr;
  numOL += 1;
  ReleaseGone();
}

void ClusterLoop::SearchBatch(int n, float stop, bool first) {
  BlockWords(n, numproc, counts_, displs_);
  int begin, end;
  BlockRange(n, numproc, myrank, begin, end);
  if (first) {
    for (int p = begin; p < end; ++p) nnBuf[p - begin] = SwapRec{-1, -1, MAX_DIST, MAX_DIST};
  } else {
    if (myrank == 0) {
      for (int p = 0; p < n; ++p) nnBuf[p] = NNRec[idList[p]];
    }
    MPI_Scatterv(nnBuf, counts_.data(), displs_.data(), MPI_INT,
                 myrank == 0 ? MPI_IN_PLACE : static_cast<void*>(nnBuf), counts_[myrank], MPI_INT,
                 0, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
  }
  double start = omp_get_wtime();
#pragma omp parallel for schedule(dynamic, 1)
  for (int p = begin; p < end; ++p) {
    SwapRec* rec = &nnBuf[p - begin];
    if (first) tree.EstimateNN(idList[p], ClRec, rec);
    tree.FindNN(idList[p], rec, stop);
  }
  if (first) {
    printf("Node %d FindNN Finished with %.6lf secs AL %ld KM %ld\n", myrank,
           omp_get_wtime() - start, static_cast<long>(NumAl.load()),
           static_cast<long>(NumKmer.load()));
    fflush(stdout);
  }
  MPI_Gatherv(myrank == 0 ? MPI_IN_PLACE : static_cast<void*>(nnBuf), counts_[myrank], MPI_INT,
              nnBuf, counts_.data(), displs_.data(), MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
}

void ClusterLoop::FirstPass() {
  int n = 0;
  for (int c = 0; c < ClsTop; ++c) {
    if (ClRec[c].mergedInto == -1) idList[n++] = c;
  }
  SearchBatch(n, clusterlevel, true);
  if (myrank == 0) {
    for (int p = 0; p < n; ++p) {
      NNRec[idList[p]] = nnBuf[p];
      ClRec[idList[p]].nnValid = 1;
    }
  }
}

void ClusterLoop::Recompute(int n, float stopDist) {
  msg_.code = 2;
  msg_.left = n;
  msg_.right = FloatBits(stopDist);
  Broadcast();
  DoShuffle(idList, n, numproc);
  MPI_Bcast(idList, n, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  SearchBatch(n, std::max(clusterlevel, stopDist), false);
  for (int p = 0; p < n; ++p) NNRec[idList[p]] = nnBuf[p];
}

void ClusterLoop::Follow() {
  for (;;) {
    Broadcast();
    if (msg_.code == 0) return;
    if (msg_.code == 1 && msg_.target < 0) {
      Isolate(msg_.left);
    } else if (msg_.code == 1) {
      ClsTop = msg_.target;
      ApplyMerge(msg_.left, msg_.right, msg_.target);
    } else if (msg_.code == 2) {
      int n = msg_.left;
      MPI_Bcast(idList, n, MPI_INT, 0, MPI_COMM_WORLD);
      MPI_Barrier(MPI_COMM_WORLD);
      SearchBatch(n, std::max(clusterlevel, BitsFloat(msg_.right)), false);
    }
  }
}

void MPI_Cluster(int myrank, int nthreads, int numproc, float clusterlevel, std::fstream& otu,
                 std::fstream& clusterList, std::fstream& clusters, std::fstream& treeFile) {
  const size_t ids = 2 * static_cast<size_t>(SeqNum);
  ClRec = new ClustRec[ids];
  MAX_DIST = Global::level_max + Global::level_step;
  ProbSeqs = new ProbString[SeqNum];
  TreeClust* tree = new TreeClust(std::max(clusterlevel, Global::level_min / Global::level_inc),
                                  Global::level_max);
  InitRecords(ClRec, static_cast<int>(ids));
  if (myrank == 0) {
    NNRec = static_cast<SwapRec*>(Malloc(sizeof(SwapRec) * ids));
    for (size_t k = 0; k < ids; ++k) NNRec[k] = SwapRec{-1, -1, -1.0f, -1.0f};
    MergeRec = static_cast<MergeEntry*>(Malloc(sizeof(MergeEntry) * SeqNum));
  }

  printf("Starting PreCluster\n");
  double start = omp_get_wtime();
  DoPreCluster(myrank, *tree, ClRec, clusterlevel);
  printf("Node %d PreClustering Finished with %.6lf secs %d Clusters AL %ld KM %ld\n", myrank,
         omp_get_wtime() - start, NumCls, static_cast<long>(NumAl.load()),
         static_cast<long>(NumKmer.load()));
  printf("Starting Find NN\n");

  int merges = 0;
  {
    ClusterLoop loop(myrank, nthreads, numproc, clusterlevel, *tree);
    loop.FirstPass();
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
    printf("\nGenerating Outputs\n");
    fflush(stdout);
    WriteLevels(MergeRec, merges, ClRec, ClsTop, SeqID, Global::level_min, Global::level_step,
                Global::level_max, otu, clusterList, clusters, std::cout,
                [](float level, const ClustRec* recs, int top) { Extras.Level(level, recs, top); });
    Extras.Finish(treeFile, MergeRec, merges, ClRec, ClsTop);
  }
  delete tree;
}
