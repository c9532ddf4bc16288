// Long options: parsing beside the short options with permutation, the
// checks of --otus and --sizein, the written level labels and the output base.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cmdline.h"
#include "common/runtool.h"
#include "driver/options.h"
#include "driver/outputnames.h"
#include "output/levels.h"

namespace {

TEST(LongOptions, MixWithShortOptionsInAnyOrder) {
  // The input name stands between options, and --otus is given once with a separate value and once
  // with '='. Both forms must be collected, and the name must still be found.
  Cmd c({"--otus",      "0.03",
         "-l",          "0.02",
         "reads.fa",    "--list",
         "-o",          "out",
         "--otus=0.05", "--newick",
         "-v",          "--sizein",
         "--threads",   "3",
         "--quiet",     "--groups",
         "g.txt",       "--count-table=c.tsv",
         "--shared",    "--full-linkage"});
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.opt.parseError, "");
  EXPECT_EQ(c.opt.threads, 3);
  EXPECT_TRUE(c.opt.quiet);
  EXPECT_TRUE(c.opt.shared);
  EXPECT_TRUE(c.opt.fullLinkage);
  // Without a value --full-linkage sets 1024 pairs; a value attached with '=' takes its place, and
  // 64 remains when the option is absent.
  EXPECT_EQ(c.opt.linkagePairs, 1024);
  // The temporary Cmd lives until the end of this statement, long enough to read a number. Its
  // pointer fields must not be kept longer, as they point into its own arguments.
  EXPECT_EQ(Cmd({"--full-linkage=256", "x.fa"}).opt.linkagePairs, 256);
  EXPECT_STREQ(c.opt.groupsFile, "g.txt");
  EXPECT_STREQ(c.opt.countTable, "c.tsv");
  EXPECT_STREQ(c.opt.input, "reads.fa");
  EXPECT_FLOAT_EQ(c.opt.levelMin, 0.02f);
  EXPECT_STREQ(c.opt.outBase, "out");
  EXPECT_TRUE(c.opt.verbose);
  EXPECT_TRUE(c.opt.list);
  EXPECT_TRUE(c.opt.newick);
  EXPECT_TRUE(c.opt.sizeIn);
  // The levels are kept as text, in the order given; turning them into labels is left to
  // OtuLabels.
  EXPECT_EQ(c.opt.otuLevels, (std::vector<std::string>{"0.03", "0.05"}));

  // The later option wins: --no-full-linkage switches off what --full-linkage=256 had switched on.
  EXPECT_FALSE(Cmd({"--full-linkage=256", "--no-full-linkage", "x.fa"}).opt.fullLinkage);

  Cmd plain({"reads.fa", "-l", "0.02"});
  EXPECT_FALSE(plain.opt.list || plain.opt.newick || plain.opt.sizeIn);
  // Full linkage is on by default, unlike the list, newick and sizein flags.
  EXPECT_TRUE(plain.opt.fullLinkage);
  EXPECT_EQ(plain.opt.linkagePairs, 64);
  EXPECT_TRUE(plain.opt.otuLevels.empty());
}

TEST(LongOptions, UnknownOrIncompleteAreReportedAndParsingGoesOn) {
  Cmd unknown({"--bogus", "reads.fa", "--list"});
  // The message shows '?' in place of the unknown name. Parsing continues, so both the file name
  // and --list after it still take effect.
  EXPECT_NE(unknown.err.find("Unknown option -?"), std::string::npos) << unknown.err;
  EXPECT_STREQ(unknown.opt.input, "reads.fa");
  EXPECT_TRUE(unknown.opt.list);

  // An option without its value is refused, not merely reported.
  Cmd missing({"reads.fa", "--otus"});
  EXPECT_EQ(missing.err.find("Unknown option -?"), std::string::npos) << missing.err;
  // The fault is stored in the options, and CheckOptions returns it unchanged, so a caller that
  // checks the options learns of it.
  EXPECT_EQ(missing.opt.parseError, "Option --otus needs a value\n");
  EXPECT_EQ(CheckOptions(missing.opt), "Option --otus needs a value\n");
  Cmd missingShort({"reads.fa", "-k"});
  EXPECT_EQ(missingShort.opt.parseError, "Option -k needs a value\n");

  // The value x is no number for -k, yet the help request must hold.
  Cmd help({"--help", "-k", "x"});
  EXPECT_TRUE(help.opt.help);
  Cmd version({"--version"});
  EXPECT_TRUE(version.opt.version);

  // A long option's argument is taken even when it looks like an option.
  Cmd swallow({"--otus", "-v", "reads.fa"});
  // Parsing stores the text without testing that it is a number; that is the work of CheckOptions.
  EXPECT_EQ(swallow.opt.otuLevels, std::vector<std::string>{"-v"});
  EXPECT_FALSE(swallow.opt.verbose);
}

TEST(LongOptions, ChecksOfOtusAndSizein) {
  struct Case {
    std::vector<std::string> args;
    const char* refused;  // start of the message; empty: accepted
  };
  // The default ladder runs from 0.01 to 0.15 in steps of 0.0025. So 0.031 falls between 0.030 and
  // 0.0325, while 0.16 and 0.005 lie outside; 0.0300001 is close enough to count as 0.030. With -l
  // 0.02 the level 0.010 is below the ladder and refused.
  const std::vector<Case> cases = {
      {{"--otus", "0.03", "--otus", "0.150", "x.fa"}, ""},
      {{"--otus", "0.0125", "x.fa"}, ""},  // the second level, written as 0.012
      {{"--otus", "0.012", "x.fa"}, ""},
      {{"--otus", "0.0300001", "x.fa"}, ""},
      {{"--otus", "0.031", "x.fa"}, "Option --otus: 0.031 is not one of the written levels"},
      {{"--otus", "0.16", "x.fa"}, "Option --otus: 0.16 is not one"},
      {{"--otus", "0.005", "x.fa"}, "Option --otus: 0.005 is not one"},
      {{"-l", "0.02", "-u", "0.05", "-s", "0.01", "--otus", "0.010", "x.fa"},
       "Option --otus: 0.010 is not one"},
      {{"-l", "0.02", "-u", "0.05", "-s", "0.01", "--otus", "0.04", "x.fa"}, ""},
      {{"--otus", "0.03x", "x.fa"}, "Option --otus: 0.03x is not a number"},
      {{"--otus", "", "x.fa"}, "Option --otus:  is not a number"},
      {{"--otus", "0.03", "--otus", "abc", "x.fa"}, "Option --otus: abc is not a number"},
      {{"--sizein", "x.fa"}, ""},
      {{"--sizein", "-f", "x.freq", "x.fa"}, "Options --sizein and -f exclude each other"},
      {{"--count-table", "c", "-f", "x.freq", "x.fa"}, "Options --count-table and -f exclude"},
      {{"--count-table", "c", "--sizein", "x.fa"}, "Options --count-table and --sizein exclude"},
      {{"--count-table", "c", "--groups", "g", "x.fa"}, "Options --count-table and --groups"},
      {{"--groups", "g", "-f", "x.freq", "x.fa"}, ""},
      {{"--full-linkage=128", "x.fa"}, ""},
      {{"--full-linkage=8", "x.fa"}, "Option --full-linkage: a sample of 8 pairs; give 16 to"},
      {{"--full-linkage=1k", "x.fa"}, "Option --full-linkage: 1k is not a whole number"},
      {{"--threads", "0", "x.fa"}, "Option --threads: 0 threads"},
      {{"--threads", "-2", "x.fa"}, "Option --threads: -2 threads"},
      {{"--threads", "two", "x.fa"}, "Option --threads: two is not a whole number"},
      {{"--threads", "4", "x.fa"}, ""},
      {{"-o", "", "x.fa"}, "Option -o: the output base name is empty"},
      {{"-s", "0", "--otus", "abc", "x.fa"}, "Option -s:"},  // level options come first
  };
  for (const Case& c : cases) {
    // The named object keeps the argument strings alive while CheckOptions reads pointers to them.
    Cmd cmd(c.args);
    const std::string msg = CheckOptions(cmd.opt);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    if (*c.refused == '\0') {
      EXPECT_EQ(msg, "") << joined;
    } else {
      // Searching backwards from position 0 can match only there, so this tests that the message
      // starts with the expected text.
      EXPECT_EQ(msg.rfind(c.refused, 0), 0u) << joined << "\n" << msg;
    }
  }
}

// A level as the user writes it names the written level with that label, or
// the level of the ladder (lowest plus whole steps) with that value.
TEST(LongOptions, OtuLabelsAreCanonicalAndDistinct) {
  // Six values name four levels: 0.050 repeats 0.05, and 0.0125 is the level already named by
  // .012. The first mention sets the order, and 0.0425 is written as 0.043.
  Cmd c({"--otus", "0.05", "--otus", "0.03", "--otus", "0.050", "--otus", ".012", "--otus",
         "0.0125", "--otus", "0.0425", "x.fa"});
  std::string err;
  EXPECT_EQ(OtuLabels(c.opt, &err), (std::vector<std::string>{"0.050", "0.030", "0.012", "0.043"}));
  EXPECT_EQ(err, "");

  // Below a step of 0.001 the labels carry the decimals that tell them apart.
  Cmd fine(
      {"-l", "0.01", "-u", "0.012", "-s", "0.0005", "--otus", "0.0115", "--otus", "0.011", "x.fa"});
  EXPECT_EQ(CheckOptions(fine.opt), "");
  // A step of 0.0005 needs four decimals, so 0.011 comes back as 0.0110 to stay apart from 0.0115.
  EXPECT_EQ(OtuLabels(fine.opt, &err), (std::vector<std::string>{"0.0115", "0.0110"}));
  Cmd between({"-l", "0.01", "-u", "0.012", "-s", "0.0005", "--otus", "0.0112", "x.fa"});
  // The neighbouring levels are 0.0110 and 0.0115; a value between them is refused, not moved to
  // the nearer one.
  EXPECT_EQ(CheckOptions(between.opt).rfind("Option --otus: 0.0112 is not one", 0), 0u);
}

// The labels of the level files with the default ladder: 0.01 + k * 0.0025
// accumulated in single precision.
TEST(LevelLabels, DefaultLadderAndShortLadders) {
  // The third decimal of a half-way level depends on the accumulated rounding error: 0.0125 is
  // written as 0.012 but 0.0425 as 0.043. Computing each level afresh or in double precision could
  // change these labels, and with them what users find in the files.
  const std::string want =
      "0.010 0.012 0.015 0.017 0.020 0.022 0.025 0.027 0.030 0.032 0.035 0.037 0.040 0.043 "
      "0.045 0.048 0.050 0.053 0.055 0.058 0.060 0.063 0.065 0.068 0.070 0.072 0.075 0.077 "
      "0.080 0.082 0.085 0.087 0.090 0.092 0.095 0.097 0.100 0.102 0.105 0.107 0.110 0.112 "
      "0.115 0.117 0.120 0.122 0.125 0.127 0.130 0.132 0.135 0.137 0.140 0.142 0.145 0.147 "
      "0.150";
  std::string got;
  for (const std::string& l : LevelLabels(0.01f, 0.0025f, 0.15f))
    got += (got.empty() ? "" : " ") + l;
  EXPECT_EQ(got, want);
  // Equal bounds give one level, even though a step is set.
  EXPECT_EQ(LevelLabels(0.03f, 0.01f, 0.03f), std::vector<std::string>{"0.030"});
  // The ladder stops at the last level within the upper bound: 0.05 plus 0.5 is 0.55, and the
  // next, 1.05, would pass 0.9.
  EXPECT_EQ(LevelLabels(0.05f, 0.5f, 0.9f), (std::vector<std::string>{"0.050", "0.550"}));
  // Three decimals are the minimum here and suffice for 0.0025, since the rounded labels still
  // differ; a step of 0.00001 needs five.
  EXPECT_EQ(LevelDecimals(0.01f, 0.0025f, 0.15f), 3);
  EXPECT_EQ(LevelDecimals(0.01f, 0.001f, 0.15f), 3);
  EXPECT_EQ(LevelLabels(0.01f, 0.0005f, 0.0115f),
            (std::vector<std::string>{"0.0100", "0.0105", "0.0110", "0.0115"}));
  EXPECT_EQ(LevelDecimals(0.01f, 0.00001f, 0.01003f), 5);
}

// The -o value as given (two runs with -o run.k5 and -o run.k4 keep apart);
// a folder holds the outputs under the input's name; without -o, the input
// path without .gz and its extension.
TEST(OutputBase, InputWithoutItsExtensionOrTheGivenName) {
  ScratchDir dir;
  // The folder must exist before OutputBase runs, because without a final slash only the file
  // system tells it from a plain base name. 'new/' is taken as a folder by its slash alone.
  std::filesystem::create_directory(dir.file("sub"));
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // For an input, .gz goes first and then one extension, so data/reads.fa.gz gives data/reads and
  // x.y.fa gives x.y. The dot in old.run/reads belongs to the folder and is left alone. A base
  // given with -o keeps even its .gz.
  const std::vector<Case> cases = {
      {{"data/reads.fa"}, "data/reads"},
      {{"data/reads.fa.gz"}, "data/reads"},
      {{"reads.gz"}, "reads"},
      {{"reads.fagz"}, "reads"},
      {{"old.run/reads"}, "old.run/reads"},
      {{"-o", "run/out.gz", "reads.fa.gz"}, "run/out.gz"},
      {{"-o", "run.k5", "reads.fa"}, "run.k5"},
      {{"-o", "run.k4", "reads.fa"}, "run.k4"},
      {{"-o", "new/", "data/reads.fq.gz"}, "new/reads"},
      {{"-o", dir.file("sub"), "data/x.y.fa"}, dir.file("sub") + "/x.y"},
      {{"-o", dir.file("sub") + "/", "x"}, dir.file("sub") + "/x"},
  };
  for (const Case& c : cases) {
    Cmd cmd(c.args);
    EXPECT_EQ(OutputBase(cmd.opt), c.want) << c.args[c.args.size() - 2];
  }
}

}  // namespace
