// Placement of ids by descent through the balls that span them: no
// alignment, one cached distance or k-mer comparison per child examined.
#include <cstdio>

#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "tree/TreeClust.h"

float Tree::FindSpanChild(int qid, Tree*& out) {
  Tree* f = first.load(std::memory_order_acquire);
  if (f) {
    const float radius = f->level;
    Tree* c = f;
    do {
      float d;
      if (Global::cache->Get(c->id, qid, d)) {
        if (d < radius) {
          out = c;
          return d;
        }
      } else {
        float k = KmerDist(qid, c->id);
        if (k < KdistBound(c->level)) {
          out = c;
          return Kdist2Ndist(k);
        }
      }
      c = c->next.load(std::memory_order_acquire);
    } while (c != f);
  }
  out = nullptr;
  return 1.0f;
}

namespace {
// The child of `node` to descend into and the estimate that decides it. A
// single child below the root reuses the estimate from the level above.
Tree* Candidate(Tree* node, Tree* root, int id, float& d) {
  if (node->count.load(std::memory_order_acquire) == 1) {
    Tree* c = node->first.load(std::memory_order_acquire);
    if (node == root) d = Kdist2Ndist(KmerDist(id, c->id));
    return c;
  }
  Tree* c = nullptr;
  d = node->FindSpanChild(id, c);
  return c;
}
}  // namespace

Tree* TreeClust::AddSeq(int id) {
  if (!root) {
    root = CreateBranch(id, top_level * inc);
    return root->FirstLeaf();
  }
  Tree* node = root;
  float d = 0.0f;
  for (;;) {
    if (!node->first.load(std::memory_order_relaxed)) fprintf(stderr, "Shouldn't Get to Leaf\n");
    if (node->IsBottom()) break;
    Tree* cand = Candidate(node, root, id, d);
    if (!cand || !(d < cand->level)) break;
    node = cand;
  }
  return AddSeqAt(id, node);
}

Tree* TreeClust::AddSeqFrom(int id, int branch_id, Tree* node) {
  Tree* c = node->FindChild(branch_id);
  if (!c) {
    fprintf(stderr, " Wrong Branch ID \n");
    return nullptr;
  }
  Tree* cand = nullptr;
  float d = c->FindSpanChild(id, cand);
  for (;;) {
    if (!c->first.load(std::memory_order_relaxed)) fprintf(stderr, "Shouldn't Get to Leaf\n");
    if (c->IsBottom()) break;
    if (!cand || !(d < cand->level)) break;
    c = cand;
    if (c->count.load(std::memory_order_relaxed) == 1) {
      cand = c->first.load(std::memory_order_relaxed);
    } else {
      d = c->FindSpanChild(id, cand);
    }
  }
  return AddSeqAt(id, c);
}

Tree* TreeClust::FindInsertParent(int id) {
  if (!root || root->IsBottom()) return root;
  Tree* node = root;
  float d = 0.0f;
  for (;;) {
    if (!node->first.load(std::memory_order_acquire)) return node;
    Tree* cand = Candidate(node, root, id, d);
    if (!cand || !(d < cand->level)) return node;
    node = cand;
    if (node->IsBottom()) return node;
  }
}
