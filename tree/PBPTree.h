// Node of the partition tree: an id from the cluster id space, a radius
// (level), and an intrusive ring of children. Readers may walk the tree
// while one thread adds complete children (first/next/count are published
// with release and read with acquire ordering); removals happen only while
// nobody reads the part they change. A node owns its children.
#pragma once
#include <atomic>
#include <vector>

class Tree {
 public:
  std::atomic<int> count{0};
  float level = 0.0f;
  std::atomic<Tree*> first{nullptr};
  Tree* last = nullptr;
  std::atomic<Tree*> next;
  Tree* parent = nullptr;
  int id = 0;

  Tree();
  explicit Tree(int id);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  void AddChild(Tree* p);
  void DeleteChild(Tree* p);
  float FindSpanChild(int id, Tree*& out);
  Tree* FindChild(int id);
  void ListChildren(std::vector<Tree*>& v);
  void ListBottom(std::vector<Tree*>& v);
  void ListLeaf(std::vector<Tree*>& v);
  void ListChildrenAt(float lv, std::vector<Tree*>& v);

  // No children, or children that are leaves.
  bool IsBottom() const {
    Tree* f = first.load(std::memory_order_acquire);
    return !f || !f->first.load(std::memory_order_acquire);
  }
  // Leftmost leaf below the node (the node itself when it has no children).
  Tree* FirstLeaf() {
    Tree* n = this;
    while (Tree* f = n->first.load(std::memory_order_acquire)) n = f;
    return n;
  }
};
