// Partition tree on real V4 reads (~253 bp), with the shipped k-rate table
// when present (else the one-bin fallback):
//   BM_Insert   reads/s of AddSeq into a tree of the first N reads
//   BM_FindNN   searches/s of EstimateNN + FindNN over the tree of N reads
//               (a fresh distance cache per pass), with alignments and k-mer
//               comparisons per search as counters
// Run: build/bench/bench_tree [--benchmark_filter=...] [path/to/v4_2k.fa]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"
#include "base/util.h"
#include "distance/distcache.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "tree/TreeClust.h"

namespace {

std::string readsPath = TARNWICK_SHARED_DATA "/v4_2k.fa";
std::vector<ClustRec> recs;

// Loads up to 2000 reads into the read store once, with k-mer tables.
bool Load() {
  static bool ok = [] {
    std::vector<std::string> seqs;
    std::ifstream in(readsPath);
    std::string line;
    while (std::getline(in, line) && seqs.size() < 2000)
      if (!line.empty() && line[0] != '>') seqs.push_back(line);
    if (seqs.empty()) return false;
    Global::Init(0);
    std::string krate = TARNWICK_SOURCE_DIR "/data/krate/l200k5.krate";
    if (!std::ifstream(krate).good() || !Global::LoadKList(krate.c_str())) {
      float* table = static_cast<float*>(Malloc(sizeof(float)));
      table[0] = 6.0f;
      Global::LoadKList(1, 1.0f, table);
    }
    SeqNum = static_cast<int>(seqs.size());
    SeqStrs = static_cast<char**>(Malloc(sizeof(char*) * SeqNum));
    SeqLens = static_cast<int*>(Malloc(sizeof(int) * SeqNum));
    for (int i = 0; i < SeqNum; ++i) {
      SeqStrs[i] = strdup(seqs[i].c_str());
      SeqLens[i] = static_cast<int>(seqs[i].size());
    }
    BuildKmer();
    recs.resize(2 * SeqNum);
    InitRecords(recs.data(), 2 * SeqNum);
    return true;
  }();
  return ok;
}

void BM_Insert(benchmark::State& state) {
  if (!Load()) return state.SkipWithError("reads not found");
  const int n = std::min<int>(state.range(0), SeqNum);
  for (auto _ : state) {
    TreeClust t(0.01f, 0.15f);
    for (int i = 0; i < n; ++i) t.AddSeq(i);
    benchmark::DoNotOptimize(t.root);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Insert)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FindNN(benchmark::State& state) {
  if (!Load()) return state.SkipWithError("reads not found");
  const int n = std::min<int>(state.range(0), SeqNum);
  TreeClust t(0.01f, 0.15f);
  for (int i = 0; i < n; ++i) recs[i].leaf = t.AddSeq(i);
  int64_t al = 0, km = 0;
  for (auto _ : state) {
    state.PauseTiming();
    delete Global::cache;
    Global::cache = new DistCache(2 * static_cast<int64_t>(SeqNum), DistCacheSlots(SeqNum));
    int64_t al0 = NumAl.load(), km0 = NumKmer.load();
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      SwapRec rec{-1, -1, 0.1525f, 0.1525f};
      t.EstimateNN(i, recs.data(), &rec);
      t.FindNN(i, &rec, 0.0f);
      benchmark::DoNotOptimize(rec);
    }
    al += NumAl.load() - al0;
    km += NumKmer.load() - km0;
  }
  const double searches = static_cast<double>(state.iterations()) * n;
  state.SetItemsProcessed(static_cast<int64_t>(searches));
  state.counters["align/search"] = al / searches;
  state.counters["kmer/search"] = km / searches;
}
BENCHMARK(BM_FindNN)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) readsPath = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
