// K-mer comparisons per second on real V4 reads (~253 bp):
//   BM_ReadRead/K        Kmer::KmerComp over code sequences (engine-held seen set,
//                        only the touched part cleared)
//   BM_ReadReadBaseline/K  the same walk with an 8192-byte seen set on the stack
//                        cleared in full at every call (the side-by-side baseline)
//   BM_ReadCluster/K     read against an abundance-weighted table
//   BM_ReadReadDistinct/K, BM_ReadClusterDistinct/K  the same from the reads'
//                        distinct k-mer lists (what the clustering calls)
//   BM_ReadClusterNarrow/K  the same against the cluster's one-byte table (the
//                        width most clusters keep), as the searches' batches take it
//   BM_ReadReadBytes/K, BM_ReadReadNibbles/K  read-read shared windows from
//                        one-byte and from half-byte tables (K <= 6)
//   BM_ClusterCluster/K  two abundance-weighted tables
// Run: build/bench/bench_kmer [--benchmark_filter=...] [path/to/v4_2k.fa]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "distance/kmer.h"

namespace {

std::string readsPath = TARNWICK_SHARED_DATA "/v4_2k.fa";

const std::vector<std::string>& Reads() {
  static std::vector<std::string> reads = [] {
    std::vector<std::string> r;
    std::ifstream in(readsPath);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '>') r.push_back(line);
    return r;
  }();
  return reads;
}

struct FreeList {
  void operator()(void* p) const { free(p); }
};

struct Tables {
  std::vector<std::vector<int>> tab, seq;
  std::vector<std::unique_ptr<KmerList, FreeList>> dist;
  std::vector<std::unique_ptr<uint8_t, FreeList>> bytes, nibbles;
};

const Tables& Build(Kmer& k) {
  static std::vector<Tables> byK(9);
  Tables& t = byK[k.KLen];
  if (t.tab.empty())
    for (const std::string& s : Reads()) {
      t.tab.emplace_back(k.TabLen, 0);
      t.seq.emplace_back(std::max<size_t>(1, s.size() - k.KLen + 1), -1);
      k.KmerCount(s.c_str(), t.tab.back().data(), t.seq.back().data());
      t.dist.emplace_back(k.KmerDistinct(t.tab.back().data(), t.seq.back().data(),
                                         static_cast<int>(t.seq.back().size())));
      t.bytes.emplace_back(k.KmerBytes(t.dist.back().get()));
      t.nibbles.emplace_back(k.KmerNibbles(t.dist.back().get()));
    }
  return t;
}

bool HaveReads(benchmark::State& state) {
  if (Reads().size() < 2) {
    state.SkipWithError(("cannot read reads from " + readsPath).c_str());
    return false;
  }
  return true;
}

// The straightforward form: a full seen set cleared at every call. Kept out
// of line, as the library call is.
__attribute__((noinline)) float BaselineComp(const int* tabA, const int* tabB, const int* seqA,
                                             int lenA, int K) {
  uint64_t seen[65536 / 64];
  memset(seen, 0, sizeof seen);
  int sum = 0;
  for (int i = 0; i <= lenA - K; ++i) {
    int c = seqA[i];
    if (c < 0) continue;
    uint64_t bit = uint64_t{1} << (c & 63);
    if (!(seen[c >> 6] & bit)) {
      seen[c >> 6] |= bit;
      sum += std::min(tabA[c], tabB[c]);
    }
  }
  return static_cast<float>(static_cast<double>(static_cast<float>(sum)) / (lenA - K + 1.0));
}

enum class Form { kWalk, kBaseline, kDistinct };

template <Form kForm>
void ReadRead(benchmark::State& state) {
  if (!HaveReads(state)) return;
  Kmer k(static_cast<int>(state.range(0)), 4);
  const Tables& t = Build(k);
  const auto& r = Reads();
  const size_t n = r.size();
  size_t a = 0, b = 1;
  float acc = 0;
  for (auto _ : state) {
    int lenA = static_cast<int>(r[a].size());
    if (kForm == Form::kBaseline)
      acc += BaselineComp(t.tab[a].data(), t.tab[b].data(), t.seq[a].data(), lenA, k.KLen);
    else if (kForm == Form::kDistinct)
      acc += k.KmerCompDistinct(t.dist[a].get(), t.tab[b].data(), lenA);
    else
      acc += k.KmerComp(t.tab[a].data(), t.tab[b].data(), t.seq[a].data(), lenA);
    if (++b == n) b = 0;
    if (b == a) a = (a + 1) % n;
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadRead(benchmark::State& state) { ReadRead<Form::kWalk>(state); }
void BM_ReadReadBaseline(benchmark::State& state) { ReadRead<Form::kBaseline>(state); }
void BM_ReadReadDistinct(benchmark::State& state) { ReadRead<Form::kDistinct>(state); }

// Pairs of reads that both have the table; the first read of the set
// against all others in turn.
template <bool kNibbles>
void ReadReadTables(benchmark::State& state) {
  if (!HaveReads(state)) return;
  Kmer k(static_cast<int>(state.range(0)), 4);
  const Tables& t = Build(k);
  const auto& tabs = kNibbles ? t.nibbles : t.bytes;
  std::vector<const uint8_t*> have;
  for (const auto& p : tabs)
    if (p) have.push_back(p.get());
  if (have.size() < 2) {
    state.SkipWithError("fewer than two reads have the table");
    return;
  }
  size_t a = 0, b = 1;
  int64_t acc = 0;
  for (auto _ : state) {
    acc += kNibbles ? k.SharedNibbles(have[a], have[b]) : k.SharedBytes(have[a], have[b]);
    if (++b == have.size()) b = 0;
    if (b == a) a = (a + 1) % have.size();
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadReadBytes(benchmark::State& state) { ReadReadTables<false>(state); }
void BM_ReadReadNibbles(benchmark::State& state) { ReadReadTables<true>(state); }

template <bool kDistinct, class T = int>
void ReadCluster(benchmark::State& state) {
  if (!HaveReads(state)) return;
  Kmer k(static_cast<int>(state.range(0)), 4);
  const Tables& t = Build(k);
  const auto& r = Reads();
  // A cluster of the first 20 reads, abundance 20.
  std::vector<int> cluster(k.TabLen, 0);
  for (size_t i = 0; i < 20 && i < r.size(); ++i) k.KmerAdd(cluster.data(), t.tab[i].data(), 1);
  const std::vector<T> table(cluster.begin(), cluster.end());
  size_t a = 0;
  float acc = 0;
  for (auto _ : state) {
    int lenA = static_cast<int>(r[a].size());
    if (kDistinct && std::is_same_v<T, uint8_t>) {
      const KmerList* list = t.dist[a].get();
      float sum;
      k.ReadClusterSums(&list, 1, table.data(), 20, &sum);
      acc += k.ReadClusterSim(sum, lenA, 253);
    } else if (kDistinct) {
      acc += k.KmerCompDistinct(t.dist[a].get(), table.data(), lenA, 253, 20);
    } else {
      acc += k.KmerComp(t.tab[a].data(), cluster.data(), t.seq[a].data(), lenA, 253, 20);
    }
    if (++a == r.size()) a = 0;
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}

void BM_ClusterCluster(benchmark::State& state) {
  if (!HaveReads(state)) return;
  Kmer k(static_cast<int>(state.range(0)), 4);
  const Tables& t = Build(k);
  const size_t n = t.tab.size();
  // Clusters of 10 consecutive reads with abundances 1..10.
  std::vector<std::vector<int>> clusters;
  for (size_t c = 0; c + 10 <= n && clusters.size() < 100; c += 10) {
    clusters.emplace_back(k.TabLen, 0);
    for (size_t i = 0; i < 10; ++i)
      k.KmerAdd(clusters.back().data(), t.tab[c + i].data(), static_cast<int>(i + 1));
  }
  size_t a = 0, b = 1;
  float acc = 0;
  for (auto _ : state) {
    acc += k.KmerComp(clusters[a].data(), clusters[b].data(), 55, 55);
    if (++b == clusters.size()) b = 0;
    if (b == a) a = (a + 1) % clusters.size();
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReadCluster(benchmark::State& state) { ReadCluster<false>(state); }
void BM_ReadClusterDistinct(benchmark::State& state) { ReadCluster<true>(state); }
void BM_ReadClusterNarrow(benchmark::State& state) { ReadCluster<true, uint8_t>(state); }

BENCHMARK(BM_ReadRead)->Arg(5)->Arg(8);
BENCHMARK(BM_ReadReadBaseline)->Arg(5)->Arg(8);
BENCHMARK(BM_ReadReadDistinct)->Arg(5)->Arg(8);
BENCHMARK(BM_ReadReadBytes)->Arg(5)->Arg(6);
BENCHMARK(BM_ReadReadNibbles)->Arg(5)->Arg(6);
BENCHMARK(BM_ReadCluster)->Arg(5)->Arg(8);
BENCHMARK(BM_ReadClusterDistinct)->Arg(5)->Arg(8);
BENCHMARK(BM_ReadClusterNarrow)->Arg(5)->Arg(8);
BENCHMARK(BM_ClusterCluster)->Arg(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) readsPath = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
