/*
 * Turns per-record sample counts into an OTU-by-sample matrix and prints that matrix as text or
 * JSON. AddRecord fills the table first, OtuSampleCounts then sums it into counts[k][s], and the
 * writers take the matrix together with the same table, whose names fix the sample order. OTU
 * labels are matrix positions counted from 1, so outputs made from one matrix agree on them.
 */
#include "output/samples.h"

#include <cstdio>

void SampleTable::AddRecord(const std::vector<std::pair<int, int64_t>>& counts) {
  entries.insert(entries.end(), counts.begin(), counts.end());
  // The end of this record is the start of the next, so records with 2, 0 and 1 pairs leave start
  // as {0, 2, 2, 3}. A record without counts still needs its call, or later positions shift.
  start.push_back(entries.size());
}

std::vector<std::vector<int64_t>> OtuSampleCounts(const std::vector<OtuView>& otus,
                                                  const ReadView& rv, const SampleTable& st) {
  std::vector<std::vector<int64_t>> counts(otus.size(), std::vector<int64_t>(st.names.size(), 0));
  const ReadRecords records = rv.Records();
  for (size_t k = 0; k < otus.size(); ++k) {
    for (int read : otus[k].reads) {
      records.ForEach(read, [&](int p) {
        const size_t pos = static_cast<size_t>(p);
        // Reading start[pos + 1] requires that AddRecord has already run for this position.
        for (size_t e = st.start[pos]; e < st.start[pos + 1]; ++e)
          counts[k][static_cast<size_t>(st.entries[e].first)] += st.entries[e].second;
      });
    }
  }
  return counts;
}

void WriteSharedHeader(std::ostream& os, int numOtus) {
  os << "label\tGroup\tnumOtus";
  for (int k = 1; k <= numOtus; ++k) os << "\tOtu" << k;
  os << '\n';
}

void WriteSharedLevel(std::ostream& os, const std::string& label,
                      const std::vector<std::vector<int64_t>>& counts, const SampleTable& st) {
  for (size_t s = 0; s < st.names.size(); ++s) {
    os << label << '\t' << st.names[s] << '\t' << counts.size();
    // The matrix is stored by OTU, so a sample's line takes one value from each row: {{1,2},{3,4}}
    // gives sample 0 the values 1 and 3.
    for (const std::vector<int64_t>& otu : counts) os << '\t' << otu[s];
    os << '\n';
  }
}

void WriteOtuTab(std::ostream& os, const std::vector<std::vector<int64_t>>& counts,
                 const SampleTable& st) {
  os << "#OTU ID";
  for (const std::string& name : st.names) os << '\t' << name;
  os << '\n';
  for (size_t k = 0; k < counts.size(); ++k) {
    os << "Otu" << k + 1;
    for (int64_t c : counts[k]) os << '\t' << c;
    os << '\n';
  }
}

namespace {

// A JSON string literal.
std::string Json(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up cannot compare as negative and be escaped as
  // control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void WriteBiom(std::ostream& os, const std::vector<std::vector<int64_t>>& counts,
               const SampleTable& st, const std::string& generatedBy, const std::string& date) {
  os << "{\n";
  os << "\t\"id\":null,\n";
  os << "\t\"format\":\"Biological Observation Matrix 1.0.0\",\n";
  os << "\t\"format_url\":\"http://biom-format.org\",\n";
  os << "\t\"type\":\"OTU table\",\n";
  os << "\t\"generated_by\":" << Json(generatedBy) << ",\n";
  os << "\t\"date\":" << Json(date) << ",\n";
  os << "\t\"rows\":[";
  for (size_t k = 0; k < counts.size(); ++k)
    os << (k ? ",\n" : "\n") << "\t\t{\"id\":\"Otu" << k + 1 << "\", \"metadata\":null}";
  os << "\n\t],\n";
  os << "\t\"columns\":[";
  for (size_t s = 0; s < st.names.size(); ++s)
    os << (s ? ",\n" : "\n") << "\t\t{\"id\":" << Json(st.names[s]) << ", \"metadata\":null}";
  os << "\n\t],\n";
  os << "\t\"matrix_type\":\"sparse\",\n";
  os << "\t\"matrix_element_type\":\"int\",\n";
  os << "\t\"shape\":[" << counts.size() << "," << st.names.size() << "],\n";
  os << "\t\"data\":[";
  bool first = true;
  for (size_t k = 0; k < counts.size(); ++k) {
    for (size_t s = 0; s < counts[k].size(); ++s) {
      if (counts[k][s] == 0) continue;
      // Indices count from 0 while the ids count from 1: [0,2,5] is 5 reads of Otu1 in the third
      // sample.
      os << (first ? "" : ",") << "\n\t\t[" << k << "," << s << "," << counts[k][s] << "]";
      first = false;
    }
  }
  os << "\n\t]\n";
  os << "}\n";
}
