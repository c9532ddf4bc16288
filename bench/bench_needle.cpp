// Banded alignment throughput on real V4 reads (~253 bp):
//   BM_ReadRead          cells/s of Align with traceback (band-only trace, reused scratch)
//   BM_ReadReadFullRect  the same through a full-rectangle matrix allocated per call
//                        (the side-by-side baseline)
//   BM_ReadProfile       cells/s of a read against the profile of an aligned read pair
//   BM_ProfileProfile    columns/s (input columns of both profiles) and cells/s of
//                        profile-profile Align on profiles of aligned read pairs
// Run: build/bench/bench_needle [--benchmark_filter=...] [path/to/v4_2k.fa]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "distance/needle.h"
#include "profile/ProbModel.h"

namespace {

const float kBand = 0.1f;
std::string readsPath = TARNWICK_SHARED_DATA "/v4_2k.fa";

const std::vector<std::string>& Reads() {
  static std::vector<std::string> reads = [] {
    std::vector<std::string> r;
    std::ifstream in(readsPath);
    std::string line;
    while (std::getline(in, line) && r.size() < 400)
      if (!line.empty() && line[0] != '>') r.push_back(line);
    return r;
  }();
  return reads;
}

// Band cells of one alignment of lengths L1 x L2.
double BandCells(int L1, int L2, float band) {
  const int w = int(band * float(std::max(L1, L2))) + 1;
  const int left = std::max(0, L1 - L2) + w, right = std::max(0, L2 - L1) + w;
  double n = 0;
  for (int i = 1; i <= L1; ++i) n += std::min(L2, i + right) - std::max(1, i - left) + 1;
  return n;
}

bool HaveReads(benchmark::State& state) {
  if (Reads().size() < 2) {
    state.SkipWithError(("cannot read reads from " + readsPath).c_str());
    return false;
  }
  return true;
}

void BM_ReadRead(benchmark::State& state) {
  if (!HaveReads(state)) return;
  const auto& r = Reads();
  Needle nd(-10.0f, -0.5f);
  std::vector<char> o1(2000), o2(2000);
  double cells = 0;
  size_t k = 0;
  for (auto _ : state) {
    const std::string& a = r[k % r.size()];
    const std::string& b = r[(k * 7 + 1) % r.size()];
    nd.Align(a.c_str(), b.c_str(), o1.data(), o2.data(), kBand);
    benchmark::DoNotOptimize(o1.data());
    cells += BandCells(int(a.size()), int(b.size()), kBand);
    ++k;
  }
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRead);

void BM_ReadReadFullRect(benchmark::State& state) {
  if (!HaveReads(state)) return;
  const auto& r = Reads();
  Needle nd(-10.0f, -0.5f);
  std::vector<char> o1(2000), o2(2000);
  double cells = 0;
  size_t k = 0;
  for (auto _ : state) {
    const std::string& a = r[k % r.size()];
    const std::string& b = r[(k * 7 + 1) % r.size()];
    const int L1 = int(a.size()), L2 = int(b.size());
    const int w = int(kBand * float(std::max(L1, L2))) + 1;
    int* c1 = Needle::StrToCode(a.c_str());
    int* c2 = Needle::StrToCode(b.c_str());
    DIRS* M = static_cast<DIRS*>(malloc(sizeof(DIRS) * size_t(3 * L1 + 3) * (L2 + 1)));
    DIRS start;
    nd.CalculateMatrix_Diag(c1, c2, L1, L2, w, w, M, start);
    nd.GetAlignments(M, start, a.c_str(), b.c_str(), o1.data(), o2.data());
    free(M);
    free(c1);
    free(c2);
    benchmark::DoNotOptimize(o1.data());
    cells += BandCells(L1, L2, kBand);
    ++k;
  }
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadReadFullRect);

// Profiles of clusters of two reads: the two reads aligned and averaged.
const std::vector<ProbString>& Profiles() {
  static std::vector<ProbString> profiles = [] {
    const auto& r = Reads();
    Needle nd(-10.0f, -0.5f);
    std::vector<ProbString> p(r.size() / 2);
    for (size_t k = 0; k < p.size(); ++k) {
      ProbString a(r[2 * k].c_str()), b(r[2 * k + 1].c_str()), b2;
      nd.Align(a, b, p[k], b2, kBand);
      p[k] *= 0.5f;
      b2 *= 0.5f;
      p[k] += b2;
    }
    return p;
  }();
  return profiles;
}

void BM_ReadProfile(benchmark::State& state) {
  if (!HaveReads(state)) return;
  const auto& r = Reads();
  const auto& p = Profiles();
  Needle nd(-10.0f, -0.5f);
  std::vector<char> out(2000);
  ProbString outB;
  double cells = 0;
  size_t k = 0;
  for (auto _ : state) {
    const std::string& a = r[k % r.size()];
    const ProbString& b = p[(k * 7 + 1) % p.size()];
    nd.Align(a.c_str(), b, out.data(), outB, kBand);
    benchmark::DoNotOptimize(outB.data);
    cells += BandCells(int(a.size()), b.len, kBand);
    ++k;
  }
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadProfile);

void BM_ProfileProfile(benchmark::State& state) {
  if (!HaveReads(state)) return;
  const auto& p = Profiles();
  Needle nd(-10.0f, -0.5f);
  ProbString outA, outB;
  double cells = 0, cols = 0;
  size_t k = 0;
  for (auto _ : state) {
    const ProbString& a = p[k % p.size()];
    const ProbString& b = p[(k * 7 + 1) % p.size()];
    nd.Align(a, b, outA, outB, kBand);
    benchmark::DoNotOptimize(outA.data);
    cells += BandCells(a.len, b.len, kBand);
    cols += a.len + b.len;
    ++k;
  }
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["columns/s"] = benchmark::Counter(cols, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProfileProfile);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) readsPath = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
