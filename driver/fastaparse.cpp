// The FASTA record parser. Every byte of the input passes through Feed once;
// the collecting buffer is grown once per piece, so the inner loops carry no
// bounds checks.
#include <climits>
#include <cstring>

#include "driver/driver.h"
#include "driver/util.h"

namespace {

// Sequence bytes: the kept base letters in upper case, 0 for dropped bytes.
struct SeqTable {
  char up[256];
  unsigned char keep[256];
  SeqTable() {
    memset(up, 0, sizeof up);
    memset(keep, 0, sizeof keep);
    for (const char* c = "ATCGatcg"; *c; ++c) {
      up[static_cast<unsigned char>(*c)] = static_cast<char>(*c & ~0x20);
      keep[static_cast<unsigned char>(*c)] = 1;
    }
  }
};
const SeqTable kSeq;

char* CopyString(const char* s, size_t n) {
  char* p = static_cast<char*>(Malloc(n + 1));
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

}  // namespace

FastaParser::FastaParser() {}

FastaParser::~FastaParser() {
  free(buf_);
  free(label_);
  for (int i = 0; i < count_; ++i) {
    free(labels_[i]);
    free(seqs_[i]);
  }
  free(labels_);
  free(seqs_);
}

void FastaParser::Reserve(size_t n) {
  if (n <= cap_) return;
  size_t cap = cap_ ? cap_ : 256;
  while (cap < n) cap *= 2;
  buf_ = static_cast<char*>(Realloc(buf_, cap));
  cap_ = cap;
}

void FastaParser::StoreRecord(size_t len) {
  if (static_cast<size_t>(count_) == slots_) {
    if (count_ == INT_MAX) Fatal("FASTA input holds more than %d records\n", INT_MAX);
    size_t slots = slots_ ? slots_ * 2 : 1024;
    if (slots > static_cast<size_t>(INT_MAX)) slots = INT_MAX;
    labels_ = static_cast<char**>(Realloc(labels_, slots * sizeof(char*)));
    seqs_ = static_cast<char**>(Realloc(seqs_, slots * sizeof(char*)));
    slots_ = slots;
  }
  labels_[count_] = label_;
  seqs_[count_] = CopyString(buf_, len);
  label_ = nullptr;
  ++count_;
}

void FastaParser::Feed(const char* data, size_t n) {
  Reserve(len_ + n + 1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + n;
  char* out = buf_ + len_;
  while (p < end) {
    if (header_) {
      while (p < end) {
        unsigned char c = *p++;
        if (c == '\n' || c == '\r') {
          label_ = CopyString(buf_, static_cast<size_t>(out - buf_));
          out = buf_;
          header_ = false;
          break;
        }
        if (c != '>') *out++ = static_cast<char>(c);
      }
    } else {
      while (p < end) {
        unsigned char c = *p++;
        if (c == '>') {
          StoreRecord(static_cast<size_t>(out - buf_));
          out = buf_;
          header_ = true;
          break;
        }
        *out = kSeq.up[c];
        out += kSeq.keep[c];
      }
    }
  }
  len_ = static_cast<size_t>(out - buf_);
}

void FastaParser::Finish() {
  if (!header_ && len_ > 0) StoreRecord(len_);
  free(label_);
  label_ = nullptr;
  header_ = true;
  len_ = 0;
}

void FastaParser::Release(char**& labels, char**& seqs) {
  labels = labels_;
  seqs = seqs_;
  labels_ = nullptr;
  seqs_ = nullptr;
  slots_ = 0;
  count_ = 0;
}
