#include "distance/needle.h"

#include <cstdio>
#include <cstring>

#include "driver/util.h"

using needle_kernel::Band;
using needle_kernel::BandTrace;
using needle_kernel::FullTrace;
using needle_kernel::kFloor;

namespace {

// Alignment code of every byte: A 0, G 1, C 2, T 3, N 4 (either case), else -1.
struct CodeTable {
  int8_t code[256];
  CodeTable() {
    for (int c = 0; c < 256; ++c) code[c] = -1;
    const char* letters = "AGCTN";
    for (int k = 0; k < 5; ++k) {
      code[uint8_t(letters[k])] = int8_t(k);
      code[uint8_t(letters[k] + ('a' - 'A'))] = int8_t(k);
    }
  }
};
const CodeTable kCodes;

// Letter scores indexed by code + 1 (index 0 stands for "no code").
struct LetterScores {
  float s[6][6];
  LetterScores() {
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) s[a][b] = Needle::Score(a - 1, b - 1);
  }
};
const LetterScores kLetter;

void ToCodes(const char* s, int L, std::vector<int8_t>& out) {
  if (out.size() < size_t(L)) out.resize(L);
  for (int k = 0; k < L; ++k) out[k] = int8_t(kCodes.code[uint8_t(s[k])] + 1);
}

int BandWidth(float band, int L1, int L2) { return int(band * float(std::max(L1, L2))) + 1; }

Band MakeBand(int L1, int L2, int w1, int w2) {
  return Band{std::max(0, L1 - L2) + w1, std::max(0, L2 - L1) + w2};
}

// Largest number of band cells of an L1 x L2 alignment with this band.
size_t BandCells(int L1, int L2, Band b) {
  return size_t(L1) * size_t(std::min(L2, b.left + b.right + 1));
}

// Read against read on shifted codes (code + 1).
struct ReadReadScore {
  const int8_t* c1;
  const int8_t* c2;
  const float* rowTab = nullptr;
  void SetRow(int i) { rowTab = kLetter.s[c1[i - 1]]; }
  float Diag(int j) const { return rowTab[c2[j - 1]]; }
  float RowW(int) const { return 1.0f; }
  float ColW(int) const { return 1.0f; }
};

// Emits read-read columns, last first, into two scratch texts.
struct TextEmitter {
  const char* s1;
  const char* s2;
  char* t1;
  char* t2;
  int n = 0;
  void Pair(int i, int j) {
    t1[n] = s1[i - 1];
    t2[n++] = s2[j - 1];
  }
  void RowGap(int i) {
    t1[n] = s1[i - 1];
    t2[n++] = '-';
  }
  void ColGap(int j) {
    t1[n] = '-';
    t2[n++] = s2[j - 1];
  }
  [[noreturn]] void Fail(int i, int j) {
    fprintf(stderr, "Error No Match %d %d\n", i, j);
    FatalExit();
  }
};

void ReverseInto(const char* t, int n, char* out) {
  for (int k = 0; k < n; ++k) out[k] = t[n - 1 - k];
  out[n] = '\0';
}

}  // namespace

Needle::Needle(float gapOpen, float gapExt) : GapOpen(gapOpen), GapExt(gapExt) {}

int* Needle::StrToCode(const char* s) {
  const size_t L = strlen(s);
  int* c = static_cast<int*>(Malloc(L * sizeof(int)));
  for (size_t k = 0; k < L; ++k) c[k] = kCodes.code[uint8_t(s[k])];
  return c;
}

float Needle::Score(int a, int b) {
  if (a == 4 && b == 4) return 0.0f;
  return a == b ? 5.0f : -4.0f;
}

template <class Tr>
void Needle::ReadReadTraceback(const Tr& tr, int start, const char* s1, int L1, const char* s2,
                               int L2, char* out1, char* out2) {
  const size_t room = size_t(L1) + size_t(L2) + 1;
  if (text1_.size() < room) {
    text1_.resize(room);
    text2_.resize(room);
  }
  TextEmitter em{s1, s2, text1_.data(), text2_.data()};
  needle_kernel::Walk(tr, L1, L2, start, em);
  ReverseInto(em.t1, em.n, out1);
  ReverseInto(em.t2, em.n, out2);
}

void Needle::Align(const char* s1, const char* s2, char* out1, char* out2, float band) {
  const int L1 = int(strlen(s1)), L2 = int(strlen(s2));
  const int w = BandWidth(band, L1, L2);
  const Band b = MakeBand(L1, L2, w, w);
  ToCodes(s1, L1, code1_);
  ToCodes(s2, L2, code2_);
  ReadReadScore sc{code1_.data(), code2_.data()};
  trace_.Reset(L1, BandCells(L1, L2, b));
  int start;
  needle_kernel::Fill<true>(sc, L1, L2, b, GapOpen, GapExt, row_, trace_, start);
  ReadReadTraceback(trace_, start, s1, L1, s2, L2, out1, out2);
}

float Needle::CalculateMatrix_Diag(const int* c1, const int* c2, int L1, int L2, int w1, int w2,
                                   DIRS* M, DIRS& start) {
  if (code1_.size() < size_t(L1)) code1_.resize(L1);
  if (code2_.size() < size_t(L2)) code2_.resize(L2);
  for (int k = 0; k < L1; ++k) code1_[k] = int8_t(c1[k] + 1);
  for (int k = 0; k < L2; ++k) code2_[k] = int8_t(c2[k] + 1);
  ReadReadScore sc{code1_.data(), code2_.data()};
  FullTrace<DIRS> tr(M, L2);
  int s;
  const float score =
      needle_kernel::Fill<true>(sc, L1, L2, MakeBand(L1, L2, w1, w2), GapOpen, GapExt, row_, tr, s);
  start = DIRS(s);
  return score;
}

void Needle::GetAlignments(const DIRS* M, DIRS start, const char* s1, const char* s2, char* out1,
                           char* out2) {
  const int L1 = int(strlen(s1)), L2 = int(strlen(s2));
  FullTrace<const DIRS> tr(M, L2);
  ReadReadTraceback(tr, start, s1, L1, s2, L2, out1, out2);
}

float calcDistance(const char* a1, const char* a2) {
  const int n = int(strlen(a1));
  int lead1 = 0, lead2 = 0;
  while (lead1 < n && a1[lead1] == '-') ++lead1;
  while (lead2 < n && a2[lead2] == '-') ++lead2;
  int end1 = n, end2 = n;
  while (end1 > 0 && a1[end1 - 1] == '-') --end1;
  while (end2 > 0 && a2[end2 - 1] == '-') --end2;
  const int start = std::max(lead1, lead2), end = std::min(end1, end2);
  float diff = 0.0f, len = 0.0f;
  bool gapA = false, gapB = false;
  for (int p = start; p < end; ++p) {
    const char x = a1[p], y = a2[p];
    if (x == '-' && y == '-') continue;
    if (x == '-') {
      if (!gapA) {
        diff += 1.0f;
        len += 1.0f;
      }
      gapA = true;
      gapB = false;
    } else if ((x == 'N' && y == 'N') || (x == '.' && y == '.')) {
      gapA = gapB = false;
    } else if (y == '-') {
      if (!gapB) {
        diff += 1.0f;
        len += 1.0f;
      }
      gapB = true;
      gapA = false;
    } else {
      if (x != y) diff += 1.0f;
      len += 1.0f;
      gapA = gapB = false;
    }
  }
  return len > 0.0f ? diff / len : 1.0f;
}
