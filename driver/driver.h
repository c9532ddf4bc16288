// The run driver and the input side of a run: command line, the parallel
// FASTA reader, the read table (abundances, canonical order, broadcast) and
// the output file names.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

extern int myrank;          // rank of this process in the world communicator
extern int numproc;         // number of ranks
extern float clusterlevel;  // pre-clustering level handed to the clustering phase
extern bool verbose;        // -v

// Runs the whole program; returns the exit status of a complete run.
int RunDriver(int argc, char** argv);

// ---- Command line ----

struct Options {
  bool help = false;     // -h: usage line, status 0
  bool verbose = false;  // -v
  float levelMin = 0.01f;
  float levelMax = 0.15f;
  float levelStep = 0.0025f;
  float gapOpen = 10.0f;
  float gapExt = 0.5f;
  long kmerLen = 5;
  float clusterLevel = 0.01f;        // -p; always recomputed before use
  bool showAlign = false;            // -a
  const char* probSeqOut = nullptr;  // -q
  const char* freqFile = nullptr;    // -f
  const char* outBase = nullptr;     // -o
  const char* input = nullptr;       // first non-option argument
  bool list = false;                   // --list
  bool newick = false;                 // --newick
  bool sizeIn = false;                 // --sizein
  std::vector<std::string> otuLevels;  // --otus, as given
};

extern const char* const kUsage;

// Reads argv with getopt_long, the option string "hvl:s:u:g:e:k:f:o:a:q:p:"
// and the long options of kLongOptions (arguments permuted, so options may
// follow the file name). Unknown options
// are reported on standard error and parsing goes on; -h stops parsing.
// May be called more than once in a process (getopt is reset).
void ParseOptions(int argc, char** argv, Options& opt);

// Stores optarg (strtod, as float) when c is one of the real-valued options
// -l -u -s -g -e -p; false for any other option letter.
bool SetRealOption(int c, Options& opt);

// The message for an option value that would hang or crash the run, or an
// empty string when all values are usable.
std::string CheckOptions(const Options& opt);

// ---- Output names ----

// base.OTU, base.Cluster_List, base.Clusters, base.tree, in this order.
std::vector<std::string> OutputNames(const std::string& base);

// True when both names denote the same file (equal strings, or both exist and
// are one file).
bool SameFile(const std::string& a, const std::string& b);

// ---- k-rate file ----

// Length class of the calibration table for a mean read length:
// <= 100 l50k, <= 200 l100k, < 400 l200k, < 800 l400k, otherwise (and for a
// mean that is not a number) fulk.
const char* KrateClass(double aveSeqLen);

// The k-rate file for the executable at `exePath`: the class of the mean
// length and the k-mer length, in the executable's folder (the working
// folder when the path names none), e.g. "bin/l200k5.krate".
std::string KratePath(const std::string& exePath, double aveSeqLen, int kmerLen);

// Rewrites `path` (the executable path) in place into its k-rate file path,
// prints "Used Kmer configure file: ..." and loads the table.
void LoadKmerPar(std::string& path);

// The pre-clustering level: the smaller of 3 / aveSeqLen and levelMin;
// levelMin when the quotient is not a number or infinite.
float PreClusterLevel(float aveSeqLen, float levelMin);

// ---- Parallel FASTA input ----

// Reads the FASTA file `path` on all ranks of the world communicator
// together (collective MPI-IO in blocks of kFastaBlock bytes). labels and
// seqs receive arrays of the returned number of strings in file order
// (grown with Realloc, owned by the caller). Sequences keep A/C/G/T only, in
// upper case. A file that cannot be opened or does not start with '>' ends
// the run with status 1; an empty file gives no reads.
int MPI_READ_FASTA(const char* path, char**& labels, char**& seqs);

constexpr int kFastaBlock = 65535;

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

// ---- Read table ----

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
