#include "cluster/protocol.h"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>

#include "base/readstore.h"
#include "base/util.h"
#include "cluster/merge.h"
#include "distance/distservice.h"
#include "profile/profilestore.h"

void BlockRange(int n, int parts, int part, int& begin, int& end) {
  int q = n / parts, r = n % parts;
  begin = std::min(part, r) + q * part;
  end = std::min(part + 1, r) + q * (part + 1);
}

void BlockWords(int n, int parts, std::vector<int>& counts, std::vector<int>& displs) {
  int q = n / parts, r = n % parts;
  counts.assign(parts, 0);
  displs.assign(parts, 0);
  for (int k = 0; k < parts; ++k) {
    counts[k] = 4 * (k < r ? q + 1 : q);
    if (k > 0) displs[k] = displs[k - 1] + counts[k - 1];
  }
}

void DoShuffle(int* ids, int n, int parts) {
  int q = n / parts, r = n % parts;
  std::vector<int> copy(ids, ids + n);
  for (int p = 0; p < n; ++p) {
    int i = p / parts, c = p % parts;
    ids[std::min(c, r) + q * c + i] = copy[p];
  }
}

void MPI_BcastPlacements(int32_t* words, int count) {
  MPI_Bcast(words, count, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
}

ClusterLoop::ClusterLoop(int rank, int procs, float level, TreeClust& t)
    : myrank(rank), numproc(procs), clusterlevel(level), tree(t) {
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
  msg_ = CtrlMsg{};
  Broadcast();
}

void ClusterLoop::SendMerge(int left, int right, int target) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kMerge;
  msg_.left = left;
  msg_.right = right;
  msg_.target = target;
  Broadcast();
}

void ClusterLoop::SendIsolate(int t) {
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kIsolate;
  msg_.left = t;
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
  msg_ = CtrlMsg{};
  msg_.code = CtrlCode::kRecompute;
  msg_.count = n;
  msg_.stopDist = stopDist;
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
    switch (msg_.code) {
      case CtrlCode::kEnd:
        return;
      case CtrlCode::kIsolate:
        Isolate(msg_.left);
        break;
      case CtrlCode::kMerge:
        ClsTop = msg_.target;
        ApplyMerge(msg_.left, msg_.right, msg_.target);
        break;
      case CtrlCode::kRecompute:
        MPI_Bcast(idList, msg_.count, MPI_INT, 0, MPI_COMM_WORLD);
        MPI_Barrier(MPI_COMM_WORLD);
        SearchBatch(msg_.count, std::max(clusterlevel, msg_.stopDist), false);
        break;
    }
  }
}
