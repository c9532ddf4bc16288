#include "distance/kmer.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "distance/global.h"
#include "driver/readstore.h"
#include "driver/util.h"

namespace {

// Base codes by character: A/a 0, G/g 1, C/c 2, T/t 3, everything else -1.
struct CodeTable {
  signed char code[256];
  CodeTable() {
    memset(code, -1, sizeof code);
    const char* bases = "AGCT";
    for (int i = 0; i < 4; ++i) {
      code[static_cast<unsigned char>(bases[i])] = static_cast<signed char>(i);
      code[static_cast<unsigned char>(tolower(bases[i]))] = static_cast<signed char>(i);
    }
  }
};
const CodeTable kCodes;

inline int BaseCode(char c) { return kCodes.code[static_cast<unsigned char>(c)]; }

// Number of windows of a read of length len.
inline int Windows(int len, int k) { return len - k + 1; }

}  // namespace

Kmer::Kmer(int K, int base) : AlphaSize(base), KLen(K) {
  // Codes must stay below the 65536 entries of the seen-code set.
  if (K < 1 || K > 8) Fatal("k-mer length %d must lie in 1..8\n", K);
  if (base != 4) Fatal("k-mer alphabet of %d letters: only the 4 bases are coded\n", base);
  TabLen = static_cast<int>(pow(static_cast<double>(base), static_cast<double>(K)));
}

int Kmer::KmerCode(char c) { return BaseCode(c); }

int* Kmer::AllocCodeTable() {
  int* tab = static_cast<int*>(Malloc(sizeof(int) * TabLen));
  memset(tab, 0, sizeof(int) * TabLen);
  return tab;
}

int Kmer::KmerIndex(const char* s) {
  int idx = 0, bad = -1;
  for (int i = 0; i < KLen; ++i) {
    if (s[i] == '\0') return -KLen - 1;
    int c = KmerCode(s[i]);
    if (c < 0 && bad < 0) bad = i;
    idx = idx * AlphaSize + c;
  }
  return bad >= 0 ? -(bad + 1) : idx;
}

int Kmer::KmerIndexNext(int prev, const char* s) {
  for (int i = 0; i < KLen; ++i)
    if (s[i] == '\0') return -KLen - 1;
  int c = KmerCode(s[KLen - 1]);
  if (c < 0) return -KLen;
  return static_cast<int>(static_cast<int64_t>(prev) * AlphaSize % TabLen) + c;
}

void Kmer::KmerCount(const char* s, int* tab, int* seq) {
  // One pass with a rolling code: a window is counted once its K letters
  // all have codes, which removes exactly the windows that hold a letter
  // without code.
  int len = static_cast<int>(strlen(s));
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
    idx = (idx << 2 | static_cast<unsigned>(c)) & mask;
    if (++run < KLen) continue;
    ++tab[idx];
    if (seq) seq[written++] = static_cast<int>(idx);
  }
  if (seq)
    for (int i = written; i < n; ++i) seq[i] = -1;
}

void Kmer::ClearSeen(const int* seq, int n) {
  int words = std::max(1, TabLen >> 6);
  if (words <= n) {
    memset(seen_, 0, sizeof(uint64_t) * words);
    return;
  }
  for (int i = 0; i < n; ++i)
    if (seq[i] >= 0) seen_[seq[i] >> 6] = 0;
}

float Kmer::KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA) {
  int n = Windows(lenA, KLen);
  if (n <= 0) return 0.0f;
  int sum = 0;
  if (seqA) {
    for (int i = 0; i < n; ++i) {
      int c = seqA[i];
      if (c < 0) continue;
      sum += FirstSeen(c) * std::min(tabA[c], tabB[c]);
    }
    ClearSeen(seqA, n);
  } else {
    for (int c = 0; c < TabLen; ++c) sum += std::min(tabA[c], tabB[c]);
  }
  return static_cast<float>(static_cast<double>(static_cast<float>(sum)) /
                            (static_cast<double>(lenA - KLen) + 1.0));
}

float Kmer::KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA, int lenB,
                     int wB) {
  int n = Windows(lenA, KLen);
  double denom = static_cast<double>(std::min(lenA, lenB) - KLen) + 1.0;
  if (n <= 0 || denom <= 0.0) return 0.0f;
  const double w = wB;
  float sum = 0.0f;
  if (seqA) {
    for (int i = 0; i < n; ++i) {
      int c = seqA[i];
      if (c < 0) continue;
      double term = std::min<double>(tabA[c], tabB[c] / w);
      sum = static_cast<float>(sum + (FirstSeen(c) ? term : 0.0));
    }
    ClearSeen(seqA, n);
  } else {
    for (int c = 0; c < TabLen; ++c)
      sum = static_cast<float>(sum + std::min<double>(tabA[c], tabB[c] / w));
  }
  return static_cast<float>(sum / denom);
}

float Kmer::KmerComp(const int* tabA, const int* tabB, int wA, int wB) {
  const float fa = static_cast<float>(wA), fb = static_cast<float>(wB);
  float common = 0.0f, sa = 0.0f, sb = 0.0f;
  for (int c = 0; c < TabLen; ++c) {
    float a = tabA[c] / fa, b = tabB[c] / fb;
    common += std::min(a, b);
    sa += a;
    sb += b;
  }
  if (static_cast<double>(sa) <= 1e-10 || static_cast<double>(sb) <= 1e-10) return 0.0f;
  return common / std::min(sa, sb);
}

int* Kmer::KmerDistinct(const int* tab, const int* seq, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (seq[i] >= 0) m += FirstSeen(seq[i]);
  ClearSeen(seq, n);
  int* out = static_cast<int*>(Malloc(sizeof(int) * (1 + 2 * static_cast<size_t>(m))));
  out[0] = m;
  int* p = out + 1;
  for (int i = 0; i < n; ++i) {
    int c = seq[i];
    if (c < 0 || !FirstSeen(c)) continue;
    *p++ = c;
    *p++ = tab[c];
  }
  ClearSeen(seq, n);
  return out;
}

float Kmer::KmerCompDistinct(const int* distA, const int* tabB, int lenA) {
  if (Windows(lenA, KLen) <= 0) return 0.0f;
  const int m = distA[0];
  const int* p = distA + 1;
  int sum = 0;
  for (int i = 0; i < m; ++i) sum += std::min(p[2 * i + 1], tabB[p[2 * i]]);
  return static_cast<float>(static_cast<double>(static_cast<float>(sum)) /
                            (static_cast<double>(lenA - KLen) + 1.0));
}

float Kmer::KmerCompDistinct(const int* distA, const int* tabB, int lenA, int lenB, int wB) {
  double denom = static_cast<double>(std::min(lenA, lenB) - KLen) + 1.0;
  if (Windows(lenA, KLen) <= 0 || denom <= 0.0) return 0.0f;
  const double w = wB;
  const int m = distA[0];
  const int* p = distA + 1;
  float sum = 0.0f;
  for (int i = 0; i < m; ++i)
    sum = static_cast<float>(sum + std::min<double>(p[2 * i + 1], tabB[p[2 * i]] / w));
  return static_cast<float>(sum / denom);
}

int* Kmer::KmerCopy(const int* tab, int w) {
  int* out = static_cast<int*>(Malloc(sizeof(int) * TabLen));
  for (int c = 0; c < TabLen; ++c) out[c] = w * tab[c];
  return out;
}

int* Kmer::KmerAdd(const int* tabA, const int* tabB, int wA, int wB) {
  int* out = static_cast<int*>(Malloc(sizeof(int) * TabLen));
  for (int c = 0; c < TabLen; ++c) out[c] = wA * tabA[c] + wB * tabB[c];
  return out;
}

void Kmer::KmerAdd(int* tab, const int* other, int w) {
  for (int c = 0; c < TabLen; ++c) tab[c] += w * other[c];
}

void BuildKmer() {
  KmerTabs = static_cast<int**>(Malloc(sizeof(int*) * 2 * static_cast<size_t>(SeqNum)));
  KmerSeqs = static_cast<int**>(Malloc(sizeof(int*) * static_cast<size_t>(SeqNum)));
  KmerUniq = static_cast<int**>(Malloc(sizeof(int*) * static_cast<size_t>(SeqNum)));
  // Cluster entries are filled by clustering; until then they hold nothing.
  std::fill(KmerTabs + SeqNum, KmerTabs + 2 * static_cast<size_t>(SeqNum), nullptr);
  const int k = Global::Kmer_Len;
  int noWindow = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : noWindow)
  for (int i = 0; i < SeqNum; ++i) {
    Kmer* engine = Global::kmer;
    int n = std::max(0, Windows(SeqLens[i], k));
    KmerSeqs[i] = static_cast<int*>(Malloc(sizeof(int) * n));
    KmerTabs[i] = engine->AllocCodeTable();
    engine->KmerCount(SeqStrs[i], KmerTabs[i], KmerSeqs[i]);
    KmerUniq[i] = engine->KmerDistinct(KmerTabs[i], KmerSeqs[i], n);
    if (n == 0 || KmerSeqs[i][0] < 0) ++noWindow;
  }
  if (noWindow > 0)
    fprintf(stderr,
            "Warning: %d reads hold no k-mer of length %d; they stay alone at every level.\n",
            noWindow, k);
}
