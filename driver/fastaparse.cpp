// The record parser of FASTA and FASTQ input. Every byte of FASTA input
// passes through the state machine once; the collecting buffer is grown once
// per piece, so the inner loops carry no bounds checks. FASTQ input is taken
// line by line.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/util.h"
#include "driver/fastaread.h"

namespace {

// Sequence bytes: the kept base letters in upper case, 0 for dropped bytes.
struct SeqTable {
  char up[256];
  SeqTable() {
    memset(up, 0, sizeof up);
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41) and leaves upper case unchanged. N, CR
    // and blanks keep the 0 and so are dropped.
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
    // Each comparison sets a matching byte to 0xFF and another to 0, so both halves are all ones
    // only if all 16 bytes are bases. The memcpy calls allow s to have any alignment.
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

// Frees only what Release has not handed over, since Release leaves count_ at 0 and null arrays.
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

// Doubles from 256, so a first piece of 65535 bytes, which asks for 65536, gives exactly that.
// buf_ may move, so pointers into it must be taken afterwards.
void FastaParser::Reserve(size_t n) {
  if (n <= cap_) return;
  size_t cap = cap_ ? cap_ : 256;
  while (cap < n) cap *= 2;
  buf_ = static_cast<char*>(Realloc(buf_, cap));
  cap_ = cap;
}

// Takes ownership of label but copies seq, which lets callers reuse their sequence buffer at once.
void FastaParser::StoreRecord(char* label, const char* seq, size_t len) {
  if (static_cast<size_t>(count_) == slots_) {
    if (count_ == INT_MAX) Fatal("FASTA input holds more than %d records\n", INT_MAX);
    size_t slots = slots_ ? slots_ * 2 : 1024;
    // Doubling from 1024 reaches 2^30; the next step, 2^31, would exceed the int count_, so it is
    // cut to INT_MAX.
    if (slots > static_cast<size_t>(INT_MAX)) slots = INT_MAX;
    labels_ = static_cast<char**>(Realloc(labels_, slots * sizeof(char*)));
    seqs_ = static_cast<char**>(Realloc(seqs_, slots * sizeof(char*)));
    slots_ = slots;
  }
  labels_[count_] = label;
  seqs_[count_] = CopyString(seq, len);
  ++count_;
}

// Keeps the first message; the false result lets callers return it directly.
bool FastaParser::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  return false;
}

bool FastaParser::Feed(const char* data, size_t n) {
  if (!error_.empty()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + n;
  if (mode_ == kDetect) {
    // Line feeds are counted here so that FASTQ messages give the true line number after leading
    // blank lines. p stays on the deciding byte, which the format's own code consumes.
    for (; p < end && isspace(*p); ++p)
      if (*p == '\n') ++lineNo_;
    if (p == end) return true;
    if (*p == '>') {
      mode_ = kFasta;
    } else if (*p == '@') {
      mode_ = kFastq;
    } else {
      return Fail(
          "Invalid file format, expected '>' to start FASTA label or '@' to start a FASTQ "
          "record");
    }
  }
  if (mode_ == kFasta)
    FeedFasta(p, end);
  else
    FeedFastq(p, end);
  return error_.empty();
}

void FastaParser::FeedFasta(const unsigned char* p, const unsigned char* end) {
  // Each input byte adds at most one byte to buf_, so this one call covers the whole piece even if
  // no record ends in it.
  Reserve(len_ + static_cast<size_t>(end - p) + 1);
  char* out = buf_ + len_;
  while (p < end) {
    if (header_) {
      while (p < end) {
        unsigned char c = *p++;
        // After CR LF the line feed is left over; the sequence branch then sees it as an empty
        // line and skips it.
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
      // A '>' ends the sequence wherever it stands, even in the middle of a line.
      const unsigned char* last = stop ? stop : end;
      while (p < last) {
        const unsigned char* eol =
            static_cast<const unsigned char*>(memchr(p, '\n', static_cast<size_t>(last - p)));
        // Without a line feed the line may go on in the next piece; what is here is collected now
        // and the rest is appended later.
        if (!eol) eol = last;
        const size_t n = static_cast<size_t>(eol - p);
        if (UpperBasesOnly(p, n)) {
          memcpy(out, p, n);
          out += n;
          p = eol;
        } else {
          // Lines ending in CR LF also come this way, because the CR fails the base check.
          for (; p < eol; ++p) {
            char u = kSeq.up[*p];
            if (u) *out++ = u;
          }
        }
        if (p < last) ++p;  // the line feed
      }
      if (stop) {
        StoreRecord(label_, buf_, static_cast<size_t>(out - buf_));
        // StoreRecord now owns the label; clearing the pointer prevents a second free.
        label_ = nullptr;
        out = buf_;
        header_ = true;
        ++p;
      }
    }
  }
  // Carries the unfinished label or sequence over to the next call.
  len_ = static_cast<size_t>(out - buf_);
}

void FastaParser::FeedFastq(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    const unsigned char* eol =
        static_cast<const unsigned char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const unsigned char* stop = eol ? eol : end;
    line_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
    // An incomplete line stays in line_ until a later piece or Finish completes it.
    if (!eol) return;
    p = eol + 1;
    ++lineNo_;
    if (!FastqLine()) return;
    line_.clear();
  }
}

// One complete line of FASTQ input (without its line feed).
bool FastaParser::FastqLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  const std::string at = "line " + std::to_string(lineNo_) + ": ";
  switch (part_) {
    case kHead:
      if (line_.empty()) return true;
      if (line_[0] != '@') return Fail(at + "a FASTQ record must start with '@'");
      qLabel_.clear();
      for (size_t i = 1; i < line_.size(); ++i)
        if (line_[i] != '>') qLabel_ += line_[i];
      qSeq_.clear();
      seqChars_ = 0;
      recordLine_ = lineNo_;
      part_ = kSeqLines;
      return true;
    case kSeqLines:
      // '+' is looked for only in this part, so a quality line may itself start with '+' or '@'.
      if (!line_.empty() && line_[0] == '+') {
        qualChars_ = 0;
        part_ = kQual;
        return true;
      }
      for (unsigned char c : line_) {
        const char u = kSeq.up[c];
        if (u) qSeq_ += u;
      }
      // Counts dropped letters too, since each has its quality character: ACNT stores ACT but
      // needs 4 quality characters.
      seqChars_ += line_.size();
      return true;
    case kQual:
      qualChars_ += line_.size();
      // Quality may span several lines. For an empty sequence one empty quality line completes the
      // record, as 0 is not below 0.
      if (qualChars_ < seqChars_) return true;
      if (qualChars_ > seqChars_) {
        return Fail(at + "the record of line " + std::to_string(recordLine_) + " has " +
                    std::to_string(qualChars_) + " quality characters for " +
                    std::to_string(seqChars_) + " sequence characters");
      }
      StoreRecord(CopyString(qLabel_.data(), qLabel_.size()), qSeq_.data(), qSeq_.size());
      part_ = kHead;
      return true;
  }
  return true;
}

bool FastaParser::Finish() {
  if (error_.empty()) {
    if (mode_ == kFasta) {
      // A header with nothing after it is a record with an empty sequence,
      // like one in the middle of the file.
      if (header_) label_ = CopyString(buf_, len_);
      StoreRecord(label_, header_ ? "" : buf_, header_ ? 0 : len_);
      label_ = nullptr;
    } else if (mode_ == kFastq) {
      // A last line without a line feed is still waiting in line_, and it may complete the record.
      if (!line_.empty()) {
        ++lineNo_;
        FastqLine();
        line_.clear();
      }
      // Some quality characters mean a record cut short; none at all falls to the next branch,
      // which names the part that is absent.
      if (error_.empty() && part_ == kQual && qualChars_ > 0) {
        Fail("line " + std::to_string(lineNo_) + ": the record of line " +
             std::to_string(recordLine_) + " has " + std::to_string(qualChars_) +
             " quality characters for " + std::to_string(seqChars_) + " sequence characters");
      } else if (error_.empty() && part_ != kHead) {
        Fail("line " + std::to_string(lineNo_) + ": the FASTQ record of line " +
             std::to_string(recordLine_) + " ends before its " +
             (part_ == kSeqLines ? "'+' line" : "quality line"));
      }
    }
  }
  free(label_);
  label_ = nullptr;
  header_ = true;
  len_ = 0;
  return error_.empty();
}

// The caller becomes the owner of the arrays and their strings. Both pointers are null if no
// record was stored. Count() is 0 afterwards, so it must be read first.
void FastaParser::Release(char**& labels, char**& seqs) {
  labels = labels_;
  seqs = seqs_;
  labels_ = nullptr;
  seqs_ = nullptr;
  slots_ = 0;
  count_ = 0;
}
