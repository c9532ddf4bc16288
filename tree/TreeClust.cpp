/*
 * Builds and prunes a tree whose levels form a geometric ladder, with each id hanging as a chain
 * of single-child nodes that ends in a leaf. Insertions and condensations make nodes and count
 * them per id. Removals must count a subtree out through Gone before deleting it, and an id whose
 * count reaches zero waits in released_ until TakeReleased collects it.
 */
#include "tree/TreeClust.h"

#include <cstdio>

#include "base/util.h"
#include "distance/global.h"

TreeClust::TreeClust(float low, float high) : inc(Global::level_inc), top_level(high * inc) {
  // Repeated single-precision division, so that the rungs match the ones
  // CreateBranch reaches by repeated multiplication to within its tolerance.
  float x = top_level;
  // With low 1, high 8 and inc 2, top_level is 16 and bottom_level ends at 2, the last rung still
  // above low.
  float y = x / inc;
  while (y > low) {
    x = y;
    y = y / inc;
  }
  bottom_level = x;
}

TreeClust::~TreeClust() { delete root; }

void TreeClust::Created(const Tree* n) {
  if (n->id >= static_cast<int>(nodes_.size())) nodes_.resize(2 * static_cast<size_t>(n->id) + 16);
  ++nodes_[n->id];
}

// Children are counted out before their parent, while the links are still readable.
void TreeClust::Gone(const Tree* n) {
  if (Tree* f = n->first.load(std::memory_order_relaxed)) {
    const Tree* c = f;
    do {
      Gone(c);
      c = c->next.load(std::memory_order_relaxed);
    } while (c != f);
  }
  if (--nodes_[n->id] == 0) released_.push_back(n->id);
}

void TreeClust::TakeReleased(std::vector<int>& out) {
  out.swap(released_);
  released_.clear();
}

Tree* TreeClust::CreateBranch(int id, float x) {
  const Tree::FreshSlots run;
  Tree* top = new Tree(id);
  Created(top);
  // The 0.1% slack keeps rounding drift from dropping the top rung. With bottom_level 1, inc 2 and
  // x 4, the leaf gets parents at 1, 2 and 4.
  const double reach = static_cast<double>(x) * 1.001;
  for (float r = bottom_level; reach >= static_cast<double>(r); r = r * inc) {
    Tree* n = new Tree(id);
    Created(n);
    n->AddChild(top);
    n->level = r;
    top = n;
  }
  return top;
}

Tree* TreeClust::AddSeqAt(int id, Tree* node) {
  Tree* top;
  if (node->IsBottom()) {
    top = new Tree(id);
    Created(top);
  } else {
    top = CreateBranch(id, node->level / inc);
  }
  Tree* leaf = top->FirstLeaf();
  // The branch is linked only once whole, since FindInsertParent may be walking the tree
  // meanwhile.
  node->AddChild(top);
  return leaf;
}

void TreeClust::RemoveNode(Tree* node) {
  if (!node) {
    fprintf(stderr, "Error Deleting Empty Node\n");
    FatalExit();
  }
  Tree* p = node->parent;
  Gone(node);
  p->DeleteChild(node);
  // Ancestors left childless go too, up to the root, so node itself must have a parent.
  while (!p->first.load(std::memory_order_relaxed) && p->parent) {
    Tree* q = p->parent;
    Gone(p);
    q->DeleteChild(p);
    p = q;
  }
  if (p == root && !p->first.load(std::memory_order_relaxed)) {
    Gone(root);
    delete root;
    root = nullptr;
  }
}

Tree* TreeClust::Condense(Tree* node, int id) {
  Tree* top = CreateBranch(id, node->level / inc);
  while (Tree* f = node->first.load(std::memory_order_relaxed)) {
    Gone(f);
    node->DeleteChild(f);
  }
  Tree* leaf = top->FirstLeaf();
  node->AddChild(top);
  return leaf;
}

Tree* TreeClust::CondenseSome(Tree* node, int id, const IdSet& members) {
  std::vector<Tree*> gone;
  Tree* f = node->first.load(std::memory_order_relaxed);
  // Children form a ring, so victims are gathered first and deleted after the walk.
  for (Tree* c = f; c;) {
    if (members.count(static_cast<uint32_t>(c->id))) gone.push_back(c);
    c = c->next.load(std::memory_order_relaxed);
    if (c == f) break;
  }
  for (Tree* c : gone) {
    Gone(c);
    node->DeleteChild(c);
  }
  Tree* top = new Tree(id);
  Created(top);
  node->AddChild(top);
  return top;
}

void TreeClust::ListBottom(std::vector<Tree*>& v) {
  v.clear();
  root->ListBottom(v);
}

void TreeClust::ListLeaves(FILE* f) {
  std::vector<Tree*> leaves;
  root->ListLeaf(leaves);
  for (Tree* l : leaves) fprintf(f, "[%d]", l->id);
  fprintf(f, "\n");
  fflush(f);
}

void TreeClust::PackUpper() {
  // Runs on calls 1, 33, 65 and so on; calls without a root are not counted.
  if (!root || ++packCalls_ % kPackEvery != 1) return;
  float low = top_level;
  for (int r = 0; r < kPackRungs; ++r) low /= inc;
  std::vector<Tree*> open{root}, kids;
  while (!open.empty()) {
    Tree* n = open.back();
    open.pop_back();
    n->PackChildren();
    kids.clear();
    n->ListChildren(kids);
    for (Tree* c : kids)
      if (c->level > low && c->first.load(std::memory_order_relaxed)) open.push_back(c);
  }
}
