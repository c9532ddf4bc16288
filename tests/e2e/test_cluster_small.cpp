// Whole runs on inputs small enough to know the answer: the exact contents
// of the level files, on one rank and on more ranks than clusters.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cluster_files.h"
#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

// A random read of the given length (fixed seed, so every run sees the same).
std::string RandomRead(unsigned seed, int len) {
  std::string s;
  unsigned x = seed * 2654435761u + 12345u;
  for (int i = 0; i < len; ++i) {
    x = x * 1103515245u + 12345u;
    s += "ACGT"[(x >> 16) & 3];
  }
  return s;
}

// `read` with a substitution at each of the given positions.
std::string Mutate(std::string read, const std::vector<int>& positions) {
  for (int p : positions) read[p] = read[p] == 'A' ? 'C' : 'A';
  return read;
}

struct SmallCase {
  std::string name;
  std::vector<std::string> reads;
  std::vector<int> freq;  // empty: no frequency file
  std::vector<std::string> options;
  std::vector<std::string> levels;                 // ladder the options give
  std::vector<std::string> clusters, clusterList;  // per level, after the level text
  std::vector<std::string> stdoutHas;
};

const std::string kBase = RandomRead(1, 200);
const std::vector<std::string> kDefault = DefaultLevelTexts();

std::vector<std::string> Same(const std::vector<std::string>& levels, const std::string& s) {
  return std::vector<std::string>(levels.size(), s);
}

std::vector<SmallCase> Cases() {
  std::vector<SmallCase> cases;
  cases.push_back({"OneRead",
                   {kBase},
                   {7},
                   {},
                   kDefault,
                   Same(kDefault, " |0|"),
                   Same(kDefault, " 7 "),
                   {"secs 1 Clusters", "NumCls 1 NumOL 1"}});
  // One substitution in 200 (0.005) is beyond the pre-clustering radius
  // (below half the lowest level): the pair is merged by the clustering,
  // within the lowest level, and the merged cluster is isolated.
  cases.push_back({"TwoNearIdentical",
                   {kBase, Mutate(kBase, {100})},
                   {},
                   {},
                   kDefault,
                   Same(kDefault, " |0 1|"),
                   Same(kDefault, " 2 "),
                   {"secs 2 Clusters", "NumCls 1 NumOL 1"}});
  cases.push_back({"AllFarApart",
                   {RandomRead(2, 200), RandomRead(3, 200), RandomRead(4, 200), RandomRead(5, 200)},
                   {},
                   {},
                   kDefault,
                   Same(kDefault, " |0|1|3|2|"),
                   Same(kDefault, " 1 1 1 1 "),
                   {"secs 4 Clusters", "NumCls 4 NumOL 4"}});
  // One substitution in 300 (0.0033, within the pre-clustering radius):
  // abundances 3 and 1 pre-clustered; the far read stays alone and is
  // listed first (lower record id than the pre-cluster).
  const std::string long300 = RandomRead(7, 300);
  cases.push_back({"PreCluster",
                   {long300, Mutate(long300, {150}), RandomRead(6, 300)},
                   {3, 1, 2},
                   {},
                   kDefault,
                   Same(kDefault, " |2|0 1|"),
                   Same(kDefault, " 2 4 "),
                   {"secs 2 Clusters", "NumCls 2 NumOL 2"}});
  // Four substitutions (distance 0.02): the merge shows at 0.025, the first
  // level at or above its distance.
  {
    std::vector<std::string> ladder = {"0.005", "0.015", "0.025", "0.035", "0.045"};
    cases.push_back({"MergeAtLaterLevel",
                     {kBase, Mutate(kBase, {30, 80, 130, 170})},
                     {},
                     {"-l", "0.005", "-s", "0.01", "-u", "0.05"},
                     ladder,
                     {" |1|0|", " |1|0|", " |1 0|", " |1 0|", " |1 0|"},
                     {" 1 1 ", " 1 1 ", " 2 ", " 2 ", " 2 "},
                     {"secs 2 Clusters", "NumCls 1 NumOL 1"}});
  }
  // Three substitutions (0.015) lie above the highest level (0.012): the
  // run still merges as far as the default highest level, so the pair is
  // merged (and then isolated), but no written level shows it.
  {
    std::vector<std::string> ladder = {"0.002", "0.006", "0.010"};
    cases.push_back({"PairBeyondHighestLevel",
                     {kBase, Mutate(kBase, {40, 100, 160})},
                     {},
                     {"-l", "0.002", "-s", "0.004", "-u", "0.012"},
                     ladder,
                     Same(ladder, " |1|0|"),
                     Same(ladder, " 1 1 "),
                     {"secs 2 Clusters", "NumCls 1 NumOL 1"}});
  }
  return cases;
}

struct SmallRun {
  SmallCase c;
  int ranks;
};

void PrintTo(const SmallRun& r, std::ostream* os) {
  *os << r.c.name << " on " << r.ranks << " ranks";
}

class ClusterSmall : public ::testing::TestWithParam<SmallRun> {};

TEST_P(ClusterSmall, ExactLevelFiles) {
  const SmallCase& c = GetParam().c;
  ScratchDir dir;
  std::string fa;
  for (size_t k = 0; k < c.reads.size(); ++k)
    fa += ">r" + std::to_string(k) + "\n" + c.reads[k] + "\n";
  WriteFile(dir.file("reads.fa"), fa);
  std::vector<std::string> argv = {TARNWICK_EXE, dir.file("reads.fa"), "-o", dir.file("out")};
  if (!c.freq.empty()) {
    std::string fr;
    for (size_t k = 0; k < c.freq.size(); ++k)
      fr += "r" + std::to_string(k) + " " + std::to_string(c.freq[k]) + "\n";
    WriteFile(dir.file("reads.freq"), fr);
    argv.insert(argv.end(), {"-f", dir.file("reads.freq")});
  }
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  ToolResult r = RunTool(argv, GetParam().ranks, 2);
  ASSERT_EQ(r.status, 0) << r.err;

  std::string clusters, clusterList, otu, progress;
  for (size_t k = 0; k < c.levels.size(); ++k) {
    clusters += c.levels[k] + c.clusters[k] + "\n";
    clusterList += c.levels[k] + c.clusterList[k] + "\n";
    int groups = 0;
    for (char ch : c.clusters[k]) groups += ch == '|';
    otu += c.levels[k] + " " + std::to_string(groups - 1) + "\n";
    progress += "Level " + c.levels[k] + "\t OTUs " + std::to_string(groups - 1) + "\n";
  }
  EXPECT_EQ(ReadFile(dir.file("out.Clusters")), clusters);
  EXPECT_EQ(ReadFile(dir.file("out.Cluster_List")), clusterList);
  EXPECT_EQ(ReadFile(dir.file("out.OTU")), otu);
  EXPECT_TRUE(FileExists(dir.file("out.tree")));
  EXPECT_EQ(ReadFile(dir.file("out.tree")), "");
  // The level lines, in their order, on one rank: under mpirun the output of
  // the ranks is forwarded in pieces of any size, so another rank's line can
  // land inside one of rank 0's.
  if (GetParam().ranks == 0) {
    std::string levelLines;
    for (const std::string& line : SplitLines(r.out)) {
      if (line.rfind("Level ", 0) == 0) levelLines += line + "\n";
    }
    EXPECT_EQ(levelLines, progress);
  }
  for (const std::string& s : c.stdoutHas) EXPECT_NE(r.out.find(s), std::string::npos) << s;
  int ranks = std::max(GetParam().ranks, 1);
  for (int k = 0; k < ranks; ++k) {
    std::string node = "Node " + std::to_string(k) + " Clustering Finished";
    EXPECT_NE(r.out.find(node), std::string::npos) << node;
  }
  size_t first = r.out.find("\nGenerating Outputs\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(r.out.find("\nGenerating Outputs\n", first + 1), std::string::npos);
  EXPECT_EQ(r.err.find("Illegal pair"), std::string::npos) << r.err;
}

std::vector<SmallRun> Runs() {
  std::vector<SmallRun> runs;
  for (const SmallCase& c : Cases()) {
    runs.push_back({c, 0});
    runs.push_back({c, 3});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Runs, ClusterSmall, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<SmallRun>& info) {
                           return info.param.c.name + (info.param.ranks ? "_3ranks" : "_1rank");
                         });

// More pre-clusters than pre-clustering forms between two waits: 600 pairs
// of reads one substitution apart, far from every other pair. Each pair is
// one pre-cluster and one OTU at the lowest level, with the same files at 1
// and 4 threads.
TEST(ClusterMany, PairsPreClusterAlikeAtAnyThreadCount) {
  const int pairs = 600;
  ScratchDir dir;
  std::mt19937 rng(21);
  std::string fa;
  for (int k = 0; k < pairs; ++k) {
    const std::string read = RandomSeq(250, rng);
    fa += ">p" + std::to_string(k) + "a\n" + read + "\n";
    fa += ">p" + std::to_string(k) + "b\n" + Mutate(read, {125}) + "\n";
  }
  WriteFile(dir.file("reads.fa"), fa);
  std::string clusters;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string out = dir.file("t" + std::to_string(threads));
    ToolResult r = RunTool({TARNWICK_EXE, dir.file("reads.fa"), "-o", out}, 0, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("secs " + std::to_string(pairs) + " Clusters"), std::string::npos);
    EXPECT_EQ(SplitLines(ReadFile(out + ".OTU"))[0], "0.010 " + std::to_string(pairs));
    if (clusters.empty())
      clusters = ReadFile(out + ".Clusters");
    else
      EXPECT_EQ(ReadFile(out + ".Clusters"), clusters);
  }
}

// Families of reads spread from one substitution to a seventh of the bases
// apart, so that merges go on over the whole ladder: many batches of many
// searches, which the ranks of one machine take from each other's blocks
// as they fall free. Whichever rank runs a search, 3 ranks x 1 thread and
// 4 ranks x 2 threads write the files of 1 rank x 1 thread.
TEST(ClusterRanks, RanksTakingEachOthersSearchesWriteTheSameFiles) {
  ScratchDir dir;
  std::mt19937 rng(33);
  std::string fa;
  for (int f = 0; f < 24; ++f) {
    const std::string root = RandomSeq(250, rng);
    for (int k = 0; k < 16; ++k) {
      const int subs = 1 + (7 * k + f) % 36;
      fa += ">f" + std::to_string(f) + "r" + std::to_string(k) + "\n" +
            Edited(::Mutate(root, subs, rng), 150, rng) + "\n";
    }
  }
  WriteFile(dir.file("reads.fa"), fa);
  std::vector<std::string> ref;
  for (const auto& [ranks, threads] : {std::pair{0, 1}, {3, 1}, {4, 2}}) {
    SCOPED_TRACE(std::to_string(std::max(ranks, 1)) + " ranks x " + std::to_string(threads) +
                 " threads");
    const std::string out = dir.file("r" + std::to_string(ranks));
    ToolResult r = RunTool({TARNWICK_EXE, dir.file("reads.fa"), "-o", out}, ranks, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const char* ext : {".OTU", ".Cluster_List", ".Clusters"})
      files.push_back(ReadFile(out + ext));
    if (ref.empty()) {
      ref = files;
      ASSERT_GT(SplitLines(ref[0]).size(), 50u);
    } else {
      EXPECT_TRUE(files == ref) << "level files differ";
    }
  }
}

}  // namespace
