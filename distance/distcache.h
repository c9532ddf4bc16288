// Direct-mapped per-rank cache of alignment distances between cluster ids.
// Stores may come from many threads (callers serialise them with the named
// critical section CRI_CACHE); lookups take no lock and never see a slot
// half-written. Memory grows with the slots in use, in chunks of 8 slots.
#pragma once

class DistCache {
 public:
  explicit DistCache(int side = 10000);
  ~DistCache();
  DistCache(const DistCache&) = delete;
  DistCache& operator=(const DistCache&) = delete;

  void Store(int a, int b, float d);
  bool Get(int a, int b, float& d) const;
  int side() const { return side_; }

 private:
  struct Table;  // representation owned by the implementation
  int side_;
  Table* table_;
};
