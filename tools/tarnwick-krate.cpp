// tarnwick-krate: builds the k-rate tables that map alignment distance to a
// k-mer distance bound, from a FASTA file of reads of one length class.
#include <getopt.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/util.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "driver/fastafile.h"

namespace {

// Fits, per k-mer length, a table of k-mer distance over alignment distance, saves it and scores
// it on reads that took no part in the fit. SamplePairs picks pairs inside each half of the reads,
// and Measure then fills in their distances for all k-mer lengths at once. For each length,
// Calibrate turns the first half's pairs into a table, Write stores it and Report tests it on the
// second half. Measure has to come before Calibrate and Report, because sampled pairs start
// without distances. Report installs its table in Global, so lengths are handled one after
// another.
const char kUsage[] =
    "tarnwick-krate [-k K | -k K1-K2] [-s step] [-m maxdist] [-q quantile] [-r random]\n"
    "               [-x seed] <seqfile> <outprefix>\n"
    "\n"
    "Writes <outprefix><K>.krate for every k-mer length K (default 3-8).\n"
    "\n"
    "Method: the reads are split by position into a calibration half (even\n"
    "positions) and a held-out half (odd positions). In each half every read is\n"
    "paired with its neighbours of rank 1, 2, 3, 5, 8, 12, ... (x1.5) by 5-mer\n"
    "distance, which spreads the pairs over the whole range of alignment\n"
    "distance, and with -r random reads (default 4). For every pair the alignment\n"
    "distance (banded alignment, band 0.1, then the aligned-text distance) and the\n"
    "read-read k-mer distance (1 - similarity, shorter read walked) are computed.\n"
    "Calibration pairs are binned by alignment distance d in bins of width -s\n"
    "(default 0.01) up to -m (default 0.4); the ratio of bin i is the -q quantile\n"
    "(default 0.95) of k-mer distance / alignment distance over the pairs of the\n"
    "bin, pooled with the neighbouring bins until at least 30 pairs take part.\n"
    "Ratios are then raised where needed so that the k-mer distance at the upper\n"
    "edge of a bin never falls below that of the bin before it. An upper quantile\n"
    "is taken because the table bounds searches: a pair whose k-mer distance\n"
    "exceeds the bound of a radius is skipped as farther than that radius.\n"
    "\n"
    "Report (standard output): per K the table and, on the held-out pairs, for\n"
    "d = 0.03, 0.05, 0.10, 0.15 the fraction of pairs with alignment distance <= d\n"
    "whose k-mer distance is within the bound of d (recall), and the fraction of\n"
    "the pairs farther than d that pass the bound all the same.\n";

// Both ends of the k range are inclusive. input and prefix point into argv and are not owned.
struct Options {
  int kFrom = 3, kTo = 8;
  float step = 0.01f;
  float maxDist = 0.4f;
  double quantile = 0.95;
  int random = 4;
  unsigned seed = 1;
  const char* input = nullptr;
  const char* prefix = nullptr;
};

constexpr int kMinPairsPerBin = 30;
constexpr int kSearchK = 5;  // k-mer length of the neighbour ranking
const float kReportDists[] = {0.03f, 0.05f, 0.10f, 0.15f};

Options Parse(int argc, char** argv) {
  Options o;
  int c;
  while ((c = getopt(argc, argv, "hk:s:m:q:r:x:")) != -1) {
    switch (c) {
      case 'h':
        printf("%s", kUsage);
        exit(0);
      case 'k':
        // "4-6" converts two numbers and sets both ends; "5" converts one, so the upper end is set
        // to 5 as well.
        if (sscanf(optarg, "%d-%d", &o.kFrom, &o.kTo) == 1) o.kTo = o.kFrom;
        break;
      case 's':
        o.step = strtof(optarg, nullptr);
        break;
      case 'm':
        o.maxDist = strtof(optarg, nullptr);
        break;
      case 'q':
        o.quantile = strtod(optarg, nullptr);
        break;
      case 'r':
        o.random = atoi(optarg);
        break;
      case 'x':
        o.seed = static_cast<unsigned>(strtoul(optarg, nullptr, 10));
        break;
      default:
        fprintf(stderr, "%s", kUsage);
        exit(1);
    }
  }
  if (argc - optind != 2) {
    fprintf(stderr, "%s", kUsage);
    exit(1);
  }
  o.input = argv[optind];
  o.prefix = argv[optind + 1];
  if (o.kFrom < 1 || o.kTo > 8 || o.kFrom > o.kTo) Fatal("-k: k-mer lengths must lie in 1..8\n");
  // The comparisons are negated so that a NaN, which strtof accepts as text, is rejected too.
  if (!(o.step > 0.0f) || !(o.maxDist >= o.step)) Fatal("-s and -m: need 0 < step <= maxdist\n");
  if (!(o.quantile > 0.0 && o.quantile <= 1.0)) Fatal("-q: the quantile must lie in (0, 1]\n");
  if (o.random < 0) Fatal("-r: the number of random partners must not be negative\n");
  return o;
}

std::vector<std::string> ReadFasta(const char* path) {
  FASTA f;
  f.OpenRead(path);
  std::vector<std::string> reads;
  char *label, *seq;
  // The text is copied into the vector before both buffers are freed; they belong to the caller.
  // File order is kept, and main splits the halves by it.
  while (f.GetFastaSeq(label, seq, 0, 1) > 0) {
    reads.emplace_back(seq);
    free(label);
    free(seq);
  }
  f.Close();
  return reads;
}

// 1 - read-read similarity as the distance service takes it: the strictly
// shorter read is walked, on equal lengths the second one.
float ReadReadKmerDist(Kmer& k, const int* tabA, const int* seqA, int la, const int* tabB,
                       const int* seqB, int lb) {
  return 1.0f - (la < lb ? k.KmerComp(tabA, tabB, seqA, la) : k.KmerComp(tabB, tabA, seqB, lb));
}

// Code sequence length of a read (at least one entry).
size_t SeqRoom(const std::string& s, int k) {
  // A read of 250 bases has 246 5-mers; one of 3 bases would give -1, so the result is raised to 1
  // and data() still points at a real entry.
  return static_cast<size_t>(std::max(1, static_cast<int>(s.size()) - k + 1));
}

// Count tables and code sequences of one k-mer length, kept all zero between
// uses so that a pair costs the lengths of its reads, not 4^K.
struct Scratch {
  // Must stay declared before the tables: members are initialised in declaration order, and tabA
  // and tabB take their size from kmer.TabLen.
  Kmer kmer;
  std::vector<int> tabA, tabB, seqA, seqB;
  explicit Scratch(int k) : kmer(k, 4), tabA(kmer.TabLen), tabB(kmer.TabLen) {}

  float Dist(const std::string& a, const std::string& b) {
    Count(a, tabA, seqA);
    Count(b, tabB, seqB);
    float d = ReadReadKmerDist(kmer, tabA.data(), seqA.data(), static_cast<int>(a.size()),
                               tabB.data(), seqB.data(), static_cast<int>(b.size()));
    // Clearing comes after the comparison, which reads the tables, and before the next Count,
    // which expects them all zero.
    Clear(tabA, seqA);
    Clear(tabB, seqB);
    return d;
  }
  void Count(const std::string& s, std::vector<int>& tab, std::vector<int>& seq) {
    // The -1 fill marks entries that KmerCount leaves unset, so Clear can tell them from codes. It
    // also wipes the codes of the previous, perhaps longer, read.
    seq.assign(SeqRoom(s, kmer.KLen), -1);
    kmer.KmerCount(s.c_str(), tab.data(), seq.data());
  }
  // Zeroes just the table entries named in seq, so seq must still be the one filled together with
  // tab. A code that occurs twice is simply zeroed twice.
  static void Clear(std::vector<int>& tab, const std::vector<int>& seq) {
    for (int c : seq)
      if (c >= 0) tab[c] = 0;
  }
};

// a and b are positions in the full read vector, not within a half. ndist stays 0 and kdist empty
// until Measure fills them.
struct Pair {
  int a, b;
  float ndist;
  std::vector<float> kdist;  // by k-mer length, from Options::kFrom
};

// Neighbours of every read by rank of 5-mer distance, plus random partners.
std::vector<Pair> SamplePairs(const std::vector<std::string>& reads, const std::vector<int>& ids,
                              const Options& o, unsigned seed) {
  const int n = static_cast<int>(ids.size());
  Kmer search(kSearchK, 4);
  std::vector<std::vector<int>> tabs(n, std::vector<int>(search.TabLen)), seqs(n);
  for (int i = 0; i < n; ++i) {
    seqs[i].assign(SeqRoom(reads[ids[i]], kSearchK), -1);
    search.KmerCount(reads[ids[i]].c_str(), tabs[i].data(), seqs[i].data());
  }
  // Full n x n matrix, so memory grows with the square of the half: 10000 reads take 400 MB. The
  // cast keeps the product from overflowing int.
  std::vector<float> dist(static_cast<size_t>(n) * n);
#pragma omp parallel
  {
    Kmer k(kSearchK, 4);
#pragma omp for schedule(dynamic, 1)
    // Threads share the finished tables for reading and each writes just its own rows, so no
    // locking is needed. The 2.0 on the diagonal sorts a read behind its neighbours, whose
    // distance is at most 1 for a non-negative similarity.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        dist[static_cast<size_t>(i) * n + j] =
            i == j ? 2.0f
                   : ReadReadKmerDist(k, tabs[i].data(), seqs[i].data(),
                                      static_cast<int>(reads[ids[i]].size()), tabs[j].data(),
                                      seqs[j].data(), static_cast<int>(reads[ids[j]].size()));
  }
  std::vector<int> ranks;
  // Grows by half, rounded down, but by at least one: 1, 2, 3, 4, 6, 9, 13, 19 and so on. Ranks
  // stay below n, so order[r - 1] never reaches the last place, where the read itself sits.
  for (double r = 1; r < n; r = std::max(r + 1, std::floor(r * 1.5))) ranks.push_back(int(r));
  std::mt19937 rng(seed);
  std::unordered_set<long long> seen;
  std::vector<Pair> pairs;
  std::vector<int> order(n);
  auto add = [&](int i, int j) {
    if (i == j) return;
    // The smaller index goes first, so (7, 3) and (3, 7) both give 307 when n is 100. The key is
    // unique because the larger index is below n.
    long long key = static_cast<long long>(std::min(i, j)) * n + std::max(i, j);
    if (seen.insert(key).second) pairs.push_back({ids[i], ids[j], 0.0f, {}});
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) order[j] = j;
    const float* row = &dist[static_cast<size_t>(i) * n];
    // The sort is stable, so equal distances keep index order and the chosen neighbours are
    // reproducible.
    std::stable_sort(order.begin(), order.end(), [row](int x, int y) { return row[x] < row[y]; });
    for (int r : ranks) add(i, order[r - 1]);
    // A draw that hits the read itself or a known pair is dropped, not repeated, so a read may
    // gain fewer than o.random partners.
    for (int k = 0; k < o.random && n > 1; ++k) add(i, static_cast<int>(rng() % n));
  }
  return pairs;
}

void Measure(const std::vector<std::string>& reads, std::vector<Pair>& pairs, const Options& o) {
  const int nk = o.kTo - o.kFrom + 1;
#pragma omp parallel
  {
    Needle needle(-Global::gap_o, -Global::gap_e);
    std::vector<Scratch> scratch;
    // Entry k - kFrom serves length k; kdist uses the same index.
    for (int k = o.kFrom; k <= o.kTo; ++k) scratch.emplace_back(k);
    std::vector<char> out1, out2;
#pragma omp for schedule(dynamic, 1)
    // Each iteration writes to its own pair and the vector is not resized meanwhile, so threads
    // need no lock. Aligner, scratch tables and text buffers are per thread.
    for (size_t p = 0; p < pairs.size(); ++p) {
      const std::string &a = reads[pairs[p].a], &b = reads[pairs[p].b];
      // An alignment has at most one column per base of both reads, plus the terminating zero.
      out1.resize(a.size() + b.size() + 1);
      out2.resize(out1.size());
      needle.Align(a.c_str(), b.c_str(), out1.data(), out2.data(), Global::DiagRate);
      pairs[p].ndist = calcDistance(out1.data(), out2.data());
      pairs[p].kdist.resize(nk);
      for (int k = 0; k < nk; ++k) pairs[p].kdist[k] = scratch[k].Dist(a, b);
    }
  }
}

// Nearest-rank quantile on a sorted copy: with q 0.95, 30 values give ceil(28.5) = 29, the second
// largest, while 10 values give the largest. The clamp keeps the rank within 1 and the size; v
// must not be empty.
double Quantile(std::vector<float> v, double q) {
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(std::ceil(q * v.size()));
  return v[std::min(v.size(), std::max<size_t>(idx, 1)) - 1];
}

std::vector<float> Calibrate(const std::vector<Pair>& pairs, int k, const Options& o) {
  // The small subtraction stops a quotient just above a whole number from adding a bin: 0.4 / 0.01
  // gives 40 bins. A real remainder still gets one, as 0.05 / 0.02 gives 3.
  const int bins = static_cast<int>(std::ceil(o.maxDist / o.step - 1e-4f));
  std::vector<std::vector<float>> ratios(bins);
  for (const Pair& p : pairs) {
    // Identical reads have distance 0 and no ratio, so they take no part in the fit.
    if (!(p.ndist > 0.0f)) continue;
    int bin = static_cast<int>(p.ndist / o.step);
    if (bin < bins) ratios[bin].push_back(p.kdist[k] / p.ndist);
  }
  std::vector<float> table(bins);
  for (int i = 0; i < bins; ++i) {
    std::vector<float> pool = ratios[i];
    // Widens by one bin on both sides per round. With 12, 10 and 9 pairs in bins 0 to 2, bin 0
    // reaches 22, then 31 and stops. If the whole table holds fewer than 30 pairs, every bin pools
    // them all, so an empty pool means that no bin has a pair.
    for (int w = 1; static_cast<int>(pool.size()) < kMinPairsPerBin && w < bins; ++w) {
      if (i - w >= 0) pool.insert(pool.end(), ratios[i - w].begin(), ratios[i - w].end());
      if (i + w < bins) pool.insert(pool.end(), ratios[i + w].begin(), ratios[i + w].end());
    }
    if (pool.empty()) Fatal("%s: no pair has an alignment distance below %g\n", o.input, o.maxDist);
    table[i] = static_cast<float>(Quantile(pool, o.quantile));
  }
  // The k-mer distance at the upper edge of a bin must not fall below the
  // edge before it, or the estimate of a k-mer distance would jump back.
  for (int i = 1; i < bins; ++i) {
    // Runs upwards, so table[i - 1] is already raised and a raise carries on. With step 0.01 and
    // ratios 4 and 1.5, the edges are 0.04 and 0.03, and the second ratio becomes 0.04 / 0.02 = 2.
    float prevEdge = (i * o.step) * table[i - 1];
    float edge = ((i + 1) * o.step) * table[i];
    // The division may round down and leave the product just short of prevEdge; the loop after it
    // then moves the ratio up one float at a time until the comparison holds.
    if (edge < prevEdge) table[i] = prevEdge / ((i + 1) * o.step);
    while (((i + 1) * o.step) * table[i] < prevEdge) table[i] = std::nextafter(table[i], 1e30f);
  }
  return table;
}

// The shortest decimal text that reads back as the same float.
std::string Exact(float v) {
  char buf[32];
  // Nine significant digits identify any float, so the loop ends there at the latest, even for a
  // NaN, which never equals itself. 0.01f already succeeds at six and prints as 0.01.
  for (int digits = 6;; ++digits) {
    snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (strtof(buf, nullptr) == v || digits == 9) return buf;
  }
}

void Write(const std::string& path, const std::vector<float>& table, float step) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) Fatal("Cannot create %s\n", path.c_str());
  // Layout: the number of bins, the step, then one ratio per line from the lowest bin up.
  fprintf(f, "%d\n%s\n", static_cast<int>(table.size()), Exact(step).c_str());
  for (float r : table) fprintf(f, "%s\n", Exact(r).c_str());
  if (fclose(f) != 0) Fatal("Cannot write %s\n", path.c_str());
}

void Report(const std::vector<Pair>& held, int k, int kIndex, const std::vector<float>& table,
            const Options& o) {
  // LoadKList gets a separate Malloc'd copy, which is not freed here; table stays the caller's and
  // is still printed below.
  float* copy = static_cast<float*>(Malloc(sizeof(float) * table.size()));
  std::copy(table.begin(), table.end(), copy);
  Global::LoadKList(static_cast<int>(table.size()), o.step, copy);
  printf("k=%d table (bin upper edge: ratio):", k);
  for (size_t i = 0; i < table.size(); ++i)
    printf("%s%.2f:%.3f", i % 8 ? " " : "\n  ", (i + 1) * o.step, table[i]);
  printf("\nk=%d held-out pairs %zu:", k, held.size());
  for (float d : kReportDists) {
    long within = 0, kept = 0, farther = 0, passed = 0;
    for (const Pair& p : held) {
      // KdistBound is given just the distance, so the table must have been loaded first. kIndex
      // selects the k-mer length inside kdist, while k is used for printing alone.
      bool pass = p.kdist[kIndex] <= KdistBound(d);
      if (p.ndist <= d) {
        ++within;
        kept += pass;
      } else {
        ++farther;
        passed += pass;
      }
    }
    // Without pairs on one side of d the fraction prints as 0 rather than dividing by zero, so a
    // recall of 0.0000 should be read together with its pair count.
    printf("  d<=%.2f recall %.4f (%ld pairs) far-pass %.4f;", d,
           within ? double(kept) / within : 0.0, within, farther ? double(passed) / farther : 0.0);
  }
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  std::vector<std::string> reads = ReadFasta(o.input);
  // Four reads put two in each half, the fewest from which SamplePairs can form a pair.
  if (reads.size() < 4)
    Fatal("%s: at least 4 reads are needed, found %zu\n", o.input, reads.size());
  std::vector<int> calib, held;
  for (int i = 0; i < static_cast<int>(reads.size()); ++i) (i % 2 ? held : calib).push_back(i);
  std::vector<Pair> calibPairs = SamplePairs(reads, calib, o, o.seed);
  std::vector<Pair> heldPairs = SamplePairs(reads, held, o, o.seed + 1);
  Measure(reads, calibPairs, o);
  Measure(reads, heldPairs, o);
  printf("%s: %zu reads, %zu calibration pairs, %zu held-out pairs, quantile %g\n", o.input,
         reads.size(), calibPairs.size(), heldPairs.size(), o.quantile);
  for (int k = o.kFrom; k <= o.kTo; ++k) {
    std::vector<float> table = Calibrate(calibPairs, k - o.kFrom, o);
    std::string path = std::string(o.prefix) + std::to_string(k) + ".krate";
    Write(path, table, o.step);
    Report(heldPairs, k, k - o.kFrom, table, o);
  }
  return 0;
}
