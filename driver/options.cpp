// The command line: short and long options, their checks, and the one place
// that sets the run's parameters.
#include "driver/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "distance/global.h"
#include "output/levels.h"

const char* const kUsage =
    "tarnwick [-v] [-n seqnum] [-s level] [-o <outfile>] [-f <freqfile>] <seqfile> \n";

namespace {

// Options with a real-valued argument (strtod, stored as float).
const std::pair<int, float Options::*> kRealOptions[] = {
    {'l', &Options::levelMin}, {'u', &Options::levelMax}, {'s', &Options::levelStep},
    {'g', &Options::gapOpen},  {'e', &Options::gapExt},   {'p', &Options::clusterLevel}};

// True when the reported levels, accumulated in single precision from `low`
// by `step` while `high` is not below them, always move forward: a step too
// small for the magnitude of a level would repeat it forever.
bool LevelsAdvance(float low, float step, float high) {
  for (float level = low; high >= level;) {
    const float next = level + step;
    if (!(next > level)) return false;
    level = next;
  }
  return true;
}

enum LongCode { kList = 256, kOtus, kSizeIn, kNewick };

// The refused combinations of the long options; needs valid level options.
std::string CheckCombinations(const Options& opt) {
  if (opt.sizeIn && opt.freqFile)
    return "Options --sizein and -f exclude each other: the abundances come from one of them\n";
  std::string err;
  OtuLabels(opt, &err);
  return err;
}

}  // namespace

const struct option kLongOptions[] = {
    {"list", no_argument, nullptr, kList},
    {"otus", required_argument, nullptr, kOtus},
    {"sizein", no_argument, nullptr, kSizeIn},
    {"newick", no_argument, nullptr, kNewick},
    {nullptr, 0, nullptr, 0},
};

const char* const kLongUsage =
    "  --list        also write <base>.list: the read names of every OTU at every level\n"
    "  --otus LEVEL  also write <base>.LEVEL.otus.fa (one representative per OTU) and\n"
    "                <base>.LEVEL.otus.tsv (the OTU table) for a written level; repeatable\n"
    "  --sizein      take the abundances from ';size=N' or a trailing '_N' in the read names\n"
    "                (not with -f)\n"
    "  --newick      write the merge hierarchy into <base>.tree as Newick trees\n"
    "  A <seqfile> ending in .gz (or gzip-compressed) is read decompressed.\n";

bool ParseLongOption(int code, const char* arg, Options& opt) {
  switch (code) {
    case kList:
      opt.list = true;
      return true;
    case kOtus:
      opt.otuLevels.push_back(arg);
      return true;
    case kSizeIn:
      opt.sizeIn = true;
      return true;
    case kNewick:
      opt.newick = true;
      return true;
    default:
      return false;
  }
}

std::vector<std::string> OtuLabels(const Options& opt, std::string* err) {
  std::vector<std::string> chosen;
  if (opt.otuLevels.empty()) return chosen;
  const std::vector<std::string> written = LevelLabels(opt.levelMin, opt.levelStep, opt.levelMax);
  for (const std::string& arg : opt.otuLevels) {
    char* end = nullptr;
    const double v = strtod(arg.c_str(), &end);
    char label[64];
    snprintf(label, sizeof label, "%.3f", v);
    if (arg.empty() || *end != '\0') {
      *err = "Option --otus: " + arg + " is not a number\n";
    } else if (std::find(written.begin(), written.end(), label) == written.end()) {
      *err = "Option --otus: " + arg + " is not one of the written levels (" + written.front() +
             " to " + written.back() +
             " as -l, -s and -u give them, with the 3 decimals of the level files)\n";
    } else if (std::find(chosen.begin(), chosen.end(), label) == chosen.end()) {
      chosen.push_back(label);
    }
    if (!err->empty()) break;
  }
  return chosen;
}

bool SetRealOption(int c, Options& opt) {
  for (const auto& r : kRealOptions) {
    if (r.first == c) {
      opt.*r.second = static_cast<float>(strtod(optarg, nullptr));
      return true;
    }
  }
  return false;
}

void ParseOptions(int argc, char** argv, Options& opt) {
  optind = 0;  // a full re-initialisation of getopt
  int c;
  while ((c = getopt_long(argc, argv, "hvl:s:u:g:e:k:f:o:a:q:p:", kLongOptions, nullptr)) != -1) {
    if (SetRealOption(c, opt)) continue;
    switch (c) {
      case 'h':
        opt.help = true;
        return;
      case 'v':
        opt.verbose = true;
        break;
      case 'k':
        opt.kmerLen = atol(optarg);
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
      default:
        if (!ParseLongOption(c, optarg, opt)) fprintf(stderr, "Unknown option -%c\n", c);
        break;
    }
  }
  if (optind < argc) opt.input = argv[optind];
}

std::string CheckOptions(const Options& opt) {
  char msg[256];
  msg[0] = '\0';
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
  else if (opt.kmerLen < 1 || opt.kmerLen > 8)
    snprintf(msg, sizeof msg, "Option -k: the k-mer length %ld must be 1 to 8\n", opt.kmerLen);
  if (msg[0]) return msg;
  return CheckCombinations(opt);
}

void ApplyOptions(const Options& opt) {
  Global::level_min = opt.levelMin;
  Global::level_max = opt.levelMax;
  Global::level_step = opt.levelStep;
  Global::gap_o = opt.gapOpen;
  Global::gap_e = opt.gapExt;
  Global::Kmer_Len = static_cast<int>(opt.kmerLen);
  Global::ShowAlign = opt.showAlign;
  Global::ProbSeqOut = opt.probSeqOut;
}
