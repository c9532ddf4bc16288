/*
 * Hands out blocks by moving a fill mark through mapped chunks, each block behind a header with
 * its size and owner. Free finds the chunk by address, marks the header and lowers the chunk's
 * live count. The sorted chunk list serves that lookup, and the headers let Compact walk a chunk
 * from block to block.
 */
#include "base/blockstore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

#include "base/util.h"

BlockStore::BlockStore(size_t chunkBytes) : chunkBytes_(chunkBytes) {}

BlockStore::~BlockStore() { Clear(); }

void* BlockStore::Alloc(size_t bytes, uint32_t owner) {
  std::lock_guard<std::mutex> hold(lock_);
  // Rounds up to a multiple of 16 and adds the header: 20 bytes become 32 + 16 = 48.
  return Place(kHeader + (bytes + 15) / 16 * 16, owner);
}

BlockStore::Chunk* BlockStore::Map(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "Out of Memory Size requested!\n");
    FatalExit();
  }
  Chunk* c = new Chunk{static_cast<char*>(p), bytes, 0, 0};
  chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), c,
                                  [](const Chunk* a, const Chunk* b) { return a->base < b->base; }),
                 c);
  return c;
}

char* BlockStore::Place(size_t total, uint32_t owner) {
  // The header keeps the size in 32 bits, and both Free and Compact count on it being exact.
  if (total > UINT32_MAX) {
    fprintf(stderr, "Out of Memory Size requested!\n");
    FatalExit();
  }
  // A large block takes a chunk of its own, so that the chunk being filled
  // is never left with a long unused tail.
  Chunk* c = current_;
  // With 1 MiB chunks the limit is 262144 bytes, header included. current_ stays, so later small
  // blocks go on filling it.
  if (total > chunkBytes_ / 4)
    c = Map(total);
  else if (!c || c->bytes - c->used < total) {
    if (spare_.empty()) {
      c = current_ = Map(chunkBytes_);
    } else {
      // Taking the chunk off spare_ also keeps Compact from unmapping it at its end.
      c = current_ = spare_.back();
      spare_.pop_back();
    }
  }
  Header* h = reinterpret_cast<Header*>(c->base + c->used);
  h->bytes = static_cast<uint32_t>(total);
  h->owner = owner;
  c->used += total;
  c->live += total;
  return reinterpret_cast<char*>(h) + kHeader;
}

BlockStore::Chunk& BlockStore::ChunkOf(const void* block) {
  const char* p = static_cast<const char*>(block);
  auto after = std::upper_bound(chunks_.begin(), chunks_.end(), p,
                                [](const char* q, const Chunk* c) { return q < c->base; });
  // The chunk before `after` is the last that starts at or below p, so no other can hold it; an
  // address past its used bytes is refused too.
  if (after == chunks_.begin() || p >= (*(after - 1))->base + (*(after - 1))->used) {
    fprintf(stderr, "Freeing a block the store does not hold\n");
    FatalExit();
  }
  return **(after - 1);
}

void BlockStore::Free(void* block) {
  if (!block) return;
  Chunk& c = ChunkOf(block);
  Header* h = reinterpret_cast<Header*>(static_cast<char*>(block) - kHeader);
  if (h->owner == kGone) {
    fprintf(stderr, "Freeing a block twice\n");
    FatalExit();
  }
  // The size stays in the header, as Compact needs it to step over the dead block.
  h->owner = kGone;
  c.live -= h->bytes;
  // The chunk being filled stays mapped even when empty, since Place still writes through
  // current_.
  if (c.live == 0 && &c != current_) Unmap(c);
}

void BlockStore::Unmap(Chunk& c) {
  munmap(c.base, c.bytes);
  chunks_.erase(std::find(chunks_.begin(), chunks_.end(), &c));
  delete &c;
}

void BlockStore::Clear() {
  for (Chunk* c : chunks_) {
    munmap(c->base, c->bytes);
    delete c;
  }
  chunks_.clear();
  current_ = nullptr;
}

size_t BlockStore::MappedBytes() const {
  size_t n = 0;
  for (const Chunk* c : chunks_) n += c->bytes;
  return n;
}

size_t BlockStore::LiveBytes() const {
  size_t n = 0;
  for (const Chunk* c : chunks_) n += c->live;
  return n;
}
