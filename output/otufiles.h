// The OTUs of one level named by their reads: the ranking of OTUs by
// abundance, the list file line of a level, and the representatives and OTU
// table of a chosen level. Reads are named by the first word of their FASTA
// header.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"

// The read store as the optional outputs see it: labels in file order,
// sequences, abundances and input positions by read index, and the further
// records of reads whose sequence repeats in the input (see DupStart).
struct ReadView {
  char** labels;
  char** seqs;
  const int* freq;
  const int* seqID;
  const std::vector<int>* dupStart = nullptr;
  const std::vector<int>* dupPos = nullptr;
  ReadRecords Records() const { return ReadRecords(seqID, dupStart, dupPos); }
};

// One OTU of a level: its reads ordered by input position, its total
// abundance and its representative (the most abundant read, ties by input
// position).
struct OtuView {
  int64_t size = 0;
  int rep = -1;
  std::vector<int> reads;
};

// The OTUs of a level (records below top with members) by decreasing total
// abundance, ties by the input position of their first read.
std::vector<OtuView> RankOtus(const ClustRec* recs, int top, const ReadView& rv);

// base.list: the header line for numOtus OTU columns, then one line per level.
void WriteListHeader(std::ostream& os, int numOtus);
void WriteListLine(std::ostream& os, const std::string& label, const std::vector<OtuView>& otus,
                   const ReadView& rv);
// base.LEVEL.otus.fa and base.LEVEL.otus.tsv of one level.
void WriteOtuFasta(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv);
void WriteOtuTable(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv);

// The read store as it stands.
ReadView StoreView();
