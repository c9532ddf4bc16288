// Searches running in several threads while one thread inserts: every
// reader sees each insertion wholly or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "readset.h"
#include "tree/TreeClust.h"

namespace {

TEST(Concurrent, SearchesWhileOneThreadInserts) {
  std::mt19937 rng(9);
  std::vector<std::string> seqs;
  for (int f = 0; f < 20; ++f) {
    std::string base = RandomSeq(200, rng);
    for (int m = 0; m < 50; ++m) seqs.push_back(Mutate(base, rng() % 25, rng));
  }
  ReadSet rs(seqs);
  UseRatio(6.0f);
  const int n = rs.size();
  TreeClust t(0.01f, 0.15f);
  // The first read goes in before the readers start, so they always find a root, and `inserted`
  // starts at 1 to match.
  t.AddSeq(0);
  std::atomic<int> inserted{1};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::atomic<int64_t> searches{0};

  auto reader = [&](unsigned seed) {
    // Each reader creates and deletes its own engines, which requires these Global pointers to be
    // separate for each thread.
    Global::kmer = new Kmer(Global::Kmer_Len, 4);
    Global::needle = new Needle(-Global::gap_o, -Global::gap_e);
    std::mt19937 r(seed);
    std::vector<Tree*> leaves;
    while (!done.load(std::memory_order_acquire)) {
      // Taken before the tree is walked: reads 0 to low - 1 are fully inserted by now and must all
      // be found.
      int low = inserted.load(std::memory_order_acquire);
      for (int k = 0; k < 20; ++k)
        if (!t.FindInsertParent(static_cast<int>(r() % n))) ++faults;
      // The query is drawn from all reads, so it may not be in the tree yet.
      int q = static_cast<int>(r() % n);
      SwapRec rec{-1, -1, 0.04f, 0.1525f};
      t.FindNN(q, &rec, 0.0f);
      // An nn of -1 means no neighbour was found. A hit must be another read and lie below the
      // 0.04 that the record started with.
      if (rec.nn == q || rec.nn >= n || (rec.nn >= 0 && rec.dist >= 0.04f)) ++faults;
      leaves.clear();
      t.root->ListLeaf(leaves);
      int high = inserted.load(std::memory_order_acquire);
      std::set<int> ids;
      for (Tree* l : leaves) ids.insert(l->id);
      // One insertion may be visible before its count is stored, hence high + 1. With low 500 and
      // high 502 the walk must give 500 to 503 distinct leaves, none with an id above 502. The
      // size test comes before rbegin, which needs a nonempty set.
      bool ok = ids.size() == leaves.size() && static_cast<int>(ids.size()) >= low &&
                static_cast<int>(ids.size()) <= high + 1 && *ids.rbegin() <= high;
      for (int i = 0; ok && i < low; ++i) ok = ids.count(i) == 1;
      if (!ok) ++faults;
      ++searches;
    }
    delete Global::kmer;
    delete Global::needle;
  };
  std::vector<std::thread> readers;
  for (unsigned k = 0; k < 4; ++k) readers.emplace_back(reader, 100 + k);
  // Half the reads go in, then the insertions wait for a first search to
  // finish, so that searches run during the second half however fast the
  // two sides are.
  for (int i = 1; i < n; ++i) {
    if (i == n / 2)
      while (searches.load() == 0) std::this_thread::yield();
    t.AddSeq(i);
    // Stored only after AddSeq returns; the release pairs with the readers' acquire, so whoever
    // sees i + 1 also sees the leaves 0 to i.
    inserted.store(i + 1, std::memory_order_release);
  }
  done.store(true, std::memory_order_release);
  // The readers use the tree and counters by reference, so they must end before the results are
  // read and the tree is destroyed.
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(searches.load(), 0);
  printf("searches during insertion: %ld\n", static_cast<long>(searches.load()));
  std::vector<Tree*> leaves;
  t.root->ListLeaf(leaves);
  EXPECT_EQ(static_cast<int>(leaves.size()), n);
}

}  // namespace
