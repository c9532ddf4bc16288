// Long options and their checks: the optional outputs (--list, --otus,
// --newick) and abundances from the headers (--sizein).
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/extras.h"

namespace {

// Codes start at 256, above any character value, so a result of getopt_long cannot be mistaken for
// a short option.
enum LongCode { kList = 256, kOtus, kSizeIn, kNewick };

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

// Only --otus reads arg, which getopt_long supplies because the table marks that option
// required_argument.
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

std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax) {
  std::vector<std::string> labels;
  char buf[64];
  // The level is summed in single precision, so rounding decides whether the last step still
  // counts: 0.01 to 0.03 by 0.01 gives 0.010, 0.020 and 0.030. The step must raise the level, or
  // the loop does not end.
  for (float level = levelMin; levelMax >= level; level += levelStep) {
    snprintf(buf, sizeof buf, "%.3f", level);
    labels.push_back(buf);
  }
  return labels;
}

// Levels are compared as text with 3 decimals, so 0.03 and 0.030 both become "0.030" and are
// chosen once. err must be empty on entry, because the loop stops at the first argument after
// which it is filled; labels chosen before that are still returned.
std::vector<std::string> OtuLabels(const Options& opt, std::string* err) {
  std::vector<std::string> chosen;
  if (opt.otuLevels.empty()) return chosen;
  const std::vector<std::string> written = LevelLabels(opt.levelMin, opt.levelStep, opt.levelMax);
  for (const std::string& arg : opt.otuLevels) {
    char* end = nullptr;
    const double v = strtod(arg.c_str(), &end);
    char label[64];
    snprintf(label, sizeof label, "%.3f", v);
    // Text left after the number, as in 0.03x, shows at end. An empty argument leaves end on its
    // terminator and needs its own test.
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

std::string CheckExtraOptions(const Options& opt) {
  if (opt.sizeIn && opt.freqFile)
    return "Options --sizein and -f exclude each other: the abundances come from one of them\n";
  std::string err;
  // Run for its message only; the labels are dropped.
  OtuLabels(opt, &err);
  return err;
}

std::string OutputBase(const Options& opt) {
  if (opt.outBase) return opt.outBase;
  std::string base = opt.input;
  // reads.fa.gz becomes reads.fa, while a name that is just .gz is kept, since cutting it would
  // leave nothing.
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".gz") == 0) base.resize(base.size() - 3);
  return base;
}
