// The FASTA record parser. Every byte of the input passes through Feed once;
// the collecting buffer is grown once per piece, so the inner loops carry no
// bounds checks.
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/util.h"
#include "driver/fastaread.h"

namespace {

// Sequence bytes: the kept base letters in upper case, 0 for dropped bytes.
struct SeqTable {
  char up[256];
  SeqTable() {
    memset(up, 0, sizeof up);
    for (const char* c = "ATCGatcg"; *c; ++c)
      up[static_cast<unsigned char>(*c)] = static_cast<char>(*c & ~0x20);
  }
};
const SeqTable kSeq;

// True when s[0..n) holds only A, C, G and T; 16 bytes per step with the
// compiler's generic vectors.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

bool UpperBasesOnly(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Bytes16 v;
    memcpy(&v, s + i, 16);
    Bytes16 ok = (v == 'A') | (v == 'C') | (v == 'G') | (v == 'T');
    uint64_t half[2];
    memcpy(half, &ok, 16);
    if ((half[0] & half[1]) != ~uint64_t{0}) return false;
  }
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') return false;
  }
  return true;
}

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
      // The sequence runs up to the next '>'. A line of upper-case bases
      // (the common case) is copied whole; other lines go byte by byte.
      const unsigned char* stop =
          static_cast<const unsigned char*>(memchr(p, '>', static_cast<size_t>(end - p)));
      const unsigned char* last = stop ? stop : end;
      while (p < last) {
        const unsigned char* eol =
            static_cast<const unsigned char*>(memchr(p, '\n', static_cast<size_t>(last - p)));
        if (!eol) eol = last;
        const size_t n = static_cast<size_t>(eol - p);
        if (UpperBasesOnly(p, n)) {
          memcpy(out, p, n);
          out += n;
          p = eol;
        } else {
          for (; p < eol; ++p) {
            char u = kSeq.up[*p];
            if (u) *out++ = u;
          }
        }
        if (p < last) ++p;  // the line feed
      }
      if (stop) {
        StoreRecord(static_cast<size_t>(out - buf_));
        out = buf_;
        header_ = true;
        ++p;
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
