// The read store: process-wide arrays indexed by read id (the position of a
// read in the canonical order, identical on every rank). Filled once by the
// FASTA reader and the read-table steps, read-only afterwards (except that
// k-mer building adds KmerTabs, KmerUniq and KmerTabs8). Every array is owned by the
// store and lives until the process ends.
#pragma once
#include <cstdint>

extern char** SeqStrs;    // sequences, upper-case A/C/G/T only
extern char** LabelStrs;  // labels in FASTA file order (not reordered)
extern int* SeqLens;      // length of sequence k
extern int* Freq;         // abundance of read k (1 unless a frequency file says otherwise)
extern int* SeqID;        // 0-based FASTA position of the read at sorted position k
extern int SeqNum;        // number of reads
extern int64_t SumFreq;   // sum of all abundances
extern float AveSeqLen;   // abundance-weighted mean length (NaN without reads)

// Sets SeqNum to n and allocates SeqID, Freq (every abundance 1) and SeqLens
// for the n reads of SeqStrs; SeqID and SeqLens are filled by the read-table
// steps.
void AllocReadTable(int n);
// Frees what AllocReadTable and the reader allocated (SeqStrs with its
// strings, SeqID, Freq, SeqLens) and empties the store; LabelStrs stays.
void FreeReadTable();

// K-mer tables, one per cluster id (2*SeqNum entries), filled by BuildKmer
// and the clustering. A read keeps a full table only when it has no one-byte
// table (KmerTabs8); its distinct list (KmerUniq) stands for it everywhere.
extern int** KmerTabs;
// Distinct k-mers of each read with their counts (SeqNum entries; see
// Kmer::KmerDistinct), filled by BuildKmer.
extern int** KmerUniq;
// The k-mer counts of each read as one byte per code (SeqNum entries; see
// Kmer::KmerBytes; null for a read that has none), filled by BuildKmer.
extern uint8_t** KmerTabs8;
