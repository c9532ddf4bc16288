// The optional outputs of a run, written by rank 0 beside the level files:
// the OTUs of every level by read name (base.list), one representative per
// OTU with an OTU table for chosen levels (base.LEVEL.otus.fa and .tsv), and
// the merge hierarchy as Newick trees (into base.tree). Reads are named by
// the first word of their FASTA header.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cluster/records.h"
#include "driver/outfile.h"

// The read store as the optional outputs see it: labels in file order,
// sequences, abundances and input positions by read index.
struct ReadView {
  char** labels;
  char** seqs;
  const int* freq;
  const int* seqID;
};

// One OTU of a level: its reads ordered by input position, its total
// abundance and its representative (the most abundant read, ties by input
// position).
struct OtuView {
  int size = 0;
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

// A read name as a Newick label: quoted (with inner quotes doubled) when it
// holds a character that Newick reserves or reads as a blank.
std::string NewickName(const std::string& name);

// The merge hierarchy of merges[0..numMerges-1] over recs[0..top-1] with
// numReads reads: one tree per line for every cluster that was never merged
// into another, in increasing id order. A pre-cluster is one node with its
// reads as leaves; a merged cluster stands at half its merge distance, and
// never below its parts (a merge applies only once its parts exist, as in the
// level files).
void WriteNewick(std::ostream& os, const MergeEntry* merges, int numMerges, const ClustRec* recs,
                 int top, int numReads, const ReadView& rv);

// What the run was asked to write beyond the four files, with the open
// files. Set up on every rank (Plan), opened, written and committed on rank 0.
class ExtraOutputs {
 public:
  void Plan(const std::string& base, bool list, const std::vector<std::string>& otuLabels,
            bool newick);
  // The file names Plan chose (the tree file excluded).
  std::vector<std::string> Names() const;
  // Creates the files (under temporary names); returns the name of one that
  // cannot be created, or an empty string.
  std::string Open();
  // After the merges of each level are applied.
  void Level(float level, const ClustRec* recs, int top);
  // After the last level: the Newick trees, when asked for.
  void Finish(std::ostream& tree, const MergeEntry* merges, int numMerges, const ClustRec* recs,
              int top);
  // Puts the complete files in place; returns the name of one that could not
  // be written (errno tells why), or an empty string.
  std::string Commit();

 private:
  struct Chosen {
    std::string label;
    std::string fastaName, tableName;
    OutFile fasta, table;
    bool written = false;
  };
  bool list_ = false;
  bool newick_ = false;
  bool listHeader_ = false;
  std::string listName_;
  OutFile listFile_;
  std::vector<std::unique_ptr<Chosen>> chosen_;
};

extern ExtraOutputs Extras;
