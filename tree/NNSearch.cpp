// Nearest-neighbour search over the partition tree: a one-alignment guess
// from the query's own ball, and a best-first branch-and-bound search keyed
// by k-mer distance that aligns only leaves the bound cannot rule out.
#include <algorithm>
#include <limits>
#include <vector>

#include "base/heap.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "tree/TreeClust.h"

namespace {
constexpr std::memory_order kAcq = std::memory_order_acquire;

// K-mer distance under which a node's ball may still hold something nearer
// than the current best (plus `past`, what a certifying search measures
// beyond it): its centre within best + past + radius. Kept for the last
// radius and best asked for: siblings share a radius and the best changes
// seldom, so most nodes of a search ask for the bound just worked out.
class Bound {
 public:
  explicit Bound(float past) : past_(past) {}
  float operator()(const Tree* n, const SwapRec* rec) {
    if (!(n->level == level_ && rec->dist == best_)) {
      level_ = n->level;
      best_ = rec->dist;
      bound_ = KdistBound(level_ + best_ + past_);
    }
    return bound_;
  }

 private:
  const float past_;
  float level_ = std::numeric_limits<float>::quiet_NaN();
  float best_ = 0.0f, bound_ = 0.0f;
};

// The three nearest distinct ids a search measured, nearest first; an id
// measured twice keeps its nearer value.
class Nearest3 {
 public:
  void Add(int id, float d) {
    int k = 0;
    while (k < n_ && at_[k].id != id) ++k;
    if (k < n_) {
      if (!(d < at_[k].d)) return;
    } else if (n_ < 3) {
      k = n_++;
    } else if (d < at_[2].d) {
      k = 2;
    } else {
      return;
    }
    for (; k > 0 && d < at_[k - 1].d; --k) at_[k] = at_[k - 1];
    at_[k] = Seen{id, d};
  }
  // The certificate of a search whose best is `best`: the ids nearer than
  // best + kCertifyMargin, and that distance, lowered to the third
  // nearest's so that the two kept are all that lay within it.
  void Certify(float best, SwapRec* rec) const {
    rec->reach = n_ == 3 ? std::min(best + kCertifyMargin, at_[2].d) : best + kCertifyMargin;
    rec->seen1 = n_ > 0 && at_[0].d < rec->reach ? at_[0].id : -1;
    rec->seen2 = n_ > 1 && at_[1].d < rec->reach ? at_[1].id : -1;
  }

 private:
  struct Seen {
    int id;
    float d;
  };
  Seen at_[3];
  int n_ = 0;
};

// Puts a measured candidate in the record: the new best (the old best
// becoming the runner-up) or the new runner-up. True when it is the best.
bool Offer(SwapRec* rec, int id, float d) {
  if (d < rec->dist) {
    rec->nn2 = rec->nn;
    rec->dist2 = rec->dist;
    rec->nn = id;
    rec->dist = d;
    return true;
  }
  if (d < rec->dist2) {
    rec->nn2 = id;
    rec->dist2 = d;
  }
  return false;
}

void ClearCertificate(SwapRec* rec) {
  rec->seen1 = rec->seen2 = -1;
  rec->reach = 0.0f;
}

// Queues every node of the list whose centre lies within its bound, in list
// order; the k-mer distances of the whole list are computed together. A
// child that shares the centre of the node it came from (id `from`, at k-mer
// distance `fromDist`) takes that distance instead of comparing again.
void PushAll(MinHeap& heap, const std::vector<Tree*>& nodes, KmerQuery& query, const SwapRec* rec,
             Bound& bound, int from = -1, float fromDist = 0.0f) {
  static thread_local std::vector<int> ids, at;
  static thread_local std::vector<float> dists, found;
  const int n = static_cast<int>(nodes.size());
  ids.clear();
  at.clear();
  dists.resize(n);
  for (int i = 0; i < n; ++i) {
    if (nodes[i]->id == from) {
      dists[i] = fromDist;
      continue;
    }
    ids.push_back(nodes[i]->id);
    at.push_back(i);
  }
  found.resize(ids.size());
  query.Dists(ids.data(), static_cast<int>(ids.size()), found.data());
  for (size_t j = 0; j < at.size(); ++j) dists[at[j]] = found[j];
  for (int i = 0; i < n; ++i) {
    if (!(dists[i] < bound(nodes[i], rec))) continue;
    heap.Add(nodes[i], dists[i]);
    // Opening a queued node goes on at the end of its chain (a node whose
    // children it lists, or a lone leaf), far from it in memory: fetched
    // ahead while the search goes on.
    if (const Tree* end = nodes[i]->skip.load(kAcq)) __builtin_prefetch(end);
  }
}
}  // namespace

int TreeClust::EstimateNeighbour(int query, const ClustRec* recs) const {
  Tree* n = recs[query].leaf;
  Tree* p = n->parent;
  while (p != root && p->count.load(kAcq) <= 1) {
    n = p;
    p = p->parent;
  }
  if (p == root) return -1;
  // A centre whose cluster left the tree (merged away, or isolated as an
  // outlier) is no neighbour: the leftmost leaf of the next branch is.
  int c = p->id;
  if (c == query || recs[c].mergedInto != -1 || !recs[c].leaf)
    c = n->next.load(kAcq)->FirstLeaf()->id;
  return c;
}

void TreeClust::EstimateNN(int query, ClustRec* recs, SwapRec* rec) {
  const int c = EstimateNeighbour(query, recs);
  if (c < 0) return;
  rec->nn = c;
  rec->dist = NeedleDist(query, c);
}

void TreeClust::ListTop(std::vector<Tree*>& top) const {
  top.clear();
  if (!root) return;
  root->ListChildren(top);
  for (Tree*& c : top) {
    if (Tree* s = c->skip.load(kAcq)) c = s;
  }
}

void TreeClust::FindNN(int query, SwapRec* rec, float stop) {
  static thread_local std::vector<Tree*> top;
  ListTop(top);
  FindNN(query, rec, stop, top);
}

void TreeClust::FindNN(int query, SwapRec* rec, float stop, const std::vector<Tree*>& top,
                       bool certify) {
  ClearCertificate(rec);
  if (!root) return;
  static thread_local MinHeap heap;
  static thread_local std::vector<Tree*> kids;
  static thread_local KmerQuery kq;
  kq.Prepare(query);
  heap.Clear();
  Bound bound(certify ? kCertifyMargin : 0.0f);
  Nearest3 seen;
  if (rec->nn >= 0) seen.Add(rec->nn, rec->dist);
  PushAll(heap, top, kq, rec, bound);
  while (!heap.Empty()) {
    void* item;
    float k = heap.Pop(item);
    Tree* n = static_cast<Tree*>(item);
    if (!(k < bound(n, rec))) continue;
    if (!n->first.load(kAcq)) {
      if (n->id == query) continue;
      const float d = CandidateDist(n->id, query, rec->dist);
      seen.Add(n->id, d);
      if (Offer(rec, n->id, d) && d < stop) return;
      continue;
    }
    const int centre = n->id;
    // The end of the node's chain: a node with several children, or the
    // leaf of a branch that holds one, its only descendant to queue.
    if (Tree* s = n->skip.load(kAcq)) n = s;
    kids.clear();
    if (n->first.load(kAcq))
      n->ListChildren(kids);
    else
      kids.push_back(n);
    PushAll(heap, kids, kq, rec, bound, centre, k);
  }
  if (certify && rec->nn >= 0) seen.Certify(rec->dist, rec);
}

bool NearestFromCertificate(int query, const ClustRec* recs, SwapRec* rec) {
  if (!(rec->reach > 0.0f)) return false;
  int now[2], n = 0;
  for (int id : {rec->seen1, rec->seen2}) {
    if (id < 0) continue;
    while (recs[id].mergedInto != -1) id = recs[id].mergedInto;
    if (recs[id].isolated || (n == 1 && now[0] == id)) continue;
    now[n++] = id;
  }
  SwapRec r{-1, -1, MAX_DIST, MAX_DIST};
  for (int k = 0; k < n; ++k) Offer(&r, now[k], CandidateDist(now[k], query, r.dist));
  if (!(r.dist < rec->reach)) return false;
  r.reach = rec->reach;
  r.seen1 = r.nn;
  r.seen2 = r.nn2 >= 0 && r.dist2 < r.reach ? r.nn2 : -1;
  *rec = r;
  return true;
}
