// Shared cluster state: one ClustRec per cluster id (reads 0..SeqNum-1,
// then pre-clusters and merged clusters), the neighbour records, the merge
// log and the id counters (the profiles of non-read clusters are in the
// profile store). Present on every rank; written only by one thread at a
// time (ordered sections of pre-clustering or the control thread), read by
// parallel searches.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

class Tree;

// A set of cluster ids kept as a sorted vector: iteration in increasing id
// order, as an ordered set gives it, at 4 bytes an id; clearing keeps the
// storage, so refilling it costs no allocation.
class IdSet {
 public:
  IdSet() = default;
  IdSet(std::initializer_list<uint32_t> ids) : ids_(ids) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }
  void insert(uint32_t id) {
    if (ids_.empty() || ids_.back() < id) {
      ids_.push_back(id);
      return;
    }
    auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (*at != id) ids_.insert(at, id);
  }
  void erase(uint32_t id) {
    auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (at != ids_.end() && *at == id) ids_.erase(at);
  }
  size_t count(uint32_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
  // Adds the ids of an increasing range (another set's, say).
  template <class It>
  void insert(It first, It last) {
    const size_t mid = ids_.size();
    ids_.insert(ids_.end(), first, last);
    std::inplace_merge(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(mid), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }
  void swap(IdSet& other) { ids_.swap(other.ids_); }
  void clear() { ids_.clear(); }
  // Empties the set and gives its storage back.
  void release() { std::vector<uint32_t>().swap(ids_); }
  bool empty() const { return ids_.empty(); }
  size_t size() const { return ids_.size(); }
  std::vector<uint32_t>::const_iterator begin() const { return ids_.begin(); }
  std::vector<uint32_t>::const_iterator end() const { return ids_.end(); }

 private:
  std::vector<uint32_t> ids_;
};

// 88 bytes: the 64-bit fields first, then the 32-bit ones, then the flags.
struct ClustRec {
  Tree* leaf = nullptr;  // leaf in this rank's tree; null when not in the tree
  int64_t size = 0;      // total abundance
  IdSet revNN;           // rank 0: active clusters whose nn is this one
  IdSet members;         // read ids collected for output
  int32_t id = 0;
  int32_t child1 = -1;
  int32_t child2 = -1;
  int32_t mergedInto = -1;  // -1 while active
  int32_t profileLen = 0;   // columns of a cluster's profile, kept once it is released
  int8_t nnValid = 0;       // rank 0
  int8_t isolated = 0;      // isolated as an outlier in this stage of the run
};

// Nearest-neighbour record; travels between ranks as kSwapWords 32-bit
// words. The last three are the certificate of the cluster's last full
// search: every cluster then closer than `reach` was seen1 or seen2 (-1:
// none); reach 0: no certificate.
struct SwapRec {
  int32_t nn;
  int32_t nn2;
  float dist;
  float dist2;
  int32_t seen1 = -1;
  int32_t seen2 = -1;
  float reach = 0.0f;
};
constexpr int kSwapWords = 7;
static_assert(sizeof(SwapRec) == 4 * kSwapWords, "SwapRec is kSwapWords 32-bit words");

struct MergeEntry {
  int32_t lowId;
  int32_t highId;
  float dist;
  int32_t applied;
};

extern ClustRec* ClRec;       // 2*SeqNum records (new[])
extern SwapRec* NNRec;        // rank 0: 2*SeqNum records
extern MergeEntry* MergeRec;  // rank 0: SeqNum entries
extern int ClsTop;            // next cluster id to give out
extern int NumCls;            // clusters not absorbed
extern float SearchReach;     // highest merge distance once clustering starts (ClusterReach)
extern float MAX_DIST;        // SearchReach + kReachMargin: the horizon of the searches

void InitRecords(ClustRec* recs, int count);
