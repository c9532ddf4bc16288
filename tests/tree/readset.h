// Read stores for tests that need distances: synthetic families of mutated
// sequences or reads of a FASTA file, with k-mer tables, engines, a fresh
// distance cache and cluster records.
#pragma once
#include <random>
#include <string>
#include <vector>

#include "base/records.h"
#include "common/seqgen.h"

class ReadSet {
 public:
  explicit ReadSet(const std::vector<std::string>& seqs);
  ~ReadSet();
  ReadSet(const ReadSet&) = delete;
  ReadSet& operator=(const ReadSet&) = delete;

  int size() const { return static_cast<int>(recs.size() / 2); }
  std::vector<ClustRec> recs;  // 2 * size() records, initialised
};

// A k-rate table of one bin with the given ratio.
void UseRatio(float ratio);
// The shipped table of whole V4 reads and k = 5; the fallback table (and
// false) when it is not in the tree.
bool UseShippedKrate();

// The first n sequences of a FASTA file with one sequence line per record.
std::vector<std::string> ReadFastaSeqs(const std::string& path, int n);
