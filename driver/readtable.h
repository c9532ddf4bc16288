// The read table: abundances from a frequency file, the canonical read order
// decided on rank 0 and broadcast, and the statistics of the store.
#pragma once
#include <string>

struct SeqRec {
  char* seq;
  int len;
  int freq;
  int idx;  // entry before the sort
};

// Rank 0: reads the abundances from a frequency file into Freq. A record is
// one line "name count": the k-th record belongs to the k-th read of the
// FASTA file and its name must be that read's name (the first word of its
// header); blank lines are skipped, fewer records than reads leave the
// others at 1. A file that cannot be opened, a line that is not two words, a
// name that is not the read's, a count that is not a decimal integer of 1 to
// 2^31-1, or more records than reads end the run with status 1, naming the
// record and its line. A null path does nothing.
void LoadFreq(const char* path);

// The parsing behind LoadFreq: fills freq[0..n) from the file, checking the
// names against labels[0..n) (FASTA headers in file order); on a fault
// returns false with the message in *err.
bool ReadFreqFile(const char* path, const char* const* labels, int* freq, int n, std::string* err);

// Rank 0, after the abundances: records with identical sequences become one
// read, the first of them, whose abundance is the sum of theirs (beyond
// INT_MAX ends the run with status 1); the further records go to DupStart
// and DupPos, their sequences are released and SeqNum counts the distinct
// sequences. SeqID must hold the FASTA positions of the records.
void Dereplicate();

// Rank 0: lengths, SumFreq, AveSeqLen, then the canonical order; SeqID (the
// FASTA positions of the entries on entry) and DupStart/DupPos follow the
// reads.
void SortSeqs();

// Order of the sort, on the content of the reads alone: long reads (longer
// than AveSeqLen) first, by abundance then length; the others by length then
// abundance; equal ones by their sequences. Only identical sequences with
// equal abundances compare equal.
int CompSeq(const SeqRec* a, const SeqRec* b);

void MPI_BCAST_SORTSEQ(int n, int* ids, int* freqs);
void MPI_RECV_SORTSEQ(int n, int* ids, int* freqs);

// Rank 0 sends n, the other ranks receive it: the number of reads after
// Dereplicate.
int MPI_BCAST_READCOUNT(int n);

// Other ranks, with SeqID holding rank 0's `unique` first records: keeps
// those sequences in that order (the others are released), sets SeqNum to
// `unique` and computes the statistics.
void ArrangeSeqs(int unique);

// Sets SeqLens, SumFreq and AveSeqLen from the store as it stands.
void ComputeStats();
