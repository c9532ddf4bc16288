// Placement of ids by descent through the balls that span them: no
// alignment, one cached distance or k-mer comparison per child examined.
#include <cstdio>

#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "tree/TreeClust.h"

float DescentDists::Of(int centre) {
  if (plan_)
    for (const std::pair<int, float>& p : *plan_)
      if (p.first == centre) return p.second;
  const float k = q_.Dist(centre);
  if (record_) record_->emplace_back(centre, k);
  return k;
}

int DescentDists::Id() const { return plan_ ? -1 : q_.Query(); }

float Tree::FindSpanChild(DescentDists& dd, Tree*& out) {
  const int qid = dd.Id();
  Tree* f = first.load(std::memory_order_acquire);
  if (f) {
    const float radius = f->level;
    Tree* c = f;
    do {
      float d;
      if (qid >= 0 && Global::cache->Get(c->id, qid, d)) {
        if (d < radius) {
          out = c;
          return d;
        }
      } else {
        float k = dd.Of(c->id);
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
Tree* Candidate(Tree* node, Tree* root, DescentDists& dd, float& d) {
  if (node->count.load(std::memory_order_acquire) == 1) {
    Tree* c = node->first.load(std::memory_order_acquire);
    if (node == root) d = Kdist2Ndist(dd.Of(c->id));
    return c;
  }
  Tree* c = nullptr;
  d = node->FindSpanChild(dd, c);
  return c;
}

// The node below which the query of dd is placed.
Tree* Descend(Tree* root, DescentDists& dd) {
  Tree* node = root;
  float d = 0.0f;
  for (;;) {
    if (!node->first.load(std::memory_order_relaxed)) fprintf(stderr, "Shouldn't Get to Leaf\n");
    if (node->IsBottom()) return node;
    Tree* cand = Candidate(node, root, dd, d);
    if (!cand || !(d < cand->level)) return node;
    node = cand;
  }
}

// The query of the calling thread's descent, prepared for id.
KmerQuery& DescentQuery(int id) {
  thread_local KmerQuery q;
  q.Prepare(id);
  return q;
}
}  // namespace

Tree* TreeClust::AddSeq(int id, const DescentPlan* plan) {
  if (!root) {
    root = CreateBranch(id, top_level * inc);
    return root->FirstLeaf();
  }
  DescentDists dd(DescentQuery(id), plan);
  return AddSeqAt(id, Descend(root, dd));
}

void TreeClust::PlanDescent(KmerQuery& q, DescentPlan& plan) const {
  plan.clear();
  if (!root) return;
  DescentDists dd(q, plan);
  Descend(root, dd);
}

Tree* TreeClust::AddSeqFrom(int id, int branch_id, Tree* node) {
  Tree* c = node->FindChild(branch_id);
  if (!c) {
    fprintf(stderr, " Wrong Branch ID \n");
    return nullptr;
  }
  DescentDists dd(DescentQuery(id), nullptr);
  Tree* cand = nullptr;
  float d = c->FindSpanChild(dd, cand);
  for (;;) {
    if (!c->first.load(std::memory_order_relaxed)) fprintf(stderr, "Shouldn't Get to Leaf\n");
    if (c->IsBottom()) break;
    if (!cand || !(d < cand->level)) break;
    c = cand;
    if (c->count.load(std::memory_order_relaxed) == 1) {
      cand = c->first.load(std::memory_order_relaxed);
    } else {
      d = c->FindSpanChild(dd, cand);
    }
  }
  return AddSeqAt(id, c);
}

Tree* TreeClust::FindInsertParent(int id) {
  if (!root || root->IsBottom()) return root;
  DescentDists dd(DescentQuery(id), nullptr);
  Tree* node = root;
  float d = 0.0f;
  for (;;) {
    if (!node->first.load(std::memory_order_acquire)) return node;
    Tree* cand = Candidate(node, root, dd, d);
    if (!cand || !(d < cand->level)) return node;
    node = cand;
    if (node->IsBottom()) return node;
  }
}
