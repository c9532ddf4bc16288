#include "base/heap.h"

#include <algorithm>

namespace {
// Greater-than on keys turns the standard max-heap algorithms into a min-heap
// with the sift rules of the scheduler (an element never passes an equal key).
// A function object, not a function pointer, so that the comparisons are
// inlined into the heap algorithms.
struct Greater {
  bool operator()(const HeapBase& a, const HeapBase& b) const { return a.key > b.key; }
};
}  // namespace

void MinHeap::Add(void* item, float key) {
  if (heap_.size() == heap_.capacity())
    heap_.reserve(heap_.size() + std::max<size_t>(heap_.size(), 1));
  heap_.push_back(HeapBase{key, item});
  std::push_heap(heap_.begin(), heap_.end(), Greater{});
}

float MinHeap::Pop(void*& item) {
  std::pop_heap(heap_.begin(), heap_.end(), Greater{});
  HeapBase top = heap_.back();
  heap_.pop_back();
  item = top.item;
  return top.key;
}
