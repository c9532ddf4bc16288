// K-mer count tables and code sequences of reads, and the three k-mer
// similarities (read-read, read-cluster, cluster-cluster). One Kmer per
// thread (Global::kmer); the comparison operations write nothing shared and
// may run concurrently on different engines.
#pragma once
#include <cstdint>

class Kmer final {
 public:
  int AlphaSize;  // 4
  int KLen;       // K
  int TabLen;     // AlphaSize^K

  Kmer(int K, int base);
  virtual int KmerCode(char c);  // A=0 G=1 C=2 T=3 (any case), else -1

  int GetKmerLen() const { return TabLen; }
  int* AllocCodeTable();  // TabLen zeroed ints (Malloc)
  int KmerIndex(const char* s);
  int KmerIndexNext(int prev, const char* s);
  void KmerCount(const char* s, int* tab, int* seq);
  float KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA);
  float KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA, int lenB, int wB);
  float KmerComp(const int* tabA, const int* tabB, int wA, int wB);
  // The distinct codes of a window sequence (n windows, -1 for a window
  // without code) in the order of their first window, each with its count
  // in tab: out[0] = m, then m pairs (code, count). Malloc'ed.
  int* KmerDistinct(const int* tab, const int* seq, int n);
  // The read-read and read-cluster similarities above from the distinct
  // list of read A instead of its table and window sequence: the same
  // values, without the seen set.
  float KmerCompDistinct(const int* distA, const int* tabB, int lenA);
  float KmerCompDistinct(const int* distA, const int* tabB, int lenA, int lenB, int wB);
  int* KmerCopy(const int* tab, int w);
  int* KmerAdd(const int* tabA, const int* tabB, int wA, int wB);
  void KmerAdd(int* tab, const int* other, int w);

 private:
  // Set of codes already met by the comparison that walks a code sequence;
  // all zero between calls. K <= 8, so codes stay below 65536.
  uint64_t seen_[65536 / 64] = {};
  // 1 when code c was not yet in the set, else 0; c is in the set afterwards.
  int FirstSeen(int c) {
    uint64_t bit = uint64_t{1} << (c & 63);
    uint64_t word = seen_[c >> 6];
    seen_[c >> 6] = word | bit;
    return (word & bit) == 0;
  }
  void ClearSeen(const int* seq, int n);
};

// Fills KmerTabs, KmerSeqs and KmerUniq for all reads in parallel.
void BuildKmer();
