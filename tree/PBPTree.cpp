#include "tree/PBPTree.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/util.h"

namespace {
constexpr std::memory_order kAcq = std::memory_order_acquire;
constexpr std::memory_order kRel = std::memory_order_release;
constexpr std::memory_order kRlx = std::memory_order_relaxed;

constexpr uint32_t kSlabSlots = uint32_t{1} << treepool::kSlabShift;
constexpr uint32_t kMaxSlabs = uint32_t{1} << 16;

// Slots are handed out from a free list (freed slots, last freed first) or
// else from the end of the newest slab. Slabs are mapped from the system, so
// the nodes neither carry allocator headers nor pin the allocator's arenas,
// and they go back to the system once no node lives.
struct Pool {
  std::mutex lock;
  uint32_t slabCount = 0;
  uint32_t fresh = kSlabSlots;  // next unused slot of the newest slab
  uint32_t freeHead = 0;        // 0: no freed slot
  size_t live = 0;
};

// Never destroyed, so that a tree freed by another static object's
// destructor at exit still finds its pool.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// One slab aligned to its own size, so that a node's address tells its slab.
char* MapSlab() {
  const size_t span = 2 * treepool::kSlabBytes;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) OutOfMemory();
  char* raw = static_cast<char*>(m);
  const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
  char* slab = raw + ((treepool::kSlabBytes - (a & (treepool::kSlabBytes - 1))) &
                      (treepool::kSlabBytes - 1));
  if (slab > raw) munmap(raw, static_cast<size_t>(slab - raw));
  char* end = slab + treepool::kSlabBytes;
  if (end < raw + span) munmap(end, static_cast<size_t>(raw + span - end));
  return slab;
}

void* Slot(uint32_t i) { return treepool::At(i); }
}  // namespace

char* treepool::slabs[uint32_t{1} << 16];

namespace {
// The next never-used slot, from a new slab when the newest is full. The
// pool's lock is held.
uint32_t FreshSlot(Pool& pool) {
  if (pool.fresh == kSlabSlots) {
    if (pool.slabCount == kMaxSlabs) OutOfMemory();
    char* slab = MapSlab();
    memcpy(slab, &pool.slabCount, sizeof pool.slabCount);
    treepool::slabs[pool.slabCount++] = slab;
    pool.fresh = 1;
  }
  return ((pool.slabCount - 1) << treepool::kSlabShift) | pool.fresh++;
}
}  // namespace

thread_local bool preferFresh = false;

Tree::FreshSlots::FreshSlots() { preferFresh = true; }
Tree::FreshSlots::~FreshSlots() { preferFresh = false; }

void* Tree::operator new(size_t) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  uint32_t i;
  if (pool.freeHead && !preferFresh) {
    i = pool.freeHead;
    memcpy(&pool.freeHead, Slot(i), sizeof pool.freeHead);
  } else {
    i = FreshSlot(pool);
  }
  ++pool.live;
  return Slot(i);
}

bool Tree::PackChildren() {
  Tree* f = first.load(kRlx);
  if (!f || !f->first.load(kRlx)) return false;
  std::vector<Tree*> old;
  ListChildren(old);
  // A ring with a leaf stays (records point at leaves), and so does one
  // whose children lie within twice their number of slots (packed before,
  // grown or shrunk little since).
  uint32_t low = treepool::Index(old[0]), high = low;
  for (const Tree* c : old) {
    if (!c->first.load(kRlx)) return false;
    low = std::min(low, treepool::Index(c));
    high = std::max(high, treepool::Index(c));
  }
  if (high - low < 2 * old.size()) return false;
  std::vector<Tree*> moved(old.size());
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    for (Tree*& m : moved) m = static_cast<Tree*>(Slot(FreshSlot(pool)));
    pool.live += old.size();
  }
  for (size_t k = 0; k < old.size(); ++k) {
    const Tree* o = old[k];
    Tree* m = ::new (moved[k]) Tree(o->id);
    m->level = o->level;
    m->count.store(o->count.load(kRlx), kRlx);
    Tree* g = o->first.load(kRlx);
    m->first.store(g, kRlx);
    m->last = o->last;
    m->skip.store(o->skip.load(kRlx), kRlx);
    m->parent = this;
    m->next.store(moved[(k + 1) % moved.size()], kRlx);
    for (Tree* c = g; c;) {
      c->parent = m;
      c = c->next.load(kRlx);
      if (c == g) break;
    }
  }
  first.store(moved.front(), kRlx);
  last = moved.back();
  // The old nodes go emptied, so that they leave their children, now the
  // moved nodes' children, alone.
  for (Tree* o : old) {
    o->first.store(nullptr, kRlx);
    delete o;
  }
  return true;
}

void Tree::operator delete(void* p) {
  if (!p) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  const uint32_t i = treepool::Index(static_cast<Tree*>(p));
  memcpy(p, &pool.freeHead, sizeof pool.freeHead);
  pool.freeHead = i;
  if (--pool.live) return;
  for (uint32_t k = 0; k < pool.slabCount; ++k) {
    munmap(treepool::slabs[k], treepool::kSlabBytes);
    treepool::slabs[k] = nullptr;
  }
  pool.slabCount = 0;
  pool.fresh = kSlabSlots;
  pool.freeHead = 0;
}

Tree::Tree() { next.store(this, kRlx); }

Tree::Tree(int id) : id(id) { next.store(this, kRlx); }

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
  if (p->next.load(kRlx) != p) {
    fprintf(stderr, " Cannot insert multiple branch at the same time.\n");
    return;
  }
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
  Reskip();
}

void Tree::Reskip() {
  for (Tree* n = this; n; n = n->parent) {
    Tree* f = n->first.load(kRlx);
    Tree* end = nullptr;
    if (n->count.load(kRlx) == 1) {
      end = f->skip.load(kRlx);
      if (!end) end = f;
    }
    if (n != this && end == n->skip.load(kRlx)) return;
    n->skip.store(end, kRel);
    if (!n->parent || n->parent->count.load(kRlx) != 1) return;
  }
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
    Reskip();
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
  Reskip();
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
  const uint32_t fi = first.Slot(kAcq);
  if (!fi) return;
  // A packed ring lies in consecutive slots. While a link names the slot
  // after the current one, the next node's address is known before the
  // link is read, so the walk need not wait on each load (the link only
  // confirms it); slot 0 of a slab is never a node, so that slot lies in
  // the same slab.
  Tree* c = treepool::At(fi);
  uint32_t ci = fi;
  for (;;) {
    v.push_back(c);
    const uint32_t ni = c->next.Slot(kAcq);
    if (ni == fi) return;
    if (ni == ci + 1)
      c = reinterpret_cast<Tree*>(reinterpret_cast<char*>(c) +
                                  (uintptr_t{1} << treepool::kSlotShift));
    else
      c = treepool::At(ni);
    ci = ni;
  }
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
