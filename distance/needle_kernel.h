// The one banded three-state recurrence and traceback walk behind every
// Needle alignment (read-read, read-profile, profile-profile, template).
// What differs between the variants is a scoring policy (diagonal scores and
// the gap weights of the consumed row and column), a traceback store and an
// emitter that turns the walk into output columns.
//
// The band is filled by anti-diagonals (cells with i + j = k): the cells of
// one anti-diagonal depend only on the two before it, so each anti-diagonal
// is one loop without carried dependences, which the compiler vectorises.
// Every cell sees exactly the candidates, sums and tie rule of the row-wise
// recurrence, so the scores and the traceback are the same.
//
// The loops over one anti-diagonal are compiled once per instruction set
// (Isa) and the engine picks the best one the CPU supports at run time, so a
// portable build still uses 256-bit vectors where they exist. Every variant
// does the same single-precision operations in the same order (no fused
// multiply-add), so all of them give the same scores and traceback. The
// 512-bit variant's float loops over anti-diagonals are the 256-bit ones,
// since with AVX-512 the compiler contracts a multiply and an add into one
// rounding; it widens the 16-bit integer fill, and fills the bands of up to
// three registers of floats (nearly every profile alignment of short reads)
// with FloatBandReg, whose products are rounded on their own.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NEEDLE_KERNEL_X86 1
#else
#define NEEDLE_KERNEL_X86 0
#endif

namespace needle_kernel {

enum class Isa { kBase, kAvx2, kAvx512 };
constexpr Isa kIsas[] = {Isa::kBase, Isa::kAvx2, Isa::kAvx512};

inline const char* IsaName(Isa isa) {
  return isa == Isa::kAvx512 ? "avx512" : isa == Isa::kAvx2 ? "avx2" : "base";
}

inline bool IsaSupported(Isa isa) {
  if (isa == Isa::kBase) return true;
#if NEEDLE_KERNEL_X86
  __builtin_cpu_init();
  if (isa == Isa::kAvx2) return __builtin_cpu_supports("avx2");
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// The fastest variant this CPU runs, found once.
inline Isa BestIsa() {
  static const Isa best = IsaSupported(Isa::kAvx512) ? Isa::kAvx512
                          : IsaSupported(Isa::kAvx2) ? Isa::kAvx2
                                                     : Isa::kBase;
  return best;
}

// The variant of the float loops that variant I runs.
constexpr Isa FloatIsa(Isa isa) { return isa == Isa::kAvx512 ? Isa::kAvx2 : isa; }

// Every anti-diagonal loop of variant I runs a multiple of Lanes(I)
// iterations (one vector of floats; Lanes16(I) for the 16-bit integer fill),
// so no loop has a remainder; the cells past the band's end are computed
// from padding and never read, so every array the loops touch has kPad
// entries of room past its end.
constexpr int Lanes(Isa isa) { return FloatIsa(isa) == Isa::kAvx2 ? 8 : 4; }
constexpr int Lanes16(Isa isa) { return isa == Isa::kAvx512 ? 32 : isa == Isa::kAvx2 ? 16 : 8; }
constexpr int kPad = 64;

// For<I>::Run<L>(args) runs the loop L::Loop<Lanes(I)>(args), inlined into
// a copy compiled for instruction set I; Run16 runs L::Loop<Lanes16(I)>.
template <Isa I>
struct For {
  template <class L, class... A>
  [[gnu::noinline]] static void Run(A... a) {
    L::template Loop<Lanes(I)>(a...);
  }
  template <class L, class... A>
  [[gnu::noinline]] static void Run16(A... a) {
    L::template Loop<Lanes16(I)>(a...);
  }
};
#if NEEDLE_KERNEL_X86
template <>
struct For<Isa::kAvx2> {
  template <class L, class... A>
  [[gnu::noinline, gnu::target("avx2")]] static void Run(A... a) {
    L::template Loop<Lanes(Isa::kAvx2)>(a...);
  }
  template <class L, class... A>
  [[gnu::noinline, gnu::target("avx2")]] static void Run16(A... a) {
    L::template Loop<Lanes16(Isa::kAvx2)>(a...);
  }
};
template <>
struct For<Isa::kAvx512> {
  template <class L, class... A>
  static void Run(A... a) {
    For<Isa::kAvx2>::template Run<L>(a...);
  }
  template <class L, class... A>
  [[gnu::noinline, gnu::target("avx512f,avx512bw,avx512vl")]] static void Run16(A... a) {
    L::template Loop<Lanes16(Isa::kAvx512)>(a...);
  }
};
#endif

// Score of cells outside the band; adding any score leaves it unchanged in
// single precision.
constexpr float kFloor = -1.0e30f;

// Best of three candidates in the order DIAG, LEFT, UP: UP only if strictly
// greater than both others, else LEFT if strictly greater than DIAG, else DIAG.
// Branch free: the winner is data dependent. Equal values are equal scores,
// so only the state code needs the tie rule. T is float, or int16_t for the
// integer fill (codes of the lane width K, so that its loops stay 16 bits wide).
template <class T, class K>
inline T Best3(T d, T l, T u, K& k) {
  const T dl = std::max(d, l);  // l only if l > d
  const K kl = l > d, ku = u > dl;
  k = K((ku << 1) | (kl & (ku ^ 1)));
  return std::max(dl, u);
}

// Packed state codes of one cell: DIAG, LEFT and UP state, two bits each.
template <class K>
inline K Pack(K kd, K kh, K kv) {
  return K(kd | (kh << 2) | (kv << 4));
}

// Halves rounded down and up (arithmetic shifts: no branch on the sign).
inline int FloorHalf(int x) { return x >> 1; }
inline int CeilHalf(int x) { return (x + 1) >> 1; }

// Band of rows 1..L1: row i covers the columns max(1, i - left) to
// min(L2, i + right). Anti-diagonal k holds the band cells of rows
// DiagLo(k) .. DiagHi(k).
struct Band {
  int left, right;
  int DiagLo(int k, int L2) const { return std::max(std::max(1, k - L2), CeilHalf(k - right)); }
  int DiagHi(int k, int L1) const { return std::min(std::min(L1, k - 1), FloorHalf(k + left)); }
};

// Traceback for band cells only: one byte per cell (Pack), stored by
// anti-diagonal. Grow-only: a call reuses the storage of the previous ones.
class BandTrace {
 public:
  void Reset(int diags, size_t maxCells) {
    if (lo_.size() < size_t(diags)) {
      lo_.resize(diags);
      hi_.resize(diags);
      off_.resize(diags);
    }
    if (cells_.size() < maxCells + kPad) cells_.resize(maxCells + kPad);
    used_ = 0;
  }
  // Room for the codes of the cells (i, k - i), lo <= i <= hi, at [i - lo],
  // and kPad more (overwritten by the next anti-diagonal).
  uint8_t* Slot(int k, int lo, int hi) {
    lo_[k] = lo;
    hi_[k] = hi;
    off_[k] = used_;
    uint8_t* p = cells_.data() + used_;
    used_ += size_t(std::max(0, hi - lo + 1));
    return p;
  }
  void Commit(int, int, int, const uint8_t*) {}
  // The state code stored for state s of cell (i, j), or 3 when the cell
  // lies outside the band (never written).
  int Get(int i, int j, int s) const {
    const int k = i + j;
    if (i < lo_[k] || i > hi_[k]) return 3;
    return (cells_[off_[k] + size_t(i - lo_[k])] >> (2 * s)) & 3;
  }

 private:
  std::vector<uint8_t> cells_;
  std::vector<int> lo_, hi_;
  std::vector<size_t> off_;
  size_t used_ = 0;
};

// Full-rectangle traceback in the public layout: the entry of state s of
// cell (i, j) at M[3 * ((L2 + 1) * i + j) + s]. Only band cells are written.
template <class Code>
class FullTrace {
 public:
  FullTrace(Code* m, int L2) : m_(m), stride_(size_t(L2) + 1) {}
  uint8_t* Slot(int, int lo, int hi) {
    const size_t n = size_t(std::max(0, hi - lo + 1)) + kPad;
    if (codes_.size() < n) codes_.resize(n);
    return codes_.data();
  }
  void Commit(int k, int lo, int hi, const uint8_t* codes) {
    for (int i = lo; i <= hi; ++i) {
      Code* e = m_ + 3 * (stride_ * size_t(i) + size_t(k - i));
      for (int s = 0; s < 3; ++s) e[s] = Code((codes[i - lo] >> (2 * s)) & 3);
    }
  }
  int Get(int i, int j, int s) const { return int(m_[3 * (stride_ * size_t(i) + j) + s]); }

 private:
  Code* m_;
  size_t stride_;
  std::vector<uint8_t> codes_;
};

// Grow-only scratch of Fill: three anti-diagonals of the three states, the
// diagonal scores and codes of one anti-diagonal, and the boundary row and
// column.
class FillScratch {
 public:
  // Eleven rows of L1 + 2 + kPad floats, then one of L2 + 2.
  float* Grow(int L1, int L2) {
    const size_t need = 11 * (size_t(L1) + 2 + kPad) + size_t(L2) + 2;
    if (scores_.size() < need) scores_.resize(need);
    if (codes_.size() < size_t(L1) + kPad) codes_.resize(size_t(L1) + kPad);
    return scores_.data();
  }
  int32_t* Codes() { return codes_.data(); }
  // Two rows of L1 + 1 + kPad floats, then two of L2 + kPad.
  float* Gaps(int L1, int L2) {
    const size_t need = 2 * (size_t(L1) + 1 + kPad) + 2 * (size_t(L2) + kPad);
    if (gaps_.size() < need) gaps_.resize(need);
    return gaps_.data();
  }

 private:
  std::vector<float> scores_;
  std::vector<int32_t> codes_;
  std::vector<float> gaps_;
};

// The scores of the leading end gaps: H(0, j) in h0[j] and V(i, 0) in v0[i]
// (the first position is free), the floor outside the band or without UP.
template <bool kUp>
inline void EndGapScores(const float* wA, const float* wB, int L1, int L2, Band band, float gapExt,
                         float* h0, float* v0) {
  float acc = 0.0f;
  for (int j = 1; j <= L2; ++j) {
    if (kUp && j <= band.right && j >= 2) acc += wB[L2 - j];
    h0[j] = (kUp && j <= band.right) ? acc * gapExt : kFloor;
  }
  acc = 0.0f;
  for (int i = 1; i <= L1; ++i) {
    if (kUp && i <= band.left && i >= 2) acc += wA[i];
    v0[i] = (kUp && i <= band.left) ? acc * gapExt : kFloor;
  }
}

// The cells lo .. lo + cnt - 1 of one anti-diagonal k (cnt a multiple of
// kLanes): D1/H1/V1 hold anti-diagonal k - 1 and D2/H2/V2 anti-diagonal
// k - 2, all indexed by row. S[i] is the score of pairing row i with column
// k - i, wA[i] the gap weight of row i, wB[m + i] that of column k - i; row
// L1 and row iL2 (the cell of column L2) take the cheap trailing gap. The
// codes go to codes[i - lo] (32-bit, so that all lanes have the same width).
template <bool kUp>
struct DiagCells {
  template <int kLanes>
  [[gnu::always_inline]] static void Loop(const float* __restrict D1, const float* __restrict H1,
                                          const float* __restrict V1, const float* __restrict D2,
                                          const float* __restrict H2, const float* __restrict V2,
                                          const float* __restrict S, const float* __restrict wA,
                                          const float* __restrict wB, int m, float* __restrict D0,
                                          float* __restrict H0, float* __restrict V0,
                                          int32_t* __restrict codes, int lo, int cnt, int L1,
                                          int iL2, float gapOpen, float gapExt) {
    cnt &= ~(kLanes - 1);
    for (int t = 0; t < cnt; ++t) {
      const int i = lo + t;
      int kd, kh, kv = 0;
      D0[i] = Best3(D2[i - 1], H2[i - 1], V2[i - 1], kd) + S[i];
      const float w = wB[m + i];
      const float openH = ((i == L1) ? gapExt : gapOpen) * w;
      H0[i] = Best3(D1[i] + openH, H1[i] + gapExt * w, V1[i] + openH, kh);
      if (kUp) {
        const float extV = gapExt * wA[i], openV = gapOpen * wA[i];
        const float g = (i == iL2) ? extV : openV;
        V0[i] = Best3(D1[i - 1] + g, H1[i - 1] + g, V1[i - 1] + extV, kv);
      } else {
        V0[i] = kFloor;
      }
      codes[t] = Pack(kd, kh, kv);
    }
  }
};

// The codes c[0 .. cnt - 1] (cnt a multiple of 4) as bytes to out.
inline void Narrow(const int32_t* c, int cnt, uint8_t* out) {
#if defined(__SSE2__)
  // The codes are below 64, so the saturating packs keep them.
  const auto load = [c](int t) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + t)); };
  int t = 0;
  for (; t + 8 <= cnt; t += 8) {
    const __m128i w = _mm_packs_epi32(load(t), load(t + 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(w, w));
  }
  if (t < cnt) {
    const __m128i w = _mm_packs_epi32(load(t), load(t));
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    memcpy(out + t, &v, sizeof v);
  }
#else
  for (int t = 0; t < cnt; ++t) out[t] = uint8_t(c[t]);
#endif
}

// Fills the band for a policy `sc` with
//   template <Isa I>
//   void Scores(int k, int lo, int cnt, float* S) const;  (S[i]: score of pairing row i
//                                                           with column k - i, for
//                                                           lo <= i < lo + cnt)
//   const float* RowW() const;     (RowW()[i]: gap weight of row i, 1 <= i <= L1)
//   const float* ColWRev() const;  (ColWRev()[L2 - j]: gap weight of column j, 1 <= j <= L2)
// With kUp false there is no UP state and no leading end gap (template
// alignment): V is floor everywhere and row 0 is floor except D(0, 0).
// The loops over anti-diagonals run the variant I. Returns the best final
// score and the start state of the traceback.
template <bool kUp, Isa I, class Sc, class Tr>
float Fill(const Sc& sc, int L1, int L2, Band band, float gapOpen, float gapExt,
           FillScratch& scratch, Tr& tr, int& start) {
  const size_t n = size_t(L1) + 2 + kPad;
  float* buf = scratch.Grow(L1, L2);
  float *D0 = buf, *H0 = buf + n, *V0 = buf + 2 * n;
  float *D1 = buf + 3 * n, *H1 = buf + 4 * n, *V1 = buf + 5 * n;
  float *D2 = buf + 6 * n, *H2 = buf + 7 * n, *V2 = buf + 8 * n;
  float* S = buf + 9 * n;
  float* v0 = buf + 10 * n;  // V(i, 0)
  float* h0 = buf + 11 * n;  // H(0, j)
  int32_t* codes = scratch.Codes();
  const float* wA = sc.RowW();
  const float* wB = sc.ColWRev();
  EndGapScores<kUp>(wA, wB, L1, L2, band, gapExt, h0, v0);
  // Anti-diagonal 0: the cell (0, 0).
  D0[0] = 0.0f;
  H0[0] = V0[0] = kFloor;
  D0[1] = H0[1] = V0[1] = kFloor;
  for (int k = 1; k <= L1 + L2; ++k) {
    std::swap(D2, D1), std::swap(H2, H1), std::swap(V2, V1);
    std::swap(D1, D0), std::swap(H1, H0), std::swap(V1, V0);
    const int lo = band.DiagLo(k, L2), hi = band.DiagHi(k, L1);
    uint8_t* slot = tr.Slot(k, lo, hi);
    if (lo <= hi) {
      const int cnt = (hi - lo + Lanes(I)) & ~(Lanes(I) - 1);
      sc.template Scores<I>(k, lo, cnt, S);
      For<I>::template Run<DiagCells<kUp>>(D1, H1, V1, D2, H2, V2, S, wA, wB, L2 - k, D0, H0, V0,
                                           codes, lo, cnt, L1, k - L2, gapOpen, gapExt);
      Narrow(codes, cnt, slot);
      tr.Commit(k, lo, hi, slot);
    }
    // The cells next to the band on this anti-diagonal: the boundary cells
    // (0, k) and (k, 0) or cells outside the band.
    D0[lo - 1] = H0[lo - 1] = V0[lo - 1] = kFloor;
    if (lo == 1 && k <= L2) H0[0] = h0[k];
    D0[hi + 1] = H0[hi + 1] = V0[hi + 1] = kFloor;
    if (hi + 1 == k && k <= L1) V0[k] = v0[k];
  }
  return Best3(D0[L1], H0[L1], V0[L1], start);
}

// The read-read fill in 16-bit integers of twice the scores (match 10,
// mismatch -8, N with N 0; gap open and extension doubled). Where every
// score is a multiple of 0.5 of small magnitude, the single-precision fill
// is exact arithmetic, so this fill has the same scores, the same
// comparisons and so the same codes, on twice as many lanes. The caller
// checks that no score reaches the floor or the top of 16 bits
// (Needle::PlanInt16).
//
// Floor: every state the float fill leaves at its floor holds exactly
// `floorScore` here. Cells next to the band are reset to it every anti-diagonal,
// and only two band states can have nothing but floor candidates: LEFT of
// the last cell of an anti-diagonal and UP of the first. Their sums (floor
// plus a gap score, at least INT16_MIN) are set back to the floor with the
// code DIAG, as the float fill's tie of three floors gives. Every other band
// state has a real candidate, which is above any floor sum.

// Grow-only scratch of Fill16: three anti-diagonals of the three states and
// the boundary row and column.
class Fill16Scratch {
 public:
  // Ten rows of L1 + 2 + kPad values, then one of L2 + 2.
  int16_t* Grow(int L1, int L2) {
    const size_t need = 10 * (size_t(L1) + 2 + kPad) + size_t(L2) + 2;
    if (scores_.size() < need) scores_.resize(need);
    return scores_.data();
  }

 private:
  std::vector<int16_t> scores_;
};

// The cells lo .. lo + cnt - 1 of one anti-diagonal k, as DiagCells, on
// shifted read codes (a by row, b reversed: row i meets b[m + i]), with the
// gap open score of row i's LEFT state gH[i] and that of the column's UP
// state gV[m + i] (the extension score in the last row and column). The
// codes go straight to codes[i - lo].
struct ReadCells16 {
  template <int kLanes>
  [[gnu::always_inline]] static void Loop(
      const int16_t* __restrict D1, const int16_t* __restrict H1, const int16_t* __restrict V1,
      const int16_t* __restrict D2, const int16_t* __restrict H2, const int16_t* __restrict V2,
      const int16_t* __restrict a, const int16_t* __restrict b, const int16_t* __restrict gH,
      const int16_t* __restrict gV, int m, int16_t* __restrict D0, int16_t* __restrict H0,
      int16_t* __restrict V0, uint8_t* __restrict codes, int lo, int cnt, int16_t ext) {
    cnt &= ~(kLanes - 1);
    for (int t = 0; t < cnt; ++t) {
      const int i = lo + t;
      const int16_t x = a[i], y = b[m + i];
      const int16_t s = x == y ? (x == 5 ? 0 : 10) : -8;
      int16_t kd, kh, kv;
      D0[i] = int16_t(Best3(D2[i - 1], H2[i - 1], V2[i - 1], kd) + s);
      const int16_t oh = gH[i], ov = gV[m + i];
      H0[i] = Best3(int16_t(D1[i] + oh), int16_t(H1[i] + ext), int16_t(V1[i] + oh), kh);
      V0[i] = Best3(int16_t(D1[i - 1] + ov), int16_t(H1[i - 1] + ov), int16_t(V1[i - 1] + ext), kv);
      codes[t] = uint8_t(Pack(kd, kh, kv));
    }
  }
};

#if NEEDLE_KERNEL_X86
// ReadCells16 on 32 lanes written out in AVX-512 (BW, VL): the compiler
// vectorises the loop over 16-bit scores and byte codes 64 cells at a time,
// more than an anti-diagonal of a short read's band holds, so it would run
// the 256-bit remainder loop. The comparisons give the codes' bits as masks.
struct ReadCells16x32 {
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vl")]] static inline __m512i Best3(
      __m512i d, __m512i l, __m512i u, __mmask32& kl, __mmask32& ku) {
    const __m512i dl = _mm512_max_epi16(d, l);
    ku = _mm512_cmpgt_epi16_mask(u, dl);
    kl = _kandn_mask32(ku, _mm512_cmpgt_epi16_mask(l, d));
    return _mm512_max_epi16(dl, u);
  }
  // One state's code (0 to 3) from the masks of its two bits.
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vl")]] static inline __m256i Two(
      __mmask32 low, __mmask32 high, __m256i bit0, __m256i bit1) {
    return _mm256_or_si256(_mm256_maskz_mov_epi8(low, bit0), _mm256_maskz_mov_epi8(high, bit1));
  }
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vl")]] static inline __m512i ld(
      const int16_t* p) {
    return _mm512_loadu_si512(p);
  }
  [[gnu::target("avx512f,avx512bw,avx512vl")]] static inline void Loop(
      const int16_t* __restrict D1, const int16_t* __restrict H1, const int16_t* __restrict V1,
      const int16_t* __restrict D2, const int16_t* __restrict H2, const int16_t* __restrict V2,
      const int16_t* __restrict a, const int16_t* __restrict b, const int16_t* __restrict gH,
      const int16_t* __restrict gV, int m, int16_t* __restrict D0, int16_t* __restrict H0,
      int16_t* __restrict V0, uint8_t* __restrict codes, int lo, int cnt, int16_t ext) {
    const __m512i vext = _mm512_set1_epi16(ext), match = _mm512_set1_epi16(10);
    const __m512i mismatch = _mm512_set1_epi16(-8), n = _mm512_set1_epi16(5);
    const __m256i bit0 = _mm256_set1_epi8(1), bit1 = _mm256_set1_epi8(2);
    for (int t = 0; t + 32 <= cnt; t += 32) {
      const int i = lo + t;
      const __m512i x = ld(a + i), y = ld(b + m + i);
      const __m512i same =
          _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(x, n), match, _mm512_setzero_si512());
      const __m512i s = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(x, y), mismatch, same);
      __mmask32 c0, c1, c2, c3, c4, c5;
      const __m512i d = Best3(ld(D2 + i - 1), ld(H2 + i - 1), ld(V2 + i - 1), c0, c1);
      _mm512_storeu_si512(D0 + i, _mm512_add_epi16(d, s));
      const __m512i oh = ld(gH + i), ov = ld(gV + m + i);
      const __m512i d1 = ld(D1 + i), v1 = ld(V1 + i);
      _mm512_storeu_si512(H0 + i,
                          Best3(_mm512_add_epi16(d1, oh), _mm512_add_epi16(ld(H1 + i), vext),
                                _mm512_add_epi16(v1, oh), c2, c3));
      const __m512i d1u = ld(D1 + i - 1), h1u = ld(H1 + i - 1), v1u = ld(V1 + i - 1);
      _mm512_storeu_si512(V0 + i, Best3(_mm512_add_epi16(d1u, ov), _mm512_add_epi16(h1u, ov),
                                        _mm512_add_epi16(v1u, vext), c4, c5));
      // Two bits per state, shifted into place (no carry crosses a byte).
      const __m256i code = _mm256_or_si256(
          _mm256_or_si256(Two(c0, c1, bit0, bit1), _mm256_slli_epi16(Two(c2, c3, bit0, bit1), 2)),
          _mm256_slli_epi16(Two(c4, c5, bit0, bit1), 4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + t), code);
    }
  }
};
#endif

#if NEEDLE_KERNEL_X86
// The whole of ReadBand16's fill on 32 lanes with the anti-diagonals held
// in registers, for bands whose anti-diagonals fit one vector with a cell
// on either side: lane t of anti-diagonal k holds row lo(k) - 1 + t (the
// cell below the band, the band's cells, the cell above it). An
// anti-diagonal takes the values of the two before it by moving lanes
// instead of reloading what was just stored at other offsets, which held
// every anti-diagonal up until the stores of the one before had landed.
// Cells, sums, comparisons and codes are ReadCells16x32's.
struct ReadBandReg32 {
  // Every anti-diagonal has at most (left + right) / 2 + 1 cells; the band
  // reaching within two rows or columns of the last cell keeps each
  // anti-diagonal's highest row at least its lowest minus one.
  static bool Fits(int L1, int L2, Band band) {
    return band.left >= 0 && band.right >= 0 && band.left + band.right <= 56 &&
           L2 <= L1 + band.right + 2 && L1 <= L2 + band.left + 2;
  }
  using R = ReadCells16x32;
  // Lane t of the result holds lane t + s of v (s from -1 to 2; the lanes
  // that would come from outside are never read).
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vl")]] static inline __m512i Move(
      __m512i v, const __m512i* idx, int s) {
    return _mm512_permutexvar_epi16(idx[s + 1], v);
  }
  template <class Tr>
  [[gnu::target("avx512f,avx512bw,avx512vl")]] static inline void Fill(
      const int16_t* a, const int16_t* b, const int16_t* gH, const int16_t* gV, int L1, int L2,
      Band band, int16_t ext, int16_t floorScore, Fill16Scratch* scratch, Tr* tr, int* start,
      int* score) {
    const size_t n = size_t(L1) + 2 + kPad;
    int16_t* buf = scratch->Grow(L1, L2);
    int16_t* v0 = buf + 9 * n;   // V(i, 0)
    int16_t* h0 = buf + 10 * n;  // H(0, j)
    for (int j = 1; j <= L2; ++j) h0[j] = j <= band.right ? int16_t((j - 1) * ext) : floorScore;
    for (int i = 1; i <= L1; ++i) v0[i] = i <= band.left ? int16_t((i - 1) * ext) : floorScore;
    alignas(64) int16_t lanes[32];
    __m512i idx[4];
    for (int s = -1; s <= 2; ++s) {
      for (int t = 0; t < 32; ++t) lanes[t] = int16_t(std::min(31, std::max(0, t + s)));
      idx[s + 1] = _mm512_load_si512(lanes);
    }
    const __m512i F = _mm512_set1_epi16(floorScore), vext = _mm512_set1_epi16(ext);
    const __m512i match = _mm512_set1_epi16(10), mismatch = _mm512_set1_epi16(-8);
    const __m512i nCode = _mm512_set1_epi16(5);
    // Anti-diagonal 0 (rows 0 and 1 from lane 0) and the one before it.
    __m512i D1 = _mm512_mask_mov_epi16(F, 1, _mm512_setzero_si512()), H1 = F, V1 = F;
    __m512i D2 = F, H2 = F, V2 = F;
    int base1 = 0, base2 = 0;
    for (int k = 1; k <= L1 + L2; ++k) {
      const int lo = band.DiagLo(k, L2), hi = band.DiagHi(k, L1), base = lo - 1;
      uint8_t* slot = tr->Slot(k, lo, hi);
      __m512i D0 = F, H0 = F, V0 = F;
      if (lo <= hi) {
        const int m = L2 - k;
        // The row scores in cell lanes (row lo + t), then one lane up.
        const __m512i x = R::ld(a + lo), y = R::ld(b + m + lo);
        const __m512i same = _mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(x, nCode), match,
                                                     _mm512_setzero_si512());
        const __m512i sc =
            Move(_mm512_mask_blend_epi16(_mm512_cmpeq_epi16_mask(x, y), mismatch, same), idx, -1);
        const __m512i oh = Move(R::ld(gH + lo), idx, -1), ov = Move(R::ld(gV + m + lo), idx, -1);
        // The lowest row rises by at most one an anti-diagonal, so sh is 0
        // or 1 and the moves of the anti-diagonal before serve H (row i)
        // and V (row i - 1) one of them unmoved; along the band's middle sd
        // is 0 as well. Moves by no lane are left out.
        const int sd = base - 1 - base2, sh = base - base1;
        __m512i d2 = D2, h2 = H2, v2 = V2;
        if (sd != 0) d2 = Move(D2, idx, sd), h2 = Move(H2, idx, sd), v2 = Move(V2, idx, sd);
        __m512i dl = D1, hl = H1, vl = V1, du = D1, hu = H1, vu = V1;
        if (sh == 0)
          du = Move(D1, idx, -1), hu = Move(H1, idx, -1), vu = Move(V1, idx, -1);
        else
          dl = Move(D1, idx, 1), hl = Move(H1, idx, 1), vl = Move(V1, idx, 1);
        __mmask32 c0, c1, c2, c3, c4, c5;
        D0 = _mm512_add_epi16(R::Best3(d2, h2, v2, c0, c1), sc);
        H0 = R::Best3(_mm512_add_epi16(dl, oh), _mm512_add_epi16(hl, vext),
                      _mm512_add_epi16(vl, oh), c2, c3);
        V0 = R::Best3(_mm512_add_epi16(du, ov), _mm512_add_epi16(hu, ov),
                      _mm512_add_epi16(vu, vext), c4, c5);
        // Bit b of a lane's code from mask b.
        const __mmask32 c[6] = {c0, c1, c2, c3, c4, c5};
        __m512i code = _mm512_setzero_si512();
        for (int b = 0; b < 6; ++b)
          code = _mm512_mask_add_epi16(code, c[b], code, _mm512_set1_epi16(int16_t(1 << b)));
        const __mmask32 floors = _mm512_cmpeq_epi16_mask(D1, F) & _mm512_cmpeq_epi16_mask(H1, F) &
                                 _mm512_cmpeq_epi16_mask(V1, F);
        if ((floors >> (hi - base1)) & 1) {
          const __mmask32 lane = __mmask32(1) << (hi - base);
          H0 = _mm512_mask_mov_epi16(H0, lane, F);
          code = _mm512_mask_mov_epi16(
              code, lane, _mm512_and_si512(code, _mm512_set1_epi16(int16_t(~(3 << 2)))));
        }
        if ((floors >> (lo - 1 - base1)) & 1) {
          V0 = _mm512_mask_mov_epi16(V0, __mmask32(1) << 1, F);
          code = _mm512_mask_mov_epi16(
              code, 2, _mm512_and_si512(code, _mm512_set1_epi16(int16_t(~(3 << 4)))));
        }
        // Narrowed to bytes; the codes of lanes 1 on are the band's cells,
        // so lane 0 is not stored.
        _mm512_mask_cvtepi16_storeu_epi8(slot - 1, ~__mmask32(1), code);
        tr->Commit(k, lo, hi, slot);
      }
      // The cells next to the band: row lo - 1 in lane 0, row hi + 1 above the cells.
      const __mmask32 edges = __mmask32(1) | __mmask32(1) << (hi + 1 - base);
      D0 = _mm512_mask_mov_epi16(D0, edges, F);
      H0 = _mm512_mask_mov_epi16(H0, edges, F);
      V0 = _mm512_mask_mov_epi16(V0, edges, F);
      if (lo == 1 && k <= L2) H0 = _mm512_mask_mov_epi16(H0, 1, _mm512_set1_epi16(h0[k]));
      if (hi + 1 == k && k <= L1)
        V0 = _mm512_mask_mov_epi16(V0, __mmask32(1) << (hi + 1 - base), _mm512_set1_epi16(v0[k]));
      D2 = D1, H2 = H1, V2 = V1, base2 = base1;
      D1 = D0, H1 = H0, V1 = V0, base1 = base;
    }
    alignas(64) int16_t d[32], h[32], v[32];
    _mm512_store_si512(d, D1);
    _mm512_store_si512(h, H1);
    _mm512_store_si512(v, V1);
    const int at = L1 - base1;
    *score = Best3(d[at], h[at], v[at], *start);
  }
};
#endif

#if NEEDLE_KERNEL_X86
#define NEEDLE_KERNEL_AVX512 gnu::target("avx512f,avx512bw,avx512vl")

// 16 floats from p. In the first register of an anti-diagonal (r == 0)
// lane 0 is left out: it is the row below the band, whose entry in a
// reversed column array may lie just before the array.
[[gnu::always_inline, NEEDLE_KERNEL_AVX512]] inline __m512 LoadLanes(const float* p, int r) {
  return r == 0 ? _mm512_maskz_loadu_ps(0xFFFE, p) : _mm512_loadu_ps(p);
}

// Fill<true>'s float fill with the anti-diagonals held in N registers of 16
// lanes, for bands whose anti-diagonals fit 16 N lanes with a cell on either
// side: lane t of anti-diagonal k holds row lo(k) - 1 + t, as in
// ReadBandReg32. Cells, sums, comparisons and codes are DiagCells': the gap
// scores (penalty times weight) are formed before the fill and the
// policy's lane scores round each multiply on its own, so no multiply and
// add are fused into one rounding. The policy gives
//   template <int N> void Lanes(int m, int base, __m512* S) const;
// (lane t of S[r]: the score of row base + 16 r + t with column
// L2 - m - row; lane 0 of S[0] is never read).
template <int N>
struct FloatBandReg {
  static constexpr int kLanes = 16 * N;
  static bool Fits(int L1, int L2, Band band) {
    return band.left >= 0 && band.right >= 0 && band.left + band.right <= 2 * kLanes - 8 &&
           L2 <= L1 + band.right + 2 && L1 <= L2 + band.left + 2;
  }
  // The lane bit x of all N registers (none when x is outside them), and
  // the part of a set of lane bits that falls in register r.
  static uint64_t Bit(int x) { return x >= 0 && x < kLanes ? uint64_t(1) << x : 0; }
  static __mmask16 Part(uint64_t bits, int r) { return __mmask16(bits >> (16 * r)); }
  // a if a > b, else b (the masked form: GCC 12 warns that the unmasked
  // one reads an undefined vector).
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] static inline __m512 Max(__m512 a, __m512 b) {
    return _mm512_mask_max_ps(a, __mmask16(0xFFFF), a, b);
  }
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] static inline __m512 Best3(__m512 d, __m512 l,
                                                                          __m512 u, __mmask16& kl,
                                                                          __mmask16& ku) {
    const __m512 dl = Max(l, d);  // l only if l > d
    ku = _mm512_cmp_ps_mask(u, dl, _CMP_GT_OQ);
    kl = _kandn_mask16(ku, _mm512_cmp_ps_mask(l, d, _CMP_GT_OQ));
    return Max(u, dl);
  }
  // Lane t of out holds lane t + 1 (up) or t - 1 of v, across the N
  // registers; the lanes that would come from outside are never read.
  [[gnu::always_inline, NEEDLE_KERNEL_AVX512]] static inline void Move(const __m512* v, bool up,
                                                                       __m512i idxUp,
                                                                       __m512i idxDown,
                                                                       __m512* out) {
    for (int r = 0; r < N; ++r)
      out[r] = up ? _mm512_permutex2var_ps(v[r], idxUp, v[r + 1 < N ? r + 1 : r])
                  : _mm512_permutex2var_ps(v[r > 0 ? r - 1 : r], idxDown, v[r]);
  }
  template <class Sc, class Tr>
  [[gnu::noinline, NEEDLE_KERNEL_AVX512]] static void Fill(const Sc& sc, int L1, int L2, Band band,
                                                           float gapOpen, float gapExt,
                                                           FillScratch& scratch, Tr& tr, int& start,
                                                           float& score) {
    const float* wA = sc.RowW();
    const float* wB = sc.ColWRev();
    const size_t n = size_t(L1) + 2 + kPad;
    float* buf = scratch.Grow(L1, L2);
    float* v0 = buf + 10 * n;  // V(i, 0)
    float* h0 = buf + 11 * n;  // H(0, j)
    EndGapScores<true>(wA, wB, L1, L2, band, gapExt, h0, v0);
    // The gap scores of UP by row and of LEFT by reversed column.
    float* rowOpen = scratch.Gaps(L1, L2);
    float* rowExt = rowOpen + L1 + 1 + kPad;
    float* colOpen = rowExt + L1 + 1 + kPad;
    float* colExt = colOpen + L2 + kPad;
    for (int i = 1; i <= L1; ++i) rowOpen[i] = gapOpen * wA[i], rowExt[i] = gapExt * wA[i];
    for (int j = 0; j < L2; ++j) colOpen[j] = gapOpen * wB[j], colExt[j] = gapExt * wB[j];
    alignas(64) int32_t lanes[16];
    for (int t = 0; t < 16; ++t) lanes[t] = t + 1;
    const __m512i idxUp = _mm512_load_si512(lanes);
    for (int t = 0; t < 16; ++t) lanes[t] = t + 15;
    const __m512i idxDown = _mm512_load_si512(lanes);
    const __m512 F = _mm512_set1_ps(kFloor);
    // Anti-diagonal 0 (rows 0 and 1 from lane 0) and the one before it.
    __m512 D1[N], H1[N], V1[N], D2[N], H2[N], V2[N];
    for (int r = 0; r < N; ++r) D1[r] = H1[r] = V1[r] = D2[r] = H2[r] = V2[r] = F;
    D1[0] = _mm512_mask_mov_ps(F, 1, _mm512_setzero_ps());
    int base1 = 0, base2 = 0;
    for (int k = 1; k <= L1 + L2; ++k) {
      const int lo = band.DiagLo(k, L2), hi = band.DiagHi(k, L1), base = lo - 1;
      uint8_t* slot = tr.Slot(k, lo, hi);
      __m512 D0[N], H0[N], V0[N];
      for (int r = 0; r < N; ++r) D0[r] = H0[r] = V0[r] = F;
      if (lo <= hi) {
        const int m = L2 - k;
        __m512 S[N];
        sc.template Lanes<N>(m, base, S);
        // The lanes of row L1 (LEFT opens at the extension score) and of
        // the row whose column is L2 (so does UP).
        const uint64_t lastRow = Bit(L1 - base), lastCol = Bit(k - L2 - base);
        // As in ReadBandReg32, the lowest row rises by at most one an
        // anti-diagonal: the moves are by one lane or none.
        const int sd = base - 1 - base2, sh = base - base1;
        __m512 d2[N], h2[N], v2[N], dl[N], hl[N], vl[N], du[N], hu[N], vu[N];
        for (int r = 0; r < N; ++r) d2[r] = D2[r], h2[r] = H2[r], v2[r] = V2[r];
        if (sd != 0) {
          Move(D2, sd > 0, idxUp, idxDown, d2);
          Move(H2, sd > 0, idxUp, idxDown, h2);
          Move(V2, sd > 0, idxUp, idxDown, v2);
        }
        for (int r = 0; r < N; ++r)
          dl[r] = du[r] = D1[r], hl[r] = hu[r] = H1[r], vl[r] = vu[r] = V1[r];
        if (sh == 0) {
          Move(D1, false, idxUp, idxDown, du);
          Move(H1, false, idxUp, idxDown, hu);
          Move(V1, false, idxUp, idxDown, vu);
        } else {
          Move(D1, true, idxUp, idxDown, dl);
          Move(H1, true, idxUp, idxDown, hl);
          Move(V1, true, idxUp, idxDown, vl);
        }
        for (int r = 0; r < N; ++r) {
          const int at = base + 16 * r;
          const __m512 eh = LoadLanes(colExt + m + at, r);
          const __m512 oh =
              _mm512_mask_blend_ps(Part(lastRow, r), LoadLanes(colOpen + m + at, r), eh);
          const __m512 ev = _mm512_loadu_ps(rowExt + at);
          const __m512 ov =
              _mm512_mask_blend_ps(Part(lastCol, r), _mm512_loadu_ps(rowOpen + at), ev);
          __mmask16 k0, k1, k2, k3, k4, k5;
          D0[r] = _mm512_add_ps(Best3(d2[r], h2[r], v2[r], k0, k1), S[r]);
          H0[r] = Best3(_mm512_add_ps(dl[r], oh), _mm512_add_ps(hl[r], eh),
                        _mm512_add_ps(vl[r], oh), k2, k3);
          V0[r] = Best3(_mm512_add_ps(du[r], ov), _mm512_add_ps(hu[r], ov),
                        _mm512_add_ps(vu[r], ev), k4, k5);
          // Bit b of a lane's code from mask b, narrowed to bytes; the
          // codes of lanes 1 on are the band's cells, so lane 0 is not stored.
          const __mmask16 ks[6] = {k0, k1, k2, k3, k4, k5};
          __m512i code = _mm512_setzero_si512();
          for (int b = 0; b < 6; ++b)
            code = _mm512_mask_or_epi32(code, ks[b], code, _mm512_set1_epi32(1 << b));
          _mm512_mask_cvtepi32_storeu_epi8(slot + 16 * r - 1, __mmask16(r == 0 ? 0xFFFE : 0xFFFF),
                                           code);
        }
        tr.Commit(k, lo, hi, slot);
      }
      // The cells next to the band: row lo - 1 in lane 0, row hi + 1 above the cells.
      const uint64_t edges = 1 | Bit(hi + 1 - base);
      for (int r = 0; r < N; ++r) {
        D0[r] = _mm512_mask_mov_ps(D0[r], Part(edges, r), F);
        H0[r] = _mm512_mask_mov_ps(H0[r], Part(edges, r), F);
        V0[r] = _mm512_mask_mov_ps(V0[r], Part(edges, r), F);
      }
      if (lo == 1 && k <= L2) H0[0] = _mm512_mask_mov_ps(H0[0], 1, _mm512_set1_ps(h0[k]));
      if (hi + 1 == k && k <= L1) {
        const uint64_t top = Bit(hi + 1 - base);
        for (int r = 0; r < N; ++r)
          V0[r] = _mm512_mask_mov_ps(V0[r], Part(top, r), _mm512_set1_ps(v0[k]));
      }
      for (int r = 0; r < N; ++r) {
        D2[r] = D1[r], H2[r] = H1[r], V2[r] = V1[r];
        D1[r] = D0[r], H1[r] = H0[r], V1[r] = V0[r];
      }
      base2 = base1, base1 = base;
    }
    alignas(64) float d[kLanes], h[kLanes], v[kLanes];
    for (int r = 0; r < N; ++r) {
      _mm512_store_ps(d + 16 * r, D1[r]);
      _mm512_store_ps(h + 16 * r, H1[r]);
      _mm512_store_ps(v + 16 * r, V1[r]);
    }
    const int at = L1 - base1;
    score = needle_kernel::Best3(d[at], h[at], v[at], start);
  }
};

// Fill<true> of an AVX-512 CPU through FloatBandReg where the band fits
// three registers: false (nothing filled) where it does not.
template <class Sc, class Tr>
bool FillInRegisters(const Sc& sc, int L1, int L2, Band band, float gapOpen, float gapExt,
                     FillScratch& scratch, Tr& tr, int& start, float& score) {
  if (FloatBandReg<2>::Fits(L1, L2, band))
    FloatBandReg<2>::Fill(sc, L1, L2, band, gapOpen, gapExt, scratch, tr, start, score);
  else if (FloatBandReg<3>::Fits(L1, L2, band))
    FloatBandReg<3>::Fill(sc, L1, L2, band, gapOpen, gapExt, scratch, tr, start, score);
  else
    return false;
  return true;
}
#endif

// The whole fill of Fill16 (the loop over anti-diagonals too, so that a
// call runs in one copy compiled for the instruction set).
struct ReadBand16 {
  template <int kLanes, class Tr>
  [[gnu::always_inline]] static void Loop(const int16_t* a, const int16_t* b, const int16_t* gH,
                                          const int16_t* gV, int L1, int L2, Band band, int16_t ext,
                                          int16_t floorScore, Fill16Scratch* scratch, Tr* tr,
                                          int* start, int* score) {
#if NEEDLE_KERNEL_X86
    if constexpr (kLanes == 32) {
      if (ReadBandReg32::Fits(L1, L2, band)) {
        ReadBandReg32::Fill(a, b, gH, gV, L1, L2, band, ext, floorScore, scratch, tr, start, score);
        return;
      }
    }
#endif
    const size_t n = size_t(L1) + 2 + kPad;
    int16_t* buf = scratch->Grow(L1, L2);
    int16_t *D0 = buf, *H0 = buf + n, *V0 = buf + 2 * n;
    int16_t *D1 = buf + 3 * n, *H1 = buf + 4 * n, *V1 = buf + 5 * n;
    int16_t *D2 = buf + 6 * n, *H2 = buf + 7 * n, *V2 = buf + 8 * n;
    int16_t* v0 = buf + 9 * n;   // V(i, 0)
    int16_t* h0 = buf + 10 * n;  // H(0, j)
    // Leading end gaps: the first position is free.
    for (int j = 1; j <= L2; ++j) h0[j] = j <= band.right ? int16_t((j - 1) * ext) : floorScore;
    for (int i = 1; i <= L1; ++i) v0[i] = i <= band.left ? int16_t((i - 1) * ext) : floorScore;
    D0[0] = 0;
    H0[0] = V0[0] = floorScore;
    D0[1] = H0[1] = V0[1] = floorScore;
    for (int k = 1; k <= L1 + L2; ++k) {
      std::swap(D2, D1), std::swap(H2, H1), std::swap(V2, V1);
      std::swap(D1, D0), std::swap(H1, H0), std::swap(V1, V0);
      const int lo = band.DiagLo(k, L2), hi = band.DiagHi(k, L1);
      uint8_t* slot = tr->Slot(k, lo, hi);
      if (lo <= hi) {
        const int cnt = (hi - lo + kLanes) & ~(kLanes - 1);
#if NEEDLE_KERNEL_X86
        if constexpr (kLanes == 32)
          ReadCells16x32::Loop(D1, H1, V1, D2, H2, V2, a, b, gH, gV, L2 - k, D0, H0, V0, slot, lo,
                               cnt, ext);
        else
#endif
          ReadCells16::Loop<kLanes>(D1, H1, V1, D2, H2, V2, a, b, gH, gV, L2 - k, D0, H0, V0, slot,
                                    lo, cnt, ext);
        if (D1[hi] == floorScore && H1[hi] == floorScore && V1[hi] == floorScore) {
          H0[hi] = floorScore;
          slot[hi - lo] &= uint8_t(~(3 << 2));
        }
        if (D1[lo - 1] == floorScore && H1[lo - 1] == floorScore && V1[lo - 1] == floorScore) {
          V0[lo] = floorScore;
          slot[0] &= uint8_t(~(3 << 4));
        }
        tr->Commit(k, lo, hi, slot);
      }
      D0[lo - 1] = H0[lo - 1] = V0[lo - 1] = floorScore;
      if (lo == 1 && k <= L2) H0[0] = h0[k];
      D0[hi + 1] = H0[hi + 1] = V0[hi + 1] = floorScore;
      if (hi + 1 == k && k <= L1) V0[k] = v0[k];
    }
    *score = Best3(D0[L1], H0[L1], V0[L1], *start);
  }
};

// Fills a read-read band (L1, L2 >= 1) as Fill<true, I> does, in doubled
// integer scores: a, b, gH and gV as ReadCells16 takes them (gH[L1] and
// gV[0] the doubled extension score `ext`, the others the open score).
// Returns the best final score (doubled) and the start state of the
// traceback.
template <Isa I, class Tr>
int Fill16(const int16_t* a, const int16_t* b, const int16_t* gH, const int16_t* gV, int L1, int L2,
           Band band, int16_t ext, int16_t floorScore, Fill16Scratch& scratch, Tr& tr, int& start) {
  int score;
  For<I>::template Run16<ReadBand16>(a, b, gH, gV, L1, L2, band, ext, floorScore, &scratch, &tr,
                                     &start, &score);
  return score;
}

// Walks the traceback from (L1, L2) in state `start` and hands every output
// column, last first, to the emitter `em`:
//   Pair(i, j) (row i with column j), RowGap(i) (row i against a gap),
//   ColGap(j) (column j against a gap), Fail(i, j) (the state reached at (i, j) is
//   not a valid code, e.g. a cell outside the band: never returns).
template <class Tr, class Em>
void Walk(const Tr& tr, int L1, int L2, int start, Em& em) {
  int i = L1, j = L2, s = start;
  while (i > 0 && j > 0) {
    if (s < 0 || s > 2) em.Fail(i, j);
    const int next = tr.Get(i, j, s);
    if (s == 0) {
      em.Pair(i, j);
      --i;
      --j;
    } else if (s == 1) {
      em.ColGap(j);
      --j;
    } else {
      em.RowGap(i);
      --i;
    }
    s = next;
  }
  for (; i > 0; --i) em.RowGap(i);
  for (; j > 0; --j) em.ColGap(j);
}

}  // namespace needle_kernel
