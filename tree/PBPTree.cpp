#include "tree/PBPTree.h"

#include <cstdio>

namespace {
constexpr std::memory_order kAcq = std::memory_order_acquire;
constexpr std::memory_order kRel = std::memory_order_release;
constexpr std::memory_order kRlx = std::memory_order_relaxed;
}  // namespace

Tree::Tree() : next(this) {}

Tree::Tree(int id) : next(this), id(id) {}

Tree::~Tree() {
  Tree* f = first.load(kRlx);
  if (!f) return;
  for (Tree* c = f->next.load(kRlx); c != f; c = f->next.load(kRlx)) {
    f->next.store(c->next.load(kRlx), kRlx);
    delete c;
  }
  delete f;
}

// The child is complete (parent set, next pointing at first) before the ring
// or first makes it reachable, so concurrent readers never meet a half-linked
// ring.
void Tree::AddChild(Tree* p) {
  if (p->next.load(kRlx) != p)
    fprintf(stderr, " Cannot insert multiple branch at the same time.\n");
  p->parent = this;
  Tree* f = first.load(kRlx);
  if (!f) {
    last = p;
    first.store(p, kRel);
  } else {
    p->next.store(f, kRlx);
    last->next.store(p, kRel);
    last = p;
    if (f->next.load(kRlx) == f) fprintf(stderr, "FT here \n");
  }
  count.store(count.load(kRlx) + 1, kRel);
}

void Tree::DeleteChild(Tree* p) {
  Tree* f = first.load(kRlx);
  if (!f) {
    fprintf(stderr, "Deleting an Empty Tree\n");
    return;
  }
  if (count.load(kRlx) == 1) {
    if (f != p) {
      fprintf(stderr, "Deleting Non-exist Child\n");
      return;
    }
    first.store(nullptr, kRel);
    count.store(0, kRel);
    delete p;
    return;
  }
  // The predecessor of first is last, so emptying a node from the front
  // costs no walk.
  Tree* prev = last;
  if (p != f) {
    prev = f;
    Tree* c = f->next.load(kRlx);
    while (c != p) {
      if (c == f) {
        fprintf(stderr, "Deleting Non-exist Child\n");
        return;
      }
      prev = c;
      c = c->next.load(kRlx);
    }
  }
  Tree* after = p->next.load(kRlx);
  prev->next.store(after, kRel);
  count.store(count.load(kRlx) - 1, kRel);
  if (p == last) last = prev;
  if (p == f) first.store(after, kRel);
  delete p;
}

Tree* Tree::FindChild(int cid) {
  Tree* f = first.load(kAcq);
  if (!f) return nullptr;
  Tree* c = f;
  do {
    if (c->id == cid) return c;
    c = c->next.load(kAcq);
  } while (c != f);
  return nullptr;
}

void Tree::ListChildren(std::vector<Tree*>& v) {
  Tree* f = first.load(kAcq);
  if (!f) return;
  Tree* c = f;
  do {
    v.push_back(c);
    c = c->next.load(kAcq);
  } while (c != f);
}

void Tree::ListBottom(std::vector<Tree*>& v) {
  Tree* f = first.load(kAcq);
  if (!f) {
    v.push_back(this);
    return;
  }
  Tree* c = f;
  do {
    Tree* cf = c->first.load(kAcq);
    if (!cf || !cf->first.load(kAcq)) {
      v.push_back(c);
    } else {
      c->ListBottom(v);
    }
    c = c->next.load(kAcq);
  } while (c != f);
}

void Tree::ListLeaf(std::vector<Tree*>& v) { ListChildrenAt(0.0f, v); }

void Tree::ListChildrenAt(float lv, std::vector<Tree*>& v) {
  Tree* f = first.load(kAcq);
  if (!f) {
    v.push_back(this);
    return;
  }
  // Rungs come from repeated single-precision products; 1/30000 absorbs
  // their rounding.
  const double x = static_cast<double>(lv) + 3.3333333333333335e-05;
  Tree* c = f;
  do {
    if (static_cast<double>(c->level) <= x) {
      v.push_back(c);
    } else {
      c->ListChildrenAt(lv, v);
    }
    c = c->next.load(kAcq);
  } while (c != f);
}
