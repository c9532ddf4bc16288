// Node of the partition tree: an id from the cluster id space, a radius
// (level), and an intrusive ring of children. Readers may walk the tree
// while one thread adds complete children (first/next/count are published
// with release and read with acquire ordering); removals happen only while
// nobody reads the part they change. A node owns its children.
//
// Nodes live in a node pool, 32 bytes each in 32-byte slots of 2 MB slabs,
// and link to each other by 32-bit slot numbers instead of pointers: a read's
// chain of nodes costs no allocator header and half the bytes. Create nodes
// with new and destroy them with delete (which go to the pool); a node
// declared on the stack or inside another object has no slot number and
// cannot be linked.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class DescentDists;
class Tree;

namespace treepool {
constexpr int kSlotShift = 5;   // 32-byte slots
constexpr int kSlabShift = 16;  // 65536 slots a slab
constexpr uintptr_t kSlabBytes = uintptr_t{1} << (kSlotShift + kSlabShift);
// Slab k's address; slot 0 of a slab holds its number and is never a node,
// so slot number 0 stands for no node.
extern char* slabs[uint32_t{1} << 16];

inline Tree* At(uint32_t i) {
  return i ? reinterpret_cast<Tree*>(
                 slabs[i >> kSlabShift] +
                 (static_cast<uintptr_t>(i & ((1u << kSlabShift) - 1)) << kSlotShift))
           : nullptr;
}
inline uint32_t Index(const Tree* t) {
  if (!t) return 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(t);
  const uintptr_t base = a & ~(kSlabBytes - 1);
  return (*reinterpret_cast<const uint32_t*>(base) << kSlabShift) |
         static_cast<uint32_t>((a - base) >> kSlotShift);
}
}  // namespace treepool

// A link read and written by threads at once: 32 bits with atomic-pointer
// loads and stores.
class TreeLink {
 public:
  Tree* load(std::memory_order o = std::memory_order_seq_cst) const {
    return treepool::At(i_.load(o));
  }
  // The slot number of the node linked to (0 for none).
  uint32_t Slot(std::memory_order o = std::memory_order_seq_cst) const { return i_.load(o); }
  void store(Tree* t, std::memory_order o = std::memory_order_seq_cst) {
    i_.store(treepool::Index(t), o);
  }

 private:
  std::atomic<uint32_t> i_{0};
};

// A link written only while nobody reads it.
class TreeRef {
 public:
  TreeRef& operator=(Tree* t) {
    i_ = treepool::Index(t);
    return *this;
  }
  operator Tree*() const { return treepool::At(i_); }
  Tree* operator->() const { return treepool::At(i_); }

 private:
  uint32_t i_ = 0;
};

class Tree {
 public:
  std::atomic<int> count{0};
  float level = 0.0f;
  TreeLink first;
  TreeRef last;
  TreeLink next;
  TreeRef parent;
  int id = 0;
  // Where a search that opens this node lists children: the end of its chain
  // of single children (see ChainEnd), or none when the node itself has no
  // single child. Kept by AddChild and DeleteChild once the change they make
  // is published: a search running meanwhile sees it wholly or not at all.
  TreeLink skip;

  Tree();
  explicit Tree(int id);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  // While one lives, the nodes this thread creates take never-used slots,
  // one after the other, instead of freed ones.
  struct FreshSlots {
    FreshSlots();
    ~FreshSlots();
  };
  static void* operator new(size_t size);
  static void operator delete(void* p);

  // Adds p as the last child; a node already in a ring is refused (and
  // reported), its ring left as it was.
  void AddChild(Tree* p);
  void DeleteChild(Tree* p);
  // The first child whose ball holds the query of the descent dd.
  float FindSpanChild(DescentDists& dd, Tree*& out);
  Tree* FindChild(int id);
  void ListChildren(std::vector<Tree*>& v);
  void ListBottom(std::vector<Tree*>& v);
  void ListLeaf(std::vector<Tree*>& v);
  void ListChildrenAt(float lv, std::vector<Tree*>& v);
  // Moves the children into consecutive fresh slots, ring order, ids and
  // subtrees kept, so that a walk over them reads neighbouring memory; only
  // while nobody reads the tree. A ring that holds a leaf stays where it is
  // (cluster records point at leaves), and so does one whose children lie
  // within twice their number of slots already. Whether they moved.
  bool PackChildren();

  // Down from this node as long as a node has one child: a node with
  // several children, or the leaf of a branch that holds one. The walk
  // itself; `skip` holds its answer.
  const Tree* ChainEnd() const {
    const Tree* n = this;
    while (n->count.load(std::memory_order_acquire) == 1)
      n = n->first.load(std::memory_order_acquire);
    return n;
  }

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

 private:
  // After a change of this node's children: its own skip, then that of each
  // ancestor whose chain runs through it.
  void Reskip();
};
static_assert(sizeof(Tree) <= (size_t{1} << treepool::kSlotShift), "a node fits its slot");
