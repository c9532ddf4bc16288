// Reading the input FASTA file: the record parser, the parallel reader of
// plain files and the reader of gzip-compressed ones.
#pragma once
#include <cstddef>

constexpr int kFastaBlock = 65535;

// Reads the FASTA file `path` on all ranks of the world communicator
// together (collective MPI-IO in blocks of kFastaBlock bytes). labels and
// seqs receive arrays of the returned number of strings in file order
// (grown with Realloc, owned by the caller). Sequences keep A/C/G/T only, in
// upper case. A file that cannot be opened or does not start with '>' ends
// the run with status 1; an empty file gives no reads.
int MPI_READ_FASTA(const char* path, char**& labels, char**& seqs);

// True when `path` ends in ".gz" or the file starts with the gzip magic bytes.
bool IsGzipInput(const char* path);

// Reads a gzip-compressed FASTA file on this rank alone, with the record
// parser of the plain reader; the same checks and the same result as
// MPI_READ_FASTA on the uncompressed file. A file that cannot be opened, a
// truncated or damaged stream end the run with status 1, naming the file.
int ReadGzipFasta(const char* path, char**& labels, char**& seqs);

// The FASTA record parser: a state machine fed with the bytes of a file in
// any number of pieces of any size; records may straddle pieces.
class FastaParser {
 public:
  FastaParser();
  ~FastaParser();
  FastaParser(const FastaParser&) = delete;
  FastaParser& operator=(const FastaParser&) = delete;

  void Feed(const char* data, size_t n);
  // End of input: stores the last record when its sequence has a letter.
  void Finish();
  int Count() const { return count_; }
  // Hands the stored strings over (Count() entries each, release with free).
  void Release(char**& labels, char**& seqs);

 private:
  void Reserve(size_t n);
  void StoreRecord(size_t len);

  bool header_ = true;   // reading a header line (else a sequence)
  char* buf_ = nullptr;  // label or sequence being collected
  size_t cap_ = 0;
  size_t len_ = 0;
  char* label_ = nullptr;  // label of the record whose sequence is being read
  char** labels_ = nullptr;
  char** seqs_ = nullptr;
  size_t slots_ = 0;
  int count_ = 0;
};
