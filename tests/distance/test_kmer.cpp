// K-mer codes, counting and the three similarities, checked against
// straightforward reference computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"

namespace {

struct Counted {
  std::vector<int> tab, seq;
};

Counted Count(Kmer& k, const std::string& s) {
  Counted c;
  c.tab.assign(k.TabLen, 0);
  c.seq.assign(std::max<int>(0, static_cast<int>(s.size()) - k.KLen + 1), 12345);
  k.KmerCount(s.c_str(), c.tab.data(), c.seq.data());
  return c;
}

// The counting walk written with the index functions and their skip codes.
Counted CountByIndex(Kmer& k, const std::string& s) {
  Counted c;
  int n = static_cast<int>(s.size()) - k.KLen + 1;
  c.tab.assign(k.TabLen, 0);
  int pos = 0, idx = k.KmerIndex(s.c_str());
  while (pos < n) {
    if (idx < 0) {
      pos += -idx;
      if (pos >= n) break;
      idx = k.KmerIndex(s.c_str() + pos);
      continue;
    }
    ++c.tab[idx];
    c.seq.push_back(idx);
    if (++pos < n) idx = k.KmerIndexNext(idx, s.c_str() + pos);
  }
  while (static_cast<int>(c.seq.size()) < std::max(n, 0)) c.seq.push_back(-1);
  return c;
}

// Shared k-mer occurrences (multiset intersection) of two strings, by brute
// force over their windows.
int SharedWindows(const std::string& a, const std::string& b, int K) {
  auto windows = [K](const std::string& s) {
    std::map<std::string, int> m;
    for (size_t i = 0; i + K <= s.size(); ++i) {
      std::string w = s.substr(i, K);
      for (char& ch : w) ch = static_cast<char>(toupper(ch));
      if (w.find_first_not_of("ACGT") == std::string::npos) ++m[w];
    }
    return m;
  };
  auto ma = windows(a), mb = windows(b);
  int sum = 0;
  for (auto& [w, n] : ma)
    if (mb.count(w)) sum += std::min(n, mb[w]);
  return sum;
}

// A distinct list as (code, count) pairs.
std::vector<std::pair<int, int>> Pairs(const KmerList* l) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < l->m; ++i) out.emplace_back(l->codes()[i], l->count(i));
  return out;
}

// Points the read store at `reads` (which must outlive the pointers).
struct ReadsInStore {
  std::vector<char*> strs;
  std::vector<int> lens;
  explicit ReadsInStore(std::vector<std::string>& reads) {
    for (std::string& r : reads) {
      strs.push_back(r.data());
      lens.push_back(static_cast<int>(r.size()));
    }
    SeqNum = static_cast<int>(reads.size());
    SeqStrs = strs.data();
    SeqLens = lens.data();
  }
};

std::string RandomRead(std::mt19937& rng, int len, double nRate) {
  const char* letters = "ACGTacgt";
  std::string s(len, 'A');
  for (char& ch : s)
    ch = std::uniform_real_distribution<>(0, 1)(rng) < nRate ? 'N' : letters[rng() % 8];
  return s;
}

TEST(KmerCodes, IndexAndNextReportSkips) {
  Kmer k(3, 4);
  EXPECT_EQ(k.TabLen, 64);
  EXPECT_EQ(k.GetKmerLen(), 64);
  struct Case {
    const char* s;
    int index;
  } cases[] = {
      {"AGC", 0 * 16 + 1 * 4 + 2},
      {"tTt", 63},
      {"ACGT", 0 * 16 + 2 * 4 + 1},
      {"NAC", -1},
      {"ANC", -2},
      {"ACN", -3},
      {"AC", -4},
      {"", -4},
      {"NN", -4},  // fewer than K letters wins
  };
  for (const Case& c : cases) EXPECT_EQ(k.KmerIndex(c.s), c.index) << c.s;
  // Rolling update from "AGC" to "GCT"; a last letter without code gives -K.
  EXPECT_EQ(k.KmerIndexNext(k.KmerIndex("AGC"), "GCT"), k.KmerIndex("GCT"));
  EXPECT_EQ(k.KmerIndexNext(k.KmerIndex("AGC"), "GCN"), -3);
  EXPECT_EQ(k.KmerIndexNext(k.KmerIndex("AGC"), "GC"), -4);
  EXPECT_EQ(k.KmerCode('a'), 0);
  EXPECT_EQ(k.KmerCode('G'), 1);
  EXPECT_EQ(k.KmerCode('c'), 2);
  EXPECT_EQ(k.KmerCode('T'), 3);
  for (char ch : std::string("N-.xU0 ")) EXPECT_EQ(k.KmerCode(ch), -1) << ch;
}

TEST(KmerCount, SkipsWindowsWithoutCode) {
  Kmer k(2, 4);
  Counted c = Count(k, "ACNGT");
  EXPECT_EQ(c.seq, (std::vector<int>{2, 7, -1, -1}));
  for (int code = 0; code < k.TabLen; ++code) EXPECT_EQ(c.tab[code], code == 2 || code == 7);
  EXPECT_FLOAT_EQ(k.KmerComp(c.tab.data(), c.tab.data(), c.seq.data(), 5), 0.5f);

  Counted n = Count(k, "NNNN");
  EXPECT_EQ(n.seq, (std::vector<int>{-1, -1, -1}));
  EXPECT_TRUE(std::all_of(n.tab.begin(), n.tab.end(), [](int x) { return x == 0; }));

  EXPECT_EQ(Count(k, "acgtTT").tab, Count(k, "ACGTTT").tab);

  // The table is added to, not cleared.
  int tab[16] = {0};
  k.KmerCount("AAA", tab, nullptr);
  k.KmerCount("AA", tab, nullptr);
  EXPECT_EQ(tab[0], 3);
}

TEST(KmerCount, MatchesIndexWalkForAllLengths) {
  std::mt19937 rng(7);
  for (int K = 1; K <= 8; ++K) {
    Kmer k(K, 4);
    for (int trial = 0; trial < 40; ++trial) {
      std::string s = RandomRead(rng, static_cast<int>(rng() % 40), trial % 3 ? 0.1 : 0.0);
      Counted fast = Count(k, s), ref = CountByIndex(k, s);
      ASSERT_EQ(fast.tab, ref.tab) << "K=" << K << " " << s;
      ASSERT_EQ(fast.seq, ref.seq) << "K=" << K << " " << s;
    }
  }
}

// Every comparison over a mixed sequence of pairs equals the brute-force
// value: catches a seen-code set that is not emptied between calls as well
// as wrong de-duplication.
TEST(KmerComp, ReadReadIsSharedWindowsOverWalkedWindows) {
  std::mt19937 rng(11);
  for (int K : {1, 3, 5, 8}) {
    Kmer k(K, 4);
    for (int trial = 0; trial < 200; ++trial) {
      std::string a = RandomRead(rng, K + static_cast<int>(rng() % 60), 0.05);
      std::string b = trial % 2 ? a.substr(0, a.size() / 2) + RandomRead(rng, 20, 0.0)
                                : RandomRead(rng, static_cast<int>(rng() % 60), 0.05);
      Counted ca = Count(k, a), cb = Count(k, b);
      int lenA = static_cast<int>(a.size());
      float expect = static_cast<float>(SharedWindows(a, b, K) / (lenA - K + 1.0));
      ASSERT_FLOAT_EQ(k.KmerComp(ca.tab.data(), cb.tab.data(), ca.seq.data(), lenA), expect)
          << a << " / " << b;
      ASSERT_FLOAT_EQ(k.KmerComp(ca.tab.data(), cb.tab.data(), nullptr, lenA), expect);
    }
  }
}

TEST(KmerComp, RepeatedKmerCountsOnce) {
  Kmer k(3, 4);
  // AAA occurs three times in A and twice in B: it adds 2, once; AAC adds 1.
  Counted a = Count(k, "AAAAACG"), b = Count(k, "AAAACTT");
  EXPECT_FLOAT_EQ(k.KmerComp(a.tab.data(), b.tab.data(), a.seq.data(), 7), 3.0f / 5.0f);
}

TEST(KmerComp, ReadShorterThanKIsUnlikeEverything) {
  Kmer k(5, 4);
  Counted shortRead = Count(k, "ACG"), other = Count(k, "ACGACGACG");
  EXPECT_TRUE(shortRead.seq.empty());
  EXPECT_EQ(k.KmerComp(shortRead.tab.data(), other.tab.data(), shortRead.seq.data(), 3), 0.0f);
  EXPECT_EQ(k.KmerComp(shortRead.tab.data(), shortRead.tab.data(), nullptr, 0), 0.0f);
  EXPECT_EQ(k.KmerComp(shortRead.tab.data(), other.tab.data(), shortRead.seq.data(), 3, 9, 1),
            0.0f);
  // A profile shorter than K leaves no windows to share either.
  EXPECT_EQ(k.KmerComp(other.tab.data(), other.tab.data(), other.seq.data(), 9, 4, 1), 0.0f);
}

TEST(KmerComp, ReadClusterUsesMeanCountsAndShorterLength) {
  std::mt19937 rng(5);
  Kmer k(4, 4);
  for (int trial = 0; trial < 50; ++trial) {
    std::string a = RandomRead(rng, 30 + trial, 0.02);
    Counted ca = Count(k, a);
    std::vector<int> cluster(k.TabLen);
    for (int& x : cluster) x = static_cast<int>(rng() % 9);
    int wB = 1 + static_cast<int>(rng() % 5);
    int lenA = static_cast<int>(a.size()), lenB = 20 + static_cast<int>(rng() % 40);
    // The sum over the read's distinct codes of min(count, mean count),
    // exact: min(count * wB, cluster count), divided by wB once.
    std::vector<bool> seen(k.TabLen);
    int64_t scaled = 0;
    for (int c : ca.seq)
      if (c >= 0 && !seen[c]) {
        seen[c] = true;
        scaled += std::min<int64_t>(int64_t{ca.tab[c]} * wB, cluster[c]);
      }
    const float sum = static_cast<float>(static_cast<double>(scaled) / wB);
    float expect = static_cast<float>(sum / (std::min(lenA, lenB) - 4 + 1.0));
    ASSERT_EQ(k.KmerComp(ca.tab.data(), cluster.data(), ca.seq.data(), lenA, lenB, wB), expect);
  }
}

// Abundances far beyond a real run's: a read count times the weight past 64
// bits, and a 64-bit table whose sum needs more. The sum stays the exact one
// (each term the smaller of the count and the mean count), divided once.
TEST(KmerComp, ReadClusterSumsStayExactForHugeAbundances) {
  Kmer k(3, 4);
  const std::string read = std::string(300, 'A') + "CGTTGCA";
  Counted a = Count(k, read);
  KmerList* list = k.KmerDistinct(a.tab.data(), a.seq.data(), static_cast<int>(a.seq.size()));
  ASSERT_TRUE(list->wide);  // AAA 298 times
  const int lenA = static_cast<int>(read.size());
  // Weight and the table's counts: mean counts near 48 (298 w past 64
  // bits), and near 2 (the sum past 64 bits as well).
  const struct {
    int64_t w, count;
  } cases[] = {{int64_t{1} << 56, int64_t{3} << 60}, {int64_t{1} << 61, int64_t{1} << 62}};
  for (const auto& cs : cases) {
    std::vector<int64_t> tab(k.TabLen);
    for (int c = 0; c < k.TabLen; ++c) tab[c] = cs.count + 1000 * c;
    long double sum = 0;
    for (int i = 0; i < list->m; ++i)
      sum += std::min<long double>(list->count(i),
                                   static_cast<long double>(tab[list->codes()[i]]) / cs.w);
    const float expect = k.ReadClusterSim(static_cast<float>(sum), lenA, 250);
    const float plain = k.KmerCompDistinct(list, tab.data(), lenA, 250, cs.w);
    EXPECT_FLOAT_EQ(plain, expect) << cs.w;
    const int64_t* tabs[1] = {tab.data()};
    float fast;
    k.ClusterReadSums(list, tabs, &cs.w, 1, &fast);
    EXPECT_EQ(k.ReadClusterSim(fast, lenA, 250), plain) << cs.w;
  }
  free(list);
}

// A distinct list holds every code of the window walk once, in the order of
// its first window, with its full count: one byte a count while all fit,
// 32 bits each once one exceeds 255 (long runs of one letter).
TEST(KmerDistinct, FirstWindowOrderWithFullCounts) {
  std::mt19937 rng(11);
  for (int K : {1, 4, 5, 8}) {
    Kmer k(K, 4);
    std::vector<std::string> reads = {std::string(255 + K - 1, 'A'), std::string(256 + K - 1, 'A'),
                                      std::string(700, 'C') + "GT", "", std::string(K, 'T')};
    for (int r = 0; r < 30; ++r)
      reads.push_back(RandomRead(rng, static_cast<int>(rng() % 300), 0.02));
    for (const std::string& a : reads) {
      Counted c = Count(k, a);
      KmerList* l = k.KmerDistinct(c.tab.data(), c.seq.data(), static_cast<int>(c.seq.size()));
      std::vector<std::pair<int, int>> expect;
      std::vector<bool> met(k.TabLen);
      bool wide = false;
      for (int code : c.seq) {
        if (code < 0 || met[code]) continue;
        met[code] = true;
        expect.emplace_back(code, c.tab[code]);
        wide |= c.tab[code] > 255;
      }
      EXPECT_EQ(Pairs(l), expect) << K << " " << a;
      EXPECT_EQ(l->wide != 0, wide) << K << " " << a;
      free(l);
    }
  }
}

// The distinct-list forms give the window-walking values bit for bit, on
// reads with repeats, letters without code and lengths around K, mixed so
// that a seen set left dirty by one call would show in the next.
TEST(KmerComp, DistinctListEqualsWindowWalk) {
  std::mt19937 rng(17);
  for (int K : {1, 2, 5, 8}) {
    Kmer k(K, 4);
    std::vector<std::string> reads;
    for (int r = 0; r < 40; ++r) {
      std::string a = RandomRead(rng, static_cast<int>(rng() % 80), 0.03);
      if (r % 3 == 0) a += a.substr(0, a.size() / 2);
      reads.push_back(a);
    }
    reads.push_back(std::string(K - 1, 'A'));
    reads.push_back(std::string(K + 3, 'C'));
    std::vector<Counted> counted;
    std::vector<KmerList*> dist;
    for (const std::string& a : reads) {
      counted.push_back(Count(k, a));
      dist.push_back(k.KmerDistinct(counted.back().tab.data(), counted.back().seq.data(),
                                    static_cast<int>(counted.back().seq.size())));
    }
    std::vector<int> cluster(k.TabLen);
    for (size_t x = 0; x < reads.size(); ++x) {
      for (int& c : cluster) c = static_cast<int>(rng() % 40);
      const int wB = 1 + static_cast<int>(rng() % 7), lenB = static_cast<int>(rng() % 90);
      for (size_t y = 0; y < reads.size(); ++y) {
        const int lenA = static_cast<int>(reads[x].size());
        const Counted &a = counted[x], &b = counted[y];
        ASSERT_EQ(k.KmerCompDistinct(dist[x], b.tab.data(), lenA),
                  k.KmerComp(a.tab.data(), b.tab.data(), a.seq.data(), lenA))
            << K << ": " << reads[x] << " / " << reads[y];
      }
      const Counted& a = counted[x];
      const int lenA = static_cast<int>(reads[x].size());
      ASSERT_EQ(k.KmerCompDistinct(dist[x], cluster.data(), lenA, lenB, wB),
                k.KmerComp(a.tab.data(), cluster.data(), a.seq.data(), lenA, lenB, wB))
          << K << ": " << reads[x];
    }
    for (KmerList* d : dist) free(d);
  }
}

// The one-byte and half-byte shared-window sums in every form the processor
// runs equal the plain sums, on tables with counts up to 255 (15) and mostly
// zero codes.
TEST(KmerFast, SharedBytesFormsAgree) {
  std::mt19937 rng(23);
  for (int n : {32, 64, 96, 1024, 4096}) {
    std::vector<uint8_t> a(n), b(n);
    for (int trial = 0; trial < 50; ++trial) {
      for (int i = 0; i < n; ++i) {
        a[i] = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % 256);
        b[i] = rng() % 3 ? 0 : static_cast<uint8_t>(rng() % 256);
      }
      int expect = 0, expectHalves = 0;
      for (int i = 0; i < n; ++i) {
        expect += std::min(a[i], b[i]);
        expectHalves += std::min(a[i] % 16, b[i] % 16) + std::min(a[i] / 16, b[i] / 16);
      }
      for (const SharedBytesForm& f : SharedBytesForms()) {
        if (!f.runs) {
          std::printf("[ SKIPPED  ] form %s: this processor lacks its instructions\n", f.name);
          continue;
        }
        ASSERT_EQ(f.fn(a.data(), b.data(), n), expect) << f.name << " n=" << n;
      }
      for (const SharedBytesForm& f : SharedNibblesForms()) {
        if (!f.runs) continue;
        ASSERT_EQ(f.fn(a.data(), b.data(), n), expectHalves)
            << "half-byte " << f.name << " n=" << n;
      }
    }
  }
}

// Every fast form gives its similarity bit for bit as the plain comparison:
// reads through one-byte tables, several reads against one cluster given as
// its table, one read against several clusters, and clusters against a
// normalised cluster, in batches of one to kKmerBatch.
TEST(KmerFast, FastSimilaritiesEqualPlainOnes) {
  std::mt19937 rng(29);
  for (int K : {1, 3, 5, 6, 7}) {
    Kmer k(K, 4);
    std::vector<std::string> reads;
    for (int r = 0; r < 24; ++r) {
      std::string a = RandomRead(rng, static_cast<int>(rng() % 120), 0.02);
      if (r % 4 == 0) a += a;
      reads.push_back(a);
    }
    reads.push_back(std::string(300, 'A'));  // a count beyond one byte
    reads.push_back(std::string(40, 'C'));   // a count beyond half a byte
    reads.push_back(std::string(K - 1, 'G'));
    std::vector<Counted> counted;
    std::vector<KmerList*> dist;
    std::vector<uint8_t*> bytes, halves;
    for (const std::string& a : reads) {
      counted.push_back(Count(k, a));
      dist.push_back(k.KmerDistinct(counted.back().tab.data(), counted.back().seq.data(),
                                    static_cast<int>(counted.back().seq.size())));
      bytes.push_back(k.KmerBytes(dist.back()));
      halves.push_back(k.KmerNibbles(dist.back()));
      const int top = *std::max_element(counted.back().tab.begin(), counted.back().tab.end());
      ASSERT_EQ(bytes.back() != nullptr, K <= 6 && top <= 255) << K << " " << a;
      ASSERT_EQ(halves.back() != nullptr, K <= 6 && top <= 15) << K << " " << a;
    }
    auto len = [&](size_t x) { return static_cast<int>(reads[x].size()); };
    for (size_t x = 0; x < reads.size(); ++x)
      for (size_t y = 0; y < reads.size(); ++y) {
        const size_t s = len(x) < len(y) ? x : y, l = s == x ? y : x;
        const float plain = k.KmerCompDistinct(dist[s], counted[l].tab.data(), len(s));
        if (bytes[x] && bytes[y]) {
          ASSERT_EQ(k.ReadReadSim(k.SharedBytes(bytes[x], bytes[y]), len(x), len(y)), plain)
              << K << ": " << reads[x] << " / " << reads[y];
        }
        if (halves[x] && halves[y]) {
          ASSERT_EQ(k.ReadReadSim(k.SharedNibbles(halves[x], halves[y]), len(x), len(y)), plain)
              << K << ": " << reads[x] << " / " << reads[y];
        }
        if (halves[l]) {
          ASSERT_EQ(k.ReadReadSim(k.SharedWindowsNibbles(dist[s], halves[l]), len(s), len(l)),
                    plain)
              << K << ": " << reads[x] << " / " << reads[y];
        }
      }
    // Clusters: weighted sums of reads, their weight the sum of the weights.
    std::vector<std::vector<int>> tabs;
    std::vector<int> weights, lens;
    for (int c = 0; c < 12; ++c) {
      std::vector<int> tab(k.TabLen);
      int w = 0;
      for (int part = 0; part < 1 + c % 4; ++part) {
        const int r = static_cast<int>(rng() % reads.size()), f = 1 + static_cast<int>(rng() % 6);
        for (int code = 0; code < k.TabLen; ++code) tab[code] += f * counted[r].tab[code];
        w += f;
      }
      tabs.push_back(tab);
      weights.push_back(w);
      lens.push_back(static_cast<int>(rng() % 130));
    }
    for (size_t c = 0; c < tabs.size(); ++c) {
      std::vector<float> norm(k.TabLen);
      float normSum = 0.0f;
      for (int code = 0; code < k.TabLen; ++code) {
        norm[code] = tabs[c][code] / static_cast<float>(weights[c]);
        normSum += norm[code];
      }
      std::vector<KmerNorm> norms(tabs.size());
      for (size_t c2 = 0; c2 < tabs.size(); ++c2)
        k.Normalise(tabs[c2].data(), weights[c2], norms[c2]);
      for (int n = 1; n <= kKmerBatch; ++n) {
        const KmerNorm* parts[kKmerBatch];
        size_t which[kKmerBatch];
        for (int j = 0; j < n; ++j) parts[j] = &norms[which[j] = rng() % tabs.size()];
        float sims[kKmerBatch];
        k.ClusterClusterSims(parts, n, norm.data(), normSum, sims);
        for (int j = 0; j < n; ++j)
          ASSERT_EQ(sims[j], k.KmerComp(tabs[which[j]].data(), tabs[c].data(), weights[which[j]],
                                        weights[c]))
              << K << " " << c << " " << which[j];
      }
      for (int n = 1; n <= kKmerBatch; ++n) {
        const KmerList* lists[kKmerBatch];
        size_t which[kKmerBatch];
        for (int j = 0; j < n; ++j) lists[j] = dist[which[j] = rng() % reads.size()];
        float sums[kKmerBatch];
        k.ReadClusterSums(lists, n, tabs[c].data(), weights[c], sums);
        for (int j = 0; j < n; ++j) {
          const int r = static_cast<int>(which[j]);
          const float plain =
              k.KmerCompDistinct(dist[r], tabs[c].data(), len(r), lens[c], weights[c]);
          ASSERT_EQ(k.ReadClusterSim(sums[j], len(r), lens[c]), plain) << K << " n=" << n;
        }
        const int* many[kKmerBatch];
        int64_t ws[kKmerBatch];
        size_t cs[kKmerBatch];
        for (int j = 0; j < n; ++j) {
          cs[j] = rng() % tabs.size();
          many[j] = tabs[cs[j]].data();
          ws[j] = weights[cs[j]];
        }
        const int r = static_cast<int>(rng() % reads.size());
        k.ClusterReadSums(dist[r], many, ws, n, sums);
        for (int j = 0; j < n; ++j)
          ASSERT_EQ(k.ReadClusterSim(sums[j], len(r), lens[cs[j]]),
                    k.KmerCompDistinct(dist[r], many[j], len(r), lens[cs[j]], ws[j]))
              << K << " n=" << n;
      }
      // The one-byte width most clusters keep, with the table's weight and
      // with weights past a byte (every read in batches, each read against
      // a batch of the table).
      if (*std::max_element(tabs[c].begin(), tabs[c].end()) > 255) continue;
      const std::vector<uint8_t> narrow(tabs[c].begin(), tabs[c].end());
      for (const int64_t w : {int64_t{weights[c]}, int64_t{256}, int64_t{1} << 40}) {
        for (size_t first = 0; first < reads.size(); first += kKmerBatch) {
          const int n = static_cast<int>(std::min<size_t>(kKmerBatch, reads.size() - first));
          const KmerList* lists[kKmerBatch];
          for (int j = 0; j < n; ++j) lists[j] = dist[first + j];
          float sums[kKmerBatch];
          k.ReadClusterSums(lists, n, narrow.data(), w, sums);
          for (int j = 0; j < n; ++j) {
            const int r = static_cast<int>(first) + j;
            ASSERT_EQ(k.ReadClusterSim(sums[j], len(r), lens[c]),
                      k.KmerCompDistinct(dist[r], narrow.data(), len(r), lens[c], w))
                << K << " read " << r << " weight " << w;
          }
        }
        const uint8_t* many[kKmerBatch];
        int64_t ws[kKmerBatch];
        for (int j = 0; j < kKmerBatch; ++j) {
          many[j] = narrow.data();
          ws[j] = w + j;
        }
        for (size_t r = 0; r < reads.size(); ++r) {
          float sums[kKmerBatch];
          k.ClusterReadSums(dist[r], many, ws, kKmerBatch, sums);
          for (int j = 0; j < kKmerBatch; ++j)
            ASSERT_EQ(k.ReadClusterSim(sums[j], len(r), lens[c]),
                      k.KmerCompDistinct(dist[r], narrow.data(), len(r), lens[c], ws[j]))
                << K << " read " << r << " weight " << ws[j];
        }
      }
    }
    for (KmerList* d : dist) free(d);
    for (uint8_t* b : bytes) free(b);
    for (uint8_t* h : halves) free(h);
  }
}

TEST(KmerTables, ClusterSimilarityCopyAndAdd) {
  Kmer k(3, 4);
  Counted t1 = Count(k, "ACGTTGCAAGT"), t2 = Count(k, "TTGCAAGTCCA");
  int* copy = k.KmerCopy(t1.tab.data(), 3);
  k.KmerAdd(copy, t2.tab.data(), 2);
  int* sum = k.KmerAdd(t1.tab.data(), t2.tab.data(), 3, 2);
  for (int c = 0; c < k.TabLen; ++c) {
    ASSERT_EQ(copy[c], 3 * t1.tab[c] + 2 * t2.tab[c]);
    ASSERT_EQ(sum[c], copy[c]);
  }
  int* zero = k.AllocCodeTable();
  EXPECT_TRUE(std::all_of(zero, zero + k.TabLen, [](int x) { return x == 0; }));
  EXPECT_FLOAT_EQ(k.KmerComp(sum, sum, 5, 5), 1.0f);
  // Weights normalise abundance: 3*t1 with weight 3 is t1 with weight 1.
  int* t1x3 = k.KmerCopy(t1.tab.data(), 3);
  EXPECT_FLOAT_EQ(k.KmerComp(t1x3, t1.tab.data(), 3, 1), 1.0f);
  EXPECT_EQ(k.KmerComp(sum, zero, 5, 1), 0.0f);
  EXPECT_EQ(k.KmerComp(zero, zero, 1, 1), 0.0f);
  // Partial overlap: common / min(SA, SB).
  float common = 0, sa = 0, sb = 0;
  for (int c = 0; c < k.TabLen; ++c) {
    float a = t1.tab[c] / 2.0f, b = sum[c] / 7.0f;
    common += std::min(a, b);
    sa += a;
    sb += b;
  }
  EXPECT_EQ(k.KmerComp(t1.tab.data(), sum, 2, 7), common / std::min(sa, sb));
  for (int* p : {copy, sum, zero, t1x3}) free(p);
}

TEST(BuildKmer, FillsEveryReadAndWarnsAboutReadsWithoutWindow) {
  std::vector<std::string> reads = {
      "ACGTACGTAC", "ACG", "", "TTTTTGGGGG", "ACGT", std::string(25, 'A'), std::string(300, 'C')};
  Global::Kmer_Len = 4;
  Global::Init(0);
  const ReadsInStore store(reads);
  const std::vector<int>& lens = store.lens;
  testing::internal::CaptureStderr();
  BuildKmer();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: 2 reads"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  Kmer k(4, 4);
  std::vector<Counted> counted;
  for (const std::string& r : reads) counted.push_back(Count(k, r));
  for (int i = 0; i < SeqNum; ++i) {
    const Counted& c = counted[i];
    KmerList* dist = k.KmerDistinct(c.tab.data(), c.seq.data(), static_cast<int>(c.seq.size()));
    EXPECT_EQ(Pairs(KmerUniq[i]), Pairs(dist)) << i;
    free(dist);
    // One table per read: half a byte a code, else one byte, else full counts.
    const int top = *std::max_element(c.tab.begin(), c.tab.end());
    ASSERT_EQ(KmerTabs4[i] != nullptr, top <= 15) << i;
    ASSERT_EQ(KmerTabs8[i] != nullptr, top > 15 && top <= 255) << i;
    ASSERT_EQ(KmerReadTabs[i] != nullptr, top > 255) << i;
    for (int code = 0; code < k.TabLen; ++code) {
      const int held = KmerTabs4[i]   ? KmerTabs4[i][code / 2] >> code % 2 * 4 & 15
                       : KmerTabs8[i] ? KmerTabs8[i][code]
                                      : KmerReadTabs[i][code];
      ASSERT_EQ(held, c.tab[code]) << i;
    }
    EXPECT_EQ(KmerTabs[i], nullptr);
    EXPECT_EQ(KmerTabs[SeqNum + i], nullptr);
    for (int j = 0; j < SeqNum; ++j)
      EXPECT_EQ(k.KmerCompDistinct(KmerUniq[i], counted[j].tab.data(), lens[i]),
                k.KmerComp(c.tab.data(), counted[j].tab.data(), c.seq.data(), lens[i]))
          << i << " " << j;
  }
  FreeKmer();
  Global::Finish();
}

// Reads released in random order and the store compacted between rounds:
// the reads still held keep their lists and tables wherever their blocks
// move, and the chunks the released reads emptied go back.
TEST(BuildKmer, ReadsKeepTheirKmersThroughCompaction) {
  constexpr int kReads = 6000;
  std::mt19937 rng(9);
  std::vector<std::string> reads(kReads);
  for (std::string& r : reads) {
    r.resize(80 + rng() % 180);
    for (char& c : r) c = "ACGT"[rng() % 4];
  }
  reads[7] = std::string(200, 'A');  // a count beyond 15: a one-byte table
  reads[8] = std::string(400, 'C');  // beyond 255: full counts, no table in the block
  Global::Kmer_Len = 5;
  Global::Init(0);
  const ReadsInStore store(reads);
  BuildKmer();
  ASSERT_NE(KmerTabs8[7], nullptr);
  ASSERT_NE(KmerReadTabs[8], nullptr);
  Kmer k(5, 4);
  std::vector<KmerList*> expect(kReads);
  std::vector<std::vector<int>> tabs(kReads);
  for (int i = 0; i < kReads; ++i) {
    Counted c = Count(k, reads[i]);
    expect[i] = k.KmerDistinct(c.tab.data(), c.seq.data(), static_cast<int>(c.seq.size()));
    tabs[i] = c.tab;
  }
  std::vector<int> order(kReads);
  for (int i = 0; i < kReads; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  const size_t full = ReadKmerBlocks.MappedBytes();
  int released = 0;
  for (int round = 0; round < 5; ++round) {
    for (int n = 0; n < kReads / 6; ++n) ReleaseReadKmers(order[released++]);
    CompactReadKmers();
    for (int p = released; p < kReads; ++p) {
      const int i = order[p];
      ASSERT_EQ(Pairs(KmerUniq[i]), Pairs(expect[i])) << i;
      ASSERT_TRUE(KmerTabs4[i] || KmerTabs8[i] || KmerReadTabs[i]) << i;
      for (int code = 0; code < k.TabLen; ++code) {
        const int held = KmerTabs4[i]   ? KmerTabs4[i][code / 2] >> code % 2 * 4 & 15
                         : KmerTabs8[i] ? KmerTabs8[i][code]
                                        : KmerReadTabs[i][code];
        ASSERT_EQ(held, tabs[i][code]) << i;
      }
    }
  }
  // A sixth of the reads left: their blocks fill less than half of what the
  // whole set took.
  EXPECT_LT(ReadKmerBlocks.MappedBytes(), full / 2);
  for (KmerList* l : expect) free(l);
  FreeKmer();
  EXPECT_EQ(ReadKmerBlocks.MappedBytes(), 0u);
  Global::Finish();
}

TEST(KmerEngineDeathTest, RefusesKmerLengthBeyondSeenSet) {
  EXPECT_EXIT(Kmer(9, 4), testing::ExitedWithCode(1), "k-mer length 9");
}

}  // namespace
