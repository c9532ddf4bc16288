// K-mer count tables and code sequences of reads, and the three k-mer
// similarities (read-read, read-cluster, cluster-cluster). One Kmer per
// thread (Global::kmer); the comparison operations write nothing shared and
// may run concurrently on different engines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A cluster's k-mer counts divided by its weight (single precision) for the
// codes it holds, in increasing order, and the sum of those values in code
// order: what the cluster-cluster similarity reads of a cluster. Codes the
// cluster lacks would add exact zeros to every sum.
struct KmerNorm {
  std::vector<uint16_t> codes;  // K <= 8: codes stay below 65536
  std::vector<float> vals;
  float sum = 0.0f;
};

// The distinct k-mers of a read in the order of their first window, each
// with its count: m codes of 16 bits (K <= 8), then m counts of one byte, or
// of 32 bits ("wide") when a count exceeds 255. One Malloc'ed block that
// free() releases: 8 + 3 m bytes (rounded up to 4) in the narrow form.
struct KmerList {
  int32_t m;
  int32_t wide;
  const uint16_t* codes() const { return reinterpret_cast<const uint16_t*>(this + 1); }
  const uint8_t* narrow() const { return reinterpret_cast<const uint8_t*>(codes() + Padded(m)); }
  const int32_t* wideCounts() const {
    return reinterpret_cast<const int32_t*>(codes() + Padded(m));
  }
  int count(int i) const { return wide ? wideCounts()[i] : narrow()[i]; }
  // The bytes of the block: header, codes and counts.
  size_t bytes() const {
    return sizeof(KmerList) + sizeof(uint16_t) * static_cast<size_t>(Padded(m)) +
           (wide ? sizeof(int32_t) : 1) * static_cast<size_t>(m);
  }
  // Codes take a whole number of 32-bit words, so wide counts are aligned.
  static int Padded(int m) { return (m + 1) & ~1; }
};
static_assert(sizeof(KmerList) == 8, "codes follow the two header words");

// The most comparisons the batched similarities below run side by side.
constexpr int kKmerBatch = 8;

class Kmer final {
 public:
  int AlphaSize;   // 4
  int KLen;        // K
  int TabLen;      // AlphaSize^K
  int BytesLen;    // length of a one-byte table: TabLen padded to whole vectors
  int NibblesLen;  // length of a half-byte table: TabLen / 2 padded likewise

  Kmer(int K, int base);
  virtual int KmerCode(char c);  // A=0 G=1 C=2 T=3 (any case), else -1

  // Not called by the clustering run (kept with their tests): the table
  // length, a zeroed table, and the code of the k-mer at s or after prev.
  int GetKmerLen() const { return TabLen; }
  int* AllocCodeTable();  // TabLen zeroed ints (Malloc)
  int KmerIndex(const char* s);
  int KmerIndexNext(int prev, const char* s);
  void KmerCount(const char* s, int* tab, int* seq);
  float KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA);
  float KmerComp(const int* tabA, const int* tabB, const int* seqA, int lenA, int lenB, int wB);
  // Cluster tables hold abundance-weighted counts in 32 or 64 bits; the
  // forms below take tables of int or int64_t (two cluster tables: either
  // width each) and 64-bit weights.
  template <class T, class U>
  float KmerComp(const T* tabA, const U* tabB, int64_t wA, int64_t wB);
  // The distinct codes of a window sequence (n windows, -1 for a window
  // without code) in the order of their first window, each with its count
  // in tab. Malloc'ed.
  KmerList* KmerDistinct(const int* tab, const int* seq, int n);
  // The read-read and read-cluster similarities above from the distinct
  // list of read A instead of its table and window sequence: the same
  // values, without the seen set.
  float KmerCompDistinct(const KmerList* distA, const int* tabB, int lenA);
  template <class T>
  float KmerCompDistinct(const KmerList* distA, const T* tabB, int lenA, int lenB, int64_t wB);
  // Fast forms of the same similarities for one query compared with many
  // ids. Read-read: the shared-window count of two one-byte tables (the sum
  // over all codes of the smaller count) and the similarity it gives.
  uint8_t* KmerBytes(const KmerList* distA) const;  // null: a count beyond 255, or K > 6
  int SharedBytes(const uint8_t* a, const uint8_t* b) const;
  // The same with half a byte per code: code 2i in the low half of byte i,
  // code 2i + 1 in its high half.
  uint8_t* KmerNibbles(const KmerList* distA) const;  // null: a count beyond 15, or K > 6
  int SharedNibbles(const uint8_t* a, const uint8_t* b) const;
  float ReadReadSim(int shared, int lenA, int lenB) const;
  // Read-cluster sums: over a read's distinct codes, the smaller of its
  // count and the cluster's mean count (table count / weight), exact in
  // integers and divided by the weight once, so every form gives the same
  // value. Several reads against one cluster table of weight w; or one read
  // against several tables. n <= kKmerBatch.
  template <class T>
  void ReadClusterSums(const KmerList* const* distA, int n, const T* tab, int64_t w,
                       float* sums) const;
  template <class T>
  void ClusterReadSums(const KmerList* distA, const T* const* tabs, const int64_t* w, int n,
                       float* sums) const;
  // The read-cluster similarity from its sum.
  float ReadClusterSim(float sum, int lenA, int lenB) const;
  // Cluster-cluster similarities of n <= kKmerBatch normalised clusters against one
  // given as dense normalised counts q (q[c] = count / weight in single
  // precision) and their sum sq in code order.
  void ClusterClusterSims(const KmerNorm* const* a, int n, const float* q, float sq,
                          float* sims) const;
  template <class T>
  void Normalise(const T* tab, int64_t w, KmerNorm& out) const;
  // Shared windows of a read's distinct list with another read's table.
  int SharedWindows(const KmerList* distA, const int* tabB) const;
  int SharedWindows(const KmerList* distA, const uint8_t* bytesB) const;
  int SharedWindowsNibbles(const KmerList* distA, const uint8_t* nibblesB) const;
  // A read's table times w, built from its distinct list (Malloc'ed); and
  // w times it added to tab.
  int64_t* KmerCopyDistinct(const KmerList* distA, int64_t w) const;
  void KmerAddDistinct(int64_t* tab, const KmerList* distA, int64_t w) const;
  template <class T>
  T* KmerCopy(const T* tab, int64_t w);
  template <class T>
  T* KmerAdd(const T* tabA, const T* tabB, int64_t wA, int64_t wB);
  template <class T, class U>
  void KmerAdd(T* tab, const U* other, int64_t w);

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

// The forms of the one-byte and of the half-byte shared-window sum this
// build holds (plain, and SSE2 and AVX2 on x86), for equivalence tests and
// benchmarks; n bytes, a multiple of 32. Kmer::SharedBytes and
// Kmer::SharedNibbles use the widest one that runs here.
struct SharedBytesForm {
  using Fn = int (*)(const uint8_t* a, const uint8_t* b, int n);
  const char* name;
  Fn fn;
  bool runs;  // this processor has the instructions
};
std::vector<SharedBytesForm> SharedBytesForms();
std::vector<SharedBytesForm> SharedNibblesForms();

// Fills KmerUniq, KmerTabs4, KmerTabs8 and the read entries of KmerTabs for
// all reads in parallel. Each read keeps one table: half a byte a code when
// its counts fit, else one byte, else full counts. A read's distinct list
// and its half-byte or one-byte table share one block of ReadKmerBlocks.
void BuildKmer();
// Moves the k-mer blocks of reads still held out of mostly emptied chunks
// of the read store, which go back to the system. No search may run.
void CompactReadKmers();
// The k-mer data of the reads and every cluster table, released. Not called
// by the clustering run (its tables live until the process ends); the tests
// release them between read sets.
void FreeKmer();
