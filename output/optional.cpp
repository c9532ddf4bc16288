/*
 * Turns a run's choice of extra outputs into file names, then open files, and sends each level's
 * OTUs to them. Plan has to come first, since PlanSamples builds on its base name and chosen
 * labels, and Open must precede Level. Level ranks the OTUs once and hands that one ranking to the
 * writers, so OTU numbers agree between the files of a level. An empty sample table switches the
 * sample files off throughout.
 */
#include "output/optional.h"

#include <cstdio>

#include "base/readstore.h"
#include "base/util.h"
#include "output/newick.h"
#include "output/otufiles.h"

OptionalOutputs Optional;

namespace {

// Base "run" and label "0.030" give "run.0.030.otus.fa".
std::string Named(const std::string& base, const std::string& ext) { return base + "." + ext; }

}  // namespace

void OptionalOutputs::Plan(const std::string& base, bool list,
                           const std::vector<std::string>& otuLabels, bool newick) {
  base_ = base;
  list_ = list;
  newick_ = newick;
  listName_ = Named(base, "list");
  chosen_.clear();
  for (const std::string& label : otuLabels) {
    // Each entry is held by pointer, so the addresses that Files hands out stay valid when the
    // vector grows, until Plan clears it.
    auto c = std::make_unique<Chosen>();
    c->label = label;
    c->fastaName = Named(base, label + ".otus.fa");
    c->tableName = Named(base, label + ".otus.tsv");
    chosen_.push_back(std::move(c));
  }
}

void OptionalOutputs::PlanSamples(SampleTable table, const std::string& generatedBy,
                                  const std::string& date) {
  samples_ = std::move(table);
  generatedBy_ = generatedBy;
  date_ = date;
  sharedName_ = Named(base_, "shared");
  for (auto& c : chosen_) {
    c->otutabName = Named(base_, c->label + ".otutab.tsv");
    c->biomName = Named(base_, c->label + ".biom");
  }
}

// Names, Open and Files go through the outputs in the same order under the same conditions; a new
// output has to be added to all three.
std::vector<std::string> OptionalOutputs::Names() const {
  std::vector<std::string> names;
  if (list_) names.push_back(listName_);
  if (!samples_.Empty()) names.push_back(sharedName_);
  for (const auto& c : chosen_) {
    names.push_back(c->fastaName);
    names.push_back(c->tableName);
    if (!samples_.Empty()) {
      names.push_back(c->otutabName);
      names.push_back(c->biomName);
    }
  }
  return names;
}

std::string OptionalOutputs::Open() {
  // Stops at the first failure; files opened before it stay open.
  if (list_ && !listFile_.Open(listName_)) return listName_;
  if (!samples_.Empty() && !sharedFile_.Open(sharedName_)) return sharedName_;
  for (auto& c : chosen_) {
    if (!c->fasta.Open(c->fastaName)) return c->fastaName;
    if (!c->table.Open(c->tableName)) return c->tableName;
    if (samples_.Empty()) continue;
    if (!c->otutab.Open(c->otutabName)) return c->otutabName;
    if (!c->biom.Open(c->biomName)) return c->biomName;
  }
  return "";
}

void OptionalOutputs::Level(const std::string& label, const ClustRec* recs, int top) {
  const bool shared = !samples_.Empty();
  // Ranking sorts every OTU, so it is skipped when only the tree, or nothing, was asked for.
  if (!list_ && !shared && chosen_.empty()) return;
  const ReadView rv = StoreView();
  const std::vector<OtuView> otus = RankOtus(recs, top, rv);
  // The first level has the most OTUs: merges only ever join them.
  if (list_) {
    if (!listHeader_) WriteListHeader(listFile_.stream(), static_cast<int>(otus.size()));
    listHeader_ = true;
    WriteListLine(listFile_.stream(), label, otus, rv);
  }
  // Stays empty without samples; the two writers that need it are reached only when shared is
  // true.
  std::vector<std::vector<int64_t>> counts;
  if (shared) {
    counts = OtuSampleCounts(otus, rv, samples_);
    if (!sharedHeader_) WriteSharedHeader(sharedFile_.stream(), static_cast<int>(otus.size()));
    sharedHeader_ = true;
    WriteSharedLevel(sharedFile_.stream(), label, counts, samples_);
  }
  for (auto& c : chosen_) {
    // Two levels can carry one label, as WrittenLevels stops adding decimals at 9; the first of
    // them fills the files.
    if (c->label != label || c->written) continue;
    c->written = true;
    WriteOtuFasta(c->fasta.stream(), otus, rv);
    WriteOtuTable(c->table.stream(), otus, rv);
    if (!shared) continue;
    WriteOtuTab(c->otutab.stream(), counts, samples_);
    WriteBiom(c->biom.stream(), counts, samples_, generatedBy_, date_);
  }
}

void OptionalOutputs::Finish(std::ostream& tree, const MergeEntry* merges, int numMerges,
                             const ClustRec* recs, int top, float preHeight) {
  // The tree is built from mergedInto and the merge distances, so it doesn't matter that the level
  // replay has emptied members sets.
  if (newick_) WriteNewick(tree, merges, numMerges, recs, top, SeqNum, StoreView(), preHeight);
}

std::vector<OutFile*> OptionalOutputs::Files() {
  std::vector<OutFile*> files;
  if (list_) files.push_back(&listFile_);
  if (!samples_.Empty()) files.push_back(&sharedFile_);
  for (auto& c : chosen_) {
    files.push_back(&c->fasta);
    files.push_back(&c->table);
    if (samples_.Empty()) continue;
    files.push_back(&c->otutab);
    files.push_back(&c->biom);
  }
  return files;
}
