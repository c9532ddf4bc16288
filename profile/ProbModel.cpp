/*
 * Builds, combines, thins, compares and prints column-wise probability profiles. A value's index
 * in a column is its character's position in RNAList, and the arrays, loops and tables below all
 * rely on that order. FromString makes unit columns, += and *= mix profiles of equal length, and
 * Rectify removes weak columns and brings the rest back to a sum of one. Both AveDist overloads
 * gather their totals in a RunSum, which makes a run of gaps weigh as a single column.
 */
#include "profile/ProbModel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/util.h"

const char* RNAList = "-AGCTN_";
const float gaparr[7] = {1, 0, 0, 0, 0, 0, 0};
const float Aarr[7] = {0, 1, 0, 0, 0, 0, 0};
const float Garr[7] = {0, 0, 1, 0, 0, 0, 0};
const float Carr[7] = {0, 0, 0, 1, 0, 0, 0};
const float Tarr[7] = {0, 0, 0, 0, 1, 0, 0};
const float Narr[7] = {0, 0, 0, 0, 0, 1, 0};
const float endarr[7] = {0, 0, 0, 0, 0, 0, 1};

const ProbChar gapChar(gaparr);
const ProbChar EndgapChar(endarr);

namespace {

// Index of c in RNAList, or -1.
int CharIndex(char c) {
  // strchr also finds the terminator, which would give index 7, one past the last value of a
  // column.
  if (c == '\0') return -1;
  const char* p = strchr(RNAList, c);
  return p ? int(p - RNAList) : -1;
}

// Index of the largest value; a later value must be strictly greater.
int Largest(const ProbChar& c) {
  int j = 0;
  for (int i = 1; i < 7; ++i)
    if (c.prob[i] > c.prob[j]) j = i;
  return j;
}

// Accumulators of the aligned-profile distances: the compared total and the
// open gap run (on at most one side at a time).
struct RunSum {
  // S sums distances and W their weights; R and M hold the distance sum and the largest weight of
  // the run still open.
  float S = 0, W = 0, R = 0, M = 0;
  int n1 = 0, n2 = 0;  // length of the open run on side 1 / side 2

  // Books the open run as one column: its mean distance and its largest weight. Distances 1, 1 and
  // 0.4 add 0.8 to S. Without an open run it does nothing.
  void Close() {
    const int n = n1 + n2;
    if (n == 0) return;
    W += M;
    S += R / float(n);
    n1 = n2 = 0;
    R = 0;
  }
  // A gap column on one side: `mine` counts this side's run, `other` the
  // other side's.
  void Gap(int& mine, float d, float w) {
    // A first gap on this side ends any run on the other side, which must be booked before R and M
    // are reset.
    if (mine == 0) {
      Close();
      R = 0;
      M = 0;
    }
    ++mine;
    R += d;
    M = std::max(M, w);
  }
  float Result() const { return W > 0 ? S / W : 1.0f; }
};

// Reads an integer of 0 to hi, skipping white space and the brackets that
// stream output writes around each column; a value out of range fails the
// stream.
bool ReadInt(std::fstream& f, long& v, long hi) {
  int c;
  while ((c = f.peek()) != EOF && (isspace(c) || c == '[' || c == ']')) f.get();
  if (!(f >> v)) return false;
  if (v >= 0 && v <= hi) return true;
  // Marking the stream failed lets callers treat an out-of-range number, such as 256 with hi 255,
  // like unreadable text.
  f.setstate(std::ios::failbit);
  return false;
}

}  // namespace

// Ties go to the lower index, so a column half gap and half A prints as a gap.
char ProbChar::ToChar() const { return RNAList[Largest(*this)]; }

char ProbChar::ToWildcard() const {
  const float g = prob[0], e = prob[6];
  if (e > 1.0f) return '_';
  if (g > 1.0f) return '-';
  if (g + e >= 1.0f) return '=';
  if (e > 0.5f) return ',';
  if (g + e > 0.5f) return '+';
  // Base shares are taken relative to the mass that is not gap, which is at least about half here.
  // With gap 0.4, A 0.35 and G 0.25, A has 0.35 / 0.6 = 0.58 and is printed alone.
  const float c = (1.0f - e) - g;
  for (int i = 1; i <= 5; ++i)
    if (prob[i] / c > 0.5f) return RNAList[i];
  int i1 = -1, i2 = -1;
  float v1 = 0, v2 = 0;
  // Finds the two largest bases in one pass, leaving N out; a beaten leader moves down to second
  // place. An index stays -1 when too few bases have any mass.
  for (int i = 1; i <= 4; ++i) {
    if (prob[i] > v1) {
      v2 = v1;
      i2 = i1;
      v1 = prob[i];
      i1 = i;
    } else if (prob[i] > v2) {
      v2 = prob[i];
      i2 = i;
    }
  }
  // The pair must hold more than half: four bases at 0.25 reach exactly 0.5 and give N, while 0.3,
  // 0.3, 0.2, 0.2 give R.
  if (i2 < 0 || (v1 + v2) / c <= 0.5f) return 'N';
  // Two-base codes by base index (1 A, 2 G, 3 C, 4 T).
  static const char kPair[5][5] = {{0, 0, 0, 0, 0},
                                   {0, 0, 'R', 'M', 'W'},
                                   {0, 'R', 0, 'S', 'K'},
                                   {0, 'M', 'S', 0, 'Y'},
                                   {0, 'W', 'K', 'Y', 0}};
  // The table is symmetric, so the order of the two does not matter, and they always differ, so
  // the zero entries are not reached.
  return kPair[i1][i2];
}

// The chance that the two columns show different characters, with end gaps on either side
// contributing nothing. Half A and half G against pure A gives 0.5.
float ProbChar::Dist(const ProbChar& o) const {
  float d = 0;
  for (int i = 0; i < 6; ++i) d += prob[i] * (1 - o.prob[i] - o.prob[6]);
  return d;
}

ProbString::ProbString(const char* s) { FromString(s); }

ProbString::~ProbString() { delete[] data; }

// Assignment works here because the member defaults already make this a valid empty profile.
ProbString::ProbString(const ProbString& o) { *this = o; }

ProbString& ProbString::operator=(const ProbString& o) {
  if (this == &o) return *this;
  Alloc(o.len);
  std::copy(o.data, o.data + o.len, data);
  return *this;
}

// Growing discards the old columns, while shrinking only lowers len: after Alloc(100) and
// Alloc(40), Alloc(80) still reuses the same memory.
void ProbString::Alloc(int n) {
  if (n > room_) {
    delete[] data;
    data = new ProbChar[n];
    room_ = n;
  }
  len = n;
}

void ProbString::Clear() {
  delete[] data;
  data = nullptr;
  len = 0;
  room_ = 0;
}

void ProbString::FromString(const char* s) {
  const int n = int(strlen(s));
  Alloc(n);
  // Unit vectors in RNAList order; characters outside it count as N.
  static const float* const kUnit[7] = {gaparr, Aarr, Garr, Carr, Tarr, Narr, endarr};
  for (int i = 0; i < n; ++i) {
    // The cast keeps the argument of toupper non-negative, as it requires.
    const int k = CharIndex(char(toupper(uint8_t(s[i]))));
    data[i].Assign(k >= 0 ? kUnit[k] : Narr);
  }
  // Only the outer gaps change: "-A-G--" becomes "_A-G__". This loop alone converts a string made
  // up of gaps.
  for (int i = 0; i < n && data[i].IsGap(); ++i) data[i].Assign(endarr);
  for (int i = n - 1; i >= 0 && data[i].IsGap(); --i) data[i].Assign(endarr);
}

void ProbString::operator+=(const ProbString& o) {
  if (len != o.len) {
    fprintf(stderr, "Cannot combine ProbString of different length\n");
    return;
  }
  for (int k = 0; k < len; ++k)
    for (int i = 0; i < 7; ++i) data[k].prob[i] += o.data[k].prob[i];
}

void ProbString::operator*=(float w) {
  for (int k = 0; k < len; ++k)
    for (int i = 0; i < 7; ++i) data[k].prob[i] *= w;
}

bool ProbString::Rectify(float x) {
  // N counts as a base here, so only columns whose mass above x is all gap or end gap, or that
  // have none, are dropped.
  auto keeps = [x](const ProbChar& c) {
    for (int i = 1; i <= 5; ++i)
      if (c.prob[i] > x) return true;
    return false;
  };
  const int n = int(std::count_if(data, data + len, keeps));
  ProbChar* out = n > 0 ? new ProbChar[n] : nullptr;
  int m = 0;
  for (int k = 0; k < len; ++k) {
    if (!keeps(data[k])) continue;
    ProbChar c = data[k];
    float sum = 0;
    for (int i = 0; i < 7; ++i) {
      if (!(c.prob[i] > x)) c.prob[i] = 0;
      sum += c.prob[i];
    }
    // With x of zero or more, a kept column has a positive sum. For x = 0.1, gap 0.05, A 0.8 and G
    // 0.15 become 0, 0.84 and 0.16.
    const float r = 1.0f / sum;
    for (int i = 0; i < 7; ++i) c.prob[i] *= r;
    out[m++] = c;
  }
  const bool shorter = n < len;
  // The columns move to an array of exactly n, so pointers into the old data become invalid and
  // spare room is given up.
  delete[] data;
  data = out;
  len = n;
  room_ = n;
  return shorter;
}

// Comparing "AGCT" with "A--T" gives 1/3: A and T match with weight 1 each, and the two gap
// columns together add distance 1 and weight 1.
float ProbString::AveDist(const ProbString& o) const {
  auto lead = [](const ProbString& p) {
    int k = 0;
    while (k < p.len && p.data[k].IsGap()) ++k;
    return k;
  };
  auto last = [](const ProbString& p) {
    int k = p.len - 1;
    while (k >= 0 && p.data[k].IsGap()) --k;
    return k;
  };
  const int from = std::max(lead(*this), lead(o));
  const int to = std::min(last(*this), last(o)) + 1;
  if (from >= to) return 1.0f;
  RunSum a;
  for (int k = from; k < to; ++k) {
    const ProbChar& p = data[k];
    const ProbChar& q = o.data[k];
    const bool pg = p.IsGap(), qg = q.IsGap();
    // Shared gap columns do not close a run, so it continues across them.
    if (pg && qg) continue;
    // Two pure N columns count as a full match instead of going through Dist.
    if (p.prob[5] >= 1.0f && q.prob[5] >= 1.0f) {
      a.Close();
      a.W += 1;
      continue;
    }
    const float d = p.Dist(q);
    if (pg) {
      a.Gap(a.n1, d, (1 - p.prob[6]) * (1 - q.prob[6]));
    } else if (qg) {
      a.Gap(a.n2, d, (1 - p.prob[6]) * (1 - q.prob[6]));
    } else {
      a.S += d;
      a.W = float(double(a.W) + (1.0 - double(p.prob[6])) * (1.0 - double(q.prob[6])));
      a.Close();
    }
  }
  return a.Result();
}

// Gives the read's characters the role of unit columns without building a profile. Letters are not
// upper-cased as in FromString, so a lower-case base matches nothing.
float ProbString::AveDist(const char* s) const {
  int leadP = 0, lastP = len - 1;
  while (leadP < len && data[leadP].IsGap()) ++leadP;
  while (lastP >= 0 && data[lastP].IsGap()) --lastP;
  const int n = int(strlen(s));
  int leadS = 0, lastS = n - 1;
  while (leadS < n && s[leadS] == '-') ++leadS;
  while (lastS >= 0 && s[lastS] == '-') --lastS;
  const int from = std::max(leadP, leadS), to = std::min(lastP, lastS) + 1;
  if (from >= to) return 1.0f;
  RunSum a;
  for (int k = from; k < to; ++k) {
    const ProbChar& p = data[k];
    const bool pg = p.IsGap(), sg = s[k] == '-';
    if (pg && sg) continue;
    if (p.prob[5] >= 1.0f && s[k] == 'N') {
      a.Close();
      a.W += 1;
    } else if (pg) {
      a.Gap(a.n1, 1 - p.prob[6], 1 - p.prob[6]);
    } else if (sg) {
      a.Gap(a.n2, 1 - p.prob[0] - p.prob[6], 1 - p.prob[6]);
    } else {
      // A character outside RNAList matches nothing.
      const int b = CharIndex(s[k]);
      // Adds the mass that is neither end gap nor the read's character: with end gap 0.2 and A
      // 0.7, an 'A' adds 0.1 to S and 0.8 to W.
      a.S = ((a.S + 1) - p.prob[6]) - (b >= 0 ? p.prob[b] : 0.0f);
      a.W = float(double(a.W) + (1.0 - double(p.prob[6])));
      a.Close();
    }
  }
  return a.Result();
}

char* ProbString::ToString() const {
  char* t = static_cast<char*>(Malloc(size_t(len) + 1));
  for (int k = 0; k < len; ++k) t[k] = data[k].ToChar();
  t[len] = '\0';
  return t;
}

char* ProbString::ToWildcard() const {
  char* t = static_cast<char*>(Malloc(size_t(len) + 1));
  for (int k = 0; k < len; ++k) t[k] = data[k].ToWildcard();
  t[len] = '\0';
  return t;
}

// Stops at the shorter of profile and string. Unlike FromString, it ignores unknown characters and
// leaves outer gaps as plain gaps.
void ProbString::Add(const char* s, float w) {
  for (int k = 0; k < len && s[k]; ++k) {
    const int i = CharIndex(s[k]);
    if (i >= 0) data[k].prob[i] += w;
  }
}

std::fstream& operator<<(std::fstream& f, const ProbChar& c) {
  // The N share is not written. Values are cut, not rounded, so 0.5 is stored as 127; one clearly
  // above 1 would exceed the 255 that reading accepts.
  const float v[5] = {c.prob[0] + c.prob[6], c.prob[1], c.prob[2], c.prob[3], c.prob[4]};
  for (float x : v) f << int(255.0f * x) << ' ';
  return f;
}

std::fstream& operator<<(std::fstream& f, const ProbString& p) {
  f << p.len << '\t';
  for (int k = 0; k < p.len; ++k) {
    f << '[';
    f << p.data[k];
    f << "]\t";
  }
  f << std::endl;
  return f;
}

std::fstream& operator>>(std::fstream& f, ProbChar& c) {
  // Clearing first leaves N and end gap at zero, since the input has no numbers for them.
  std::fill(c.prob, c.prob + 7, 0.0f);
  for (int i = 0; i < 5; ++i) {
    long v;
    if (!ReadInt(f, v, 255)) return f;
    c.prob[i] = float(v / 255.0);
  }
  return f;
}

std::fstream& operator>>(std::fstream& f, ProbString& p) {
  long n;
  // The columns are collected before the profile is sized, so a count far
  // beyond what the stream holds allocates nothing.
  std::vector<ProbChar> cols;
  bool ok = ReadInt(f, n, INT_MAX);
  for (long k = 0; ok && k < n; ++k) {
    cols.emplace_back();
    ok = bool(f >> cols.back());
  }
  if (!ok) {
    // Emptying the profile keeps a failed read from leaving its earlier columns in place.
    p.Clear();
    f.setstate(std::ios::failbit);
    return f;
  }
  p.Alloc(int(n));
  std::copy(cols.begin(), cols.end(), p.data);
  return f;
}
