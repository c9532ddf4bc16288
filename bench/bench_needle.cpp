// Banded alignment throughput on real reads: V4 amplicons (~253 bp, set 0)
// and near-full-length 16S (~1,460 bp, set 1, read-read only).
// Each reports band cells/s and input columns/s (both inputs' lengths).
//   BM_ReadRead          Align with traceback (band-only trace, reused scratch);
//                        the band in 16-bit integers where that is exact
//   BM_ReadReadFloat     the same with the float fill (the side-by-side baseline
//                        of the integer fill)
//   BM_ReadReadFullRect  the same through a full-rectangle matrix allocated per call
//                        (the side-by-side baseline)
//   BM_ReadReadDistance  the distance counted along the traceback, as the search
//                        takes it
//   BM_ReadReadTexts     the same distance from Align's texts by calcDistance (the
//                        side-by-side baseline)
//   BM_ReadProfile       a read against the profile of an aligned read pair
//   BM_ProfileProfile    profile-profile Align on profiles of aligned read pairs
// Run: build/bench/bench_needle [--benchmark_filter=...] [--isa=base|avx2] [path/to/shared/data]
// (--isa: the variant of the fill loops; default the best one the CPU runs)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "distance/needle.h"
#include "profile/ProbModel.h"

namespace {

const float kBand = 0.1f;
std::string dataDir = TARNWICK_SHARED_DATA;
needle_kernel::Isa isa = needle_kernel::BestIsa();

// An engine of the benchmark penalties running the chosen variant.
Needle Engine() {
  Needle nd(-10.0f, -0.5f);
  nd.SetFillIsa(isa);
  return nd;
}
const char* const kSets[2] = {"v4_2k.fa", "calib/fulk.fa"};

// The first 400 reads of a set.
const std::vector<std::string>& Reads(int set = 0) {
  static std::vector<std::string> reads[2];
  if (reads[set].empty()) {
    std::ifstream in(dataDir + "/" + kSets[set]);
    std::string line;
    while (std::getline(in, line) && reads[set].size() < 400)
      if (!line.empty() && line[0] != '>') reads[set].push_back(line);
  }
  return reads[set];
}

// Band cells of one alignment of lengths L1 x L2.
double BandCells(int L1, int L2, float band) {
  const int w = int(band * float(std::max(L1, L2))) + 1;
  const int left = std::max(0, L1 - L2) + w, right = std::max(0, L2 - L1) + w;
  double n = 0;
  for (int i = 1; i <= L1; ++i) n += std::min(L2, i + right) - std::max(1, i - left) + 1;
  return n;
}

bool HaveReads(benchmark::State& state, size_t n) {
  if (n < 2) {
    state.SkipWithError(("cannot read reads below " + dataDir).c_str());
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
  if (!HaveReads(state, std::min(as.size(), bs.size()))) return;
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

// Out buffers with room for two reads of either set.
const size_t kRoom = 4001;

void ReadRead(benchmark::State& state, bool integer) {
  Needle nd = Engine();
  nd.SetIntegerReads(integer);
  std::vector<char> o1(kRoom), o2(kRoom);
  const auto& r = Reads(int(state.range(0)));
  AlignPairs(state, r, r, [&](const std::string& a, const std::string& b) {
    nd.Align(a.c_str(), b.c_str(), o1.data(), o2.data(), kBand);
    benchmark::DoNotOptimize(o1.data());
  });
}

void BM_ReadRead(benchmark::State& state) { ReadRead(state, true); }
BENCHMARK(BM_ReadRead)->ArgName("set")->Arg(0)->Arg(1);

void BM_ReadReadFloat(benchmark::State& state) { ReadRead(state, false); }
BENCHMARK(BM_ReadReadFloat)->ArgName("set")->Arg(0)->Arg(1);

void BM_ReadReadDistance(benchmark::State& state) {
  Needle nd = Engine();
  const auto& r = Reads(int(state.range(0)));
  AlignPairs(state, r, r, [&](const std::string& a, const std::string& b) {
    benchmark::DoNotOptimize(nd.ReadReadDistance(a.c_str(), Len(a), b.c_str(), Len(b), kBand));
  });
}
BENCHMARK(BM_ReadReadDistance)->ArgName("set")->Arg(0)->Arg(1);

void BM_ReadReadTexts(benchmark::State& state) {
  Needle nd = Engine();
  std::vector<char> o1(kRoom), o2(kRoom);
  const auto& r = Reads(int(state.range(0)));
  AlignPairs(state, r, r, [&](const std::string& a, const std::string& b) {
    nd.Align(a.c_str(), b.c_str(), o1.data(), o2.data(), kBand);
    benchmark::DoNotOptimize(calcDistance(o1.data(), o2.data()));
  });
}
BENCHMARK(BM_ReadReadTexts)->ArgName("set")->Arg(0)->Arg(1);

void BM_ReadReadFullRect(benchmark::State& state) {
  Needle nd = Engine();
  std::vector<char> o1(kRoom), o2(kRoom);
  const auto& r = Reads(int(state.range(0)));
  AlignPairs(state, r, r, [&](const std::string& a, const std::string& b) {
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
BENCHMARK(BM_ReadReadFullRect)->ArgName("set")->Arg(0)->Arg(1);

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
  Needle nd = Engine();
  std::vector<char> out(kRoom);
  ProbString outB;
  AlignPairs(state, Reads(), Profiles(), [&](const std::string& a, const ProbString& b) {
    nd.Align(a.c_str(), b, out.data(), outB, kBand);
    benchmark::DoNotOptimize(outB.data);
  });
}
BENCHMARK(BM_ReadProfile);

void BM_ProfileProfile(benchmark::State& state) {
  Needle nd = Engine();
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
  for (int k = 1; k < argc; ++k) {
    if (strncmp(argv[k], "--isa=", 6) != 0) {
      dataDir = argv[k];
      continue;
    }
    bool known = false;
    for (needle_kernel::Isa v : needle_kernel::kIsas)
      if (strcmp(argv[k] + 6, needle_kernel::IsaName(v)) == 0) isa = v, known = true;
    if (!known || !needle_kernel::IsaSupported(isa)) {
      fprintf(stderr, "%s: unknown variant or one this CPU cannot run\n", argv[k]);
      return 1;
    }
  }
  fprintf(stderr, "fill variant: %s\n", needle_kernel::IsaName(isa));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
