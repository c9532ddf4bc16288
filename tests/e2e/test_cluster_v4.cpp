// Whole runs on 2,000 V4 amplicons with abundances: whatever the number of
// ranks and threads, every level is a partition of all reads whose sizes add
// up, the OTU counts never grow, and one rank with one thread is repeatable.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cluster_files.h"
#include "common/runtool.h"

namespace {

// Reads label and count pairs until one fails to parse, so a missing file gives an empty vector
// and a bad count cuts the list short. CheckRun notices both by asking for exactly 2000 counts.
std::vector<int> ReadFreq(const std::string& path) {
  std::vector<int> freq;
  std::ifstream in(path);
  std::string label;
  for (int n; in >> label >> n;) freq.push_back(n);
  return freq;
}

struct V4Run {
  std::string fa, freq;
  ScratchDir dir;
  ToolResult result;

  // Gives false before anything is launched when either data file is absent, so callers must skip
  // and leave result unread. Output goes into this object's own scratch folder, which keeps two
  // runs apart.
  bool Start(int ranks, int threads) {
    fa = SharedData("v4_2k.fa");
    freq = SharedData("v4_2k.freq");
    if (fa.empty() || freq.empty()) return false;
    result = RunTool({TARNWICK_EXE, fa, "-f", freq, "-o", dir.file("v4")}, ranks, threads);
    return true;
  }
  std::string Base() const { return dir.file("v4"); }
};

void CheckRun(const V4Run& run) {
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  std::vector<LevelLine> levels = ReadLevels(run.Base());
  // Must stop here on a mismatch, because the loop below indexes the default texts by the position
  // in levels.
  ASSERT_EQ(levels.size(), DefaultLevelTexts().size());
  for (size_t k = 0; k < levels.size(); ++k) EXPECT_EQ(levels[k].level, DefaultLevelTexts()[k]);
  std::vector<int> freq = ReadFreq(run.freq);
  ASSERT_EQ(freq.size(), 2000u);
  CheckLevels(levels, freq);
  // Strictly fewer: a run that merges nothing between the first and the last level fails here.
  EXPECT_LT(levels.back().otus, levels.front().otus);
  EXPECT_EQ(run.result.err.find("Illegal pair"), std::string::npos) << run.result.err;
}

struct Layout {
  int ranks;
  int threads;
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.ranks << " ranks, " << l.threads << " threads";
}

class ClusterV4 : public ::testing::TestWithParam<Layout> {};

TEST_P(ClusterV4, LevelsArePartitionsWithMatchingSizes) {
  V4Run run;
  if (!run.Start(GetParam().ranks, GetParam().threads)) GTEST_SKIP() << "shared data v4_2k absent";
  CheckRun(run);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ClusterV4, ::testing::Values(Layout{0, 4}, Layout{3, 4}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // A layout of 0 ranks is named as one, so {0, 4} becomes
                           // "1ranks_4threads".
                           return std::to_string(std::max(info.param.ranks, 1)) + "ranks_" +
                                  std::to_string(info.param.threads) + "threads";
                         });

TEST(ClusterV4, OneRankOneThreadIsRepeatable) {
  V4Run a, b;
  // The runs differ only in their scratch folders, so any difference in the files below comes from
  // the clustering itself.
  if (!a.Start(0, 1) || !b.Start(0, 1)) GTEST_SKIP() << "shared data v4_2k absent";
  CheckRun(a);
  for (const char* ext : {".OTU", ".Cluster_List", ".Clusters"}) {
    EXPECT_EQ(ReadFile(a.Base() + ext), ReadFile(b.Base() + ext)) << ext;
  }
}

}  // namespace
