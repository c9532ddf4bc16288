// Banded alignment throughput on real V4 reads (~253 bp):
// Each reports band cells/s and input columns/s (both inputs' lengths).
//   BM_ReadRead          Align with traceback (band-only trace, reused scratch)
//   BM_ReadReadFullRect  the same through a full-rectangle matrix allocated per call
//                        (the side-by-side baseline)
//   BM_ReadProfile       a read against the profile of an aligned read pair
//   BM_ProfileProfile    profile-profile Align on profiles of aligned read pairs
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

int Len(const std::string& s) { return int(s.size()); }
int Len(const ProbString& p) { return p.len; }

// Aligns pairs (as[k], bs[7k + 1]) with `align` and reports band cells and
// input columns per second.
template <class A, class B, class F>
void AlignPairs(benchmark::State& state, const std::vector<A>& as, const std::vector<B>& bs,
                F align) {
  if (!HaveReads(state)) return;
  double cells = 0, cols = 0;
  size_t k = 0;
  for (auto _ : state) {
    const A& a = as[k % as.size()];
    const B& b = bs[(k * 7 + 1) % bs.size()];
    align(a, b);
    cells += BandCells(Len(a), Len(b), kBand);
    cols += Len(a) + Len(b);
    ++k;
  }
  state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
  state.counters["columns/s"] = benchmark::Counter(cols, benchmark::Counter::kIsRate);
}

void BM_ReadRead(benchmark::State& state) {
  Needle nd(-10.0f, -0.5f);
  std::vector<char> o1(2000), o2(2000);
  AlignPairs(state, Reads(), Reads(), [&](const std::string& a, const std::string& b) {
    nd.Align(a.c_str(), b.c_str(), o1.data(), o2.data(), kBand);
    benchmark::DoNotOptimize(o1.data());
  });
}
BENCHMARK(BM_ReadRead);

void BM_ReadReadFullRect(benchmark::State& state) {
  Needle nd(-10.0f, -0.5f);
  std::vector<char> o1(2000), o2(2000);
  AlignPairs(state, Reads(), Reads(), [&](const std::string& a, const std::string& b) {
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
  });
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
  Needle nd(-10.0f, -0.5f);
  std::vector<char> out(2000);
  ProbString outB;
  AlignPairs(state, Reads(), Profiles(), [&](const std::string& a, const ProbString& b) {
    nd.Align(a.c_str(), b, out.data(), outB, kBand);
    benchmark::DoNotOptimize(outB.data);
  });
}
BENCHMARK(BM_ReadProfile);

void BM_ProfileProfile(benchmark::State& state) {
  Needle nd(-10.0f, -0.5f);
  ProbString outA, outB;
  AlignPairs(state, Profiles(), Profiles(), [&](const ProbString& a, const ProbString& b) {
    nd.Align(a, b, outA, outB, kBand);
    benchmark::DoNotOptimize(outA.data);
  });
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
