// Speed of FASTA input: the record parser on a buffer in memory, and the
// collective reader against a plain block-by-block read of the same file.
// The file comes from TARNWICK_BENCH_FASTA (bench/read_fasta.sh makes one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/fastaread.h"

namespace {

// Builds the same text on every call, since the generator has a fixed seed: each record is a
// header with a size of 1 to 100 and one line of 250 random bases.
std::string MakeFasta(int reads) {
  std::mt19937 rng(1);
  std::string text;
  for (int i = 0; i < reads; ++i) {
    text += ">read_" + std::to_string(i) + ";size=" + std::to_string(1 + rng() % 100) + "\n";
    for (int j = 0; j < 250; ++j) text += "ACGT"[rng() % 4];
    text += '\n';
  }
  return text;
}

// Releases what MPI_READ_FASTA handed over; the strings must go before the arrays that hold their
// pointers. With n 0 only the arrays are freed.
void FreeAll(char** labels, char** seqs, int n) {
  for (int i = 0; i < n; ++i) {
    free(labels[i]);
    free(seqs[i]);
  }
  free(labels);
  free(seqs);
}

void BM_ParseMemory(benchmark::State& state) {
  const std::string text = MakeFasta(20000);
  for (auto _ : state) {
    FastaParser p;
    // Feeds the text in pieces of kFastaBlock bytes, the last one possibly shorter, so a record
    // may be split between two calls.
    for (size_t at = 0; at < text.size(); at += kFastaBlock)
      p.Feed(text.data() + at, std::min<size_t>(kFastaBlock, text.size() - at));
    p.Finish();
    benchmark::DoNotOptimize(p.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseMemory)->Unit(benchmark::kMillisecond);

const char* BenchFile(benchmark::State& state) {
  const char* path = getenv("TARNWICK_BENCH_FASTA");
  // SkipWithError does not leave the function, so the null path is still returned and callers must
  // stop on it.
  if (!path) state.SkipWithError("TARNWICK_BENCH_FASTA is not set");
  return path;
}

// The baseline: the bytes of the file, read in blocks, looked at by nobody.
void BM_PlainRead(benchmark::State& state) {
  const char* path = BenchFile(state);
  if (!path) return;
  std::vector<char> block(kFastaBlock);
  int64_t bytes = 0;
  for (auto _ : state) {
    int fd = open(path, O_RDONLY);
    ssize_t n;
    while ((n = read(fd, block.data(), block.size())) > 0) bytes += n;
    close(fd);
  }
  // bytes already sums over all iterations, so it is not multiplied by their number.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MpiReadFasta(benchmark::State& state) {
  const char* path = BenchFile(state);
  if (!path) return;
  struct stat st;
  if (stat(path, &st) != 0) return state.SkipWithError("cannot stat TARNWICK_BENCH_FASTA");
  for (auto _ : state) {
    char** labels = nullptr;
    char** seqs = nullptr;
    int n = MPI_READ_FASTA(path, labels, seqs);
    // Freeing the records is left out of the measured time.
    state.PauseTiming();
    FreeAll(labels, seqs, n);
    state.counters["reads"] = n;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
}
BENCHMARK(BM_MpiReadFasta)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // MPI must be running before BM_MpiReadFasta makes its collective read, and is finalised only
  // after the last benchmark.
  MPI_Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}
