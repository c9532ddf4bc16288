// tarnwick-exact: the exact reference clustering for small inputs. Every pair
// of reads is aligned with the system's own banded alignment and distance,
// then exact average linkage (UPGMA) with abundance weights builds the whole
// hierarchy, and the same level files as tarnwick are written. Quadratic in
// time and memory (4 bytes per pair): meant for a few thousand reads.
//
// Options as tarnwick's: -f freq -o base -l min -u max -s step -g open
// -e ext; and -d file, which writes every pair within the highest level to a
// binary distance file: the tag "TWDIST1\n", int32 read count, float32
// cutoff (-u), then (int32 i, int32 j, float32 d) per pair i < j of 0-based
// FASTA positions with d <= cutoff, all little-endian on the usual hosts
// (native byte order).
#include <getopt.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"
#include "base/util.h"
#include "distance/global.h"
#include "distance/needle.h"
#include "driver/fastaread.h"
#include "driver/options.h"
#include "driver/outputnames.h"
#include "driver/readtable.h"
#include "output/levels.h"

namespace {

const char kExactUsage[] =
    "tarnwick-exact [-l level] [-u level] [-s step] [-g open] [-e ext] [-o <outfile>] "
    "[-f <freqfile>] [-d <distfile>] <seqfile>\n";

struct ExactOptions {
  Options run;                    // the options shared with tarnwick
  const char* distOut = nullptr;  // -d
};

void ParseExactOptions(int argc, char** argv, ExactOptions& opt) {
  int c;
  while ((c = getopt(argc, argv, "hl:u:s:g:e:f:o:d:")) != -1) {
    if (SetRealOption(c, opt.run)) continue;
    switch (c) {
      case 'h':
        opt.run.help = true;
        return;
      case 'f':
        opt.run.freqFile = optarg;
        break;
      case 'o':
        opt.run.outBase = optarg;
        break;
      case 'd':
        opt.distOut = optarg;
        break;
      default:
        FatalAll("Unknown option -%c\n%s", c, kExactUsage);
    }
  }
  if (optind < argc) opt.run.input = argv[optind];
}

// Condensed upper triangle of the read-read distances, reads in canonical
// order: pair (i, j), i < j, at Row(i) + j.
class PairMatrix {
 public:
  explicit PairMatrix(int n) : n_(n), d_(size_t(n) * (n - 1) / 2) {}
  float& At(int i, int j) {
    if (i > j) std::swap(i, j);
    return d_[Row(i) + j];
  }
  size_t Row(int i) const { return size_t(i) * (2 * size_t(n_) - i - 1) / 2 - i - 1; }
  size_t Pairs() const { return d_.size(); }

 private:
  int n_;
  std::vector<float> d_;
};

// All pairs with every thread of the team, one row per chunk (rows shrink,
// so the schedule is dynamic). Each thread owns its aligner and text buffers.
void AlignAllPairs(PairMatrix& dist) {
  const int n = SeqNum;
  int maxLen = 0;
  for (int i = 0; i < n; ++i) maxLen = std::max(maxLen, SeqLens[i]);
#pragma omp parallel
  {
    Needle needle(-Global::gap_o, -Global::gap_e);
    std::vector<char> out1(2 * size_t(maxLen) + 1), out2(2 * size_t(maxLen) + 1);
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        needle.Align(SeqStrs[i], SeqStrs[j], out1.data(), out2.data(), Global::DiagRate);
        dist.At(i, j) = calcDistance(out1.data(), out2.data());
      }
    }
  }
}

void WriteDistFile(const char* path, PairMatrix& dist, float cutoff) {
  FILE* f = fopen(path, "wb");
  if (!f) Fatal("Cannot create distance file %s\n", path);
  const int32_t count = SeqNum + static_cast<int32_t>(DupPos.size());
  fwrite("TWDIST1\n", 1, 8, f);
  fwrite(&count, sizeof count, 1, f);
  fwrite(&cutoff, sizeof cutoff, 1, f);
  struct Rec {
    int32_t i, j;
    float d;
  };
  // Records of one sequence are at distance 0; a pair of reads stands for
  // every pair of their records.
  const ReadRecords records = StoreRecords();
  std::vector<Rec> buf;
  std::vector<int> posI, posJ;
  auto positions = [&](int k, std::vector<int>& out) {
    out.clear();
    records.ForEach(k, [&](int p) { out.push_back(p); });
  };
  for (int i = 0; i < SeqNum; ++i) {
    buf.clear();
    positions(i, posI);
    for (size_t a = 0; a < posI.size(); ++a)
      for (size_t b = a + 1; b < posI.size(); ++b) buf.push_back({posI[a], posI[b], 0.0f});
    for (int j = i + 1; j < SeqNum; ++j) {
      const float d = dist.At(i, j);
      if (d > cutoff) continue;
      positions(j, posJ);
      for (int x : posI)
        for (int y : posJ) buf.push_back({std::min(x, y), std::max(x, y), d});
    }
    fwrite(buf.data(), sizeof(Rec), buf.size(), f);
  }
  if (ferror(f) | fclose(f)) Fatal("Cannot write distance file %s\n", path);
}

// Exact average linkage by the nearest-neighbour chain, which finds the same
// hierarchy as merging the globally closest pair each time because the
// abundance-weighted mean distance is reducible. Slot s of the matrix holds
// the active cluster clusterId[s]; a merge keeps the smaller slot. Returns
// the merges with distances up to levelMax in the order the level writer
// needs (distance, then creation); recs receive sizes, members and
// mergedInto; top receives the next free cluster id.
std::vector<MergeEntry> AverageLinkage(PairMatrix& dist, std::vector<ClustRec>& recs,
                                       float levelMax, int& top) {
  const int n = SeqNum;
  std::vector<int> clusterId(n);
  std::vector<double> weight(n);
  std::vector<float> formedAt(2 * size_t(n), 0.0f);  // merge distance of each cluster id
  std::vector<char> alive(n, 1);
  for (int s = 0; s < n; ++s) {
    clusterId[s] = s;
    weight[s] = Freq[s];
    recs[s].id = s;
    recs[s].size = Freq[s];
    recs[s].members.insert(s);
  }
  top = n;
  std::vector<MergeEntry> merges;
  std::vector<int> chain;
  int first = 0;  // no slot below it is alive
  for (int left = n; left > 1;) {
    if (chain.empty()) {
      while (!alive[first]) ++first;
      chain.push_back(first);
    }
    const int a = chain.back();
    const int prev = chain.size() > 1 ? chain[chain.size() - 2] : -1;
    int b = prev;
    float best = prev >= 0 ? dist.At(a, prev) : 2.0f;
    for (int s = first; s < n; ++s) {
      if (!alive[s] || s == a) continue;
      const float d = dist.At(a, s);
      if (d < best) best = d, b = s;
    }
    if (b != prev) {
      chain.push_back(b);
      continue;
    }
    chain.resize(chain.size() - 2);
    const int keep = std::min(a, b), gone = std::max(a, b);
    const double wk = weight[keep], wg = weight[gone];
    for (int s = first; s < n; ++s) {
      if (!alive[s] || s == keep || s == gone) continue;
      dist.At(keep, s) = float((wk * dist.At(keep, s) + wg * dist.At(gone, s)) / (wk + wg));
    }
    const int lo = std::min(clusterId[a], clusterId[b]), hi = std::max(clusterId[a], clusterId[b]);
    // Rounding must not put a cluster below the merges that formed its parts.
    const float at = std::max({best, formedAt[lo], formedAt[hi]});
    const int c = top++;
    formedAt[c] = at;
    recs[lo].mergedInto = recs[hi].mergedInto = c;
    recs[c].id = c;
    recs[c].size = recs[lo].size + recs[hi].size;
    recs[c].child1 = lo;
    recs[c].child2 = hi;
    if (at <= levelMax) merges.push_back({lo, hi, at, 0});
    weight[keep] = wk + wg;
    clusterId[keep] = c;
    alive[gone] = 0;
    --left;
  }
  std::stable_sort(merges.begin(), merges.end(),
                   [](const MergeEntry& x, const MergeEntry& y) { return x.dist < y.dist; });
  return merges;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int numproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &numproc);
  ExactOptions opt;
  ParseExactOptions(argc, argv, opt);
  if (opt.run.help || !opt.run.input) {
    printf("%s", kExactUsage);
    ExitAll(opt.run.help ? 0 : 1);
  }
  if (numproc > 1) FatalAll("tarnwick-exact runs as one process; it uses threads, not ranks\n");
  const std::string bad = CheckOptions(opt.run);
  if (!bad.empty()) FatalAll("%s", bad.c_str());
  ApplyOptions(opt.run);

  const std::string input = opt.run.input;
  const std::vector<std::string> names = OutputNames(OutputBase(opt.run));
  for (const std::string& name : names) {
    if (SameFile(name, input) || (opt.run.freqFile && SameFile(name, opt.run.freqFile)))
      Fatal("Output file %s would overwrite an input file\n", name.c_str());
  }
  AllocReadTable(MPI_READ_FASTA(input.c_str(), LabelStrs, SeqStrs));
  LoadFreq(opt.run.freqFile);
  Dereplicate();
  SortSeqs();
  printf("Total %lld Reads Unique %d Average Len %.1f\n", static_cast<long long>(SumFreq), SeqNum,
         AveSeqLen);

  std::ofstream out[4];  // OTU, cluster list, clusters, tree
  for (int i = 0; i < 4; ++i) {
    out[i].open(names[i], std::ios::out | std::ios::trunc);
    if (out[i].fail()) Fatal("Cannot Create Output %s\n", names[i].c_str());
  }

  const double start = omp_get_wtime();
  PairMatrix dist(SeqNum);
  AlignAllPairs(dist);
  printf("Exact %d reads %zu alignments with %d threads in %.3f secs\n", SeqNum, dist.Pairs(),
         omp_get_max_threads(), omp_get_wtime() - start);
  fflush(stdout);
  if (opt.distOut) WriteDistFile(opt.distOut, dist, Global::level_max);

  std::vector<ClustRec> recs(2 * size_t(SeqNum));
  int top = 0;
  std::vector<MergeEntry> merges = AverageLinkage(dist, recs, Global::level_max, top);
  WriteLevels(merges.data(), int(merges.size()), recs.data(), top, StoreRecords(),
              Global::level_min, Global::level_step, Global::level_max, out[0], out[1], out[2],
              std::cout);
  for (int i = 0; i < 4; ++i) {
    out[i].close();
    if (out[i].fail()) Fatal("Cannot write %s\n", names[i].c_str());
  }
  printf("%.6lf secs total in exact clustering. \n", omp_get_wtime() - start);
  fflush(stdout);
  MPI_Finalize();
  return 0;
}
