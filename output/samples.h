// Reads by sample: the sample counts of every input record, and the
// sample-aware outputs made from them (the shared file of every level, and
// the OTU table by sample as tab-separated text and as BIOM of a chosen
// level).
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "output/otufiles.h"

// For each input record (FASTA position p) the samples its abundance falls
// in, with the count in each: entries[start[p] .. start[p + 1]). Samples are
// named in `names`, sorted.
struct SampleTable {
  std::vector<std::string> names;
  std::vector<size_t> start = {0};
  std::vector<std::pair<int, int64_t>> entries;  // (sample index, count)

  bool Empty() const { return names.empty(); }
  // Appends the counts of the next record.
  void AddRecord(const std::vector<std::pair<int, int64_t>>& counts);
};

// counts[k][s]: the abundance of OTU k in sample s, summed over the input
// records the OTU lists.
std::vector<std::vector<int64_t>> OtuSampleCounts(const std::vector<OtuView>& otus,
                                                  const ReadView& rv, const SampleTable& st);

// The shared file: one header ("label", "Group", "numOtus", Otu1 .. OtuN with
// N the OTU count of the first level, as in the list file), then per level
// one line per sample with the count of each OTU (OTUs in list order).
void WriteSharedHeader(std::ostream& os, int numOtus);
void WriteSharedLevel(std::ostream& os, const std::string& label,
                      const std::vector<std::vector<int64_t>>& counts, const SampleTable& st);

// The OTU table of a level: "#OTU ID" and a column per sample, a row per OTU.
void WriteOtuTab(std::ostream& os, const std::vector<std::vector<int64_t>>& counts,
                 const SampleTable& st);

// The same table as BIOM 1.0 (JSON, sparse integer matrix, rows the OTUs and
// columns the samples). `generatedBy` and `date` fill the fields of those
// names.
void WriteBiom(std::ostream& os, const std::vector<std::vector<int64_t>>& counts,
               const SampleTable& st, const std::string& generatedBy, const std::string& date);
