// The optional outputs by level: OTUs ranked by abundance and named by their
// reads, written as the list file and the representatives and tables of the
// chosen levels.
#include "cluster/extraout.h"

#include <algorithm>
#include <cstdio>

#include "driver/extras.h"
#include "driver/readstore.h"
#include "driver/util.h"

ExtraOutputs Extras;

namespace {

// Labels are in file order, so the read index has to go through seqID to find its own label.
void PutName(std::ostream& os, const ReadView& rv, int read) {
  const char* label = rv.labels[rv.seqID[read]];
  os.write(label, static_cast<std::streamsize>(ReadNameLength(label)));
}

void PutMembers(std::ostream& os, const OtuView& otu, const ReadView& rv) {
  for (size_t k = 0; k < otu.reads.size(); ++k) {
    if (k) os << ',';
    PutName(os, rv, otu.reads[k]);
  }
}

ReadView Store() { return ReadView{LabelStrs, SeqStrs, Freq, SeqID}; }

// base is taken by value because RepExt changes the string in place; the caller's name stays as it
// was.
std::string Named(std::string base, const std::string& ext) {
  RepExt(base, ext.c_str());
  return base;
}

}  // namespace

std::vector<OtuView> RankOtus(const ClustRec* recs, int top, const ReadView& rv) {
  std::vector<OtuView> otus;
  for (int t = 0; t < top; ++t) {
    const ClustRec& r = recs[t];
    // A record without members holds no reads of its own at this level and must not take an OTU
    // number.
    if (r.members.empty()) continue;
    OtuView o;
    o.size = r.size;
    o.reads.assign(r.members.begin(), r.members.end());
    std::sort(o.reads.begin(), o.reads.end(),
              [&](int a, int b) { return rv.seqID[a] < rv.seqID[b]; });
    // Starting from the earliest read and replacing only on a strictly higher abundance settles
    // ties by input position: abundances 3, 5, 5 choose the second read.
    o.rep = o.reads[0];
    for (int read : o.reads)
      if (rv.freq[read] > rv.freq[o.rep]) o.rep = read;
    otus.push_back(std::move(o));
  }
  // reads[0] is the earliest read after the sort above. Sizes 7, 9, 7 with first positions 4, 8, 2
  // come out as 9, then the 7 at position 2, then the 7 at position 4.
  std::sort(otus.begin(), otus.end(), [&](const OtuView& a, const OtuView& b) {
    if (a.size != b.size) return a.size > b.size;
    return rv.seqID[a.reads[0]] < rv.seqID[b.reads[0]];
  });
  return otus;
}

void WriteListHeader(std::ostream& os, int numOtus) {
  os << "label\tnumOtus";
  for (int k = 1; k <= numOtus; ++k) os << "\tOtu" << k;
  os << '\n';
}

// A level with fewer OTUs than the header has columns gives a shorter line; no empty columns are
// added.
void WriteListLine(std::ostream& os, const std::string& label, const std::vector<OtuView>& otus,
                   const ReadView& rv) {
  os << label << '\t' << otus.size();
  for (const OtuView& o : otus) {
    os << '\t';
    PutMembers(os, o, rv);
  }
  os << '\n';
}

// The number is the rank within this level plus one. It agrees with the list and table of the same
// level because all are written from the same ranked vector, but the same number at another level
// may be a different OTU.
void WriteOtuFasta(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv) {
  for (size_t k = 0; k < otus.size(); ++k) {
    os << ">Otu" << k + 1 << ";size=" << otus[k].size << '\t';
    PutName(os, rv, otus[k].rep);
    os << '\n' << rv.seqs[otus[k].rep] << '\n';
  }
}

void WriteOtuTable(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv) {
  os << "#OTU ID\tsize\tuniques\trepresentative\tmembers\n";
  for (size_t k = 0; k < otus.size(); ++k) {
    // size is the summed abundance, uniques the number of stored reads: two reads with abundances
    // 5 and 3 give 8 and 2.
    os << "Otu" << k + 1 << '\t' << otus[k].size << '\t' << otus[k].reads.size() << '\t';
    PutName(os, rv, otus[k].rep);
    os << '\t';
    PutMembers(os, otus[k], rv);
    os << '\n';
  }
}

void ExtraOutputs::Plan(const std::string& base, bool list,
                        const std::vector<std::string>& otuLabels, bool newick) {
  list_ = list;
  newick_ = newick;
  // The name is set even when no list is wanted; Names, Open, Level and Commit test list_ before
  // they use it.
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

std::vector<std::string> ExtraOutputs::Names() const {
  std::vector<std::string> names;
  if (list_) names.push_back(listName_);
  for (const auto& c : chosen_) {
    names.push_back(c->fastaName);
    names.push_back(c->tableName);
  }
  return names;
}

// Stops at the first failure, leaving the files opened before it open. Must follow Plan, which
// sets the names, and come before Level, which writes to the streams.
std::string ExtraOutputs::Open() {
  if (list_ && !listFile_.Open(listName_)) return listName_;
  for (auto& c : chosen_) {
    if (!c->fasta.Open(c->fastaName)) return c->fastaName;
    if (!c->table.Open(c->tableName)) return c->tableName;
  }
  return "";
}

void ExtraOutputs::Level(float level, const ClustRec* recs, int top) {
  if (!list_ && chosen_.empty()) return;
  char label[64];
  // Chosen labels are compared as text, so they need three decimals too: 0.03 becomes "0.030" and
  // would not match a label given as "0.03".
  snprintf(label, sizeof label, "%.3f", level);
  const ReadView rv = Store();
  // Ranked once per level, so that the list, FASTA and table share one order and numbering.
  const std::vector<OtuView> otus = RankOtus(recs, top, rv);
  if (list_) {
    // The first level has the most OTUs: merges only ever join them.
    if (!listHeader_) WriteListHeader(listFile_.stream(), static_cast<int>(otus.size()));
    listHeader_ = true;
    WriteListLine(listFile_.stream(), label, otus, rv);
  }
  for (auto& c : chosen_) {
    // Levels closer than 0.001 share a label; the first of them is written.
    if (c->label != label || c->written) continue;
    c->written = true;
    WriteOtuFasta(c->fasta.stream(), otus, rv);
    WriteOtuTable(c->table.stream(), otus, rv);
  }
}

void ExtraOutputs::Finish(std::ostream& tree, const MergeEntry* merges, int numMerges,
                          const ClustRec* recs, int top) {
  if (newick_) WriteNewick(tree, merges, numMerges, recs, top, SeqNum, Store());
}

// Files are put in place one after another, so when one fails those before it are already
// committed and those after it are not.
std::string ExtraOutputs::Commit() {
  if (list_ && !listFile_.Commit()) return listName_;
  for (auto& c : chosen_) {
    if (!c->fasta.Commit()) return c->fastaName;
    if (!c->table.Commit()) return c->tableName;
  }
  return "";
}
