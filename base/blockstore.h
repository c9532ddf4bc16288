// Blocks of bytes packed one after another in mapped chunks, for data made
// once and given back in any order (the reads' k-mer lists and tables).
// Blocks given back stay mapped until Compact moves the live blocks of a
// mostly empty chunk out and unmaps it: they never become holes in the
// allocator's heap that only blocks of their size could fill again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

class BlockStore {
 public:
  explicit BlockStore(size_t chunkBytes = size_t{1} << 20);
  ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  // A block of `bytes` (16-byte aligned) that stands for `owner`, an id
  // below 2^32 - 1. Threads may call it at once.
  void* Alloc(size_t bytes, uint32_t owner);
  // Gives a block back (null: nothing). Not while another thread calls
  // Alloc or Compact.
  void Free(void* block);
  // Moves every live block of a chunk less than seven eighths of whose
  // bytes are in live blocks into the chunk being filled, then into the
  // chunks it emptied, then into new ones, calling moved(owner, from, to)
  // for each, and unmaps the emptied chunks it did not fill again. Nobody
  // may read or write blocks meanwhile.
  template <class Moved>
  void Compact(Moved moved);
  // Unmaps everything.
  void Clear();

  size_t MappedBytes() const;  // bytes of all chunks
  size_t LiveBytes() const;    // bytes of live blocks and their headers

 private:
  struct Chunk {
    char* base;
    size_t bytes;
    size_t used;  // bytes handed out, from the start
    size_t live;  // of them, in live blocks
  };
  struct Header {
    uint32_t bytes;  // the block's bytes with its header, a multiple of 16
    uint32_t owner;  // kGone once given back
  };
  static constexpr uint32_t kGone = UINT32_MAX;
  static constexpr size_t kHeader = 16;  // a header, padded so blocks stay 16-byte aligned

  Chunk* Map(size_t bytes);
  char* Place(size_t total, uint32_t owner);  // caller holds lock_
  Chunk& ChunkOf(const void* block);
  void Unmap(Chunk& c);
  bool Sparse(const Chunk& c) const { return &c != current_ && 8 * c.live < 7 * c.bytes; }

  size_t chunkBytes_;
  std::vector<Chunk*> chunks_;  // in address order
  Chunk* current_ = nullptr;    // the chunk being filled
  std::vector<Chunk*> spare_;   // during Compact: emptied chunks, filled before new ones
  std::mutex lock_;
};

template <class Moved>
void BlockStore::Compact(Moved moved) {
  std::vector<Chunk*> sparse;
  for (Chunk* c : chunks_)
    if (Sparse(*c)) sparse.push_back(c);
  for (Chunk* c : sparse) {
    for (size_t at = 0; at < c->used;) {
      const Header* h = reinterpret_cast<const Header*>(c->base + at);
      const size_t total = h->bytes;
      if (h->owner != kGone) {
        char* to = Place(total, h->owner);
        const char* from = c->base + at + kHeader;
        memcpy(to, from, total - kHeader);
        moved(h->owner, static_cast<const void*>(from), static_cast<void*>(to));
      }
      at += total;
    }
    // An emptied chunk of the usual size takes the next moves: its pages
    // are already there, where a fresh chunk's would fault in one by one.
    c->live = 0;
    if (c->bytes == chunkBytes_) {
      c->used = 0;
      spare_.push_back(c);
    } else {
      Unmap(*c);
    }
  }
  for (Chunk* c : spare_) Unmap(*c);
  spare_.clear();
}
