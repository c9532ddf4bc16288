// The command line of a run: the short and long options, their checks, and
// the one place that sets the run's parameters from them.
#pragma once
#include <getopt.h>

#include <string>
#include <vector>

struct Options {
  bool help = false;     // -h, --help: usage and options, status 0
  bool version = false;  // --version
  bool verbose = false;  // -v: accepted for old scripts; changes nothing
  bool quiet = false;    // --quiet: no progress line on standard error
  long threads = 0;      // --threads: OpenMP threads per rank (0: the run time's choice)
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
  const char* input = nullptr;         // the one non-option argument
  const char* groupsFile = nullptr;    // --groups
  const char* countTable = nullptr;    // --count-table
  bool list = false;                   // --list
  bool newick = false;                 // --newick
  bool sizeIn = false;                 // --sizein
  bool shared = false;                 // --shared: sample outputs required
  bool fullLinkage = true;             // off with --no-full-linkage
  long linkagePairs = 64;              // the sample size: --full-linkage=PAIRS (alone 1024)
  std::vector<std::string> otuLevels;  // --otus, as given
  // The first fault met while parsing (a value that is not a number, an
  // option without its value, a second file name); empty when none.
  std::string parseError;
};

// The k-mer lengths that the shipped k-rate tables cover.
constexpr long kMinKmerLen = 3;
constexpr long kMaxKmerLen = 8;

// The usage line and the table of every option with its meaning and
// default, as -h and --help print them.
extern const char* const kUsage;
extern const char* const kOptionHelp;

// The version line of --version.
std::string VersionLine();

// Long options, as getopt_long takes them (ends with a zero entry); their
// codes lie above every short option character.
extern const struct option kLongOptions[];

// Reads argv with getopt_long, the option string "hvl:s:u:g:e:k:f:o:a:q:p:"
// and the long options of kLongOptions (arguments permuted, so options may
// follow the file name). Unknown options are reported on standard error and
// parsing goes on; -h and --help stop parsing. A number with anything after
// it, an option without its value and a second file name set parseError. May
// be called more than once in a process (getopt is reset).
void ParseOptions(int argc, char** argv, Options& opt);

// Stores optarg, a whole real number, when c is one of the real-valued
// options -l -u -s -g -e -p (a fault goes to opt.parseError); false for any
// other option letter.
bool SetRealOption(int c, Options& opt);

// Applies the long option with getopt_long's return code `code` and its
// argument; false when `code` is no long option.
bool ParseLongOption(int code, const char* arg, Options& opt);

// The message for a fault of parsing, an option value that would hang,
// crash or mislead the run, or a refused combination of options; an empty
// string when all are usable.
std::string CheckOptions(const Options& opt);

// The written level labels chosen with --otus, in the order given, each once.
// A level names the written level whose label it is, or whose value
// (lowest level plus a whole number of steps) it is. An argument that is not
// a number or names no written level makes `err` non-empty.
std::vector<std::string> OtuLabels(const Options& opt, std::string* err);

// Sets the run's parameters (the level ladder, gap scores, k-mer length, the
// thread count and the alignment debug outputs of Global) from checked
// options.
void ApplyOptions(const Options& opt);
