// The read store: process-wide arrays indexed by read id (the position of a
// read in the canonical order, identical on every rank). Filled once by the
// FASTA reader and the read-table steps, read-only afterwards (except that
// k-mer building adds KmerReadTabs, KmerUniq, KmerTabs4 and KmerTabs8).
// Every array is owned by the store and lives until the process ends.
#pragma once
#include <cstdint>
#include <vector>

#include "base/blockstore.h"

extern char** SeqStrs;    // sequences, upper-case A/C/G/T only
extern char** LabelStrs;  // labels in FASTA file order (not reordered)
extern int* SeqLens;      // length of sequence k
extern int* Freq;         // abundance of read k (1 unless a frequency file says otherwise)
extern int* SeqID;  // 0-based FASTA position of the read at sorted position k (its first record)
extern int SeqNum;  // number of reads
extern int64_t SumFreq;  // sum of all abundances
extern float AveSeqLen;  // abundance-weighted mean length (NaN without reads)

// Identical sequences of the input are one read. Rank 0: the further FASTA
// records of read k are DupPos[DupStart[k] .. DupStart[k + 1]), ascending,
// all after SeqID[k]; both are empty when no sequence repeats.
extern std::vector<int> DupStart, DupPos;

// The FASTA records of every read: SeqID and, where sequences repeat, the
// further records.
struct ReadRecords {
  ReadRecords(const int* ids) : first(ids) {}  // every read one record
  ReadRecords(const int* ids, const std::vector<int>* start, const std::vector<int>* more)
      : first(ids), start(start), more(more) {}
  // Calls f with every FASTA position of read k, the first record first.
  template <class F>
  void ForEach(int k, F f) const {
    f(first[k]);
    if (!start || start->empty()) return;
    for (int i = (*start)[k]; i < (*start)[k + 1]; ++i) f((*more)[i]);
  }
  const int* first;
  const std::vector<int>* start = nullptr;
  const std::vector<int>* more = nullptr;
};
// The records of the store as it stands.
ReadRecords StoreRecords();

// Sets SeqNum to n and allocates SeqID (0..n-1, the FASTA positions), Freq
// (every abundance 1) and SeqLens for the n reads of SeqStrs; SeqLens is
// filled by the read-table steps.
void AllocReadTable(int n);
// Frees what AllocReadTable and the reader allocated (SeqStrs with its
// strings, SeqID, Freq, SeqLens) and empties the store; LabelStrs stays.
void FreeReadTable();

// K-mer tables of the clusters (2*SeqNum entries each, indexed by cluster
// id; null for reads), filled by the clustering: abundance-weighted counts,
// in the narrowest of 8, 16 and 32 bits (unsigned, unsigned, signed) that
// holds every count of the table (KmerTabsNarrow, its width in bytes in
// KmerTabsBytes), else in 64 bits (KmerTabs). A cluster has at most one of
// the two.
extern int64_t** KmerTabs;
extern void** KmerTabsNarrow;
extern uint8_t* KmerTabsBytes;
// The full k-mer table of each read (SeqNum entries), filled by BuildKmer: a
// read keeps one only when it has neither a half-byte nor a one-byte table
// (KmerTabs4, KmerTabs8); its distinct list (KmerUniq) stands for it
// everywhere.
extern int** KmerReadTabs;
// Distinct k-mers of each read with their counts (SeqNum entries; see
// KmerList in distance/kmer.h), filled by BuildKmer.
struct KmerList;
extern KmerList** KmerUniq;
// The k-mer counts of each read as half a byte per code (SeqNum entries; see
// Kmer::KmerNibbles; null for a read that has none), filled by BuildKmer.
extern uint8_t** KmerTabs4;
// The same as one byte per code, for a read that has no half-byte table
// (Kmer::KmerBytes; null for a read that has none).
extern uint8_t** KmerTabs8;
// The blocks that hold each read's distinct list with its half-byte or
// one-byte table right after it (owner: the read id).
extern BlockStore ReadKmerBlocks;
