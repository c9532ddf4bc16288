// The optional outputs of a run, written by rank 0 beside the level files:
// the OTUs of every level by read name (base.list), one representative per
// OTU with an OTU table for chosen levels (base.LEVEL.otus.fa and .tsv), and
// the merge hierarchy as Newick trees (into base.tree). With sample
// information also the OTU counts by sample: of every level (base.shared)
// and of the chosen levels (base.LEVEL.otutab.tsv and base.LEVEL.biom).
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/outfile.h"
#include "base/records.h"
#include "output/samples.h"

// What the run was asked to write beyond the four files, with the open
// files. Set up on every rank (Plan), opened, written and committed on rank 0.
class OptionalOutputs {
 public:
  void Plan(const std::string& base, bool list, const std::vector<std::string>& otuLabels,
            bool newick);
  // Rank 0, after Plan: the samples of the input records; adds the sample
  // outputs. generatedBy and date go into the BIOM files.
  void PlanSamples(SampleTable table, const std::string& generatedBy, const std::string& date);
  // The file names planned (the tree file excluded).
  std::vector<std::string> Names() const;
  // Creates the files (under temporary names); returns the name of one that
  // cannot be created (errno tells why), or an empty string.
  std::string Open();
  // After the merges of each level are applied.
  void Level(const std::string& label, const ClustRec* recs, int top);
  // After the last level: the Newick trees, when asked for.
  // preHeight: the height of a pre-cluster, half the pre-clustering level.
  void Finish(std::ostream& tree, const MergeEntry* merges, int numMerges, const ClustRec* recs,
              int top, float preHeight);
  // The open files, to be put in place with the level files.
  std::vector<OutFile*> Files();

 private:
  struct Chosen {
    std::string label;
    std::string fastaName, tableName, otutabName, biomName;
    OutFile fasta, table, otutab, biom;
    bool written = false;
  };
  std::string base_;
  bool list_ = false;
  bool newick_ = false;
  bool listHeader_ = false;
  std::string listName_;
  OutFile listFile_;
  std::vector<std::unique_ptr<Chosen>> chosen_;
  SampleTable samples_;
  std::string generatedBy_, date_;
  std::string sharedName_;
  OutFile sharedFile_;
  bool sharedHeader_ = false;
};

extern OptionalOutputs Optional;
