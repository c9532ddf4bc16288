// Reading the input reads: the record parser (FASTA or FASTQ), the gzip
// decoder in front of it, and the reader that feeds them on every rank.
#pragma once
#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

constexpr int kFastaBlock = 65535;

// Reads the input `path` ("-" for standard input) on all ranks of the world
// communicator together. A regular file is read by every rank through
// collective MPI-IO in blocks of kFastaBlock bytes; standard input, a pipe or
// any other file that cannot be read twice is read by rank 0 alone and its
// blocks are broadcast. Every rank decodes the same bytes: gzip members are
// inflated (recognised by their magic bytes), the text is FASTA or FASTQ
// (recognised by its first byte that is not white space). labels and seqs
// receive arrays of the returned number of strings in file order (grown
// with Realloc, owned by the caller). Sequences keep A/C/G/T only, in upper
// case; every record is kept, also one whose sequence is empty. An input
// that cannot be opened or read, is neither FASTA nor FASTQ, holds a
// malformed FASTQ record or a damaged gzip stream ends the run with status
// 1, naming the file; an empty input gives no reads.
int MPI_READ_FASTA(const char* path, char**& labels, char**& seqs);

// True when `path` names no file to derive output names from: "-"
// (standard input), /dev/stdin or a descriptor link (/dev/fd/N,
// /proc/<pid>/fd/N), or a file that is neither a regular file nor a folder
// (a pipe, a FIFO).
bool IsStreamInput(const char* path);

// The record parser: a state machine fed with the bytes of a file in any
// number of pieces of any size; records may straddle pieces. The format is
// decided by the first byte that is not white space: '>' FASTA, '@' FASTQ.
//
// FASTA: a header line starting with '>' (every '>' in it is dropped), then
// sequence lines up to the next '>'. FASTQ: a header line starting with '@'
// (the '@' and every '>' dropped), sequence lines up to a line starting with
// '+', then quality lines holding as many characters as the sequence lines
// (their values are ignored); blank lines between records are skipped. In
// both, a line may end with CR LF, and the sequence keeps A, C, G, T in
// either case, stored in upper case.
class FastaParser {
 public:
  FastaParser();
  ~FastaParser();
  FastaParser(const FastaParser&) = delete;
  FastaParser& operator=(const FastaParser&) = delete;

  // False once the input is found malformed (Error() says why); later
  // calls do nothing.
  bool Feed(const char* data, size_t n);
  // End of input: stores the last record, whatever its sequence holds.
  bool Finish();
  bool Fastq() const { return mode_ == kFastq; }
  // What is wrong with the input, with the FASTQ line number where there is
  // one; empty while nothing is.
  const std::string& Error() const { return error_; }
  int Count() const { return count_; }
  // Hands the stored strings over (Count() entries each, release with free).
  void Release(char**& labels, char**& seqs);

 private:
  enum Mode { kDetect, kFasta, kFastq };
  enum FastqPart { kHead, kSeqLines, kQual };
  void Reserve(size_t n);
  void StoreRecord(char* label, const char* seq, size_t len);
  void FeedFasta(const unsigned char* p, const unsigned char* end);
  void FeedFastq(const unsigned char* p, const unsigned char* end);
  bool FastqLine();
  bool Fail(const std::string& why);

  Mode mode_ = kDetect;
  std::string error_;
  bool header_ = true;   // FASTA: reading a header line (else a sequence)
  char* buf_ = nullptr;  // FASTA: label or sequence being collected
  size_t cap_ = 0;
  size_t len_ = 0;
  char* label_ = nullptr;  // FASTA: label of the record whose sequence is being read
  // FASTQ: the line being collected, the part of the record it belongs to,
  // the record so far, and line numbers for the messages.
  std::string line_, qLabel_, qSeq_;
  FastqPart part_ = kHead;
  size_t seqChars_ = 0, qualChars_ = 0;
  long long lineNo_ = 0, recordLine_ = 0;
  char** labels_ = nullptr;
  char** seqs_ = nullptr;
  size_t slots_ = 0;
  int count_ = 0;
};

// The bytes of an input as they are read, before the parser: a gzip input
// (first two bytes 1f 8b) is inflated member after member; anything else is
// passed on as it is. Data after a gzip member that is not another member
// is refused, as is a stream that ends inside a member.
class InputDecoder {
 public:
  // `path` names the input in the messages.
  InputDecoder(FastaParser& parser, const std::string& path);
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  // False once the input is found faulty; Error() is then the whole message.
  bool Feed(const char* data, size_t n);
  bool Finish();
  const std::string& Error() const { return error_; }

 private:
  enum State { kStart, kPlain, kMember, kBetween, kFailed };
  bool Inflate(const unsigned char* data, size_t n);
  bool ToParser(const char* data, size_t n);
  bool ParserFault();
  bool Fail(const std::string& why);

  FastaParser& parser_;
  std::string path_;
  State state_ = kStart;
  unsigned char first_ = 0;  // the first byte, while it is the only one
  bool haveFirst_ = false;
  int magicLeft_ = 0;  // bytes of the next member's magic still to check
  z_stream z_{};
  bool zReady_ = false;
  std::vector<unsigned char> out_;
  std::string error_;
};
