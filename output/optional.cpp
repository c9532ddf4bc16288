#include "output/optional.h"

#include <cstdio>

#include "base/readstore.h"
#include "base/util.h"
#include "output/newick.h"
#include "output/otufiles.h"

OptionalOutputs Optional;

namespace {

std::string Named(const std::string& base, const std::string& ext) { return base + "." + ext; }

}  // namespace

void OptionalOutputs::Plan(const std::string& base, bool list,
                           const std::vector<std::string>& otuLabels, bool newick) {
  list_ = list;
  newick_ = newick;
  listName_ = Named(base, "list");
  chosen_.clear();
  for (const std::string& label : otuLabels) {
    auto c = std::make_unique<Chosen>();
    c->label = label;
    c->fastaName = Named(base, label + ".otus.fa");
    c->tableName = Named(base, label + ".otus.tsv");
    chosen_.push_back(std::move(c));
  }
}

std::vector<std::string> OptionalOutputs::Names() const {
  std::vector<std::string> names;
  if (list_) names.push_back(listName_);
  for (const auto& c : chosen_) {
    names.push_back(c->fastaName);
    names.push_back(c->tableName);
  }
  return names;
}

std::string OptionalOutputs::Open() {
  if (list_ && !listFile_.Open(listName_)) return listName_;
  for (auto& c : chosen_) {
    if (!c->fasta.Open(c->fastaName)) return c->fastaName;
    if (!c->table.Open(c->tableName)) return c->tableName;
  }
  return "";
}

void OptionalOutputs::Level(const std::string& label, const ClustRec* recs, int top) {
  if (!list_ && chosen_.empty()) return;
  const ReadView rv = StoreView();
  const std::vector<OtuView> otus = RankOtus(recs, top, rv);
  if (list_) {
    // The first level has the most OTUs: merges only ever join them.
    if (!listHeader_) WriteListHeader(listFile_.stream(), static_cast<int>(otus.size()));
    listHeader_ = true;
    WriteListLine(listFile_.stream(), label, otus, rv);
  }
  for (auto& c : chosen_) {
    if (c->label != label || c->written) continue;
    c->written = true;
    WriteOtuFasta(c->fasta.stream(), otus, rv);
    WriteOtuTable(c->table.stream(), otus, rv);
  }
}

void OptionalOutputs::Finish(std::ostream& tree, const MergeEntry* merges, int numMerges,
                             const ClustRec* recs, int top, float preHeight) {
  if (newick_) WriteNewick(tree, merges, numMerges, recs, top, SeqNum, StoreView(), preHeight);
}

std::vector<OutFile*> OptionalOutputs::Files() {
  std::vector<OutFile*> files;
  if (list_) files.push_back(&listFile_);
  for (auto& c : chosen_) {
    files.push_back(&c->fasta);
    files.push_back(&c->table);
  }
  return files;
}
