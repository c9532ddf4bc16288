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

// Alignment codes shifted by one (0 stands for "no code"), from text or
// from StrToCode's codes.
void ToCodes(const char* s, int L, std::vector<int8_t>& out) {
  if (out.size() < size_t(L)) out.resize(L);
  for (int k = 0; k < L; ++k) out[k] = int8_t(kCodes.code[uint8_t(s[k])] + 1);
}

void ToCodes(const int* c, int L, std::vector<int8_t>& out) {
  if (out.size() < size_t(L)) out.resize(L);
  for (int k = 0; k < L; ++k) out[k] = int8_t(c[k] + 1);
}

Band MakeBand(int L1, int L2, int w1, int w2) {
  return Band{std::max(0, L1 - L2) + w1, std::max(0, L2 - L1) + w2};
}

// The band of a band fraction: w = (int)(band * max(L1, L2)) + 1 diagonals
// beyond the length difference on either side.
Band BandOf(float band, int L1, int L2) {
  const int w = int(band * float(std::max(L1, L2))) + 1;
  return MakeBand(L1, L2, w, w);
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

// The parts of a column-column score that depend on the second column q:
// 9 q[x] - 4 Q for x = A, G, C, T and -4 (Q - q[N]), Q = 1 - q[gap] - q[end gap].
void ColumnTerms(const ProbChar& q, float* t) {
  const float Q = 1 - q.prob[0] - q.prob[6];
  for (int x = 1; x <= 4; ++x) t[x - 1] = 9 * q.prob[x] - 4 * Q;
  t[4] = -4 * (Q - q.prob[5]);
}

float CombineTerms(const float* p, const float* t) {
  float s = 0;
  for (int x = 1; x <= 4; ++x) s += p[x] * t[x - 1];
  return s + p[5] * t[4];
}

// Read against profile: letter-column scores by shifted code, one row of the
// table per code; read positions weigh 1 against a gap.
struct ReadProfileScore {
  const int8_t* c;
  const float* table;  // 6 rows of LB scores
  const float* wB;
  int LB;
  const float* rowTab = nullptr;
  void SetRow(int i) { rowTab = table + size_t(c[i - 1]) * LB; }
  float Diag(int j) const { return rowTab[j - 1]; }
  float RowW(int) const { return 1.0f; }
  float ColW(int j) const { return wB[j - 1]; }
};

struct ProfileProfileScore {
  const ProbChar* A;
  const float* terms;  // 5 per column of B
  const float* wA;
  const float* wB;
  const float* p = nullptr;
  void SetRow(int i) { p = A[i - 1].prob; }
  float Diag(int j) const { return CombineTerms(p, terms + 5 * size_t(j - 1)); }
  float RowW(int i) const { return wA[i - 1]; }
  float ColW(int j) const { return wB[j - 1]; }
};

[[noreturn]] void ProfileFail(int i, int j, const char* first, const ProbString& B) {
  char* b = B.ToString();
  fprintf(stderr, "Error No Match%d %d\n%s\n%s\n", i, j, first, b);
  free(b);
  FatalExit();
}

// Read against profile: read characters and profile columns, last first.
struct ReadProfileEmitter {
  const char* s;
  const ProbString& B;
  char* t;
  ProbChar* cb;
  int n = 0;
  void Pair(int i, int j) {
    t[n] = s[i - 1];
    cb[n++] = B.data[j - 1];
  }
  void RowGap(int i) {
    t[n] = s[i - 1];
    cb[n++] = gapChar;
  }
  void ColGap(int j) {
    t[n] = '-';
    cb[n++] = B.data[j - 1];
  }
  [[noreturn]] void Fail(int i, int j) { ProfileFail(i, j, s, B); }
};

// Profile against profile, last first, with the emission position of every
// input column when maps are asked for.
struct ProfileEmitter {
  const ProbString& A;
  const ProbString& B;
  ProbChar* ca;
  ProbChar* cb;
  int* mapA;
  int* mapB;
  int n = 0;
  void Pair(int i, int j) {
    if (mapA) mapA[i - 1] = n;
    if (mapB) mapB[j - 1] = n;
    ca[n] = A.data[i - 1];
    cb[n++] = B.data[j - 1];
  }
  void RowGap(int i) {
    if (mapA) mapA[i - 1] = n;
    ca[n] = A.data[i - 1];
    cb[n++] = gapChar;
  }
  void ColGap(int j) {
    if (mapB) mapB[j - 1] = n;
    ca[n] = gapChar;
    cb[n++] = B.data[j - 1];
  }
  [[noreturn]] void Fail(int i, int j) {
    char* a = A.ToString();
    ProfileFail(i, j, a, B);
  }
};

void ReverseInto(const ProbChar* c, int n, ProbString& out) {
  out.Alloc(n);
  for (int k = 0; k < n; ++k) out.data[k] = c[n - 1 - k];
}

bool PureGap(const ProbChar& c) { return c.prob[0] + c.prob[6] >= 1.0f; }

void SpreadEndGap(ProbChar& c, const ProbChar& nb) {
  if (!PureGap(c)) return;
  c.prob[6] = std::max(nb.prob[6], c.prob[6]);
  c.prob[0] = 1 - c.prob[6];
}

}  // namespace

void ConvertEndGaps(ProbString& p) {
  const int n = p.len;
  int L = 0;
  while (L < n && PureGap(p.data[L])) p.data[L++] = EndgapChar;
  int R = n - 1;
  while (R >= 0 && PureGap(p.data[R])) p.data[R--] = EndgapChar;
  for (int c = L + 1; c <= R - 1; ++c) SpreadEndGap(p.data[c], p.data[c - 1]);
  for (int c = R - 1; c >= L + 1; --c) SpreadEndGap(p.data[c], p.data[c + 1]);
}

Needle::Needle(float gapOpen, float gapExt) : GapOpen(gapOpen), GapExt(gapExt) {}

template <bool kUp, class Sc>
int Needle::FillBand(Sc& sc, int L1, int L2, needle_kernel::Band b) {
  trace_.Reset(L1, BandCells(L1, L2, b));
  int start;
  needle_kernel::Fill<kUp>(sc, L1, L2, b, GapOpen, GapExt, row_, trace_, start);
  return start;
}

template <bool kUp, class Sc>
float Needle::FillFull(Sc& sc, int L1, int L2, needle_kernel::Band b, DIRS* M, DIRS& start) {
  FullTrace<DIRS> tr(M, L2);
  int s;
  const float score = needle_kernel::Fill<kUp>(sc, L1, L2, b, GapOpen, GapExt, row_, tr, s);
  start = DIRS(s);
  return score;
}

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

float Needle::Score(const ProbChar& p, const ProbChar& q) {
  float t[5];
  ColumnTerms(q, t);
  return CombineTerms(p.prob, t);
}

float Needle::Score(int c, const ProbChar& q) {
  if (c < 0 || c > 4) return 0.0f;
  if (c == 4) return -4 * (1 - q.prob[0] - q.prob[5] - q.prob[6]);
  return 9 * q.prob[c + 1] - 4 * (1 - q.prob[0] - q.prob[6]);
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
  ToCodes(s1, L1, code1_);
  ToCodes(s2, L2, code2_);
  ReadReadScore sc{code1_.data(), code2_.data()};
  const int start = FillBand<true>(sc, L1, L2, BandOf(band, L1, L2));
  ReadReadTraceback(trace_, start, s1, L1, s2, L2, out1, out2);
}

float Needle::CalculateMatrix_Diag(const int* c1, const int* c2, int L1, int L2, int w1, int w2,
                                   DIRS* M, DIRS& start) {
  ToCodes(c1, L1, code1_);
  ToCodes(c2, L2, code2_);
  ReadReadScore sc{code1_.data(), code2_.data()};
  return FillFull<true>(sc, L1, L2, MakeBand(L1, L2, w1, w2), M, start);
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

void Needle::PrepareProfile(const ProbString& B, bool terms) {
  const int LB = B.len;
  if (weightB_.size() < size_t(LB)) weightB_.resize(LB);
  for (int j = 0; j < LB; ++j) weightB_[j] = 1 - B.data[j].prob[0];
  if (terms) {
    if (colTerms_.size() < 5 * size_t(LB)) colTerms_.resize(5 * size_t(LB));
    for (int j = 0; j < LB; ++j) ColumnTerms(B.data[j], &colTerms_[5 * size_t(j)]);
  } else {
    if (colScore_.size() < 6 * size_t(LB)) colScore_.resize(6 * size_t(LB));
    for (int c = 0; c < 6; ++c)
      for (int j = 0; j < LB; ++j) colScore_[size_t(c) * LB + j] = Score(c - 1, B.data[j]);
  }
}

void Needle::PrepareProfiles(const ProbString& A, const ProbString& B) {
  if (weightA_.size() < size_t(A.len)) weightA_.resize(A.len);
  for (int i = 0; i < A.len; ++i) weightA_[i] = 1 - A.data[i].prob[0];
  PrepareProfile(B, true);
}

template <class Tr>
void Needle::ReadProfileTraceback(const Tr& tr, int start, const char* s, int LS,
                                  const ProbString& B, char* outS, ProbString& outB) {
  const size_t room = size_t(LS) + size_t(B.len) + 1;
  if (text1_.size() < room) text1_.resize(room);
  if (colsB_.size() < room) colsB_.resize(room);
  ReadProfileEmitter em{s, B, text1_.data(), colsB_.data()};
  needle_kernel::Walk(tr, LS, B.len, start, em);
  ReverseInto(em.t, em.n, outS);
  ReverseInto(em.cb, em.n, outB);
  ConvertEndGaps(outB);
}

void Needle::Align(const char* s, const ProbString& B, char* outS, ProbString& outB, float band) {
  const int LS = int(strlen(s)), LB = B.len;
  ToCodes(s, LS, code1_);
  PrepareProfile(B, false);
  ReadProfileScore sc{code1_.data(), colScore_.data(), weightB_.data(), LB};
  const int start = FillBand<true>(sc, LS, LB, BandOf(band, LS, LB));
  ReadProfileTraceback(trace_, start, s, LS, B, outS, outB);
}

template <class Tr>
void Needle::ProfileTraceback(const Tr& tr, int start, const ProbString& A, const ProbString& B,
                              ProbString& outA, ProbString& outB, int* mapA, int* mapB) {
  const size_t room = size_t(A.len) + size_t(B.len);
  if (colsA_.size() < room) colsA_.resize(room);
  if (colsB_.size() < room) colsB_.resize(room);
  ProfileEmitter em{A, B, colsA_.data(), colsB_.data(), mapA, mapB};
  needle_kernel::Walk(tr, A.len, B.len, start, em);
  ReverseInto(em.ca, em.n, outA);
  ReverseInto(em.cb, em.n, outB);
  for (int k = 0; mapA && k < A.len; ++k) mapA[k] = em.n - 1 - mapA[k];
  for (int k = 0; mapB && k < B.len; ++k) mapB[k] = em.n - 1 - mapB[k];
  ConvertEndGaps(outA);
  ConvertEndGaps(outB);
}

void Needle::Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
                   int* mapA, int* mapB, float band) {
  PrepareProfiles(A, B);
  ProfileProfileScore sc{A.data, colTerms_.data(), weightA_.data(), weightB_.data()};
  const int start = FillBand<true>(sc, A.len, B.len, BandOf(band, A.len, B.len));
  ProfileTraceback(trace_, start, A, B, outA, outB, mapA, mapB);
}

void Needle::Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
                   float band) {
  Align(A, B, outA, outB, nullptr, nullptr, band);
}

void Needle::AlignToTemp(const char* s, const ProbString& T, char* outS) {
  const int LS = int(strlen(s)), LT = T.len;
  if (LT < LS) {
    fprintf(stderr, " Error Template len < string len \n");
    memcpy(outS, s, size_t(LS) + 1);
    return;
  }
  // Every read position is paired with a template column; the template
  // columns the read does not cover become gaps of the read.
  ToCodes(s, LS, code1_);
  PrepareProfile(T, false);
  ReadProfileScore sc{code1_.data(), colScore_.data(), weightB_.data(), LT};
  const int start = FillBand<false>(sc, LS, LT, Band{0, LT - LS});
  ProbString covered;
  ReadProfileTraceback(trace_, start, s, LS, T, outS, covered);
}

float Needle::CalculateMatrix_Diag(const ProbString& A, const ProbString& B, int LA, int LB, int w1,
                                   int w2, DIRS* M, DIRS& start) {
  PrepareProfiles(A, B);
  ProfileProfileScore sc{A.data, colTerms_.data(), weightA_.data(), weightB_.data()};
  return FillFull<true>(sc, LA, LB, MakeBand(LA, LB, w1, w2), M, start);
}

float Needle::CalculateMatrix_Diag(const int* c, const ProbString& B, int LS, int LB, int w1,
                                   int w2, DIRS* M, DIRS& start) {
  ToCodes(c, LS, code1_);
  PrepareProfile(B, false);
  ReadProfileScore sc{code1_.data(), colScore_.data(), weightB_.data(), LB};
  return FillFull<true>(sc, LS, LB, MakeBand(LS, LB, w1, w2), M, start);
}

void Needle::GetAlignments(const DIRS* M, DIRS start, const ProbString& A, const ProbString& B,
                           ProbString& outA, ProbString& outB) {
  ProfileTraceback(FullTrace<const DIRS>(M, B.len), start, A, B, outA, outB, nullptr, nullptr);
}

void Needle::GetAlignments(const DIRS* M, DIRS start, const char* s, const ProbString& B,
                           char* outS, ProbString& outB) {
  ReadProfileTraceback(FullTrace<const DIRS>(M, B.len), start, s, int(strlen(s)), B, outS, outB);
}

float Needle::CalculateMatrix_NoDgap(const int* c, const ProbString& T, int LS, int LT, DIRS* M,
                                     DIRS& start) {
  ToCodes(c, LS, code1_);
  PrepareProfile(T, false);
  ReadProfileScore sc{code1_.data(), colScore_.data(), weightB_.data(), LT};
  return FillFull<false>(sc, LS, LT, Band{0, LT - LS}, M, start);
}
