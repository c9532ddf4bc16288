// The read table: abundances from the frequency file, lengths and the
// abundance-weighted mean length, the canonical read order decided on rank 0
// and its broadcast to the other ranks.
#include "driver/readtable.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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
  if (errno == ERANGE) v = s[0] == '-' ? LLONG_MIN : LLONG_MAX;
  *value = v;
  return true;
}

// Broadcast of an int array from rank 0, in pieces that fit an int count.
void BcastInts(int* buf, size_t count) {
  const size_t piece = size_t{1} << 28;
  for (size_t off = 0; off < count; off += piece) {
    size_t n = std::min(piece, count - off);
    MPI_Bcast(buf + off, static_cast<int>(n), MPI_INT, 0, MPI_COMM_WORLD);
  }
}

}  // namespace

bool ReadFreqFile(const char* path, int* freq, int n, std::string* err) {
  FILE* f = fopen(path, "r");
  if (!f) {
    *err = "Cannot find frequency file\n";
    return false;
  }
  std::string word, count;
  bool ok = true;
  char msg[256];
  for (long long k = 0; ReadWord(f, word); ++k) {
    const long long rec = k + 1;
    long long v = 0;
    if (k >= n) {
      snprintf(msg, sizeof msg, ": record %lld is beyond the %d reads of the FASTA file\n", rec, n);
      ok = false;
    } else if (!ReadWord(f, count)) {
      snprintf(msg, sizeof msg, ": record %lld has no count\n", rec);
      ok = false;
    } else if (!ParseInt(count, &v)) {
      snprintf(msg, sizeof msg, ": record %lld: the count is not a decimal integer\n", rec);
      ok = false;
    } else if (v < 1 || v > INT_MAX) {
      snprintf(msg, sizeof msg, ": record %lld: the count %lld is outside 1..%d\n", rec, v,
               INT_MAX);
      ok = false;
    }
    if (!ok) break;
    freq[k] = static_cast<int>(v);
  }
  fclose(f);
  if (!ok) *err = std::string("Frequency file ") + path + msg;
  return ok;
}

void LoadFreq(const char* path) {
  if (!path) return;
  std::string err;
  if (!ReadFreqFile(path, Freq, SeqNum, &err)) Fatal("%s", err.c_str());
}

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

int CompSeq(const SeqRec* a, const SeqRec* b) {
  if (static_cast<float>(a->len) > AveSeqLen && a->freq > b->freq) return -1;
  if (static_cast<float>(b->len) > AveSeqLen && b->freq > a->freq) return 1;
  if (a->len != b->len) return a->len > b->len ? -1 : 1;
  return 0;
}

void SortSeqs() {
  ComputeStats();
  SeqRec* recs = static_cast<SeqRec*>(Malloc(sizeof(SeqRec) * static_cast<size_t>(SeqNum)));
  for (int i = 0; i < SeqNum; ++i) recs[i] = SeqRec{SeqStrs[i], SeqLens[i], Freq[i], i};
  std::stable_sort(recs, recs + SeqNum,
                   [](const SeqRec& a, const SeqRec& b) { return CompSeq(&a, &b) < 0; });
  for (int k = 0; k < SeqNum; ++k) {
    SeqStrs[k] = recs[k].seq;
    SeqLens[k] = recs[k].len;
    Freq[k] = recs[k].freq;
    SeqID[k] = recs[k].idx;
  }
  free(recs);
}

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

void ArrangeSeqs() {
  char** tmp = static_cast<char**>(Malloc(sizeof(char*) * static_cast<size_t>(SeqNum)));
  for (int k = 0; k < SeqNum; ++k) tmp[k] = SeqStrs[SeqID[k]];
  std::copy(tmp, tmp + SeqNum, SeqStrs);  // SeqStrs is null when there are no reads
  free(tmp);
  ComputeStats();
}
