// The read table: abundances from a frequency file, the canonical read order
// decided on rank 0 and broadcast, and the statistics of the store.
#pragma once
#include <string>

struct SeqRec {
  char* seq;
  int len;
  int freq;
  int idx;  // position in the FASTA file
};

// Rank 0: reads the abundances from a frequency file ("word count" records,
// matched to reads by position) into Freq. A file that cannot be opened, a
// record whose count is not a decimal integer of at least 1, or more records
// than reads end the run with status 1. A null path does nothing.
void LoadFreq(const char* path);

// The parsing behind LoadFreq: fills freq[0..n) from the file; on a fault
// returns false with the message in *err.
bool ReadFreqFile(const char* path, int* freq, int n, std::string* err);

// Rank 0: lengths, SumFreq, AveSeqLen, then the canonical order (stable)
// with SeqID.
void SortSeqs();

// Order of the sort: long reads (longer than AveSeqLen) first, by abundance
// then length; the others by length.
int CompSeq(const SeqRec* a, const SeqRec* b);

void MPI_BCAST_SORTSEQ(int n, int* ids, int* freqs);
void MPI_RECV_SORTSEQ(int n, int* ids, int* freqs);

// Other ranks: reorders SeqStrs by SeqID and computes the statistics.
void ArrangeSeqs();

// Sets SeqLens, SumFreq and AveSeqLen from the store as it stands.
void ComputeStats();
