/*
 * Assigns the reads to samples and hands one record per read, in FASTA order, to a SampleTable.
 * The samples come from annotations in the names, from a group file or from a count table, which
 * also sets the abundances. Both kinds of file are matched to the reads through a map from name to
 * position, so their rows may come in any order, while a flag per read finds repeats and gaps.
 * These readers return false with a message on a fault and leave it to the caller to act. A
 * separate check returns a message when names repeat or hold commas.
 */
#include "driver/samplein.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/readname.h"

namespace {

// Fills st from the sample name of each record and its abundance.
void BuildTable(const std::vector<std::string>& sampleOf, const int* freq, SampleTable* st) {
  // A sample's index is its place among the sorted distinct names: reads of b, a, b give the names
  // a, b and the indices 1, 0, 1. The abundances in freq must be final, as they are passed on
  // here.
  std::vector<std::string> names = sampleOf;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  *st = SampleTable();
  st->names = names;
  for (size_t p = 0; p < sampleOf.size(); ++p) {
    const int s =
        static_cast<int>(std::lower_bound(names.begin(), names.end(), sampleOf[p]) - names.begin());
    st->AddRecord({{s, freq[p]}});
  }
}

// Position of each read name.
std::unordered_map<std::string, int> Positions(char* const* labels, int n) {
  std::unordered_map<std::string, int> at;
  at.reserve(static_cast<size_t>(n));
  // emplace keeps the first of several reads with one name, so a later one can never be marked as
  // seen and ends up reported as not listed.
  for (int p = 0; p < n; ++p) at.emplace(ReadName(labels[p]), p);
  return at;
}

// Empty fields are kept, unlike in a split on white space: two tabs in a row give an empty column
// and a trailing tab an empty last one, so columns keep their positions.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  size_t from = 0;
  for (;;) {
    const size_t tab = line.find('\t', from);
    f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return f;
    from = tab + 1;
  }
}

// A whole decimal integer of 0 to LLONG_MAX.
bool Count(const std::string& s, long long* v) {
  // The first character must be a digit because strtoll itself would also take leading white space
  // and a sign.
  if (s.empty() || !isdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  *v = strtoll(s.c_str(), &end, 10);
  return *end == '\0' && errno != ERANGE;
}

// Always returns false, so that callers can report and leave in one statement. A line of 0 means
// that the fault concerns the whole file, and no line number is printed.
bool Fail(std::string* err, const std::string& what, const char* path, long line,
          const std::string& msg) {
  *err = what + " " + path + (line > 0 ? ": line " + std::to_string(line) : "") + ": " + msg + "\n";
  return false;
}

// The first read missing from `seen`, as a message.
bool MissingRead(const std::vector<char>& seen, char* const* labels, const std::string& what,
                 const char* path, std::string* err) {
  // Reports the gap that comes first in FASTA order, whatever the order of the file's rows.
  for (size_t p = 0; p < seen.size(); ++p) {
    if (!seen[p])
      return Fail(err, what, path, 0,
                  "read " + ReadName(labels[p]) + " (record " + std::to_string(p + 1) +
                      " of the FASTA file) is not listed");
  }
  return true;
}

}  // namespace

bool SampleAnnotation(const char* label, std::string* sample) {
  const std::string name = ReadName(label);
  // "sample=" is looked for through the whole name first, so it wins even when "barcodelabel="
  // stands before it.
  for (const char* key : {"sample=", "barcodelabel="}) {
    for (size_t at = name.find(key); at != std::string::npos; at = name.find(key, at + 1)) {
      // A match inside another word, as in "mysample=x", is passed over and the search goes on
      // behind it. "r1;sample=A;size=3" gives A.
      if (at != 0 && name[at - 1] != ';') continue;
      const size_t from = at + strlen(key);
      const size_t to = name.find(';', from);
      *sample = name.substr(from, to == std::string::npos ? std::string::npos : to - from);
      return true;
    }
  }
  return false;
}

bool SamplesFromNames(char* const* labels, const int* freq, int n, SampleTable* st,
                      std::string* err) {
  *st = SampleTable();
  std::vector<std::string> sampleOf(static_cast<size_t>(n));
  // Records of the first read with and the first without an annotation; having both is the mixed
  // case refused below, and the message names one of each.
  int first = -1, missing = -1;
  for (int p = 0; p < n; ++p) {
    if (SampleAnnotation(labels[p], &sampleOf[p])) {
      if (first < 0) first = p;
      if (sampleOf[p].empty()) {
        *err = "Read " + ReadName(labels[p]) + " (record " + std::to_string(p + 1) +
               " of the FASTA file) has an empty sample name\n";
        return false;
      }
    } else if (missing < 0) {
      missing = p;
    }
  }
  // No read is annotated, which is no fault: the table stays empty.
  if (first < 0) return true;
  if (missing >= 0) {
    *err = "Read " + ReadName(labels[missing]) + " (record " + std::to_string(missing + 1) +
           " of the FASTA file) has no ;sample=NAME although read " + ReadName(labels[first]) +
           " has one: give every read its sample, or use --groups\n";
    return false;
  }
  BuildTable(sampleOf, freq, st);
  return true;
}

bool ReadGroupFile(const char* path, char* const* labels, const int* freq, int n, SampleTable* st,
                   std::string* err) {
  const char* what = "Group file";
  std::ifstream in(path);
  if (!in) return Fail(err, what, path, 0, std::string("cannot be read: ") + strerror(errno));
  const std::unordered_map<std::string, int> at = Positions(labels, n);
  std::vector<std::string> sampleOf(static_cast<size_t>(n));
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::string line;
  // Counts blank lines too, so that the number in a message matches the file.
  for (long no = 1; std::getline(in, line); ++no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string name, group, extra;
    if (!(words >> name)) continue;
    if (!(words >> group))
      return Fail(err, what, path, no, "'" + name + "' has no group (a line is name, tab, group)");
    if (words >> extra)
      return Fail(err, what, path, no, "more than a name and a group: '" + extra + "'");
    // The name must equal the first word of a FASTA header exactly.
    const auto it = at.find(name);
    if (it == at.end())
      return Fail(err, what, path, no, "'" + name + "' is not a read of the FASTA file");
    if (seen[it->second]) return Fail(err, what, path, no, "'" + name + "' is listed twice");
    seen[it->second] = 1;
    sampleOf[it->second] = group;
  }
  // getline ends the loop at the end of the file as well as on a read error; only bad() tells them
  // apart.
  if (in.bad()) return Fail(err, what, path, 0, std::string("read error: ") + strerror(errno));
  // From here on every read has a group, and none is empty since it was read as a word.
  if (!MissingRead(seen, labels, what, path, err)) return false;
  BuildTable(sampleOf, freq, st);
  return true;
}

// freq is filled row by row, so after a failure part of it may already be changed. *st stays empty
// until the whole table has passed its checks.
bool ReadCountTable(const char* path, char* const* labels, int* freq, int n, SampleTable* st,
                    std::string* err) {
  const char* what = "Count table";
  *st = SampleTable();
  std::ifstream in(path);
  if (!in) return Fail(err, what, path, 0, std::string("cannot be read: ") + strerror(errno));
  const std::unordered_map<std::string, int> at = Positions(labels, n);
  std::vector<char> seen(static_cast<size_t>(n), 0);
  // Per read, pairs of column index and count. They wait here because the final sample indices are
  // known only after the groups are sorted.
  std::vector<std::vector<std::pair<int, int64_t>>> counts(static_cast<size_t>(n));
  std::vector<std::string> groups;
  bool compressed = false, header = false;
  std::string line;
  for (long no = 1; std::getline(in, line); ++no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '#') {
      // Affects the rows that follow it: they are then read as "index,count" pairs.
      if (line.rfind("#Compressed", 0) == 0) compressed = true;
      continue;
    }
    const std::vector<std::string> f = SplitTabs(line);
    if (!header) {
      // The first column's title is not compared, only the second's.
      if (f.size() < 2 || f[1] != "total")
        return Fail(err, what, path, no,
                    "the header must be Representative_Sequence, total and the group names");
      groups.assign(f.begin() + 2, f.end());
      // Sorting a copy brings equal names together for adjacent_find, while groups keeps the
      // column order that the rows refer to.
      std::vector<std::string> sorted = groups;
      std::sort(sorted.begin(), sorted.end());
      const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
      if (twice != sorted.end())
        return Fail(err, what, path, no, "the group " + *twice + " has two columns");
      header = true;
      continue;
    }
    const std::string& name = f[0];
    const auto it = at.find(name);
    if (it == at.end())
      return Fail(err, what, path, no, "'" + name + "' is not a read of the FASTA file");
    const int p = it->second;
    if (seen[p]) return Fail(err, what, path, no, "'" + name + "' is listed twice");
    seen[p] = 1;
    long long total = 0;
    if (f.size() < 2 || !Count(f[1], &total) || total < 1 || total > INT_MAX)
      return Fail(
          err, what, path, no,
          "the total of '" + name + "' is not a whole number of 1 to " + std::to_string(INT_MAX));
    freq[p] = static_cast<int>(total);
    // A table without group columns only sets the abundances, so there are no counts to add up.
    if (groups.empty()) {
      if (f.size() != 2) return Fail(err, what, path, no, "more columns than the header names");
      continue;
    }
    long long sum = 0;
    // A compressed row may list just some of the groups, so its length is not fixed.
    if (!compressed && f.size() != groups.size() + 2)
      return Fail(err, what, path, no,
                  std::to_string(f.size()) + " columns where the header names " +
                      std::to_string(groups.size() + 2));
    for (size_t k = 2; k < f.size(); ++k) {
      long long c = 0;
      size_t g = k - 2;
      if (compressed) {
        const size_t comma = f[k].find(',');
        long long index = 0;
        // The index in the file starts at 1: "3,5" puts a count of 5 in column index 2.
        if (comma == std::string::npos || !Count(f[k].substr(0, comma), &index) || index < 1 ||
            index > static_cast<long long>(groups.size()) || !Count(f[k].substr(comma + 1), &c))
          return Fail(err, what, path, no, "'" + f[k] + "' is not a group index and a count");
        g = static_cast<size_t>(index - 1);
      } else if (!Count(f[k], &c)) {
        return Fail(err, what, path, no,
                    "the count of group " + groups[g] + " is not a whole number: '" + f[k] + "'");
      }
      // Testing c before adding, and the sum after each addition, keeps both within INT_MAX, so
      // the long long sum cannot overflow.
      if (c > INT_MAX || (sum += c) > INT_MAX)
        return Fail(err, what, path, no, "the group counts of '" + name + "' are too large");
      // Zero counts are dropped: the record lists only samples in which the read occurs.
      if (c > 0) counts[static_cast<size_t>(p)].push_back({static_cast<int>(g), c});
    }
    // Group counts of 2 and 3 need a total of 5.
    if (sum != total)
      return Fail(err, what, path, no,
                  "the group counts of '" + name + "' add up to " + std::to_string(sum) +
                      ", not to its total " + std::to_string(total));
  }
  if (in.bad()) return Fail(err, what, path, 0, std::string("read error: ") + strerror(errno));
  if (!header) return Fail(err, what, path, 0, "no header line");
  if (!MissingRead(seen, labels, what, path, err)) return false;
  if (groups.empty()) return true;
  // Samples sorted by name, as the outputs list them.
  std::vector<int> order(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) order[g] = static_cast<int>(g);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return groups[a] < groups[b]; });
  // rank is the inverse of order, from column to sample index. Columns b, c, a give order 2, 0, 1
  // and rank 1, 2, 0.
  std::vector<int> rank(groups.size());
  for (size_t k = 0; k < order.size(); ++k) {
    rank[static_cast<size_t>(order[k])] = static_cast<int>(k);
    st->names.push_back(groups[static_cast<size_t>(order[k])]);
  }
  for (auto& rec : counts) {
    for (auto& e : rec) e.first = rank[static_cast<size_t>(e.first)];
    // The pairs were in column order; after renumbering they must be sorted again to ascend by
    // sample index.
    std::sort(rec.begin(), rec.end());
    st->AddRecord(rec);
  }
  return true;
}

// Names are compared without the rest of the header, so two headers that differ only after the
// first blank count as a repeat.
std::string CheckReadNames(char* const* labels, int n, bool commas) {
  std::unordered_map<std::string, int> first;
  first.reserve(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) {
    const std::string name = ReadName(labels[p]);
    if (commas && name.find(',') != std::string::npos)
      return "Read " + name + " (record " + std::to_string(p + 1) +
             " of the FASTA file) holds a comma, which would make the member lists of --list "
             "and --otus ambiguous\n";
    // When the name is already there, emplace changes nothing and returns the earlier entry, which
    // gives the first record's number.
    const auto ins = first.emplace(name, p);
    if (!ins.second)
      return "Read name " + name + " of record " + std::to_string(p + 1) +
             " of the FASTA file repeats record " + std::to_string(ins.first->second + 1) +
             ": outputs by name need distinct names\n";
  }
  return "";
}
