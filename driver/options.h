// The command line of a run: the short and long options, their checks, and
// the one place that sets the run's parameters from them.
#pragma once
#include <getopt.h>

#include <string>
#include <vector>

struct Options {
  bool help = false;     // -h: usage line, status 0
  bool verbose = false;  // -v
  float levelMin = 0.01f;
  float levelMax = 0.15f;
  float levelStep = 0.0025f;
  float gapOpen = 10.0f;
  float gapExt = 0.5f;
  long kmerLen = 5;
  float clusterLevel = 0.01f;          // -p; always recomputed before use
  bool showAlign = false;              // -a
  const char* probSeqOut = nullptr;    // -q
  const char* freqFile = nullptr;      // -f
  const char* outBase = nullptr;       // -o
  const char* input = nullptr;         // first non-option argument
  bool list = false;                   // --list
  bool newick = false;                 // --newick
  bool sizeIn = false;                 // --sizein
  std::vector<std::string> otuLevels;  // --otus, as given
};

extern const char* const kUsage;

// Long options, as getopt_long takes them (ends with a zero entry); their
// codes lie above every short option character.
extern const struct option kLongOptions[];

// The usage lines of the long options, printed after the usage line.
extern const char* const kLongUsage;

// Reads argv with getopt_long, the option string "hvl:s:u:g:e:k:f:o:a:q:p:"
// and the long options of kLongOptions (arguments permuted, so options may
// follow the file name). Unknown options are reported on standard error and
// parsing goes on; -h stops parsing. May be called more than once in a
// process (getopt is reset).
void ParseOptions(int argc, char** argv, Options& opt);

// Stores optarg (strtod, as float) when c is one of the real-valued options
// -l -u -s -g -e -p; false for any other option letter.
bool SetRealOption(int c, Options& opt);

// Applies the long option with getopt_long's return code `code` and its
// argument; false when `code` is no long option.
bool ParseLongOption(int code, const char* arg, Options& opt);

// The message for an option value that would hang or crash the run, or for a
// refused combination of options; an empty string when all are usable.
std::string CheckOptions(const Options& opt);

// The written level labels chosen with --otus, in the order given, each once.
// An argument that is not a number or matches no written level makes `err`
// non-empty.
std::vector<std::string> OtuLabels(const Options& opt, std::string* err);

// Sets the run's parameters (the level ladder, gap scores, k-mer length and
// the alignment debug outputs of Global) from checked options.
void ApplyOptions(const Options& opt);
