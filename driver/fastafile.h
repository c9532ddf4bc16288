// Sequential reading and writing of FASTA files, one record at a time, for
// single-process tools. Labels and sequences may be of any length.
#pragma once
#include <cstdio>

class FASTA {
 public:
  FILE* fp = nullptr;  // open file, null until opened
  char* keep;          // kept sequence letters: ATCGNatcgn-

  FASTA();
  ~FASTA();  // does not close the file
  FASTA(const FASTA&) = delete;
  FASTA& operator=(const FASTA&) = delete;

  // Open for reading, or for writing with truncation; a failure prints
  // "FASTA Open File Failed" or "FASTA Create File Failed" and ends the run
  // with status 1.
  void OpenRead(const char* path);
  void OpenWrite(const char* path);
  void Close();

  // Reads the next record into new allocations (Malloc) in label and seq.
  // Sequence letters outside the kept set are dropped, the rest stored in
  // upper case. noSpace leaves spaces out of the label; dropN empties the
  // sequence of a record holding an upper-case N. Returns the number of
  // letters collected, 0 at the end of the file or when the next record
  // does not start with '>' (after a message on standard error).
  int GetFastaSeq(char*& label, char*& seq, int dropN, int noSpace);

  // One header line and the whole sequence on one line.
  void WriteFastaSeq(const char* label, const char* seq);
};
