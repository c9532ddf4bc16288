// The command line: short and long options, their checks, and the one place
// that sets the run's parameters.
#include "driver/options.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "distance/global.h"
#include "output/levels.h"

#ifndef TARNWICK_VERSION
// Used when the build does not define the version, so that VersionLine still compiles and prints a
// line.
#define TARNWICK_VERSION "unknown"
#endif

const char* const kUsage = "Usage: tarnwick [options] <seqfile>\n";

// The defaults and ranges here are plain text. They repeat the initial values in Options, the
// k-mer limits and the bounds tested in ParseLongOption and CheckOptions, so a change to one of
// those needs a change here.
const char* const kOptionHelp =
    "Clusters the reads of <seqfile> (FASTA, plain or gzip) into OTUs at every level\n"
    "from -l to -u in steps of -s. Outputs: B.OTU, B.Cluster_List, B.Clusters, B.tree\n"
    "(B: the -o value, or <seqfile> without its extension).\n"
    "\n"
    "Options (default in brackets):\n"
    "  -f FILE            frequency file: 'name count' per read, in FASTA order [abundance 1]\n"
    "  -o NAME            base name B of the outputs, used as given; a folder (existing, or\n"
    "                     ending in '/') holds them under the input's name [input path]\n"
    "  -l REAL            lowest clustering level, above 0 and below 1 [0.01]\n"
    "  -u REAL            highest clustering level, not below -l, below 1 [0.15]\n"
    "  -s REAL            step between written levels, above 0 [0.0025]\n"
    "  -k INT             k-mer length, 3 to 8 [5]\n"
    "  -g REAL            gap-open penalty, 0 or more [10.0]\n"
    "  -e REAL            gap-extension penalty, 0 or more [0.5]\n"
    "  -v                 accepted for old scripts; changes nothing\n"
    "  -h, --help         print this help and stop\n"
    "      --version      print the version and stop\n"
    "      --threads N    OpenMP threads of each rank [OMP_NUM_THREADS, else all cores]\n"
    "      --quiet        no progress line on standard error [progress when it is a terminal]\n"
    "      --list         also write B.list: the read names of every OTU at every level\n"
    "      --otus LEVEL   also write B.LEVEL.otus.fa (one representative per OTU) and\n"
    "                     B.LEVEL.otus.tsv for a written level (0.03, 0.030, 0.0125);\n"
    "                     repeatable\n"
    "      --newick       write the merge hierarchy into B.tree as Newick trees\n"
    "      --sizein       take the abundances from ';size=N' or a trailing '_N' in the read\n"
    "                     names (not with -f)\n"
    "      --groups FILE  sample of each read: a mothur group file ('name<TAB>sample')\n"
    "      --count-table FILE\n"
    "                     abundances (and samples) from a mothur count_table, matched by\n"
    "                     name (replaces -f)\n"
    "      --shared       require sample information (refuse the run without it)\n"
    "      --full-linkage[=PAIRS]\n"
    "                     nearest-neighbour distances as average linkage down to the reads,\n"
    "                     a sample of PAIRS read pairs standing for more (16 to 65536;\n"
    "                     1024 when PAIRS is left out): a larger sample agrees a little\n"
    "                     more closely with exact average linkage and takes longer [64]\n"
    "      --no-full-linkage\n"
    "                     linkage five merges deep, then the merged clusters' profiles\n"
    "                     aligned: 0.85 to 0.95 of the time, further from exact average\n"
    "                     linkage at the levels far from 0.03\n"
    "\n"
    "With sample information (';sample=NAME' in every read name, --groups, or a count\n"
    "table with sample columns) the run also writes B.shared (every level) and, for each\n"
    "--otus LEVEL, B.LEVEL.otutab.tsv and B.LEVEL.biom.\n";

std::string VersionLine() { return std::string("tarnwick ") + TARNWICK_VERSION + "\n"; }

namespace {

// Options with a real-valued argument, stored as float.
const std::pair<int, float Options::*> kRealOptions[] = {
    {'l', &Options::levelMin}, {'u', &Options::levelMax}, {'s', &Options::levelStep},
    {'g', &Options::gapOpen},  {'e', &Options::gapExt},   {'p', &Options::clusterLevel}};

// A colon marks a letter that takes a value. TakesValue reads this string too, and each letter in
// kRealOptions needs its colon, because SetRealOption parses optarg without a null test.
const char kShortOptions[] = "hvl:s:u:g:e:k:f:o:a:q:p:";

// True when the reported levels, accumulated in single precision from `low`
// by `step` while `high` is not below them, always move forward: a step too
// small for the magnitude of a level would repeat it forever.
bool LevelsAdvance(float low, float step, float high) {
  // Repeats the additions in the same precision instead of estimating them. Near 0.5 neighbouring
  // floats lie about 6e-8 apart, so adding a step of 1e-9 rounds back to 0.5 and the function
  // returns false.
  for (float level = low; high >= level;) {
    const float next = level + step;
    // The negated test also refuses a NaN, which compares false with everything.
    if (!(next > level)) return false;
    level = next;
  }
  return true;
}

// Values from 256 up cannot collide with a short option's character. OptionName and TakesValue
// rely on this limit to tell the two kinds apart.
enum LongCode {
  kList = 256,
  kOtus,
  kSizeIn,
  kNewick,
  kHelp,
  kVersion,
  kThreads,
  kQuiet,
  kGroups,
  kCountTable,
  kShared,
  kFullLinkage,
  kNoFullLinkage
};

// The spelling of an option for messages: "-k" or "--threads".
std::string OptionName(int code) {
  if (code < 256) return std::string("-") + static_cast<char>(code);
  // The table ends with an entry whose name is null, which stops this walk; a code found nowhere
  // is shown as "?".
  for (const struct option* o = kLongOptions; o->name; ++o)
    if (o->val == code) return std::string("--") + o->name;
  return "?";
}

// True when getopt_long's optopt names an option that takes a value.
bool TakesValue(int code) {
  // getopt_long leaves optopt at 0 for an unknown long option. Zero must not reach strchr, which
  // would match the string's terminator and make the next read run past the end.
  if (code <= 0) return false;
  if (code < 256) {
    const char* at = strchr(kShortOptions, code);
    return at && at[1] == ':';
  }
  // A long option can also land here because it was given a value it does not take, as in
  // --list=x. Its has_arg is no_argument, so the answer is false and no missing value is reported.
  for (const struct option* o = kLongOptions; o->name; ++o)
    if (o->val == code) return o->has_arg == required_argument;
  return false;
}

void SetError(Options& opt, const std::string& msg) {
  // The first message wins, so a caller may run several checks on one value in a row. For
  // "--threads abc" SetInteger records that it is not a whole number, and the range message that
  // follows is dropped.
  if (opt.parseError.empty()) opt.parseError = msg;
}

// A whole decimal integer, with nothing before or after it.
bool WholeInteger(const char* s, long* value) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  const long v = strtol(s, &end, 10);
  // strtol skips leading blanks and stops at the first character that is no digit, so both ends
  // are tested: " 5", "5k" and an empty string are refused, "+5" is accepted. The value is written
  // only when the whole text passes.
  if (end == s || *end != '\0' || errno == ERANGE || isspace(static_cast<unsigned char>(*s)))
    return false;
  *value = v;
  return true;
}

// A refused text leaves the target as it was, so range checks made afterwards see the earlier
// value.
void SetInteger(int code, const char* arg, long* into, Options& opt) {
  if (!WholeInteger(arg, into))
    SetError(opt, "Option " + OptionName(code) + ": " + arg + " is not a whole number\n");
}

// The refused combinations of the long options; needs valid level options.
std::string CheckCombinations(const Options& opt) {
  // A null pointer means that -o was not given, which is fine; only a given but empty name is
  // refused.
  if (opt.outBase && !*opt.outBase) return "Option -o: the output base name is empty\n";
  if (opt.sizeIn && opt.freqFile)
    return "Options --sizein and -f exclude each other: the abundances come from one of them\n";
  if (opt.countTable && opt.freqFile)
    return "Options --count-table and -f exclude each other: the count table gives the "
           "abundances\n";
  if (opt.countTable && opt.sizeIn)
    return "Options --count-table and --sizein exclude each other: the count table gives the "
           "abundances\n";
  if (opt.countTable && opt.groupsFile)
    return "Options --count-table and --groups exclude each other: the count table gives the "
           "samples\n";
  std::string err;
  // Called for its message alone. It reads the first and last written level and divides by the
  // step, which is why the level options must have been checked before.
  OtuLabels(opt, &err);
  return err;
}

}  // namespace

// A null flag makes getopt_long return the code in the last column. With optional_argument the
// value must be joined by '=': in "--full-linkage 64" the 64 is taken as a file name.
const struct option kLongOptions[] = {
    {"list", no_argument, nullptr, kList},
    {"otus", required_argument, nullptr, kOtus},
    {"sizein", no_argument, nullptr, kSizeIn},
    {"newick", no_argument, nullptr, kNewick},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"threads", required_argument, nullptr, kThreads},
    {"quiet", no_argument, nullptr, kQuiet},
    {"groups", required_argument, nullptr, kGroups},
    {"count-table", required_argument, nullptr, kCountTable},
    {"shared", no_argument, nullptr, kShared},
    {"full-linkage", optional_argument, nullptr, kFullLinkage},
    {"no-full-linkage", no_argument, nullptr, kNoFullLinkage},
    {nullptr, 0, nullptr, 0},
};

// True means that the code was recognised, not that its value was good; a bad value shows only in
// parseError. File names are kept as pointers to the argument text, so that text must outlive opt.
bool ParseLongOption(int code, const char* arg, Options& opt) {
  switch (code) {
    case kList:
      opt.list = true;
      return true;
    case kOtus:
      // Kept as text and checked later by OtuLabels, because -l, -s and -u may still follow on the
      // command line.
      opt.otuLevels.push_back(arg);
      return true;
    case kSizeIn:
      opt.sizeIn = true;
      return true;
    case kNewick:
      opt.newick = true;
      return true;
    case kHelp:
      opt.help = true;
      return true;
    case kVersion:
      opt.version = true;
      return true;
    case kThreads:
      SetInteger(code, arg, &opt.threads, opt);
      if (opt.threads < 1 || opt.threads > 4096)
        SetError(opt, std::string("Option --threads: ") + arg + " threads; give 1 to 4096\n");
      return true;
    case kQuiet:
      opt.quiet = true;
      return true;
    case kGroups:
      opt.groupsFile = arg;
      return true;
    case kCountTable:
      opt.countTable = arg;
      return true;
    case kFullLinkage:
      opt.fullLinkage = true;
      // Set before the value is read, so the bare option means 1024 and not the initial 64. arg is
      // null when no "=PAIRS" was given.
      opt.linkagePairs = 1024;
      if (!arg) return true;
      SetInteger(code, arg, &opt.linkagePairs, opt);
      if (opt.linkagePairs < 16 || opt.linkagePairs > 65536)
        SetError(opt, std::string("Option --full-linkage: a sample of ") + arg +
                          " pairs; give 16 to 65536\n");
      return true;
    case kNoFullLinkage:
      // The later of --full-linkage and --no-full-linkage decides; the sample size is left as it
      // was.
      opt.fullLinkage = false;
      return true;
    case kShared:
      opt.shared = true;
      return true;
    default:
      return false;
  }
}

// Matches an argument first by its label and then by its value, and returns the label from the
// written list, so different spellings of a level end as one entry. err must be empty on entry:
// the loop ends after the first argument that leaves it filled.
std::vector<std::string> OtuLabels(const Options& opt, std::string* err) {
  std::vector<std::string> chosen;
  if (opt.otuLevels.empty()) return chosen;
  const std::vector<std::string> written = LevelLabels(opt.levelMin, opt.levelStep, opt.levelMax);
  const int decimals = LevelDecimals(opt.levelMin, opt.levelStep, opt.levelMax);
  for (const std::string& arg : opt.otuLevels) {
    char* end = nullptr;
    const double v = strtod(arg.c_str(), &end);
    char label[64];
    snprintf(label, sizeof label, "%.*f", decimals, v);
    auto at = std::find(written.begin(), written.end(), label);
    // With -l 0.01 and -s 0.0025, 0.0125 gives k = 1 and lies within a millionth of a step of the
    // nominal level, so it is accepted even if its label differs. 0.0126 also rounds to k = 1 but
    // is 0.0001 away and is refused. Infinity and NaN are kept out because no step number can be
    // formed from them.
    if (at == written.end() && std::isfinite(v)) {
      // The level as the ladder defines it: lowest level plus k steps.
      const double k = std::round((v - opt.levelMin) / opt.levelStep);
      const double nominal = static_cast<double>(opt.levelMin) + k * opt.levelStep;
      // The range of k is tested before it becomes an offset, so the iterator stays inside the
      // list.
      if (k >= 0 && k < static_cast<double>(written.size()) &&
          std::fabs(v - nominal) <= 1e-6 * opt.levelStep)
        at = written.begin() + static_cast<long>(k);
    }
    // Tested before the lookup result is used: "abc" parses as 0, and the user should read that it
    // is not a number, not that level 0 is missing.
    if (arg.empty() || *end != '\0') {
      *err = "Option --otus: " + arg + " is not a number\n";
    } else if (at == written.end()) {
      *err = "Option --otus: " + arg + " is not one of the written levels (" + written.front() +
             " to " + written.back() + " as -l, -s and -u give them)\n";
    } else if (std::find(chosen.begin(), chosen.end(), *at) == chosen.end()) {
      chosen.push_back(*at);
    }
    if (!err->empty()) break;
  }
  return chosen;
}

// Reads the global optarg, so it must run before the next getopt_long call. True means that the
// letter belongs here, even when its value was refused and the field kept its old number.
bool SetRealOption(int c, Options& opt) {
  for (const auto& r : kRealOptions) {
    if (r.first != c) continue;
    char* end = nullptr;
    const double v = strtod(optarg, &end);
    // strtod accepts "inf" and "nan" as whole numbers, so those pass here and are left to
    // CheckOptions.
    if (end == optarg || *end != '\0' || isspace(static_cast<unsigned char>(*optarg)))
      SetError(opt, "Option " + OptionName(c) + ": " + optarg + " is not a number\n");
    else
      opt.*r.second = static_cast<float>(v);
    return true;
  }
  return false;
}

void ParseOptions(int argc, char** argv, Options& opt) {
  optind = 0;  // a full re-initialisation of getopt
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    // Tried before the switch, which is why -l, -u, -s, -g, -e and -p have no case there.
    if (SetRealOption(c, opt)) continue;
    switch (c) {
      case 'h':
        opt.help = true;
        // Returns before the file name is picked up, so opt.input stays as it was when help is
        // asked for.
        return;
      case 'v':
        opt.verbose = true;
        break;
      case 'k':
        SetInteger(c, optarg, &opt.kmerLen, opt);
        break;
      case 'f':
        opt.freqFile = optarg;
        break;
      case 'o':
        opt.outBase = optarg;
        break;
      case 'a':
        opt.showAlign = true;
        break;
      case 'q':
        opt.probSeqOut = optarg;
        break;
      case '?':
        // getopt has said what is wrong; an option without its value is
        // refused, an unknown option only reported.
        if (TakesValue(optopt))
          SetError(opt, "Option " + OptionName(optopt) + " needs a value\n");
        else
          fprintf(stderr, "Unknown option -%c\n", c);
        break;
      default:
        ParseLongOption(c, optarg, opt);
        if (opt.help) return;
        break;
    }
  }
  // getopt_long has moved the arguments that are not options to the end, so optind points at the
  // first of them. Without one, input stays null.
  if (optind < argc) opt.input = argv[optind];
  if (optind + 1 < argc)
    SetError(opt, std::string("A second file name: ") + argv[optind + 1] +
                      " (tarnwick reads one FASTA file; give a frequency file with -f)\n");
}

// Returns the first fault only, and the order matters: each test may rely on the ones above it.
// Parse faults come first because a refused value left its field unchanged, so the later tests
// would judge a number the user never gave.
std::string CheckOptions(const Options& opt) {
  if (!opt.parseError.empty()) return opt.parseError;
  char msg[256];
  msg[0] = '\0';
  // The tests are written as "not above" instead of "at or below" so that NaN fails them too: "-s
  // nan" is refused here. LevelsAdvance comes after the bounds because its loop needs a positive
  // step and a highest level below 1 to end.
  if (!(opt.levelStep > 0))
    snprintf(msg, sizeof msg, "Option -s: the level step %g must be above 0\n", opt.levelStep);
  else if (!(opt.levelMin > 0))
    snprintf(msg, sizeof msg, "Option -l: the lowest level %g must be above 0\n", opt.levelMin);
  else if (!(opt.levelMin < 1))
    snprintf(msg, sizeof msg, "Option -l: the lowest level %g must be below 1\n", opt.levelMin);
  else if (!(opt.levelMax >= opt.levelMin))
    snprintf(msg, sizeof msg, "Option -u: the highest level %g is below the lowest level %g\n",
             opt.levelMax, opt.levelMin);
  else if (!(opt.levelMax < 1))
    snprintf(msg, sizeof msg, "Option -u: the highest level %g must be below 1\n", opt.levelMax);
  else if (!LevelsAdvance(opt.levelMin, opt.levelStep, opt.levelMax))
    snprintf(msg, sizeof msg,
             "Option -s: the level step %g is too small to move the levels from %g to %g\n",
             opt.levelStep, opt.levelMin, opt.levelMax);
  else if (opt.kmerLen < kMinKmerLen || opt.kmerLen > kMaxKmerLen)
    snprintf(msg, sizeof msg,
             "Option -k: the k-mer length %ld has no k-rate table; use %ld to %ld\n", opt.kmerLen,
             kMinKmerLen, kMaxKmerLen);
  else if (!(opt.gapOpen >= 0) || !std::isfinite(opt.gapOpen))
    snprintf(msg, sizeof msg,
             "Option -g: the gap-open penalty %g must be a finite number of 0 "
             "or more\n",
             opt.gapOpen);
  else if (!(opt.gapExt >= 0) || !std::isfinite(opt.gapExt))
    snprintf(msg, sizeof msg,
             "Option -e: the gap-extension penalty %g must be a finite number "
             "of 0 or more\n",
             opt.gapExt);
  // An empty msg means that no branch was taken. CheckCombinations is reached only with a valid
  // level ladder.
  if (msg[0]) return msg;
  return CheckCombinations(opt);
}

// Call this only after CheckOptions has returned an empty string: the casts to int rely on its
// k-mer limits and on the thread limit of 4096. It must also come before LoadKmerPar, which reads
// Global::Kmer_Len to name its table.
void ApplyOptions(const Options& opt) {
  Global::level_min = opt.levelMin;
  Global::level_max = opt.levelMax;
  Global::level_step = opt.levelStep;
  Global::gap_o = opt.gapOpen;
  Global::gap_e = opt.gapExt;
  Global::Kmer_Len = static_cast<int>(opt.kmerLen);
  Global::ShowAlign = opt.showAlign;
  Global::ProbSeqOut = opt.probSeqOut;
  // Zero means that --threads was not given and leaves the choice to OpenMP.
  if (opt.threads > 0) omp_set_num_threads(static_cast<int>(opt.threads));
}
