#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <vector>

#include "cluster/clusterloop.h"
#include "cluster/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "driver/readstore.h"
#include "driver/util.h"

namespace {

// Placement of a read in rank 0's tree, sent as two MPI_INT words: the id of
// the lowest ancestor that is not on the read's own branch, and how many
// ancestors above the leaf still carry the read's id.
struct PlaceRec {
  int32_t anchorId;
  int32_t depth;
};
static_assert(sizeof(PlaceRec) == 2 * sizeof(int32_t), "PlaceRec is two 32-bit words");

bool IsBottom(const Tree* p) {
  Tree* f = p->first.load(std::memory_order_acquire);
  return f == nullptr || f->first.load(std::memory_order_acquire) == nullptr;
}

// Rank 0: inserts reads 1..SeqNum-1 with all threads. The searches for the
// insertion node run in parallel; the insertions themselves run in read
// order, and a read whose search may have missed reads inserted meanwhile
// under the same node is checked against exactly those reads.
void BuildTree(TreeClust& tree, ClustRec* recs) {
  std::vector<Tree*> insertParent(SeqNum, nullptr);
  std::atomic<int> lastInserted{1};
#pragma omp parallel for ordered schedule(dynamic, 1)
  for (int i = 1; i < SeqNum; ++i) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int seen = lastInserted.load();
    insertParent[i] = tree.FindInsertParent(i);
#pragma omp ordered
    {
      Tree* p = insertParent[i];
      Tree* leaf = nullptr;
      if (!IsBottom(p)) {
        float radius = p->first.load()->level;
        for (int m = seen + 1; m < i && !leaf; ++m) {
          if (insertParent[m] != p) continue;
          if (Kdist2Ndist(KmerDist(i, m)) < radius) {
            leaf = tree.AddSeqFrom(i, m, p);
            if (leaf) insertParent[i] = leaf->parent;
          }
        }
      }
      if (!leaf) leaf = tree.AddSeqAt(i, insertParent[i]);
      recs[i].leaf = leaf;
      lastInserted.store(i);
    }
  }
}

// Rank 0: where every read hangs in the tree.
void ListPlacements(ClustRec* recs, std::vector<PlaceRec>& place) {
  for (int i = 1; i < SeqNum; ++i) {
    Tree* node = recs[i].leaf;
    int depth = 0;
    while (node->parent && node->parent->id == node->id) {
      node = node->parent;
      ++depth;
    }
    if (!node->parent) Fatal("Invalid Hierarchy %d\n", node->id);
    place[i] = PlaceRec{node->parent->id, depth};
  }
}

// Other ranks: the same tree from rank 0's placements. Every read's anchor
// is an earlier read whose chain carries the insertion node at the read's
// own rung.
void CopyTree(TreeClust& tree, ClustRec* recs, const std::vector<PlaceRec>& place) {
  for (int i = 1; i < SeqNum; ++i) {
    int b = place[i].anchorId;
    if (b < 0 || b >= i) Fatal(" Invalid Tree Record %d\n", i);
    Tree* node = recs[b].leaf->parent;
    for (int k = 0; k < place[i].depth; ++k) node = node->parent;
    recs[i].leaf = tree.AddSeqAt(i, node);
  }
}

// Every rank: one pre-cluster per bottom node holding two or more reads.
// Each further read is aligned to the profile of the reads before it and
// averaged in with abundance weights; ids follow the order of the bottom
// nodes whatever the thread timing.
void FormPreClusters(TreeClust& tree, ClustRec* recs, float level) {
  ClsTop = SeqNum;
  NumCls = SeqNum;
  std::vector<Tree*> bottoms;
  tree.ListBottom(bottoms);
  const int numBottoms = static_cast<int>(bottoms.size());
#pragma omp parallel
  {
    ProbString prof, aligned, readProf;
    std::set<uint32_t> members;
    std::vector<char> text;
    std::vector<Tree*> leaves;
#pragma omp for ordered schedule(dynamic, 1)
    for (int k = 0; k < numBottoms; ++k) {
      leaves.clear();
      bottoms[k]->ListLeaf(leaves);
      const bool forms = leaves.size() >= 2;
      int* kmers = nullptr;
      int total = 0;
      if (forms) {
        Kmer& kmer = *Global::kmer;
        int f = leaves[0]->id;
        prof.FromString(SeqStrs[f]);
        kmers = kmer.KmerCopy(KmerTabs[f], Freq[f]);
        total = Freq[f];
        members = {static_cast<uint32_t>(f)};
        recs[f].members.clear();
        for (size_t l = 1; l < leaves.size(); ++l) {
          int r = leaves[l]->id;
          members.insert(r);
          recs[r].members.clear();
          recs[r].leaf = nullptr;
          kmer.KmerAdd(kmers, KmerTabs[r], Freq[r]);
          int grown = total + Freq[r];
          // The aligned read needs room for both lengths and the terminator.
          size_t need = static_cast<size_t>(SeqLens[r]) + prof.len + 1;
          if (text.size() < std::max<size_t>(need, 65536))
            text.resize(std::max<size_t>(need, 65536));
          Global::needle->Align(SeqStrs[r], prof, text.data(), aligned, 2 * level);
          NumAl.fetch_add(1);
          aligned *= static_cast<float>(total) / static_cast<float>(grown);
          readProf.FromString(text.data());
          readProf *= static_cast<float>(Freq[r]) / static_cast<float>(grown);
          aligned += readProf;
          prof = aligned;
          total = grown;
        }
      }
#pragma omp ordered
      if (forms) {
        int c = ClsTop;
        KmerTabs[c] = kmers;
        ProbSeqs[c - SeqNum] = prof;
        recs[c].leaf = tree.Condense(bottoms[k], c);
        recs[c].size = total;
        recs[c].members = members;
        for (uint32_t r : members) {
          recs[r].mergedInto = c;
          recs[r].leaf = nullptr;
        }
        ClsTop = c + 1;
        NumCls -= static_cast<int>(leaves.size()) - 1;
      }
    }
  }
}

}  // namespace

void DoPreCluster(int myrank, TreeClust& tree, ClustRec* recs, float level) {
  if (SeqNum == 0) {
    ClsTop = NumCls = 0;
    return;
  }
  recs[0].leaf = tree.AddSeq(0);
  for (int r = 0; r < SeqNum; ++r) {
    recs[r].size = Freq[r];
    recs[r].members = {static_cast<uint32_t>(r)};
  }
  std::vector<PlaceRec> place(SeqNum, PlaceRec{-1, -1});
  if (myrank == 0) {
    BuildTree(tree, recs);
    ListPlacements(recs, place);
  }
  MPI_Bcast(place.data(), 2 * SeqNum, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Barrier(MPI_COMM_WORLD);
  if (myrank != 0) CopyTree(tree, recs, place);
  FormPreClusters(tree, recs, level);
}
