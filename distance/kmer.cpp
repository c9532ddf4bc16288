/*
 * Counts the k-mers of reads and turns shared counts into similarities between two reads, a read
 * and a cluster, or two clusters. KmerCount fills a count table and a window list, KmerDistinct
 * condenses them into one entry per code, and half-byte or one-byte tables are packed from that
 * list where the counts allow. Comparisons walk a list against a table, or compare two packed
 * tables with the vector form picked at start-up. BuildKmer runs this over the loaded reads with
 * each thread's own engine, so Global::Init must come first. An engine's seen-code set is scratch
 * shared by its methods and must be cleared after each walk.
 */
#include "distance/kmer.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNWICK_X86 1
#endif

#include "base/nucleotide.h"
#include "base/readstore.h"
#include "base/util.h"
#include "distance/global.h"

namespace {

// Base codes of the k-mers: A/a 0, G/g 1, C/c 2, T/t 3, everything else
// (N included) -1.
inline int BaseCode(char c) {
  const int code = NucleotideCode(c);
  return code < 4 ? code : -1;
}

// Number of windows of a read of length len.
inline int Windows(int len, int k) { return len - k + 1; }

// Runs f with the counts of a distinct list, one byte or 32 bits each.
template <typename F>
void WithCounts(const KmerList* l, F&& f) {
  // The generic callable is instantiated once per count width, so the width is tested once per
  // list and not inside the loops.
  if (l->wide)
    f(l->wideCounts());
  else
    f(l->narrow());
}

// Shared windows of a distinct list with a table of counts of any integer
// type.
template <typename T>
int SharedWith(const KmerList* distA, const T* tabB) {
  const int m = distA->m;
  const uint16_t* code = distA->codes();
  int sum = 0;
  WithCounts(distA, [&](const auto* count) {
    // Codes missing from the list have count 0 in A and would add nothing, so the list walk equals
    // a walk over the full table. A code seen 3 times in A and 2 times in B adds 2.
    for (int i = 0; i < m; ++i) sum += std::min<int>(count[i], tabB[code[i]]);
  });
  return sum;
}

// The __extension__ mark keeps pedantic builds from rejecting the non-standard 128-bit type.
__extension__ typedef __int128 Int128;

// The sum's integer, min(k * w, count) summed, as a quotient of w.
float OverWeight(Int128 scaled, int64_t w) {
  // The quotient is formed in double and rounded to float at the end; dividing in float would
  // first round a large sum.
  return static_cast<float>(static_cast<double>(scaled) / static_cast<double>(w));
}

// The read-cluster sum of a read's k-mers against a cluster of total
// abundance w: over the read's distinct codes, the smaller of the read's
// count and the cluster's mean count tab[c] / w. Taken as the exact integer
// sum of min(count * w, tab[c]) divided by w once, so that no form of it
// depends on the order of its additions (and no chain of roundings holds
// the processor up). A product beyond 64 bits exceeds every count of the
// table, so it stands as the largest 64-bit value; sums over 64-bit tables
// run in 128 bits.
template <typename C, typename T>
float MeanCountSum(const uint16_t* code, const C* count, int m, const T* tab, int64_t w) {
  using Acc = std::conditional_t<sizeof(T) == 8, Int128, int64_t>;
  // The largest count whose product with w still fits 64 bits. w must be positive: zero would
  // divide by zero here.
  const int64_t limit = INT64_MAX / w;
  // With entries of 32 bits or less a 64-bit sum is enough: at most 65536 distinct codes, each
  // adding less than 2^31, stay below 2^47.
  Acc sum = 0;
  for (int i = 0; i < m; ++i) {
    const int64_t k = count[i];
    const int64_t kw = k > limit ? INT64_MAX : k * w;
    // Both sides of the minimum are scaled by w. With count 2, w 3 and an entry of 5 it takes
    // min(6, 5) = 5, and 5 / 3 is the same as min(2, 5 / 3).
    sum += std::min<int64_t>(kw, tab[code[i]]);
  }
  return OverWeight(sum, w);
}

// Picks the count width of the list and hands over to the array form above.
template <typename T>
float MeanCountSum(const KmerList* distA, const T* tab, int64_t w) {
  float sum = 0.0f;
  WithCounts(distA, [&](const auto* count) {
    sum = MeanCountSum(distA->codes(), count, distA->m, tab, w);
  });
  return sum;
}

// The cluster-cluster similarity from the common mass and the two sums.
inline float CommonOverSmaller(float common, float sa, float sb) {
  // A cluster without k-mer mass gets similarity 0, which also keeps the division below from
  // having a zero divisor.
  if (static_cast<double>(sa) <= 1e-10 || static_cast<double>(sb) <= 1e-10) return 0.0f;
  return common / std::min(sa, sb);
}

// Runs f with the batch size n (1 to kKmerBatch) as a compile-time constant,
// so the chains of a batch are unrolled side by side.
template <typename F>
void Batch(int n, F&& f) {
  // The size travels in the type of the argument, so the callable can use it as a template
  // argument. Sizes outside the cases, 0 included, end in Fatal.
  switch (n) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 5:
      return f(std::integral_constant<int, 5>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    case 7:
      return f(std::integral_constant<int, 7>{});
    case 8:
      return f(std::integral_constant<int, 8>{});
    default:
      Fatal("k-mer batch of %d: at most %d\n", n, kKmerBatch);
  }
}

static_assert(kKmerBatch == 8, "Batch covers every size up to kKmerBatch");

// One-byte tables exist up to this K (4096 bytes a read).
constexpr int kBytesMaxK = 6;
// One-byte tables are padded with zeros to a multiple of this many bytes.
constexpr int kBytesStep = 32;

// Sum over n bytes (a multiple of kBytesStep) of the smaller of a[i], b[i].
int SharedBytesPlain(const uint8_t* a, const uint8_t* b, int n) {
  // The reference result for the vector forms. Even 4096 bytes of 255 sum to about a million, well
  // inside an int.
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += std::min(a[i], b[i]);
  return sum;
}

// The same over half-byte tables: the smaller of the low halves plus the
// smaller of the high halves of each byte.
int SharedNibblesPlain(const uint8_t* a, const uint8_t* b, int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i)
    sum += std::min(a[i] & 15, b[i] & 15) + std::min(a[i] >> 4, b[i] >> 4);
  return sum;
}

#ifdef TARNWICK_X86
// The shift by 4 works on 16-bit lanes and drags bits of the neighbouring byte in, so the mask
// after it is needed. Two halves of at most 15 add to at most 30, which fits a byte, and the sum
// of absolute differences against zero then gathers eight bytes into each 64-bit lane.
int SharedNibblesSse2(const uint8_t* a, const uint8_t* b, int n) {
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi8(15);
  __m128i acc = zero;
  for (int i = 0; i < n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = _mm_min_epu8(_mm_and_si128(x, low), _mm_and_si128(y, low));
    __m128i hi = _mm_min_epu8(_mm_and_si128(_mm_srli_epi16(x, 4), low),
                              _mm_and_si128(_mm_srli_epi16(y, 4), low));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_add_epi8(lo, hi), zero));
  }
  // The accumulator holds two 64-bit partial sums, one per half of the register, which are added
  // here.
  return static_cast<int>(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}

// The target attribute lets this compile without global AVX2 flags, so it may be called just where
// the processor reports AVX2. The steps are those of the SSE2 form at twice the width.
__attribute__((target("avx2"))) int SharedNibblesAvx2(const uint8_t* a, const uint8_t* b, int n) {
  const __m256i zero = _mm256_setzero_si256(), low = _mm256_set1_epi8(15);
  __m256i acc = zero;
  for (int i = 0; i < n; i += 32) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    __m256i lo = _mm256_min_epu8(_mm256_and_si256(x, low), _mm256_and_si256(y, low));
    __m256i hi = _mm256_min_epu8(_mm256_and_si256(_mm256_srli_epi16(x, 4), low),
                                 _mm256_and_si256(_mm256_srli_epi16(y, 4), low));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_add_epi8(lo, hi), zero));
  }
  __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<int>(_mm_cvtsi128_si64(h) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
}

// 64 bytes a step; n is a multiple of 32, so a last step may load half.
__attribute__((target("avx512bw"))) int SharedNibblesAvx512(const uint8_t* a, const uint8_t* b,
                                                            int n) {
  const __m512i zero = _mm512_setzero_si512(), low = _mm512_set1_epi8(15);
  __m512i acc = zero;
  for (int i = 0; i < n; i += 64) {
    // With 32 bytes left the mask holds the low 32 bits, and masked-out bytes are neither read nor
    // counted, so the load does not run past the table. The full step is a case of its own because
    // shifting a 64-bit one by 64 is undefined.
    const __mmask64 m = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
    __m512i x = _mm512_maskz_loadu_epi8(m, a + i);
    __m512i y = _mm512_maskz_loadu_epi8(m, b + i);
    __m512i lo = _mm512_min_epu8(_mm512_and_si512(x, low), _mm512_and_si512(y, low));
    __m512i hi = _mm512_min_epu8(_mm512_and_si512(_mm512_srli_epi16(x, 4), low),
                                 _mm512_and_si512(_mm512_srli_epi16(y, 4), low));
    acc = _mm512_add_epi64(acc, _mm512_sad_epu8(_mm512_add_epi8(lo, hi), zero));
  }
  // The aligned store below requires this 64-byte alignment.
  alignas(64) int64_t lanes[8];
  _mm512_store_si512(lanes, acc);
  int64_t sum = 0;
  for (int64_t v : lanes) sum += v;
  return static_cast<int>(sum);
}

// Takes 32 bytes a step as two 16-byte halves with an accumulator each, so n must be a multiple of
// 32. The rounding of BytesLen in the constructor guarantees that.
int SharedBytesSse2(const uint8_t* a, const uint8_t* b, int n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = zero, acc1 = zero;
  for (int i = 0; i < n; i += 32) {
    __m128i m0 = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    __m128i m1 = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16)));
    acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(m0, zero));
    acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(m1, zero));
  }
  __m128i acc = _mm_add_epi64(acc0, acc1);
  return static_cast<int>(_mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}

// Adds the smaller bytes in four 64-bit lanes, then folds the upper 128 bits onto the lower and
// adds the remaining two lanes.
__attribute__((target("avx2"))) int SharedBytesAvx2(const uint8_t* a, const uint8_t* b, int n) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;
  for (int i = 0; i < n; i += 32) {
    __m256i m = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(m, zero));
  }
  __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<int>(_mm_cvtsi128_si64(h) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(h, h)));
}
#endif

#ifdef TARNWICK_X86
// The read-cluster sums of reads with one-byte counts against a one-byte
// table of 1,024 codes (K = 5), 64 codes a step: the table sits in sixteen
// 512-bit registers and each code's entry is picked by byte permutes over
// their eight pairs; the read's count times the weight capped at 255 (past
// it every product exceeds every entry, as the full product does) is taken
// in 16 bits, the smaller of it and the entry summed by sums of absolute
// differences. The same integer as MeanCountSum's.
constexpr int kVbmiTabLen = 1024;

// GCC 12 warns of the undefined upper halves its own AVX-512 casts and
// inserts start from (a false positive of its headers).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixteen registers of 64 bytes hold the 1,024 entries in code order; registers 2p and 2p + 1 form
// pair p, covering codes 128p to 128p + 127.
struct VbmiTable {
  __m512i t[16];
};

// Reads exactly 1,024 bytes, so the table must have at least kVbmiTabLen entries.
[[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vbmi")]] inline VbmiTable LoadVbmi(
    const uint8_t* tab) {
  VbmiTable v;
  for (int p = 0; p < 16; ++p) v.t[p] = _mm512_loadu_si512(tab + 64 * p);
  return v;
}

// Narrows two registers of 16-bit lanes to one register of bytes, lo first. Each lane is truncated
// to its low 8 bits, so a value above 255 must be capped beforehand unless its high bits are meant
// to be lost, as they are for the index below.
[[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vbmi")]] inline __m512i Bytes(
    __m512i lo, __m512i hi) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi16_epi8(lo)),
                            _mm512_cvtepi16_epi8(hi), 1);
}

// The list must have one-byte counts and codes below 1,024. The low 7 bits of a code select a byte
// within a register pair and the upper 3 bits select the pair: code 300 is 2 * 128 + 44, so it is
// byte 44 of pair 2, which is entry 4 * 64 + 44 of the table.
[[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vbmi")]] inline uint64_t SumVbmi(
    const VbmiTable& v, const KmerList* l, int64_t w) {
  const int m = l->m;
  const uint16_t* code = l->codes();
  const uint8_t* count = l->narrow();
  // Capping the weight at 255 keeps the largest product at 255 * 255 = 65025, which fits an
  // unsigned 16-bit lane. Counts in a list are at least 1, so a capped weight still gives a
  // product no smaller than any one-byte entry.
  const __m512i weight = _mm512_set1_epi16(static_cast<int16_t>(std::min<int64_t>(w, 255)));
  const __m512i top = _mm512_set1_epi16(255), zero = _mm512_setzero_si512();
  __m512i acc = zero;
  for (int i = 0; i < m; i += 64) {
    // In a short last step the lanes beyond m load a zero count, so their product is 0 and they
    // add nothing, whatever entry their zero code picks.
    const __mmask64 mask = m - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (m - i)) - 1;
    const __m512i c0 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask), code + i);
    const __m512i c1 = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(mask >> 32), code + i + 32);
    const __m512i index = Bytes(c0, c1);
    const __m512i pair = Bytes(_mm512_srli_epi16(c0, 7), _mm512_srli_epi16(c1, 7));
    // The permute ignores bit 7 of the index, so pair 0 is first looked up for all lanes; the loop
    // then overwrites the lanes whose code belongs to another pair.
    __m512i entry = _mm512_permutex2var_epi8(v.t[0], index, v.t[1]);
    for (int p = 1; p < 8; ++p) {
      const __mmask64 here = _mm512_cmpeq_epi8_mask(pair, _mm512_set1_epi8(static_cast<char>(p)));
      entry = _mm512_mask_mov_epi8(entry, here,
                                   _mm512_permutex2var_epi8(v.t[2 * p], index, v.t[2 * p + 1]));
    }
    const __m512i k = _mm512_maskz_loadu_epi8(mask, count + i);
    const __m512i k0 = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(k));
    const __m512i k1 = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(k, 1));
    // The products are cut to 255 before narrowing, since Bytes would otherwise keep just their
    // low 8 bits. The cut does not change the minimum with an entry of at most 255.
    const __m512i kw = Bytes(_mm512_min_epu16(_mm512_mullo_epi16(k0, weight), top),
                             _mm512_min_epu16(_mm512_mullo_epi16(k1, weight), top));
    acc = _mm512_add_epi64(acc, _mm512_sad_epu8(_mm512_min_epu8(kw, entry), zero));
  }
  return static_cast<uint64_t>(_mm512_reduce_add_epi64(acc));
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void ReadsToTableVbmi(const KmerList* const* lists,
                                                                     int n, const uint8_t* tab,
                                                                     int64_t w, float* sums) {
  // The table is loaded once and reused for the whole batch. Lists with 32-bit counts cannot go
  // through SumVbmi and take the scalar sum, which gives the same integer.
  const VbmiTable v = LoadVbmi(tab);
  for (int j = 0; j < n; ++j)
    sums[j] = lists[j]->wide ? MeanCountSum(lists[j], tab, w)
                             : OverWeight(static_cast<Int128>(SumVbmi(v, lists[j], w)), w);
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void ReadToTablesVbmi(const KmerList* l,
                                                                     const uint8_t* const* tabs,
                                                                     const int64_t* w, int n,
                                                                     float* sums) {
  // The caller must have ruled out a list with 32-bit counts, as there is no scalar branch here.
  // The table changes with every j, so it is loaded anew each time.
  for (int j = 0; j < n; ++j)
    sums[j] = OverWeight(static_cast<Int128>(SumVbmi(LoadVbmi(tabs[j]), l, w[j])), w[j]);
}

bool HasVbmi() {
  // This runs during static initialisation, so the processor model is set up explicitly before it
  // is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
const bool kVbmi = HasVbmi();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The widest form this processor runs, chosen once.
SharedBytesForm::Fn PickWidest(const std::vector<SharedBytesForm>& forms) {
  // The last runnable form wins, so the lists must be ordered from narrowest to widest. The first
  // entry is the starting choice and has to run on every processor.
  SharedBytesForm::Fn fn = forms.front().fn;
  for (const SharedBytesForm& f : forms)
    if (f.runs) fn = f.fn;
  return fn;
}
// Set once during static initialisation and constant afterwards, so threads can call through both
// pointers without locking.
const SharedBytesForm::Fn kSharedBytes = PickWidest(SharedBytesForms());
const SharedBytesForm::Fn kSharedNibbles = PickWidest(SharedNibblesForms());

}  // namespace

// Lists the forms compiled in, including those this processor cannot execute; test runs before
// calling fn. PickWidest relies on the order, so a wider form belongs after the narrower ones.
std::vector<SharedBytesForm> SharedBytesForms() {
  std::vector<SharedBytesForm> forms = {{"plain", SharedBytesPlain, true}};
#ifdef TARNWICK_X86
  __builtin_cpu_init();
  forms.push_back({"sse2", SharedBytesSse2, true});
  forms.push_back({"avx2", SharedBytesAvx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

std::vector<SharedBytesForm> SharedNibblesForms() {
  std::vector<SharedBytesForm> forms = {{"plain", SharedNibblesPlain, true}};
#ifdef TARNWICK_X86
  __builtin_cpu_init();
  forms.push_back({"sse2", SharedNibblesSse2, true});
  forms.push_back({"avx2", SharedNibblesAvx2, __builtin_cpu_supports("avx2") != 0});
  // Only the byte-and-word extension is asked for, as the function is compiled for that target.
  forms.push_back({"avx512", SharedNibblesAvx512, __builtin_cpu_supports("avx512bw") != 0});
#endif
  return forms;
}

Kmer::Kmer(int K, int base) : AlphaSize(base), KLen(K) {
  // Codes must stay below the 65536 entries of the seen-code set.
  if (K < 1 || K > 8) Fatal("k-mer length %d must lie in 1..8\n", K);
  // KmerCount shifts by 2 bits per letter and masks with TabLen - 1, which is right only for an
  // alphabet of four.
  if (base != 4) Fatal("k-mer alphabet of %d letters: only the 4 bases are coded\n", base);
  TabLen = static_cast<int>(pow(static_cast<double>(base), static_cast<double>(K)));
  // Both lengths are in bytes and rounded up to whole 32-byte steps for the vector loops. K = 5
  // gives 1,024 codes, 1,024 bytes and 512 bytes of halves; K = 2 gives 16 codes, and both lengths
  // become 32.
  BytesLen = (TabLen + kBytesStep - 1) / kBytesStep * kBytesStep;
  NibblesLen = ((TabLen + 1) / 2 + kBytesStep - 1) / kBytesStep * kBytesStep;
}

int Kmer::KmerCode(char c) { return BaseCode(c); }

// Returns a zeroed table of TabLen counts that the caller owns and releases with free.
int* Kmer::AllocCodeTable() {
  int* tab = static_cast<int*>(Malloc(sizeof(int) * TabLen));
  memset(tab, 0, sizeof(int) * TabLen);
  return tab;
}

// Reads the K letters as a base-4 number, first letter highest: with K = 5, AGCTA has codes 0 1 2
// 3 0 and gives 64 + 32 + 12 = 108. A negative result reports failure: -(p + 1) when the first
// letter without a code is at position p, and -K - 1 when the string ends inside the window, which
// takes precedence.
int Kmer::KmerIndex(const char* s) {
  int idx = 0, bad = -1;
  for (int i = 0; i < KLen; ++i) {
    if (s[i] == '\0') return -KLen - 1;
    int c = KmerCode(s[i]);
    if (c < 0 && bad < 0) bad = i;
    // After a letter without a code this value is meaningless, but the return below then ignores
    // it.
    idx = idx * AlphaSize + c;
  }
  return bad >= 0 ? -(bad + 1) : idx;
}

// prev must be the valid code of the window that starts one letter before s, because only the last
// letter of the new window is looked up. A negative prev from a failed window must not be passed
// on.
int Kmer::KmerIndexNext(int prev, const char* s) {
  for (int i = 0; i < KLen; ++i)
    if (s[i] == '\0') return -KLen - 1;
  int c = KmerCode(s[KLen - 1]);
  if (c < 0) return -KLen;
  // Multiplying shifts the old letters up and the remainder drops the first one. With K = 5, 108
  // (AGCTA) followed by G gives 432 % 1024 + 1 = 433, the code of GCTAG.
  return static_cast<int>(static_cast<int64_t>(prev) * AlphaSize % TabLen) + c;
}

void Kmer::KmerCount(const char* s, int* tab, int* seq) {
  // One pass with a rolling code: a window is counted once its K letters
  // all have codes, which removes exactly the windows that hold a letter
  // without code.
  int len = static_cast<int>(strlen(s));
  // seq must have room for this many entries. The counts are added to tab, so the caller passes a
  // zeroed table unless it wants to accumulate.
  int n = Windows(len, KLen);
  int written = 0, run = 0;
  unsigned idx = 0;
  const unsigned mask = static_cast<unsigned>(TabLen) - 1;  // TabLen is 4^K
  for (int p = 0; p < len; ++p) {
    int c = BaseCode(s[p]);
    if (c < 0) {
      run = 0;
      continue;
    }
    // The mask keeps the last K letters. Letters from before a break may still sit in idx, but the
    // K fresh letters required below push them out before the next window is counted.
    idx = (idx << 2 | static_cast<unsigned>(c)) & mask;
    if (++run < KLen) continue;
    ++tab[idx];
    if (seq) seq[written++] = static_cast<int>(idx);
  }
  // Valid codes are packed at the front and the rest is -1. With K = 5, AAAAANAAAAA has 7 windows
  // of which 2 count, so seq is 0, 0 and five times -1. A first entry of -1 therefore means that
  // no window was valid, which BuildKmer relies on.
  if (seq)
    for (int i = written; i < n; ++i) seq[i] = -1;
}

void Kmer::ClearSeen(const int* seq, int n) {
  // The set has one bit per code, 64 to a word; for K below 3 the shift gives 0, hence the minimum
  // of one word. At K = 5 it is 16 words, so a read with 100 windows wipes the whole set, while at
  // K = 8 it is 1,024 words and 100 windows clear just the words they touched.
  int words = std::max(1, TabLen >> 6);
  if (words <= n) {
    memset(seen_, 0, sizeof(uint64_t) * words);
    return;
  }
  for (int i = 0; i < n; ++i)
    if (seq[i] >= 0) seen_[seq[i] >> 6] = 0;
}

float Kmer::KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA) {
  // The similarity is relative to the windows of A alone, since the length of B is not passed in.
  int n = Windows(lenA, KLen);
  int sum = 0;
  if (seqA) {
    for (int i = 0; i < n; ++i) {
      int c = seqA[i];
      if (c < 0) continue;
      // The minimum already covers every occurrence of a code, so a repeated window must add
      // nothing; FirstSeen supplies the factor 0 for it.
      sum += FirstSeen(c) * std::min(tabA[c], tabB[c]);
    }
    ClearSeen(seqA, n);
  } else {
    for (int c = 0; c < TabLen; ++c) sum += std::min(tabA[c], tabB[c]);
  }
  return ReadReadSim(sum, lenA, lenA);
}

float Kmer::KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA, int lenB,
                     int wB) {
  // The codes of the read once each: in the order of the window walk, or
  // all codes of the table.
  std::vector<uint16_t> codes;
  std::vector<int> counts;
  if (seqA) {
    for (int i = 0, n = Windows(lenA, KLen); i < n; ++i) {
      const int c = seqA[i];
      if (c < 0 || !FirstSeen(c)) continue;
      codes.push_back(static_cast<uint16_t>(c));
      counts.push_back(tabA[c]);
    }
    // The set has to be empty again before the next walk of this engine, or codes seen here would
    // be skipped there.
    ClearSeen(seqA, Windows(lenA, KLen));
  } else {
    // Without a window list every code is passed on; those with count 0 contribute min(0, entry) =
    // 0, so the sum is the same.
    for (int c = 0; c < TabLen; ++c) {
      codes.push_back(static_cast<uint16_t>(c));
      counts.push_back(tabA[c]);
    }
  }
  const float sum =
      MeanCountSum(codes.data(), counts.data(), static_cast<int>(codes.size()), tabB, wB);
  return ReadClusterSim(sum, lenA, lenB);
}

template <class T, class U>
float Kmer::KmerComp(const T* tabA, const U* tabB, int64_t wA, int64_t wB) {
  // Both weights must be nonzero. They turn the abundance-weighted tables into mean counts, so
  // clusters of different size can be compared.
  const float fa = static_cast<float>(wA), fb = static_cast<float>(wB);
  float common = 0.0f, sa = 0.0f, sb = 0.0f;
  for (int c = 0; c < TabLen; ++c) {
    float a = tabA[c] / fa, b = tabB[c] / fb;
    // Terms are added in ascending code order. Normalise skips zero entries but adds the others in
    // the same order, so the sums of the two routes have the same terms; a changed order could
    // change the float rounding.
    common += std::min(a, b);
    sa += a;
    sb += b;
  }
  return CommonOverSmaller(common, sa, sb);
}

// Walks the windows twice: first to size the list, then to fill it in order of first appearance.
// The result is one block of header, codes and counts, which the caller releases with free.
KmerList* Kmer::KmerDistinct(const int* tab, const int* seq, int n) {
  int m = 0, wide = 0;
  for (int i = 0; i < n; ++i)
    if (seq[i] >= 0 && FirstSeen(seq[i])) {
      ++m;
      // A single count above 255 switches the whole list to 32-bit counts.
      wide |= tab[seq[i]] > 255;
    }
  // Without this reset the second walk would find every code already seen and leave the list
  // empty.
  ClearSeen(seq, n);
  const size_t codeBytes = sizeof(uint16_t) * static_cast<size_t>(KmerList::Padded(m));
  const size_t countBytes = (wide ? sizeof(int32_t) : 1) * static_cast<size_t>(m);
  KmerList* out = static_cast<KmerList*>(Malloc(sizeof(KmerList) + codeBytes + countBytes));
  out->m = m;
  out->wide = wide;
  uint16_t* code = reinterpret_cast<uint16_t*>(out + 1);
  uint8_t* narrow = reinterpret_cast<uint8_t*>(code + KmerList::Padded(m));
  int32_t* wideCount = reinterpret_cast<int32_t*>(narrow);
  // An odd list carries one spare code; it is set because the whole block is later copied by its
  // byte length.
  if (m % 2) code[m] = 0;
  int d = 0;
  for (int i = 0; i < n; ++i) {
    int c = seq[i];
    if (c < 0 || !FirstSeen(c)) continue;
    code[d] = static_cast<uint16_t>(c);
    if (wide)
      wideCount[d] = tab[c];
    else
      narrow[d] = static_cast<uint8_t>(tab[c]);
    ++d;
  }
  ClearSeen(seq, n);
  return out;
}

float Kmer::KmerCompDistinct(const KmerList* distA, const int* tabB, int lenA) {
  return ReadReadSim(SharedWindows(distA, tabB), lenA, lenA);
}

int Kmer::SharedWindows(const KmerList* distA, const int* tabB) const {
  return SharedWith(distA, tabB);
}

int Kmer::SharedWindows(const KmerList* distA, const uint8_t* bytesB) const {
  return SharedWith(distA, bytesB);
}

// Starts a cluster table from one read: codes the read lacks stay 0, the others hold w times their
// count. The caller owns the table.
int64_t* Kmer::KmerCopyDistinct(const KmerList* distA, int64_t w) const {
  int64_t* out = static_cast<int64_t*>(Malloc(sizeof(int64_t) * TabLen));
  memset(out, 0, sizeof(int64_t) * TabLen);
  KmerAddDistinct(out, distA, w);
  return out;
}

void Kmer::KmerAddDistinct(int64_t* tab, const KmerList* distA, int64_t w) const {
  const int m = distA->m;
  const uint16_t* code = distA->codes();
  WithCounts(distA, [&](const auto* count) {
    // w is 64 bits wide, so the product is too, whatever the count width. A code with count 2 and
    // weight 3 adds 6.
    for (int i = 0; i < m; ++i) tab[code[i]] += w * count[i];
  });
}

template <class T>
float Kmer::KmerCompDistinct(const KmerList* distA, const T* tabB, int lenA, int lenB, int64_t wB) {
  return ReadClusterSim(MeanCountSum(distA, tabB, wB), lenA, lenB);
}

uint8_t* Kmer::KmerBytes(const KmerList* distA) const {
  // Returns null when the codes are too many or a count exceeds 255, so callers need another table
  // for such reads; BuildKmer then keeps a full int table.
  if (KLen > kBytesMaxK || distA->wide) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(Malloc(BytesLen));
  memset(out, 0, BytesLen);
  const uint16_t* code = distA->codes();
  const uint8_t* count = distA->narrow();
  for (int i = 0; i < distA->m; ++i) out[code[i]] = count[i];
  return out;
}

int Kmer::SharedBytes(const uint8_t* a, const uint8_t* b) const {
  // Both tables must be BytesLen long, as KmerBytes makes them; the padding is zero in both and
  // adds nothing.
  return kSharedBytes(a, b, BytesLen);
}

uint8_t* Kmer::KmerNibbles(const KmerList* distA) const {
  if (KLen > kBytesMaxK || distA->wide) return nullptr;
  const uint16_t* code = distA->codes();
  const uint8_t* count = distA->narrow();
  // All counts are checked before anything is allocated, so the null return leaves nothing to
  // release.
  for (int i = 0; i < distA->m; ++i)
    if (count[i] > 15) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(Malloc(NibblesLen));
  memset(out, 0, NibblesLen);
  for (int i = 0; i < distA->m; ++i)
    out[code[i] >> 1] = static_cast<uint8_t>(out[code[i] >> 1] | count[i] << (code[i] & 1) * 4);
  return out;
}

int Kmer::SharedNibbles(const uint8_t* a, const uint8_t* b) const {
  return kSharedNibbles(a, b, NibblesLen);
}

// Compares a list of either count width with a packed table, so it also serves a read whose own
// counts do not fit half a byte.
int Kmer::SharedWindowsNibbles(const KmerList* distA, const uint8_t* nibblesB) const {
  const int m = distA->m;
  const uint16_t* code = distA->codes();
  int sum = 0;
  WithCounts(distA, [&](const auto* count) {
    for (int i = 0; i < m; ++i) {
      const int c = code[i];
      // The shift binds tighter than the mask: the byte is moved down by 0 or 4 bits and then cut
      // to one half. For code 7 and a byte of 48 this gives 3.
      sum += std::min<int>(count[i], nibblesB[c >> 1] >> (c & 1) * 4 & 15);
    }
  });
  return sum;
}

float Kmer::ReadReadSim(int shared, int lenA, int lenB) const {
  // The shorter read sets the number of windows that could be shared. With K = 5, lengths 100 and
  // 140 and 48 shared windows, the result is 48 / 96 = 0.5.
  const int len = std::min(lenA, lenB);
  if (Windows(len, KLen) <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(static_cast<float>(shared)) /
                            (static_cast<double>(len - KLen) + 1.0));
}

float Kmer::ReadClusterSim(float sum, int lenA, int lenB) const {
  double denom = static_cast<double>(std::min(lenA, lenB) - KLen) + 1.0;
  // A read or cluster length shorter than K leaves no window; similarity 0 is returned before the
  // denominator can be zero or negative.
  if (Windows(lenA, KLen) <= 0 || denom <= 0.0) return 0.0f;
  return static_cast<float>(sum / denom);
}

// Delivers the sums before ReadClusterSim divides them by the window count. The vector route and
// the scalar loop form the same integers, so the result does not depend on the processor.
template <class T>
void Kmer::ReadClusterSums(const KmerList* const* distA, int n, const T* tab, int64_t w,
                           float* sums) const {
#ifdef TARNWICK_X86
  if constexpr (std::is_same_v<T, uint8_t>) {
    // The vector code is written for exactly 1,024 one-byte entries; other K and wider tables use
    // the loop below.
    if (kVbmi && TabLen == kVbmiTabLen) return ReadsToTableVbmi(distA, n, tab, w, sums);
  }
#endif
  for (int j = 0; j < n; ++j) sums[j] = MeanCountSum(distA[j], tab, w);
}

template <class T>
void Kmer::ClusterReadSums(const KmerList* distA, const T* const* tabs, const int64_t* w, int n,
                           float* sums) const {
#ifdef TARNWICK_X86
  if constexpr (std::is_same_v<T, uint8_t>) {
    // The single list is shared by the whole batch, so its count width is tested once here; in
    // ReadClusterSums the test is made per list.
    if (kVbmi && TabLen == kVbmiTabLen && !distA->wide)
      return ReadToTablesVbmi(distA, tabs, w, n, sums);
  }
#endif
  for (int j = 0; j < n; ++j) sums[j] = MeanCountSum(distA, tabs[j], w[j]);
}

template <class T>
void Kmer::Normalise(const T* tab, int64_t w, KmerNorm& out) const {
  const float fa = static_cast<float>(w);
  // Sized exactly: a cluster keeps its normalised table for as long as a
  // tree node carries it.
  const int n = static_cast<int>(TabLen - std::count(tab, tab + TabLen, 0));
  // Exactly as many entries as there are nonzero counts, so the index i below ends at n.
  std::vector<uint16_t> codes(n);
  std::vector<float> vals(n);
  float sum = 0.0f;
  for (int c = 0, i = 0; c < TabLen; ++c) {
    if (tab[c] == 0) continue;
    const float a = tab[c] / fa;
    codes[i] = static_cast<uint16_t>(c);
    vals[i++] = a;
    sum += a;
  }
  // Swapping hands over the exactly sized buffers, and the previous contents of out are released
  // with the locals on return.
  out.codes.swap(codes);
  out.vals.swap(vals);
  out.sum = sum;
}

namespace {

// The common-mass chains of N normalised clusters against one dense table,
// side by side over the length they share, then each to its end.
template <int N>
void CommonChains(const KmerNorm* const* a, const float* q, float* common) {
  // The clusters have lists of different length, so each chain gets its own bounds and pointers,
  // and the common loop stops at the shortest list.
  int m[N];
  const uint16_t* c[N];
  const float* v[N];
  int shared = static_cast<int>(a[0]->codes.size());
  for (int j = 0; j < N; ++j) {
    m[j] = static_cast<int>(a[j]->codes.size());
    c[j] = a[j]->codes.data();
    v[j] = a[j]->vals.data();
    common[j] = 0.0f;
    shared = std::min(shared, m[j]);
  }
  // Each cluster has its own accumulator, so the additions of different clusters do not wait for
  // one another. Within a cluster the entries keep their order, so the batch size does not affect
  // its sum.
  for (int i = 0; i < shared; ++i)
    for (int j = 0; j < N; ++j) common[j] += std::min(v[j][i], q[c[j][i]]);
  for (int j = 0; j < N; ++j)
    for (int i = shared; i < m[j]; ++i) common[j] += std::min(v[j][i], q[c[j][i]]);
}

}  // namespace

void Kmer::ClusterClusterSims(const KmerNorm* const* a, int n, const float* q, float sq,
                              float* sims) const {
  // Holds one sum per cluster of the largest batch, so n must lie in 1..kKmerBatch. q is a dense
  // table indexed by code and sq its total.
  float common[kKmerBatch];
  Batch(n, [&](auto N) { CommonChains<decltype(N)::value>(a, q, common); });
  for (int j = 0; j < n; ++j) sims[j] = CommonOverSmaller(common[j], a[j]->sum, sq);
}

template <class T>
T* Kmer::KmerCopy(const T* tab, int64_t w) {
  T* out = static_cast<T*>(Malloc(sizeof(T) * TabLen));
  // The product is formed in 64 bits and cut to T, so the caller must choose a T that holds w
  // times the largest count.
  for (int c = 0; c < TabLen; ++c) out[c] = static_cast<T>(w * tab[c]);
  return out;
}

template <class T>
T* Kmer::KmerAdd(const T* tabA, const T* tabB, int64_t wA, int64_t wB) {
  T* out = static_cast<T*>(Malloc(sizeof(T) * TabLen));
  // Merges two tables into a new one owned by the caller: with wA 2, wB 1 and entries 3 and 4 the
  // result is 10. As in KmerCopy, the result has to fit T.
  for (int c = 0; c < TabLen; ++c) out[c] = static_cast<T>(wA * tabA[c] + wB * tabB[c]);
  return out;
}

template <class T, class U>
void Kmer::KmerAdd(T* tab, const U* other, int64_t w) {
  // Adds in place. The sum is computed in 64 bits and cast back, so T has to hold the total.
  for (int c = 0; c < TabLen; ++c) tab[c] = static_cast<T>(tab[c] + w * other[c]);
}

// The forms for the two table types.
#define TARNWICK_KMER_FORMS(T)                                                                   \
  template float Kmer::KmerComp<T, T>(const T*, const T*, int64_t, int64_t);                     \
  template float Kmer::KmerCompDistinct<T>(const KmerList*, const T*, int, int, int64_t);        \
  template void Kmer::ClusterReadSums<T>(const KmerList*, const T* const*, const int64_t*, int,  \
                                         float*) const;                                          \
  template void Kmer::ReadClusterSums<T>(const KmerList* const*, int, const T*, int64_t, float*) \
      const;                                                                                     \
  template void Kmer::Normalise<T>(const T*, int64_t, KmerNorm&) const;                          \
  template T* Kmer::KmerCopy<T>(const T*, int64_t);                                              \
  template T* Kmer::KmerAdd<T>(const T*, const T*, int64_t, int64_t);                            \
  template void Kmer::KmerAdd<T, T>(T*, const T*, int64_t);
// The member templates are defined in a source file, so other source files can link just the forms
// instantiated here. A new table width needs its lines below as well.
TARNWICK_KMER_FORMS(int)
TARNWICK_KMER_FORMS(int64_t)
#undef TARNWICK_KMER_FORMS
// The 8- and 16-bit widths of cluster tables, and cluster tables of any two
// widths together (int is the 32-bit width).
#define TARNWICK_NARROW_FORMS(T)                                                                 \
  template float Kmer::KmerCompDistinct<T>(const KmerList*, const T*, int, int, int64_t);        \
  template void Kmer::ClusterReadSums<T>(const KmerList*, const T* const*, const int64_t*, int,  \
                                         float*) const;                                          \
  template void Kmer::ReadClusterSums<T>(const KmerList* const*, int, const T*, int64_t, float*) \
      const;                                                                                     \
  template void Kmer::KmerAdd<int64_t, T>(int64_t*, const T*, int64_t);
TARNWICK_NARROW_FORMS(uint8_t)
TARNWICK_NARROW_FORMS(uint16_t)
#undef TARNWICK_NARROW_FORMS
template void Kmer::KmerAdd<int64_t, int>(int64_t*, const int*, int64_t);
#define TARNWICK_PAIR_FORM(T, U) \
  template float Kmer::KmerComp<T, U>(const T*, const U*, int64_t, int64_t);
// Emits both argument orders. T and U must differ, because the same explicit instantiation may not
// appear twice.
#define TARNWICK_PAIR_FORMS(T, U) \
  TARNWICK_PAIR_FORM(T, U)        \
  TARNWICK_PAIR_FORM(U, T)
// Equal types use the single form. The pairs int with int and int64_t with int64_t are absent
// because TARNWICK_KMER_FORMS already instantiates them.
TARNWICK_PAIR_FORM(uint8_t, uint8_t)
TARNWICK_PAIR_FORM(uint16_t, uint16_t)
TARNWICK_PAIR_FORMS(uint8_t, uint16_t)
TARNWICK_PAIR_FORMS(uint8_t, int)
TARNWICK_PAIR_FORMS(uint8_t, int64_t)
TARNWICK_PAIR_FORMS(uint16_t, int)
TARNWICK_PAIR_FORMS(uint16_t, int64_t)
TARNWICK_PAIR_FORMS(int, int64_t)
#undef TARNWICK_PAIR_FORMS
#undef TARNWICK_PAIR_FORM

void BuildKmer() {
  // The reads must be loaded and the engines created before this point. Cluster arrays have 2 *
  // SeqNum entries and read arrays SeqNum; FreeKmer uses the same sizes, so SeqNum must not change
  // in between.
  KmerTabs = static_cast<int64_t**>(Malloc(sizeof(int64_t*) * 2 * static_cast<size_t>(SeqNum)));
  KmerTabsNarrow = static_cast<void**>(Malloc(sizeof(void*) * 2 * static_cast<size_t>(SeqNum)));
  KmerTabsBytes = static_cast<uint8_t*>(Malloc(2 * static_cast<size_t>(SeqNum)));
  KmerReadTabs = static_cast<int**>(Malloc(sizeof(int*) * static_cast<size_t>(SeqNum)));
  KmerUniq = static_cast<KmerList**>(Malloc(sizeof(KmerList*) * static_cast<size_t>(SeqNum)));
  KmerTabs4 = static_cast<uint8_t**>(Malloc(sizeof(uint8_t*) * static_cast<size_t>(SeqNum)));
  KmerTabs8 = static_cast<uint8_t**>(Malloc(sizeof(uint8_t*) * static_cast<size_t>(SeqNum)));
  // Cluster entries are filled by clustering; until then they hold nothing.
  std::fill(KmerTabs, KmerTabs + 2 * static_cast<size_t>(SeqNum), nullptr);
  std::fill(KmerTabsNarrow, KmerTabsNarrow + 2 * static_cast<size_t>(SeqNum), nullptr);
  std::fill(KmerTabsBytes, KmerTabsBytes + 2 * static_cast<size_t>(SeqNum), 0);
  const int k = Global::Kmer_Len;
  int noWindow = 0;
#pragma omp parallel reduction(+ : noWindow)
  {
    // The engine pointer is thread-local and has to be fetched inside the parallel region; a copy
    // taken outside would make the threads share one seen-code set.
    Kmer* engine = Global::kmer;
    // The table and window codes of one read at a time; the table is
    // emptied again through the read's distinct codes.
    std::vector<int> tab(engine->TabLen), seq;
#pragma omp for schedule(dynamic, 1)
    // Each iteration writes just the array entries of its own read, so these need no lock. Alloc
    // on the shared block store is called from several threads at once.
    for (int i = 0; i < SeqNum; ++i) {
      // A read shorter than K has no windows; the negative difference is raised to 0 and the read
      // gets an empty list.
      int n = std::max(0, Windows(SeqLens[i], k));
      seq.resize(n);
      engine->KmerCount(SeqStrs[i], tab.data(), seq.data());
      KmerList* list = engine->KmerDistinct(tab.data(), seq.data(), n);
      uint8_t* tab4 = engine->KmerNibbles(list);
      // The smallest table that holds the counts is kept: half bytes, else bytes, else a full int
      // table through KmerCopy.
      uint8_t* tab8 = tab4 ? nullptr : engine->KmerBytes(list);
      KmerReadTabs[i] = nullptr;
      if (!tab4 && !tab8) KmerReadTabs[i] = engine->KmerCopy(tab.data(), 1);
      // Resetting through the list touches just the codes this read used. It must come after
      // KmerDistinct and KmerCopy, which still read the table.
      const uint16_t* code = list->codes();
      for (int d = 0; d < list->m; ++d) tab[code[d]] = 0;
      // The list and its table, moved into one block of the read store.
      const size_t listBytes = (list->bytes() + 15) / 16 * 16;
      // The list length is rounded up to 16 bytes, for example 301 to 304, and the packed table
      // starts there. Without a packed table the block holds the list alone.
      const size_t tabBytes = tab4 ? engine->NibblesLen : tab8 ? engine->BytesLen : 0;
      char* block =
          static_cast<char*>(ReadKmerBlocks.Alloc(listBytes + tabBytes, static_cast<uint32_t>(i)));
      memcpy(block, list, list->bytes());
      if (tabBytes) memcpy(block + listBytes, tab4 ? tab4 : tab8, tabBytes);
      KmerUniq[i] = reinterpret_cast<KmerList*>(block);
      KmerTabs4[i] = tab4 ? reinterpret_cast<uint8_t*>(block + listBytes) : nullptr;
      KmerTabs8[i] = tab8 ? reinterpret_cast<uint8_t*>(block + listBytes) : nullptr;
      // The block now holds copies, so the temporary list and tables are released; free accepts
      // the null ones.
      free(list);
      free(tab4);
      free(tab8);
      // seq is empty when n is 0, so the length is tested before its first entry is read.
      if (n == 0 || seq[0] < 0) ++noWindow;
    }
  }
  if (noWindow > 0)
    fprintf(stderr,
            "Warning: %d reads hold no k-mer of length %d; they stay alone at every level.\n",
            noWindow, k);
}

void CompactReadKmers() {
  // The list starts its block, so it takes the new address directly, while a packed table keeps
  // its offset from the block start. Full int tables in KmerReadTabs lie outside the blocks and
  // stay put. Pointers copied elsewhere before the call are not updated.
  ReadKmerBlocks.Compact([](uint32_t r, const void* from, void* to) {
    const uint8_t* old = static_cast<const uint8_t*>(from);
    uint8_t* now = static_cast<uint8_t*>(to);
    KmerUniq[r] = reinterpret_cast<KmerList*>(now);
    if (KmerTabs4[r]) KmerTabs4[r] = now + (KmerTabs4[r] - old);
    if (KmerTabs8[r]) KmerTabs8[r] = now + (KmerTabs8[r] - old);
  });
}

void FreeKmer() {
  // The null checks let this run when BuildKmer has not; unfilled entries are null, which free
  // ignores.
  if (KmerTabs)
    for (size_t i = 0; i < 2 * static_cast<size_t>(SeqNum); ++i) free(KmerTabs[i]);
  if (KmerTabsNarrow)
    for (size_t i = 0; i < 2 * static_cast<size_t>(SeqNum); ++i) free(KmerTabsNarrow[i]);
  for (int i = 0; KmerReadTabs && i < SeqNum; ++i) free(KmerReadTabs[i]);
  // The lists and packed tables live inside these blocks, so they go with them; KmerUniq,
  // KmerTabs4 and KmerTabs8 must not have their entries freed one by one.
  ReadKmerBlocks.Clear();
  free(KmerTabs);
  free(KmerTabsNarrow);
  free(KmerTabsBytes);
  free(KmerReadTabs);
  free(KmerUniq);
  free(KmerTabs4);
  free(KmerTabs8);
  // Resetting the pointers keeps a second call from freeing the same arrays again.
  KmerTabs = nullptr;
  KmerTabsNarrow = nullptr;
  KmerTabsBytes = nullptr;
  KmerReadTabs = nullptr;
  KmerUniq = nullptr;
  KmerTabs4 = nullptr;
  KmerTabs8 = nullptr;
}
