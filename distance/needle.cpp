#include "distance/needle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/nucleotide.h"
#include "base/util.h"

using needle_kernel::Band;
using needle_kernel::BandTrace;
using needle_kernel::For;
using needle_kernel::FullTrace;
using needle_kernel::Isa;
using needle_kernel::kFloor;
using needle_kernel::kPad;

namespace {

// Alignment codes shifted by one (0 stands for "no code"), from text or
// from StrToCode's codes: by row (out[i] for position i, 1 <= i <= L) or
// reversed (out[L - j] for position j). Function objects, so that the
// loops that convert a read inline them.
struct TextCode {
  int operator()(const char* s, int k) const { return NucleotideCode(s[k]) + 1; }
};
struct IntCode {
  int operator()(const int* c, int k) const { return c[k] + 1; }
};

template <class T, class Code, class C>
void RowCodes(const T* s, int L, Code code, std::vector<C>& out) {
  if (out.size() < size_t(L) + 1 + kPad) out.resize(size_t(L) + 1 + kPad);
  for (int k = 0; k < L; ++k) out[k + 1] = C(code(s, k));
}

template <class T, class Code, class C>
void ReversedCodes(const T* s, int L, Code code, std::vector<C>& out) {
  if (out.size() < size_t(L) + kPad) out.resize(size_t(L) + kPad);
  for (int k = 0; k < L; ++k) out[L - 1 - k] = C(code(s, k));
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

}  // namespace

// The scoring policies of the kernel (see needle_kernel::Fill). Scores are
// formed lane by lane over an anti-diagonal: row i meets column k - i, whose
// entry in the reversed column arrays is m + i with m = L2 - k.

// Read against read on shifted codes: a by row, b reversed; both reads
// weigh 1 against a gap. Equal codes score 5 (N with N 0), others -4.
struct ReadReadScore {
  const int* a;
  const int* b;
  int L2;
  const float* ones;
  template <Isa I>
  void Scores(int k, int lo, int cnt, float* S) const {
    For<I>::template Run<Letters>(a, b, L2 - k, lo, cnt, S);
  }
  const float* RowW() const { return ones; }
  const float* ColWRev() const { return ones; }
#if NEEDLE_KERNEL_X86
  template <int N>
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] void Lanes(int m, int base, __m512* S) const {
    const __m512i n = _mm512_set1_epi32(5);
    for (int r = 0; r < N; ++r) {
      const int at = base + 16 * r;
      const __m512i x = _mm512_loadu_si512(a + at);
      const __m512i y =
          r == 0 ? _mm512_maskz_loadu_epi32(0xFFFE, b + m + at) : _mm512_loadu_si512(b + m + at);
      const __m512 same = _mm512_mask_blend_ps(_mm512_cmpeq_epi32_mask(x, n), _mm512_set1_ps(5.0f),
                                               _mm512_setzero_ps());
      S[r] = _mm512_mask_blend_ps(_mm512_cmpeq_epi32_mask(x, y), _mm512_set1_ps(-4.0f), same);
    }
  }
#endif
  struct Letters {
    template <int kLanes>
    [[gnu::always_inline]] static void Loop(const int* __restrict a, const int* __restrict b, int m,
                                            int lo, int cnt, float* __restrict S) {
      cnt &= ~(kLanes - 1);
      for (int i = lo; i < lo + cnt; ++i) {
        const int x = a[i], y = b[m + i];
        S[i] = x == y ? (x == 5 ? 0.0f : 5.0f) : -4.0f;
      }
    }
  };
};

// Read against profile: the letter-column scores of every column for each
// shifted code (6 reversed rows of L2), chosen by the read's code; read
// positions weigh 1 against a gap.
struct ReadProfileScore {
  const int* a;
  const float* table;
  int L2;
  const float* ones;
  const float* wB;
  template <Isa I>
  void Scores(int k, int lo, int cnt, float* S) const {
    For<I>::template Run<Pick>(a, table, L2, L2 - k, lo, cnt, S);
  }
  const float* RowW() const { return ones; }
  const float* ColWRev() const { return wB; }
#if NEEDLE_KERNEL_X86
  // Pick's choice on lanes: the code's bits as masks.
  template <int N>
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] void Lanes(int m, int base, __m512* S) const {
    using needle_kernel::LoadLanes;
    for (int r = 0; r < N; ++r) {
      const int at = base + 16 * r;
      const __m512i x = _mm512_loadu_si512(a + at);
      const __mmask16 b1 = _mm512_test_epi32_mask(x, _mm512_set1_epi32(1));
      const __mmask16 b2 = _mm512_test_epi32_mask(x, _mm512_set1_epi32(2));
      const __mmask16 b4 = _mm512_test_epi32_mask(x, _mm512_set1_epi32(4));
      const float* t0 = table + m + at;
      const __m512 v01 = _mm512_mask_blend_ps(b1, LoadLanes(t0, r), LoadLanes(t0 + L2, r));
      const __m512 v23 =
          _mm512_mask_blend_ps(b1, LoadLanes(t0 + 2 * L2, r), LoadLanes(t0 + 3 * L2, r));
      const __m512 v45 =
          _mm512_mask_blend_ps(b1, LoadLanes(t0 + 4 * L2, r), LoadLanes(t0 + 5 * L2, r));
      S[r] = _mm512_mask_blend_ps(b4, _mm512_mask_blend_ps(b2, v01, v23), v45);
    }
  }
#endif
  struct Pick {
    template <int kLanes>
    [[gnu::always_inline]] static void Loop(const int* __restrict a, const float* __restrict t,
                                            int L2, int m, int lo, int cnt, float* __restrict S) {
      cnt &= ~(kLanes - 1);
      const float *t0 = t + m, *t1 = t0 + L2, *t2 = t1 + L2, *t3 = t2 + L2, *t4 = t3 + L2,
                  *t5 = t4 + L2;
      for (int i = lo; i < lo + cnt; ++i) {
        // Every row is loaded, then one is chosen by the bits of the code
        // (0 to 5), so no load and no branch depends on it.
        const int x = a[i];
        const float v0 = t0[i], v1 = t1[i], v2 = t2[i], v3 = t3[i], v4 = t4[i], v5 = t5[i];
        const float v01 = (x & 1) ? v1 : v0, v23 = (x & 1) ? v3 : v2, v45 = (x & 1) ? v5 : v4;
        const float v03 = (x & 2) ? v23 : v01;
        S[i] = (x & 4) ? v45 : v03;
      }
    }
  };
};

// Profile against profile: the letter probabilities of A by row (5 rows of
// L1 + 1: A, G, C, T, N) and the column terms of B (5 reversed rows of L2),
// combined in the order of CombineTerms.
struct ProfileProfileScore {
  const float* p;
  int L1;
  const float* t;
  int L2;
  const float* wA;
  const float* wB;
  template <Isa I>
  void Scores(int k, int lo, int cnt, float* S) const {
    For<I>::template Run<Terms>(p, L1 + 1, t, L2, L2 - k, lo, cnt, S);
  }
  const float* RowW() const { return wA; }
  const float* ColWRev() const { return wB; }
#if NEEDLE_KERNEL_X86
  // Terms on lanes, every product rounded before its sum (an explicit
  // rounding mode keeps the compiler from fusing them; the masked form, as
  // GCC 12 warns that the unmasked one reads an undefined vector).
  template <int N>
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] void Lanes(int m, int base, __m512* S) const {
    using needle_kernel::LoadLanes;
    const size_t np = size_t(L1) + 1, nt = size_t(L2);
    for (int r = 0; r < N; ++r) {
      const int at = base + 16 * r;
      __m512 v = _mm512_setzero_ps();
      for (int x = 0; x < 5; ++x)
        v = _mm512_add_ps(
            v, _mm512_mask_mul_round_ps(v, __mmask16(0xFFFF), _mm512_loadu_ps(p + x * np + at),
                                        LoadLanes(t + x * nt + m + at, r),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      S[r] = v;
    }
  }
#endif
  struct Terms {
    template <int kLanes>
    [[gnu::always_inline]] static void Loop(const float* __restrict p, int np,
                                            const float* __restrict t, int nt, int m, int lo,
                                            int cnt, float* __restrict S) {
      cnt &= ~(kLanes - 1);
      for (int i = lo; i < lo + cnt; ++i) {
        float v = 0;
        for (int x = 0; x < 4; ++x) v += p[size_t(x) * np + i] * t[size_t(x) * nt + m + i];
        S[i] = v + p[4 * size_t(np) + i] * t[4 * size_t(nt) + m + i];
      }
    }
  };
};

namespace {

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

// Counts read-read columns, last first, as calcDistance counts the texts:
// a run of gaps on one side once, N against N not at all, and the
// overhangs left out: the run that ends the alignment (the first columns
// met) is never counted, the run that starts it is taken back at the end.
struct DistanceCounter {
  const char* s1;
  const char* s2;
  int diff = 0, len = 0;
  int side = 0;          // the side of the run of gaps the last column is in; 0: none
  bool counted = false;  // whether that run was counted
  bool any = false;      // whether a column was met
  void Pair(int i, int j) {
    any = true;
    side = 0;
    const char x = s1[i - 1], y = s2[j - 1];
    if ((x == 'N' && y == 'N') || (x == '.' && y == '.')) return;
    ++len;
    if (x != y) ++diff;
  }
  void Gap(int s) {
    if (s == side) return;
    side = s;
    counted = any;
    any = true;
    if (!counted) return;
    ++diff;
    ++len;
  }
  void RowGap(int) { Gap(2); }
  void ColGap(int) { Gap(1); }
  [[noreturn]] void Fail(int i, int j) {
    fprintf(stderr, "Error No Match %d %d\n", i, j);
    FatalExit();
  }
  float Distance() {
    if (side != 0 && counted) {
      --diff;
      --len;
    }
    return len > 0 ? static_cast<float>(diff) / static_cast<float>(len) : 1.0f;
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

void SpreadEndGap(ProbChar& c, const ProbChar& nb) {
  if (!c.IsGap()) return;
  c.prob[6] = std::max(nb.prob[6], c.prob[6]);
  c.prob[0] = 1 - c.prob[6];
}

}  // namespace

void ConvertEndGaps(ProbString& p) {
  const int n = p.len;
  int L = 0;
  while (L < n && p.data[L].IsGap()) p.data[L++] = EndgapChar;
  int R = n - 1;
  while (R >= 0 && p.data[R].IsGap()) p.data[R--] = EndgapChar;
  for (int c = L + 1; c <= R - 1; ++c) SpreadEndGap(p.data[c], p.data[c - 1]);
  for (int c = R - 1; c >= L + 1; --c) SpreadEndGap(p.data[c], p.data[c + 1]);
}

Needle::Needle(float gapOpen, float gapExt)
    : GapOpen(gapOpen), GapExt(gapExt), isa_(needle_kernel::BestIsa()) {}

template <bool kUp, class Sc, class Tr>
float Needle::Fill(const Sc& sc, int L1, int L2, Band b, Tr& tr, int& start) {
#if NEEDLE_KERNEL_X86
  if constexpr (kUp) {
    float score;
    if (isa_ == Isa::kAvx512 &&
        needle_kernel::FillInRegisters(sc, L1, L2, b, GapOpen, GapExt, scratch_, tr, start, score))
      return score;
  }
#endif
  if (needle_kernel::FloatIsa(isa_) == Isa::kAvx2)
    return needle_kernel::Fill<kUp, Isa::kAvx2>(sc, L1, L2, b, GapOpen, GapExt, scratch_, tr,
                                                start);
  return needle_kernel::Fill<kUp, Isa::kBase>(sc, L1, L2, b, GapOpen, GapExt, scratch_, tr, start);
}

bool Needle::PlanInt16(int L1, int L2, Band b, Int16Plan& plan) const {
  if (!integerReads_ || L1 < 1 || L2 < 1) return false;
  const float open = 2.0f * GapOpen, ext = 2.0f * GapExt;
  const float widest = 4096.0f;
  if (!(open <= 0.0f && open >= -widest && ext <= 0.0f && ext >= -widest)) return false;
  if (open != std::floor(open) || ext != std::floor(ext)) return false;
  // Doubled scores: a score of a cell in the band is a path's score, at most
  // 10 per pair of the shorter read, and at least the score of a leading end
  // gap to its diagonal followed by mismatches; the sums the cells compare
  // go at most two gap scores below that.
  const int64_t gap = int64_t(-std::min(open, ext));
  const int64_t shorter = std::min(L1, L2);
  const int64_t diagonal = std::min(std::max(b.left, b.right), std::max(L1, L2));
  const int64_t top = 10 * shorter;
  const int64_t bottom = -(8 * shorter + int64_t(-ext) * diagonal + 2 * gap);
  // Floor sums (the floor plus a gap score) stay within 16 bits.
  const int64_t floorScore = INT16_MIN + gap;
  if (top > INT16_MAX || bottom <= floorScore) return false;
  plan = Int16Plan{int16_t(open), int16_t(ext), int16_t(floorScore)};
  return true;
}

bool Needle::TakesIntegerFill(int L1, int L2, float band) const {
  Int16Plan plan;
  return PlanInt16(L1, L2, BandOf(band, L1, L2), plan);
}

template <class T, class Code, class Tr>
float Needle::FillReads(const T* s1, const T* s2, Code code, int L1, int L2, Band b, Tr& tr,
                        int& start) {
  Int16Plan p;
  if (!PlanInt16(L1, L2, b, p)) {
    RowCodes(s1, L1, code, code1_);
    ReversedCodes(s2, L2, code, code2_);
    return Fill<true>(PrepareReads(L1, L2), L1, L2, b, tr, start);
  }
  RowCodes(s1, L1, code, short1_);
  ReversedCodes(s2, L2, code, short2_);
  if (gapRow_.size() < size_t(L1) + 1 + kPad) gapRow_.resize(size_t(L1) + 1 + kPad);
  if (gapCol_.size() < size_t(L2) + kPad) gapCol_.resize(size_t(L2) + kPad);
  std::fill(gapRow_.begin(), gapRow_.begin() + L1, p.open);
  gapRow_[L1] = p.ext;
  gapCol_[0] = p.ext;
  std::fill(gapCol_.begin() + 1, gapCol_.begin() + L2, p.open);
  const auto fill = isa_ == Isa::kAvx512 ? needle_kernel::Fill16<Isa::kAvx512, Tr>
                    : isa_ == Isa::kAvx2 ? needle_kernel::Fill16<Isa::kAvx2, Tr>
                                         : needle_kernel::Fill16<Isa::kBase, Tr>;
  const int score = fill(short1_.data(), short2_.data(), gapRow_.data(), gapCol_.data(), L1, L2, b,
                         p.ext, p.floor, scratch16_, tr, start);
  return float(score) * 0.5f;
}

const float* Needle::Ones(int n) {
  if (ones_.size() < size_t(n) + 1 + kPad) ones_.resize(size_t(n) + 1 + kPad, 1.0f);
  return ones_.data();
}

ReadReadScore Needle::PrepareReads(int L1, int L2) {
  return ReadReadScore{code1_.data(), code2_.data(), L2, Ones(std::max(L1, L2))};
}

template <bool kUp, class Sc>
int Needle::FillBand(const Sc& sc, int L1, int L2, needle_kernel::Band b) {
  trace_.Reset(L1 + L2 + 1, BandCells(L1, L2, b));
  int start;
  Fill<kUp>(sc, L1, L2, b, trace_, start);
  return start;
}

template <bool kUp, class Sc>
float Needle::FillFull(const Sc& sc, int L1, int L2, needle_kernel::Band b, DIRS* M, DIRS& start) {
  FullTrace<DIRS> tr(M, L2);
  int s;
  const float score = Fill<kUp>(sc, L1, L2, b, tr, s);
  start = DIRS(s);
  return score;
}

int* Needle::StrToCode(const char* s) {
  const size_t L = strlen(s);
  int* c = static_cast<int*>(Malloc(L * sizeof(int)));
  for (size_t k = 0; k < L; ++k) c[k] = NucleotideCode(s[k]);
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
  // The read-profile path grows text1_ alone, so each buffer is sized on its own.
  if (text1_.size() < room) text1_.resize(room);
  if (text2_.size() < room) text2_.resize(room);
  TextEmitter em{s1, s2, text1_.data(), text2_.data()};
  needle_kernel::Walk(tr, L1, L2, start, em);
  ReverseInto(em.t1, em.n, out1);
  ReverseInto(em.t2, em.n, out2);
}

void Needle::Align(const char* s1, const char* s2, char* out1, char* out2, float band) {
  const int L1 = int(strlen(s1)), L2 = int(strlen(s2));
  const Band b = BandOf(band, L1, L2);
  trace_.Reset(L1 + L2 + 1, BandCells(L1, L2, b));
  int start;
  FillReads(s1, s2, TextCode{}, L1, L2, b, trace_, start);
  ReadReadTraceback(trace_, start, s1, L1, s2, L2, out1, out2);
}

float Needle::ReadReadDistance(const char* s1, int L1, const char* s2, int L2, float band) {
  const Band b = BandOf(band, L1, L2);
  trace_.Reset(L1 + L2 + 1, BandCells(L1, L2, b));
  int start;
  FillReads(s1, s2, TextCode{}, L1, L2, b, trace_, start);
  DistanceCounter count{s1, s2};
  needle_kernel::Walk(trace_, L1, L2, start, count);
  return count.Distance();
}

float Needle::CalculateMatrix_Diag(const int* c1, const int* c2, int L1, int L2, int w1, int w2,
                                   DIRS* M, DIRS& start) {
  FullTrace<DIRS> tr(M, L2);
  int s;
  const float score = FillReads(c1, c2, IntCode{}, L1, L2, MakeBand(L1, L2, w1, w2), tr, s);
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

ReadProfileScore Needle::PrepareReadProfile(int LS, const ProbString& B) {
  const size_t LB = size_t(B.len);
  PrepareColumnWeights(B);
  if (colScore_.size() < 6 * LB + kPad) colScore_.resize(6 * LB + kPad);
  for (int c = 0; c < 6; ++c)
    for (size_t j = 0; j < LB; ++j) colScore_[c * LB + LB - 1 - j] = Score(c - 1, B.data[j]);
  return ReadProfileScore{code1_.data(), colScore_.data(), B.len, Ones(std::max(LS, B.len)),
                          weightB_.data()};
}

void Needle::PrepareColumnWeights(const ProbString& B) {
  const size_t LB = size_t(B.len);
  if (weightB_.size() < LB + kPad) weightB_.resize(LB + kPad);
  for (size_t j = 0; j < LB; ++j) weightB_[LB - 1 - j] = 1 - B.data[j].prob[0];
}

ProfileProfileScore Needle::PrepareProfiles(const ProbString& A, const ProbString& B) {
  const size_t LA = size_t(A.len), LB = size_t(B.len), np = LA + 1;
  if (weightA_.size() < np + kPad) weightA_.resize(np + kPad);
  if (rowProbs_.size() < 5 * np + kPad) rowProbs_.resize(5 * np + kPad);
  for (size_t i = 1; i <= LA; ++i) {
    weightA_[i] = 1 - A.data[i - 1].prob[0];
    for (int x = 0; x < 5; ++x) rowProbs_[x * np + i] = A.data[i - 1].prob[x + 1];
  }
  PrepareColumnWeights(B);
  if (colTerms_.size() < 5 * LB + kPad) colTerms_.resize(5 * LB + kPad);
  for (size_t j = 0; j < LB; ++j) {
    float t[5];
    ColumnTerms(B.data[j], t);
    for (int x = 0; x < 5; ++x) colTerms_[x * LB + LB - 1 - j] = t[x];
  }
  return ProfileProfileScore{rowProbs_.data(), A.len,          colTerms_.data(), B.len,
                             weightA_.data(),  weightB_.data()};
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
  RowCodes(s, LS, TextCode{}, code1_);
  const int start = FillBand<true>(PrepareReadProfile(LS, B), LS, LB, BandOf(band, LS, LB));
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
  const int start = FillBand<true>(PrepareProfiles(A, B), A.len, B.len, BandOf(band, A.len, B.len));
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
  RowCodes(s, LS, TextCode{}, code1_);
  const int start = FillBand<false>(PrepareReadProfile(LS, T), LS, LT, Band{0, LT - LS});
  ProbString covered;
  ReadProfileTraceback(trace_, start, s, LS, T, outS, covered);
}

float Needle::CalculateMatrix_Diag(const ProbString& A, const ProbString& B, int LA, int LB, int w1,
                                   int w2, DIRS* M, DIRS& start) {
  return FillFull<true>(PrepareProfiles(A, B), LA, LB, MakeBand(LA, LB, w1, w2), M, start);
}

float Needle::CalculateMatrix_Diag(const int* c, const ProbString& B, int LS, int LB, int w1,
                                   int w2, DIRS* M, DIRS& start) {
  RowCodes(c, LS, IntCode{}, code1_);
  return FillFull<true>(PrepareReadProfile(LS, B), LS, LB, MakeBand(LS, LB, w1, w2), M, start);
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
  RowCodes(c, LS, IntCode{}, code1_);
  return FillFull<false>(PrepareReadProfile(LS, T), LS, LT, Band{0, LT - LS}, M, start);
}
