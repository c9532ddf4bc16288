/*
 * Runs the FASTA parser, the frequency and k-rate loaders and the profile reader and writer on
 * arbitrary bytes and checks what they return. Each check gives an empty string when all is well,
 * else a description of the first discrepancy it meets. For the first three, a small model in this
 * code decides which input is acceptable, and the loader must agree with it. Profiles are checked
 * for their value ranges and for surviving a write and a read. Loaders that open a file by name
 * get the bytes through an in-memory file, kept across calls and refilled each time.
 */
#include "fuzz/entries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "distance/global.h"
#include "driver/fastaread.h"
#include "driver/readtable.h"
#include "profile/ProbModel.h"

namespace {

// A file in memory with a path that the loaders can open by name.
class MemFile {
 public:
  // memfd_create gives a file without a name in any directory; the path below leads to it only
  // while this object holds the descriptor open.
  explicit MemFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() { close(fd_); }
  const char* Put(const uint8_t* data, size_t size) {
    // Emptied first, or a shorter input would leave the tail of the one before it.
    if (ftruncate(fd_, 0) != 0) abort();
    for (size_t at = 0; at < size;) {
      // pwrite may write less than asked, hence the loop. A size of 0 skips it, so a null data
      // pointer is then allowed.
      ssize_t n = pwrite(fd_, data + at, size - at, static_cast<off_t>(at));
      if (n <= 0) abort();
      at += static_cast<size_t>(n);
    }
    return path_.c_str();
  }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// Empty words are never produced; the models rely on this when they look at the first character of
// a word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (unsigned char c : text) {
    if (isspace(c)) {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += static_cast<char>(c);
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// ---- FASTA ----

using Records = std::vector<std::pair<std::string, std::string>>;

// The record rules byte by byte, once the first byte that is not white
// space is a '>': a header line runs to the first CR or LF with every '>'
// skipped; a sequence keeps A, C, G, T in either case and runs to the next
// '>'; every record is kept, also a last one with an empty sequence or
// without a line end after its header. Labels are compared as the C strings
// the parser stores.
Records ModelFasta(const std::string& text) {
  Records out;
  // The text starts with the '>' of the first record, which the header state skips like any other.
  bool header = true;
  std::string buf, label;
  for (unsigned char c : text) {
    if (header) {
      // With CR LF the CR ends the header; the LF then falls into the sequence part, where it is
      // dropped as not being a base.
      if (c == '\n' || c == '\r') {
        label = buf.c_str();
        buf.clear();
        header = false;
      } else if (c != '>') {
        buf += static_cast<char>(c);
      }
    } else if (c == '>') {
      out.emplace_back(label, buf);
      buf.clear();
      // strchr also finds the terminating NUL of its string, so a zero byte must be ruled out
      // first. ">a", a line end and "AC-g" give the label a with the sequence ACG.
      header = true;
    } else if (c && strchr("ACGTacgt", c)) {
      buf += static_cast<char>(toupper(c));
    }
  }
  // The last record has no '>' after it to close it. If the text ended inside a header, buf is the
  // label and the sequence is empty.
  out.emplace_back(header ? std::string(buf.c_str()) : label, header ? std::string() : buf);
  return out;
}

Records Parse(const std::string& text, const std::vector<size_t>& pieces) {
  FastaParser p;
  bool moves = false;
  // If all the sizes were 0, the loop below would never advance, so the text is then fed in one
  // piece.
  for (size_t n : pieces) moves = moves || n > 0;
  if (!moves) {
    p.Feed(text.data(), text.size());
  } else {
    for (size_t at = 0, i = 0; at < text.size(); ++i) {
      // The sizes are used in turn and start over: 2, 0, 3 on 7 bytes feeds 2, 0, 3 and 2. Single
      // feeds of 0 bytes are wanted as a case of their own.
      size_t n = std::min(pieces[i % pieces.size()], text.size() - at);
      p.Feed(text.data() + at, n);
      at += n;
    }
  }
  p.Finish();
  const int n = p.Count();
  char** labels = nullptr;
  char** seqs = nullptr;
  // After Release the arrays and each string in them belong to this function, which frees them
  // once copied.
  p.Release(labels, seqs);
  Records out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(labels[i], seqs[i]);
    free(labels[i]);
    free(seqs[i]);
  }
  free(labels);
  free(seqs);
  return out;
}

// Shows at most 4 records and 40 bases of each, to keep messages short.
std::string Describe(const Records& r) {
  std::string s = std::to_string(r.size()) + " records";
  for (size_t i = 0; i < r.size() && i < 4; ++i)
    s += " [" + r[i].first + "|" + r[i].second.substr(0, 40) + "]";
  return s;
}

// ---- frequency file ----

// A count as the loader must take it: an optional sign and decimal digits
// filling the whole word, with a value of 1 to INT_MAX.
bool ModelCount(const std::string& w, int* value) {
  size_t i = w[0] == '+' || w[0] == '-' ? 1 : 0;
  if (i == w.size()) return false;
  long long v = 0;
  for (size_t k = i; k < w.size(); ++k) {
    if (w[k] < '0' || w[k] > '9') return false;
    // The cap of 2^40 stops long digit strings from overflowing and is still above INT_MAX, so
    // they are refused by the range test.
    v = std::min<long long>(v * 10 + (w[k] - '0'), 1LL << 40);
  }
  if (w[0] == '-') return false;
  if (v < 1 || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// ---- k-rate file ----

bool ModelNumber(const std::string& w, float* v) {
  // A NUL inside the word would end the C string early and let strtof accept just its front part.
  if (w.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  *v = strtof(w.c_str(), &end);
  return end != w.c_str() && *end == '\0' && std::isfinite(*v) && *v > 0.0f;
}

// True when the words make a usable table: a bin count of at least 1, a
// positive bin width and that many positive ratios (words after them are
// ignored).
bool ModelKrate(const std::vector<std::string>& w) {
  if (w.size() < 2) return false;
  const std::string& c = w[0];
  size_t i = c[0] == '+' || c[0] == '-' ? 1 : 0;
  if (i == c.size() || c[0] == '-') return false;
  long long n = 0;
  for (size_t k = i; k < c.size(); ++k) {
    if (c[k] < '0' || c[k] > '9') return false;
    n = std::min<long long>(n * 10 + (c[k] - '0'), 1LL << 40);
  }
  // The table needs the count, the width and n ratios, so n + 2 words: "2 0.1 3 4" has n = 2 and
  // exactly 4.
  if (n < 1 || n > INT_MAX || static_cast<long long>(w.size()) < n + 2) return false;
  float v;
  // Word 1 is the bin width, words 2 to n + 1 are the ratios; all obey the same rule.
  for (long long k = 1; k < n + 2; ++k)
    if (!ModelNumber(w[static_cast<size_t>(k)], &v)) return false;
  return true;
}

// Compares bits, not values: 0 and -0 differ, while a NaN equals itself.
bool SameFloat(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---- profile ----

bool SameProfile(const ProbString& a, const ProbString& b) {
  if (a.len != b.len) return false;
  for (int k = 0; k < a.len; ++k)
    for (int i = 0; i < 7; ++i)
      if (!SameFloat(a.data[k].prob[i], b.data[k].prob[i])) return false;
  return true;
}

}  // namespace

std::string CheckFastaInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  // The first byte modulo 8 says how many piece sizes follow, limited to the bytes there are; the
  // rest is the text. Bytes 10, 4, 1 give 2 sizes, 4 and 1.
  const size_t c = std::min<size_t>(data[0] % 8, size - 1);
  std::vector<size_t> pieces(data + 1, data + 1 + c);
  const std::string text(reinterpret_cast<const char*>(data + 1 + c), size - 1 - c);
  size_t start = 0;
  while (start < text.size() && isspace(static_cast<unsigned char>(text[start]))) ++start;
  // FASTQ input has checks of its own; only that it does not crash is
  // tested here.
  if (start < text.size() && text[start] == '@') {
    Parse(text, pieces);
    return "";
  }
  Records model;
  // When the first byte that is not white space is not a '>', the model stays empty and the parser
  // must deliver no records.
  if (start < text.size() && text[start] == '>') model = ModelFasta(text.substr(start));
  const Records whole = Parse(text, {});
  if (whole != model) return "one piece: " + Describe(whole) + ", model: " + Describe(model);
  if (!pieces.empty()) {
    // The records must not depend on where the input is cut.
    const Records split = Parse(text, pieces);
    if (split != model) return "in pieces: " + Describe(split) + ", model: " + Describe(model);
  }
  return "";
}

std::string CheckFreqInput(const uint8_t* data, size_t size) {
  static MemFile file("freq");
  if (size == 0) return "";
  const int n = data[0] % 32;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Reads r0, r1, ...: a record is a line of two words, the read's name and
  // its count; blank lines are skipped.
  std::vector<std::string> names;
  std::vector<const char*> labels;
  for (int k = 0; k < n; ++k) names.push_back("r" + std::to_string(k));
  // A loop of its own, because growing names could move the strings and leave the pointers taken
  // earlier dangling.
  for (const std::string& name : names) labels.push_back(name.c_str());
  std::vector<int> want(static_cast<size_t>(n), 1);
  bool ok = true;
  size_t rec = 0;
  std::string line;
  // at ends one past text.size() after the last line. A final line feed gives one more empty line,
  // which is skipped as blank.
  for (size_t at = 0; ok && at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> w = Words(text.substr(at, end - at));
    at = end + 1;
    if (w.empty()) continue;
    // The order matters: the test of rec guards both names[rec] and want[rec].
    ok = w.size() == 2 && rec < static_cast<size_t>(n) && w[0] == names[rec] &&
         ModelCount(w[1], &want[rec]);
    ++rec;
  }
  std::vector<int> freq(static_cast<size_t>(n) + 1, 1);
  freq[static_cast<size_t>(n)] = -7;  // guard beyond the reads
  std::string err;
  const bool got = ReadFreqFile(file.Put(data + 1, size - 1), labels.data(), freq.data(), n, &err);
  // Checked before the verdicts are compared, so that a write past the end is reported even when
  // the file is refused.
  if (freq[static_cast<size_t>(n)] != -7) return "wrote beyond the reads";
  if (got != ok)
    return std::string("loader ") + (got ? "accepted" : "refused (" + err + ")") +
           " a file the model " + (ok ? "accepts" : "refuses");
  if (!got && err.empty()) return "refused without a message";
  // Values are compared only for accepted files, since a refused one may have set some entries
  // before its fault. Reads without a record must keep their 1.
  if (got)
    for (int k = 0; k < n; ++k)
      if (freq[static_cast<size_t>(k)] != want[static_cast<size_t>(k)])
        return "read " + std::to_string(k) + ": " + std::to_string(freq[static_cast<size_t>(k)]) +
               " instead of " + std::to_string(want[static_cast<size_t>(k)]);
  return "";
}

std::string CheckKrateInput(const uint8_t* data, size_t size) {
  static MemFile file("krate");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool ok = ModelKrate(Words(text));
  const bool got = Global::LoadKList(file.Put(data, size));
  if (got != ok)
    return std::string("loader ") + (got ? "accepted" : "refused") + " a table the model " +
           (ok ? "accepts" : "refuses");
  const int n = Global::num_krate;
  // Holds after a refusal too: the loader must always leave a table in place.
  if (n < 1 || !Global::krate || !Global::nbound) return "no table installed";
  if (!got && !(n == 1 && Global::krate[0] == 6.0f && Global::krate_step == 1.0f &&
                Global::nbound[0] == 1.0f))
    return "a refused file left a table other than the fallback";
  if (got) {
    for (int i = 0; i < n; ++i) {
      const float r = Global::krate[i];
      if (!(r > 0.0f) || !std::isfinite(r)) return "ratio " + std::to_string(i) + " unusable";
      // The comparison is bitwise, so the product is formed in this order; another order could
      // round differently. With width 0.5 and ratio 3, bin 1 ends at 2 * 0.5 * 3 = 3.
      if (!SameFloat(Global::nbound[i], ((i + 1) * Global::krate_step) * r))
        return "bin edge " + std::to_string(i) + " wrong";
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Covers both infinities, both zeros, a subnormal number, ordinary distances and NaN.
  const float probes[] = {-inf,
                          -1.0f,
                          -0.0f,
                          0.0f,
                          1e-40f,
                          0.01f,
                          0.03f,
                          0.5f,
                          1.0f,
                          7.0f,
                          1e30f,
                          inf,
                          std::numeric_limits<float>::quiet_NaN()};
  for (float d : probes) {
    const float k = KdistBound(d);
    const float back = Kdist2Ndist(d);
    // Only finite distances from 0 up must give a usable result; for the other probes it is enough
    // that the calls return.
    if (std::isfinite(d) && d >= 0.0f && (std::isnan(k) || k < 0.0f || std::isnan(back)))
      return "conversion of " + std::to_string(d) + " gives no distance";
  }
  return "";
}

std::string CheckProfileInput(const uint8_t* data, size_t size) {
  static MemFile in("profile-in");
  static MemFile out("profile-out");
  std::fstream f(in.Put(data, size), std::ios::in);
  ProbString p;
  f >> p;
  // A refused profile is a valid outcome; the checks below are for accepted ones.
  if (f.fail()) return "";
  if (p.len < 0 || (p.len > 0 && !p.data)) return "a read profile without its columns";
  for (int k = 0; k < p.len; ++k)
    for (int i = 0; i < 7; ++i) {
      const float v = p.data[k].prob[i];
      // Written as a negated range so that NaN fails as well. Values 5 and 6 of a column must be
      // zero.
      if (!(v >= 0.0f && v <= 1.0f) || (i >= 5 && v != 0.0f))
        return "column " + std::to_string(k) + " value " + std::to_string(i) + " is " +
               std::to_string(v);
    }
  out.Put(nullptr, 0);
  {
    // The block closes the stream, which flushes the text into the file before it is opened for
    // reading.
    std::fstream w(out.path(), std::ios::out | std::ios::trunc);
    w << p;
  }
  std::fstream r(out.path(), std::ios::in);
  ProbString q;
  r >> q;
  if (r.fail()) return "a written profile does not read back";
  // Bitwise equality, so the written text must carry enough digits to restore each float exactly.
  if (!SameProfile(p, q)) return "a profile changes when written and read back";
  return "";
}

// Returns a null pointer for an unknown name, which the caller must test before calling it.
FuzzEntry FuzzEntryByName(const std::string& name) {
  if (name == "fasta") return CheckFastaInput;
  if (name == "freq") return CheckFreqInput;
  if (name == "krate") return CheckKrateInput;
  if (name == "profile") return CheckProfileInput;
  return nullptr;
}
