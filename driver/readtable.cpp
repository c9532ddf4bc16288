// The read table: abundances from the frequency file, lengths and the
// abundance-weighted mean length, the canonical read order decided on rank 0
// and its broadcast to the other ranks.
#include "driver/readtable.h"

#include <mpi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/readname.h"
#include "base/readstore.h"
#include "base/util.h"

namespace {

// A decimal integer with an optional sign and nothing else.
bool ParseInt(const std::string& s, long long* value) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  // The whole word: a NUL byte inside it ends the C string early.
  if (end == s.c_str() || end != s.c_str() + s.size()) return false;
  // A number too large for long long still parses, clamped to the nearest limit, so ReadFreqFile
  // reports it as out of range, not as a malformed integer.
  if (errno == ERANGE) v = s[0] == '-' ? LLONG_MIN : LLONG_MAX;
  *value = v;
  return true;
}

// The next line of f without its line end (LF or CR LF); false at the end
// of the file.
bool ReadLine(FILE* f, std::string& line) {
  line.clear();
  int c;
  while ((c = getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A last line without a line feed still counts. An empty line in the middle returns true because
  // c is then '\n', not EOF.
  return c != EOF || !line.empty();
}

// Runs of white space act as one separator, so blanks at either end give no empty words and a
// blank line gives none at all.
void SplitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t at = 0;
  for (;;) {
    while (at < line.size() && isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at == line.size()) return;
    size_t end = at;
    while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
    words->push_back(line.substr(at, end - at));
    at = end;
  }
}

// Broadcast of an int array from rank 0, in pieces that fit an int count.
void BcastInts(int* buf, size_t count) {
  // The count passed in is twice the number of reads and can exceed INT_MAX. Every rank must pass
  // the same count so that all make the same calls: 600000000 ints go as 268435456, 268435456 and
  // 63129088.
  const size_t piece = size_t{1} << 28;
  for (size_t off = 0; off < count; off += piece) {
    size_t n = std::min(piece, count - off);
    MPI_Bcast(buf + off, static_cast<int>(n), MPI_INT, 0, MPI_COMM_WORLD);
  }
}

}  // namespace

// rec counts accepted records and lineNo all lines, blank ones included. The first fault sets msg,
// which ends the loop; entries of freq set before it keep their new values.
bool ReadFreqFile(const char* path, const char* const* labels, int* freq, int n, std::string* err) {
  FILE* f = fopen(path, "r");
  if (!f) {
    *err = std::string("Cannot find frequency file ") + path + ": " + strerror(errno) + "\n";
    return false;
  }
  std::string line, msg;
  long long rec = 0;
  for (long long lineNo = 1; msg.empty() && ReadLine(f, line); ++lineNo) {
    std::vector<std::string> words;
    SplitWords(line, &words);
    if (words.empty()) continue;
    const std::string at =
        "record " + std::to_string(rec + 1) + " (line " + std::to_string(lineNo) + ")";
    long long v = 0;
    if (words.size() != 2) {
      msg = at + ": a record is one line holding the read name and its count, \"name count\"; " +
            (words.size() == 1 ? "this line holds only \"" + words[0] + "\""
                               : "this line holds " + std::to_string(words.size()) + " words");
    } else if (rec >= n) {
      // This test comes before the name check because labels[rec] exists only for rec < n.
      msg = at + " is beyond the " + std::to_string(n) + " reads of the FASTA file";
    } else if (words[0] != ReadName(labels[rec])) {
      msg = at + ": the label " + words[0] + " is not the name of read " + std::to_string(rec + 1) +
            " of the FASTA file, " + ReadName(labels[rec]);
    } else if (!ParseInt(words[1], &v)) {
      msg = at + ": the count " + words[1] + " is not a decimal integer";
    } else if (v < 1 || v > INT_MAX) {
      msg = at + ": the count " + words[1] + " is outside 1.." + std::to_string(INT_MAX);
    } else {
      freq[rec++] = static_cast<int>(v);
    }
  }
  fclose(f);
  if (!msg.empty()) *err = std::string("Frequency file ") + path + ": " + msg + "\n";
  return msg.empty();
}

void LoadFreq(const char* path) {
  if (!path) return;
  std::string err;
  if (!ReadFreqFile(path, LabelStrs, Freq, SeqNum, &err)) Fatal("%s", err.c_str());
}

// Weights each length by its abundance: 3 copies of length 100 and 1 of length 200 give 500 / 4 =
// 125. Without reads the mean is NaN, which avoids a division by zero.
void ComputeStats() {
  int64_t sum = 0;
  int64_t weighted = 0;
  for (int i = 0; i < SeqNum; ++i) {
    SeqLens[i] = static_cast<int>(strlen(SeqStrs[i]));
    sum += Freq[i];
    weighted += static_cast<int64_t>(Freq[i]) * SeqLens[i];
  }
  SumFreq = sum;
  AveSeqLen = sum > 0 ? static_cast<float>(static_cast<double>(weighted) / static_cast<double>(sum))
                      : std::numeric_limits<float>::quiet_NaN();
}

// Reads the global AveSeqLen, so ComputeStats must have run on the same reads. With a mean of 125,
// a read of length 200 and abundance 1 precedes one of length 100 and abundance 3.
int CompSeq(const SeqRec* a, const SeqRec* b) {
  const bool longA = static_cast<float>(a->len) > AveSeqLen;
  const bool longB = static_cast<float>(b->len) > AveSeqLen;
  if (longA != longB) return longA ? -1 : 1;
  if (longA && a->freq != b->freq) return a->freq > b->freq ? -1 : 1;
  if (a->len != b->len) return a->len > b->len ? -1 : 1;
  if (a->freq != b->freq) return a->freq > b->freq ? -1 : 1;
  const int c = strcmp(a->seq, b->seq);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compacts the store in place: u never passes i, so no unread entry is overwritten. SeqLens is not
// moved and is stale until ComputeStats runs again, and LabelStrs stays in FASTA order, to be
// reached through SeqID.
void Dereplicate() {
  const int n = SeqNum;
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(static_cast<size_t>(n));
  std::vector<std::pair<int, int>> dups;  // (read, FASTA position) of each further record
  int u = 0;
  for (int i = 0; i < n; ++i) {
    // The keys view the characters of the kept sequences, not the slots of SeqStrs. Moving
    // pointers is therefore harmless, and only sequences that did not become keys are freed.
    auto [at, added] = seen.emplace(std::string_view(SeqStrs[i]), u);
    if (added) {
      SeqStrs[u] = SeqStrs[i];
      Freq[u] = Freq[i];
      SeqID[u] = SeqID[i];
      ++u;
      continue;
    }
    const int r = at->second;
    // Compares by subtraction because the sum itself could overflow an int.
    if (Freq[r] > INT_MAX - Freq[i])
      Fatal("The abundances of the records identical to FASTA record %d sum beyond %d\n",
            SeqID[r] + 1, INT_MAX);
    Freq[r] += Freq[i];
    dups.emplace_back(r, SeqID[i]);
    free(SeqStrs[i]);
  }
  SeqNum = u;
  DupStart.clear();
  DupPos.clear();
  // An empty DupStart means that there are no duplicates; SortSeqs relies on this.
  if (dups.empty()) return;
  // Groups the further records by read: those of read r are DupPos[DupStart[r]] up to DupStart[r +
  // 1]. Sequences A, B, A, A, B give the pairs (0,2), (0,3), (1,4), hence DupStart 0, 2, 3 and
  // DupPos 2, 3, 4.
  DupStart.assign(static_cast<size_t>(u) + 1, 0);
  for (const auto& d : dups) ++DupStart[static_cast<size_t>(d.first) + 1];
  for (int k = 0; k < u; ++k) DupStart[k + 1] += DupStart[k];
  DupPos.resize(dups.size());
  std::vector<int> fill(DupStart.begin(), DupStart.end() - 1);
  for (const auto& d : dups) DupPos[fill[d.first]++] = d.second;
}

void SortSeqs() {
  // Must come first: the comparison needs AveSeqLen and the records copy SeqLens.
  ComputeStats();
  SeqRec* recs = static_cast<SeqRec*>(Malloc(sizeof(SeqRec) * static_cast<size_t>(SeqNum)));
  for (int i = 0; i < SeqNum; ++i) recs[i] = SeqRec{SeqStrs[i], SeqLens[i], Freq[i], i};
  std::stable_sort(recs, recs + SeqNum,
                   [](const SeqRec& a, const SeqRec& b) { return CompSeq(&a, &b) < 0; });
  // The loop below overwrites SeqID, so the positions by old entry are kept in a copy.
  const std::vector<int> pos(SeqID, SeqID + SeqNum);
  std::vector<int> start, more;
  if (!DupStart.empty()) {
    start.push_back(0);
    more.reserve(DupPos.size());
  }
  for (int k = 0; k < SeqNum; ++k) {
    const int i = recs[k].idx;
    SeqStrs[k] = recs[k].seq;
    SeqLens[k] = recs[k].len;
    Freq[k] = recs[k].freq;
    SeqID[k] = pos[i];
    if (DupStart.empty()) continue;
    // Copies the duplicate list of old entry i behind those already placed, so that the lists lie
    // in the new order; start receives the end of each.
    more.insert(more.end(), DupPos.begin() + DupStart[i], DupPos.begin() + DupStart[i + 1]);
    start.push_back(static_cast<int>(more.size()));
  }
  DupStart.swap(start);
  DupPos.swap(more);
  free(recs);
}

// Sends ids and abundances interleaved in one buffer. The other ranks must be in MPI_RECV_SORTSEQ
// with the same n, or the broadcasts do not match.
void MPI_BCAST_SORTSEQ(int n, int* ids, int* freqs) {
  int* buf = static_cast<int*>(Malloc(sizeof(int) * 2 * static_cast<size_t>(n)));
  for (int k = 0; k < n; ++k) {
    buf[2 * k] = ids[k];
    buf[2 * k + 1] = freqs[k];
  }
  BcastInts(buf, 2 * static_cast<size_t>(n));
  free(buf);
}

void MPI_RECV_SORTSEQ(int n, int* ids, int* freqs) {
  int* buf = static_cast<int*>(Malloc(sizeof(int) * 2 * static_cast<size_t>(n)));
  BcastInts(buf, 2 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    ids[k] = buf[2 * k];
    freqs[k] = buf[2 * k + 1];
  }
  free(buf);
}

// On the other ranks the argument is ignored and overwritten by the value of rank 0.
int MPI_BCAST_READCOUNT(int n) {
  MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return n;
}

// SeqID holds FASTA positions used here as indices, so SeqStrs must still be in FASTA order. Freq
// must already hold the received abundances, because ComputeStats weights by them.
void ArrangeSeqs(int unique) {
  const int records = SeqNum;
  std::vector<char> kept(static_cast<size_t>(records), 0);
  // The pointers are gathered apart first: with SeqID 2, 0, writing entry 0 in place would lose
  // read 0 before it is fetched. The extra element keeps the size above zero when there are no
  // reads.
  char** tmp = static_cast<char**>(Malloc(sizeof(char*) * (static_cast<size_t>(unique) + 1)));
  for (int k = 0; k < unique; ++k) {
    tmp[k] = SeqStrs[SeqID[k]];
    kept[SeqID[k]] = 1;
  }
  for (int i = 0; i < records; ++i)
    if (!kept[i]) free(SeqStrs[i]);
  std::copy(tmp, tmp + unique, SeqStrs);  // SeqStrs is null when there are no reads
  free(tmp);
  SeqNum = unique;
  ComputeStats();
}
