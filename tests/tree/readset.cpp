/*
 * Fills the program's global read table, k-mer tables and distance cache from plain strings, so
 * that tests can ask for distances directly. Constructing a ReadSet replaces the global state and
 * destroying it frees the reads and k-mer tables, so two must not be alive at once. The k-rate
 * table is loaded separately, by UseRatio or UseShippedKrate.
 */
#include "readset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/readstore.h"
#include "base/util.h"
#include "distance/distcache.h"
#include "distance/global.h"
#include "distance/kmer.h"

namespace {
void FreeStore() {
  FreeKmer();
  FreeReadTable();
}
}  // namespace

ReadSet::ReadSet(const std::vector<std::string>& seqs) : recs(2 * seqs.size()) {
  // The engines are set up once and kept for later ReadSets, while the cache is renewed so that no
  // distance of earlier reads survives.
  if (!Global::kmer) Global::Init(0);
  delete Global::cache;
  Global::cache = new DistCache(2 * static_cast<int64_t>(seqs.size()),
                                DistCacheSlots(static_cast<int64_t>(seqs.size())));
  FreeStore();
  SeqStrs = static_cast<char**>(Malloc(sizeof(char*) * (seqs.size() + 1)));
  for (size_t i = 0; i < seqs.size(); ++i) SeqStrs[i] = strdup(seqs[i].c_str());
  AllocReadTable(static_cast<int>(seqs.size()));
  // Every read stands for itself alone, so the total frequency equals the number of reads.
  SumFreq = SeqNum;
  for (int i = 0; i < SeqNum; ++i) {
    SeqLens[i] = static_cast<int>(seqs[i].size());
    SeqID[i] = i;
  }
  // Runs after the texts and lengths are in place, as the k-mer tables are built from them.
  BuildKmer();
  InitRecords(recs.data(), static_cast<int>(recs.size()));
  for (int i = 0; i < SeqNum; ++i) recs[i].size = 1;
}

ReadSet::~ReadSet() { FreeStore(); }

void UseRatio(float ratio) {
  float* table = static_cast<float*>(Malloc(sizeof(float)));
  table[0] = ratio;
  Global::LoadKList(1, 1.0f, table);
}

bool UseShippedKrate() {
  std::string path = std::string(TARNWICK_SOURCE_DIR) + "/data/krate/l200k5.krate";
  if (std::ifstream(path).good()) return Global::LoadKList(path.c_str());
  UseRatio(6.0f);
  return false;
}

std::vector<std::string> ReadFastaSeqs(const std::string& path, int n) {
  std::vector<std::string> seqs;
  std::ifstream in(path);
  std::string line;
  // The count is tested first, so no line is read beyond the nth sequence. A short or unreadable
  // file gives fewer sequences, possibly none.
  while (static_cast<int>(seqs.size()) < n && std::getline(in, line))
    if (!line.empty() && line[0] != '>') seqs.push_back(line);
  return seqs;
}
