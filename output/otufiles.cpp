// The optional outputs by level: OTUs ranked by abundance and named by their
// reads, written as the list file and the representatives and tables of the
// chosen levels.
#include "output/otufiles.h"

#include <algorithm>
#include <cstdio>

#include "base/readname.h"
#include "base/readstore.h"

namespace {

// The read's first record.
void PutName(std::ostream& os, const ReadView& rv, int read) {
  const char* label = rv.labels[rv.seqID[read]];
  // The name is only the front part of the label, with no terminator of its own, hence a write by
  // length.
  os.write(label, static_cast<std::streamsize>(ReadNameLength(label)));
}

// Every input record of the OTU, in file order.
void PutMembers(std::ostream& os, const OtuView& otu, const ReadView& rv) {
  std::vector<int> pos;
  const ReadRecords records = rv.Records();
  for (int read : otu.reads) records.ForEach(read, [&](int p) { pos.push_back(p); });
  // Records of different reads can interleave: a read at positions 0 and 5 and another at 2 are
  // gathered as 0, 5, 2 and must come out as 0, 2, 5.
  std::sort(pos.begin(), pos.end());
  for (size_t k = 0; k < pos.size(); ++k) {
    if (k) os << ',';
    const char* label = rv.labels[pos[k]];
    os.write(label, static_cast<std::streamsize>(ReadNameLength(label)));
  }
}

}  // namespace

std::vector<OtuView> RankOtus(const ClustRec* recs, int top, const ReadView& rv) {
  std::vector<OtuView> otus;
  for (int t = 0; t < top; ++t) {
    const ClustRec& r = recs[t];
    if (r.members.empty()) continue;
    OtuView o;
    o.size = r.size;
    o.reads.assign(r.members.begin(), r.members.end());
    std::sort(o.reads.begin(), o.reads.end(),
              [&](int a, int b) { return rv.seqID[a] < rv.seqID[b]; });
    // Starting at the earliest read and moving only on a strictly greater abundance leaves ties
    // with the earlier one: abundances 2, 5, 5 pick the second read. The empty check above
    // guarantees that reads[0] exists.
    o.rep = o.reads[0];
    for (int read : o.reads)
      if (rv.freq[read] > rv.freq[o.rep]) o.rep = read;
    otus.push_back(std::move(o));
  }
  std::sort(otus.begin(), otus.end(), [&](const OtuView& a, const OtuView& b) {
    if (a.size != b.size) return a.size > b.size;
    // Relies on the reads being sorted already, so reads[0] is the earliest. A read belongs to one
    // OTU, so no two OTUs tie here and the order is fully determined.
    return rv.seqID[a.reads[0]] < rv.seqID[b.reads[0]];
  });
  return otus;
}

void WriteListHeader(std::ostream& os, int numOtus) {
  os << "label\tnumOtus";
  // OtuN is a rank within a level, so the same column can hold different clusters on different
  // lines, and later lines may fill fewer columns.
  for (int k = 1; k <= numOtus; ++k) os << "\tOtu" << k;
  os << '\n';
}

void WriteListLine(std::ostream& os, const std::string& label, const std::vector<OtuView>& otus,
                   const ReadView& rv) {
  os << label << '\t' << otus.size();
  for (const OtuView& o : otus) {
    os << '\t';
    PutMembers(os, o, rv);
  }
  os << '\n';
}

void WriteOtuFasta(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv) {
  for (size_t k = 0; k < otus.size(); ++k) {
    // Ranks count from 1, matching the list columns and the table rows of the same level.
    os << ">Otu" << k + 1 << ";size=" << otus[k].size << '\t';
    PutName(os, rv, otus[k].rep);
    os << '\n' << rv.seqs[otus[k].rep] << '\n';
  }
}

void WriteOtuTable(std::ostream& os, const std::vector<OtuView>& otus, const ReadView& rv) {
  os << "#OTU ID\tsize\tuniques\trepresentative\tmembers\n";
  for (size_t k = 0; k < otus.size(); ++k) {
    // The uniques column counts distinct reads while members lists input records, so one read with
    // two records gives 1 and two names.
    os << "Otu" << k + 1 << '\t' << otus[k].size << '\t' << otus[k].reads.size() << '\t';
    PutName(os, rv, otus[k].rep);
    os << '\t';
    PutMembers(os, otus[k], rv);
    os << '\n';
  }
}

// Borrows the store's arrays without copying them, so a view must not outlive them.
ReadView StoreView() { return ReadView{LabelStrs, SeqStrs, Freq, SeqID, &DupStart, &DupPos}; }
