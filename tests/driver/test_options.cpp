// The command line: getopt parsing with permutation, refused values, and the
// k-rate length class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cluster/precluster.h"
#include "cmdline.h"
#include "driver/kratefile.h"
#include "driver/options.h"

namespace {

TEST(ParseOptions, ValuesFileNameAndPermutation) {
  Cmd cmd({"reads.fa", "-l",  "0.02", "-u",     "0.1", "-s",  "0.01", "-k",    "6",  "-g",   "8",
           "-e",       "1.5", "-f",   "r.freq", "-o",  "out", "-q",   "p.txt", "-v", "extra"});
  const Options& o = cmd.opt;
  // The first file name stays the input; the later word extra does not replace it.
  EXPECT_STREQ(o.input, "reads.fa");
  EXPECT_FLOAT_EQ(o.levelMin, 0.02f);
  EXPECT_FLOAT_EQ(o.levelMax, 0.1f);
  EXPECT_FLOAT_EQ(o.levelStep, 0.01f);
  EXPECT_EQ(o.kmerLen, 6);
  EXPECT_FLOAT_EQ(o.gapOpen, 8.0f);
  EXPECT_FLOAT_EQ(o.gapExt, 1.5f);
  EXPECT_STREQ(o.freqFile, "r.freq");
  EXPECT_STREQ(o.outBase, "out");
  EXPECT_STREQ(o.probSeqOut, "p.txt");
  EXPECT_TRUE(o.verbose);
  EXPECT_FALSE(o.help);
}

TEST(ParseOptions, QuirksOfTheOptionString) {
  Options defaults;
  {
    Cmd c({"-a", "-v", "reads.fa"});  // -a swallows -v
    EXPECT_TRUE(c.opt.showAlign);
    EXPECT_FALSE(c.opt.verbose);
    EXPECT_STREQ(c.opt.input, "reads.fa");
  }
  {
    Cmd c({"-n", "5"});  // unknown option; 5 becomes the input
    // An unknown option takes no value with it, so the 5 is left over as a file name.
    EXPECT_STREQ(c.opt.input, "5");
  }
  {
    Cmd c({"-v", "-h", "-l", "0.5", "reads.fa"});  // -h stops parsing
    EXPECT_TRUE(c.opt.help);
    // The -l after -h is not read, so the level keeps its default.
    EXPECT_FLOAT_EQ(c.opt.levelMin, defaults.levelMin);
  }
  {
    // A number must be whole: the first fault is kept, the value is not set.
    Cmd c({"-l", "abc", "-k", "7x"});
    EXPECT_EQ(c.opt.levelMin, defaults.levelMin);
    EXPECT_EQ(c.opt.parseError, "Option -l: abc is not a number\n");
    EXPECT_EQ(CheckOptions(c.opt), c.opt.parseError);
    Cmd k({"-k", "7x", "r.fa"});
    EXPECT_EQ(k.opt.parseError, "Option -k: 7x is not a whole number\n");
    // A leading blank is refused as well, although C conversions such as strtof would skip it.
    Cmd blank({"-l", " 0.02", "r.fa"});
    EXPECT_NE(blank.opt.parseError, "");
  }
  {
    Cmd c({"r.fa", "r.freq"});  // one file name only
    // The message names the second file, so a forgotten -f before r.freq is easy to spot.
    EXPECT_EQ(c.opt.parseError.rfind("A second file name: r.freq", 0), 0u) << c.opt.parseError;
  }
  {
    Cmd c({"-p", "0.05", "reads.fa"});
    EXPECT_FLOAT_EQ(c.opt.clusterLevel, 0.05f);
  }
}

TEST(CheckOptions, RefusesValuesThatWouldHangOrCrash) {
  struct Case {
    std::vector<std::string> args;
    const char* option;  // empty: accepted
  };
  // Some refusals rest on number ranges. 1e40 is beyond single precision. A step of 1e-10 is lost
  // when added to 0.1 or 0.01 in single precision, so the level would never rise. 4294967301 is 2
  // to the power 32 plus 5 and would pass as 5 if cut to 32 bits. Word lengths 3 and 8 are
  // accepted, 2 and 9 refused.
  const std::vector<Case> cases = {
      {{"x.fa"}, ""},
      {{"-l", "0.03", "-u", "0.03", "-s", "0.5", "-k", "3", "x.fa"}, ""},
      {{"-k", "1", "x.fa"}, "-k"},
      {{"-k", "2", "x.fa"}, "-k"},
      {{"-g", "0", "-e", "0", "x.fa"}, ""},
      {{"-g", "-0.1", "x.fa"}, "-g"},
      {{"-g", "inf", "x.fa"}, "-g"},
      {{"-e", "-1", "x.fa"}, "-e"},
      {{"-e", "nan", "x.fa"}, "-e"},
      {{"-e", "1e40", "x.fa"}, "-e"},
      {{"-k", "8", "-u", "0.99", "x.fa"}, ""},
      {{"-s", "0", "x.fa"}, "-s"},
      {{"-s", "-0.1", "x.fa"}, "-s"},
      {{"-s", "nan", "x.fa"}, "-s"},
      {{"-l", "0.1", "-s", "1e-10", "x.fa"}, "-s"},
      {{"-l", "0.01", "-u", "0.0100001", "-s", "1e-10", "x.fa"}, "-s"},
      {{"-l", "0", "x.fa"}, "-l"},
      {{"-l", "1", "-u", "2", "x.fa"}, "-l"},
      {{"-l", "0.05", "-u", "0.04", "x.fa"}, "-u"},
      {{"-u", "1", "x.fa"}, "-u"},
      {{"-k", "0", "x.fa"}, "-k"},
      {{"-k", "9", "x.fa"}, "-k"},
      {{"-k", "4294967301", "x.fa"}, "-k"},
  };
  for (const Case& c : cases) {
    Cmd cmd(c.args);
    std::string msg = CheckOptions(cmd.opt);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    if (*c.option == '\0') {
      EXPECT_EQ(msg, "") << joined;
    } else {
      // The message must start with the option at fault, for instance 'Option -k:', since the rest
      // of its text is not fixed here.
      EXPECT_EQ(msg.rfind(std::string("Option ") + c.option + ":", 0), 0u) << joined << msg;
    }
  }
}

TEST(KrateClass, BoundariesAndNaN) {
  struct Case {
    double mean;
    const char* want;
  };
  // The bounds are not treated alike: means of exactly 100 and 200 stay in the lower class, while
  // 400 and 800 already belong to the upper one. NaN compares false with any bound and must come
  // out as fulk.
  const std::vector<Case> cases = {
      {0, "l50k"},
      {100, "l50k"},
      {100.01, "l100k"},
      {200, "l100k"},
      {200.5, "l200k"},
      {399.9, "l200k"},
      {400, "l400k"},
      {799.9, "l400k"},
      {800, "fulk"},
      {1500, "fulk"},
      {std::numeric_limits<double>::quiet_NaN(), "fulk"},
  };
  for (const Case& c : cases) EXPECT_STREQ(KrateClass(c.mean), c.want) << c.mean;
}

TEST(KratePath, BesideTheExecutable) {
  // The name joins the folder of the executable, the length class and the word length: a mean of
  // 250 is in class l200k, so with 5 it gives l200k5.krate. A program name without a folder gives
  // a bare file name, and a backslash ends a folder too.
  EXPECT_EQ(KratePath("/opt/bin/tarnwick", 250, 5), "/opt/bin/l200k5.krate");
  EXPECT_EQ(KratePath("./tarnwick", 150, 6), "./l100k6.krate");
  EXPECT_EQ(KratePath("tarnwick", 100, 5), "l50k5.krate");
  EXPECT_EQ(KratePath("c:\\x\\tarnwick", 1500, 8), "c:\\x\\fulk8.krate");
  EXPECT_EQ(KratePath("/opt/bin/tarnwick", std::nan(""), 5), "/opt/bin/fulk5.krate");
}

// Half the lower of -l and 0.01, or 3 / mean length when smaller: a lowest
// level above 0.01 leaves the radius where the default puts it.
TEST(PreClusterLevel, HalfTheLowestLevelAtMost) {
  // 3 / 250 is 0.012, above half of 0.01, so 0.005 is the result.
  EXPECT_FLOAT_EQ(PreClusterLevel(250.0f, 0.01f), 0.005f);
  EXPECT_FLOAT_EQ(PreClusterLevel(250.0f, 0.03f), 0.005f);
  EXPECT_FLOAT_EQ(PreClusterLevel(250.0f, 0.004f), 0.002f);
  // Here the length decides: 3 / 1000 is 0.003, below 0.005.
  EXPECT_FLOAT_EQ(PreClusterLevel(1000.0f, 0.01f), 0.003f);
  // A mean of zero or NaN gives no usable quotient, and the level falls back to the half, 0.005.
  EXPECT_FLOAT_EQ(PreClusterLevel(0.0f, 0.02f), 0.005f);
  EXPECT_FLOAT_EQ(PreClusterLevel(std::numeric_limits<float>::quiet_NaN(), 0.03f), 0.005f);
}

}  // namespace
