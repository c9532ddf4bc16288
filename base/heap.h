// Binary min-heap of (key, item) used as the priority queue of the merge
// scheduler and of the neighbour search. Not thread-safe: each heap belongs
// to one thread. Equal keys come out in the order of the standard heap
// algorithms with a greater-than comparison. Never owns what items point to.
#pragma once
#include <cstddef>
#include <vector>

struct HeapBase {
  float key;
  void* item;
};

class MinHeap {
 public:
  void Add(void* item, float key);
  float Pop(void*& item);
  float Top() const { return heap_[0].key; }  // only on a non-empty heap
  bool Empty() const { return heap_.empty(); }
  size_t Size() const { return heap_.size(); }
  void Clear() { heap_.clear(); }

 private:
  std::vector<HeapBase> heap_;
};
