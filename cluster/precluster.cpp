
#include "cluster/precluster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "base/readstore.h"
#include "base/util.h"
#include "cluster/protocol.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "profile/profilestore.h"

namespace {

// Placement of a read in rank 0's tree, sent as two MPI_INT words: the id of
// the lowest ancestor that is not on the read's own branch, and how many
// ancestors above the leaf still carry the read's id.
struct PlaceRec {
  int32_t anchorId;
  int32_t depth;
};
static_assert(sizeof(PlaceRec) == 2 * sizeof(int32_t), "PlaceRec is two 32-bit words");

// Applies the items of a parallel loop strictly in increasing order, one at a
// time, each as soon as it and all items before it are ready. Whichever
// thread finishes an item applies every ready item next in line, so no
// thread ever waits for a particular other thread: the loop keeps moving
// when the rank has fewer free cores than threads (a hand-over from thread
// to thread, as in an ordered loop, stalls there on every item). All
// operations are sequentially consistent, so an item readied while another
// thread applies is always seen by that thread's last look.
class InOrder {
 public:
  InOrder(int first, int end)
      : ready_(new std::atomic<bool>[std::max(end, 1)]()), next_(first), end_(end) {}

  template <class Apply>
  void Done(int k, Apply apply) {
    ready_[k].store(true);
    for (;;) {
      if (busy_.exchange(true)) return;
      int n = next_.load();
      for (; n < end_ && ready_[n].load(); ++n) apply(n);
      next_.store(n);
      busy_.store(false);
      n = next_.load();
      if (n >= end_ || !ready_[n].load()) return;
    }
  }

 private:
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::atomic<int> next_;
  std::atomic<bool> busy_{false};
  const int end_;
};

// Reads whose insertion nodes are searched together, against the same tree.
constexpr int kInsertBlock = 128;

// Rank 0, one thread: inserts the reads first..end-1 of one block in read
// order, each at the node its search found, checking each read against the
// reads of the block inserted before it under the same node, which its
// search could not see.
void InsertBlock(TreeClust& tree, ClustRec* recs, std::vector<Tree*>& insertParent, int first,
                 int end) {
  for (int i = first; i < end; ++i) {
    Tree* p = insertParent[i];
    Tree* leaf = nullptr;
    if (!p->IsBottom()) {
      float radius = p->first.load()->level;
      for (int m = first; m < i && !leaf; ++m) {
        if (insertParent[m] != p) continue;
        if (Kdist2Ndist(KmerDist(i, m)) < radius) {
          leaf = tree.AddSeqFrom(i, m, p);
          if (leaf) insertParent[i] = leaf->parent;
        }
      }
    }
    if (!leaf) leaf = tree.AddSeqAt(i, insertParent[i]);
    recs[i].leaf = leaf;
  }
}

// Rank 0: inserts reads 1..SeqNum-1 with all threads, block by block: the
// searches for the insertion nodes of a block run in parallel on the tree
// as it stands after the blocks before; then one thread inserts the block.
// The tree therefore does not depend on the number of threads or on their
// timing. Threads take reads in increasing order from one counter; a search
// starts once every block before its own is in the tree, and whichever
// thread ends the last search of a block inserts it. No thread waits for
// threads that hold no read (as at a barrier), so the build keeps moving
// when the rank has fewer free cores than threads.
void BuildTree(TreeClust& tree, ClustRec* recs) {
  std::vector<Tree*> insertParent(SeqNum, nullptr);
  const int blocks = (SeqNum - 1 + kInsertBlock - 1) / kInsertBlock;
  std::unique_ptr<std::atomic<int>[]> searched(new std::atomic<int>[std::max(blocks, 1)]());
  std::atomic<int> next{1};
  std::atomic<int> inserted{1};  // reads 1..inserted-1 are in the tree
#pragma omp parallel
  for (;;) {
    const int i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= SeqNum) break;
    const int b = (i - 1) / kInsertBlock;
    const int first = 1 + b * kInsertBlock;
    const int end = std::min(SeqNum, first + kInsertBlock);
    while (inserted.load(std::memory_order_acquire) < first) std::this_thread::yield();
    insertParent[i] = tree.FindInsertParent(i);
    // The last search of the block sees every search before it.
    if (searched[b].fetch_add(1, std::memory_order_acq_rel) + 1 < end - first) continue;
    InsertBlock(tree, recs, insertParent, first, end);
    inserted.store(end, std::memory_order_release);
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

// The content of one pre-cluster before it gets its id.
struct PreCluster {
  ProbString profile;
  int64_t* kmers = nullptr;
  int64_t size = 0;
  IdSet members;
  bool outsiders = false;  // reads of the bottom node left out of it
};

// Every rank: one pre-cluster per bottom node holding two or more reads.
// Each further read is aligned to the profile of the reads before it and
// averaged in with abundance weights; ids follow the order of the bottom
// nodes whatever the thread timing. The reads share a bottom node by k-mer
// estimates, which a read unlike the others can fool (a long read holding
// nearly every k-mer looks close to everything): a read joins only when its
// alignment distance to the profile is within kJoinRadii pre-clustering
// levels, and otherwise stays a leaf of its own, to be clustered by
// alignment distances like any other.
constexpr float kJoinRadii = 3.0f;

// Bottom nodes formed between two waits for all of them.
constexpr int kFormBlock = 512;

void FormBlock(TreeClust& tree, ClustRec* recs, float level, const std::vector<Tree*>& bottoms,
               int begin, int end, std::vector<PreCluster>& formed) {
  InOrder order(begin, end);
  auto assign = [&](int k) {
    PreCluster& pc = formed[k - begin];
    if (pc.members.size() < 2) {
      free(pc.kmers);
      return;
    }
    int c = ClsTop;
    SetClusterKmers(c, pc.kmers, pc.size);
    Profiles.Put(c, pc.profile);
    recs[c].profileLen = pc.profile.len;
    recs[c].leaf =
        pc.outsiders ? tree.CondenseSome(bottoms[k], c, pc.members) : tree.Condense(bottoms[k], c);
    recs[c].size = pc.size;
    recs[c].members.swap(pc.members);
    for (uint32_t r : recs[c].members) {
      recs[r].members.release();
      recs[r].mergedInto = c;
      recs[r].leaf = nullptr;
    }
    ClsTop = c + 1;
    NumCls -= static_cast<int>(recs[c].members.size()) - 1;
  };
  const float joinLimit = kJoinRadii * level;
#pragma omp parallel
  {
    ProbString aligned, readProf;
    std::vector<char> text;
    std::vector<Tree*> leaves;
#pragma omp for schedule(dynamic, 1)
    for (int k = begin; k < end; ++k) {
      Kmer& kmer = *Global::kmer;
      PreCluster& pc = formed[k - begin];
      leaves.clear();
      bottoms[k]->ListLeaf(leaves);
      int f = leaves[0]->id;
      pc.profile.FromString(SeqStrs[f]);
      pc.kmers = kmer.KmerCopyDistinct(KmerUniq[f], Freq[f]);
      pc.size = Freq[f];
      pc.members = {static_cast<uint32_t>(f)};
      for (size_t l = 1; l < leaves.size(); ++l) {
        int r = leaves[l]->id;
        // The aligned read needs room for both lengths and the terminator.
        size_t need = std::max<size_t>(static_cast<size_t>(SeqLens[r]) + pc.profile.len + 1, 65536);
        if (text.size() < need) text.resize(need);
        Global::needle->Align(SeqStrs[r], pc.profile, text.data(), aligned, 2 * level);
        NumAl.fetch_add(1);
        if (!(aligned.AveDist(text.data()) <= joinLimit)) {
          pc.outsiders = true;
          continue;
        }
        pc.members.insert(r);
        kmer.KmerAddDistinct(pc.kmers, KmerUniq[r], Freq[r]);
        const int64_t grown = pc.size + Freq[r];
        aligned *= static_cast<float>(pc.size) / static_cast<float>(grown);
        readProf.FromString(text.data());
        readProf *= static_cast<float>(Freq[r]) / static_cast<float>(grown);
        aligned += readProf;
        pc.profile = aligned;
        pc.size = grown;
      }
      order.Done(k, assign);
    }
  }
}

void FormPreClusters(TreeClust& tree, ClustRec* recs, float level) {
  ClsTop = SeqNum;
  NumCls = SeqNum;
  std::vector<Tree*> all;
  tree.ListBottom(all);
  // Bottom nodes with a single leaf form nothing and stay out of the loop.
  std::vector<Tree*> bottoms;
  for (Tree* b : all) {
    if (b->count.load(std::memory_order_acquire) >= 2) bottoms.push_back(b);
  }
  const int numBottoms = static_cast<int>(bottoms.size());
  // Block by block: a pre-cluster waits, with its 64-bit table and open
  // profile, for every one before it, and one slow bottom node would let all
  // the others pile up.
  std::vector<PreCluster> formed;
  for (int begin = 0; begin < numBottoms; begin += kFormBlock) {
    const int end = std::min(numBottoms, begin + kFormBlock);
    formed.clear();
    formed.resize(static_cast<size_t>(end - begin));
    FormBlock(tree, recs, level, bottoms, begin, end, formed);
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
  MPI_BcastPlacements(&place[0].anchorId, 2 * SeqNum);
  if (myrank != 0) CopyTree(tree, recs, place);
  FormPreClusters(tree, recs, level);
}

float PreClusterLevel(float aveSeqLen, float levelMin) {
  const float half = std::min(levelMin, kDefaultLevelMin) / 2;
  float q = 3.0f / aveSeqLen;
  if (std::isnan(q)) return half;
  return std::min(q, half);
}
