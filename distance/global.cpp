/*
 * Holds the process-wide settings, the per-thread k-mer and alignment engines, the shared distance
 * cache and the table that converts between alignment and k-mer distances. That table splits
 * alignment distances into equal bins, each with the ratio of k-mer to alignment distance; it
 * comes from a file, from the caller or from a one-bin fallback, and both conversions at the end
 * read it. Settings go in first, since Init builds the engines from them, and a table must be
 * loaded before either conversion runs. Init, ClearCache, Finish and the loaders replace shared
 * pointers without locking, so nothing else may be using these at the time.
 */
#include "distance/global.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/util.h"
#include "distance/distcache.h"
#include "distance/kmer.h"
#include "distance/needle.h"

// Gap costs are kept positive here; Init negates them for the aligner.
float Global::gap_o = 10.0f;
float Global::gap_e = 0.5f;
int Global::Needle_Diag = 1;
int Global::Kmer_Len = 5;
int Global::num_krate = 1;
float Global::krate_step = 1.0f;
// krate and nbound are malloc'ed arrays of num_krate entries, replaced together by Install and
// null after Finish.
float* Global::krate = nullptr;
float* Global::nbound = nullptr;
float Global::DiagRate = 0.1f;
float Global::ErrorRate = 0.0025f;
float Global::level_min = 0.01f;
float Global::level_inc = 1.25f;
float Global::level_max = 0.15f;
float Global::level_step = 0.0025f;
const char* Global::ProbSeqOut = nullptr;
bool Global::ShowAlign = false;
thread_local Kmer* Global::kmer = nullptr;
thread_local Needle* Global::needle = nullptr;
DistCache* Global::cache = nullptr;

namespace {

// Replaces the table by n ratios (taking ownership) with their upper k-mer
// edges.
void Install(int n, float step, float* table) {
  free(Global::krate);
  free(Global::nbound);
  Global::num_krate = n;
  Global::krate_step = step;
  Global::krate = table;
  Global::nbound = static_cast<float*>(Malloc(sizeof(float) * n));
  // With step 0.01 and ratios 6, 5.5, 5 the edges are 0.06, 0.11 and 0.15.
  for (int i = 0; i < n; ++i) Global::nbound[i] = ((i + 1) * step) * table[i];
}

// One bin: every k-mer distance is six times the alignment distance.
void InstallFallback() {
  float* table = static_cast<float*>(Malloc(sizeof(float)));
  table[0] = 6.0f;
  Install(1, 1.0f, table);
  // A sole bin also takes everything above its edge, so this value does not change what
  // Kdist2Ndist returns: k / 6 either way.
  Global::nbound[0] = 1.0f;
}

// Why a table cannot be used, or empty when it can.
std::string CheckTable(int n, float step, const float* table) {
  if (n < 1) return "the number of bins " + std::to_string(n) + " is below 1";
  // Written as !(x > 0) so that NaN is refused too.
  if (!(step > 0.0f) || !std::isfinite(step)) return "the bin width must be a positive number";
  for (int i = 0; i < n; ++i)
    if (!(table[i] > 0.0f) || !std::isfinite(table[i]))
      return "ratio " + std::to_string(i + 1) + " must be a positive number";
  return "";
}

bool ParseInt(const std::string& w, int& v) {
  char* end = nullptr;
  errno = 0;
  long x = strtol(w.c_str(), &end, 10);
  // errno catches values beyond long, the range check those beyond int where long is wider.
  if (errno || end != w.c_str() + w.size() || x < -2147483647L || x > 2147483647L) return false;
  v = static_cast<int>(x);
  return true;
}

bool ParseFloat(const std::string& w, float& v) {
  char* end = nullptr;
  v = strtof(w.c_str(), &end);
  // Overflow and the words "inf" and "nan" pass here; CheckTable refuses them afterwards.
  return end == w.c_str() + w.size();
}

// Parses "N S r1 .. rN"; on failure returns false with the reason.
bool ReadTable(FILE* f, int& n, float& step, std::vector<float>& ratios, std::string& why) {
  std::string w;
  if (!ReadWord(f, w)) return why = "it is empty", false;
  if (!ParseInt(w, n)) return why = "the number of bins '" + w + "' is not an integer", false;
  // Tested before the loop so that the message can quote the word as read.
  if (n < 1) return why = "the number of bins " + w + " is below 1", false;
  if (!ReadWord(f, w)) return why = "it ends before the bin width", false;
  if (!ParseFloat(w, step)) return why = "the bin width '" + w + "' is not a number", false;
  ratios.clear();
  for (int i = 0; i < n; ++i) {
    float r;
    if (!ReadWord(f, w))
      return why = "it ends after " + std::to_string(i) + " of " + std::to_string(n) + " ratios",
             false;
    if (!ParseFloat(w, r))
      return why = "ratio " + std::to_string(i + 1) + " '" + w + "' is not a number", false;
    ratios.push_back(r);
  }
  why = CheckTable(n, step, ratios.data());
  return why.empty();
}

}  // namespace

void Global::Init(int n) {
#pragma omp parallel
  {
    // The pointers are thread-local, so each thread of the team must build its own; a thread
    // outside this team gets none.
    delete kmer;
    delete needle;
    kmer = new Kmer(Kmer_Len, 4);
    needle = new Needle(-gap_o, -gap_e);
  }
  ClearCache(n);
}

void Global::ClearCache(int n) {
  delete cache;
  // Widened before doubling, as 2 * n would overflow int for n above 2^30.
  cache = new DistCache(2 * static_cast<int64_t>(n), DistCacheSlots(n));
}

void Global::Finish() {
#pragma omp parallel
  {
    delete kmer;
    delete needle;
    kmer = nullptr;
    needle = nullptr;
  }
  free(krate);
  free(nbound);
  krate = nbound = nullptr;
  delete cache;
  cache = nullptr;
}

// False still leaves a usable table, the fallback. The file is parsed into locals, so a bad one
// never leaves a half-filled table behind.
bool Global::LoadKList(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "Cannot open Kmer configure file %s: %s; using the fallback table.\n", path,
            strerror(errno));
    InstallFallback();
    return false;
  }
  int n = 0;
  float step = 0.0f;
  std::vector<float> ratios;
  std::string why;
  bool ok = ReadTable(f, n, step, ratios, why);
  fclose(f);
  if (!ok) {
    fprintf(stderr, "Kmer configure file %s is unusable: %s; using the fallback table.\n", path,
            why.c_str());
    InstallFallback();
    return false;
  }
  float* table = static_cast<float*>(Malloc(sizeof(float) * n));
  for (int i = 0; i < n; ++i) table[i] = ratios[i];
  Install(n, step, table);
  printf("Load Kmer Conf Success\n");
  return true;
}

// Takes ownership of table even when it is refused, so it must come from malloc and the caller
// must not free it.
void Global::LoadKList(int n, float step, float* table) {
  std::string why = CheckTable(n, step, table);
  if (!why.empty()) {
    fprintf(stderr, "K-rate table is unusable: %s; using the fallback table.\n", why.c_str());
    free(table);
    InstallFallback();
    return;
  }
  Install(n, step, table);
}

// Engines that already exist keep their old values until the next Init.
void Global::SetParam(float gapOpen, float gapExt, int kmerLen, int) {
  gap_o = gapOpen;
  gap_e = gapExt;
  Kmer_Len = kmerLen;
}

// Bin i covers d from i * step up to (i + 1) * step, and the last bin everything beyond. With step
// 0.01 and ratios 6, 5.5, 5, d = 0.025 falls in bin 2 and gives 0.125.
float KdistBound(float d) {
  float q = d / Global::krate_step;
  int last = Global::num_krate - 1;
  // Compared as floats first: a negative, huge or NaN quotient has no
  // integer value.
  int i = !(q >= 1.0f) ? 0 : q >= static_cast<float>(last) ? last : static_cast<int>(q);
  return d * Global::krate[i];
}

float Kdist2Ndist(float k) {
  int i = 0;
  while (i < Global::num_krate && k > Global::nbound[i]) ++i;
  // Past the last edge the last ratio is extended.
  if (i == Global::num_krate) i = Global::num_krate - 1;
  return k / Global::krate[i];
}
