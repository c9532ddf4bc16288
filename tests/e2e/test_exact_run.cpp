// The exact reference clustering from the outside: average-linkage results
// worked out by hand on reads that differ by substitutions only (distance =
// differing positions / compared columns), the distance file, and refused
// runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

const std::string kExact = std::string(TARNWICK_BIN_DIR) + "/tarnwick-exact";

std::string Base(size_t len) {
  std::mt19937 gen(7);
  return RandomSeq(static_cast<int>(len), gen);
}

// base with every listed position changed to another letter, and `tail`
// extra letters at the end (an end overhang, which the distance ignores).
std::string Variant(const std::string& base, const std::vector<int>& subs, size_t tail = 0) {
  std::string s = base;
  for (int p : subs) s[p] = "CGTA"[std::string("ACGT").find(s[p])];
  return s + Base(base.size() + tail).substr(base.size());
}

std::string Fasta(const std::vector<std::string>& seqs) {
  std::string text;
  for (size_t k = 0; k < seqs.size(); ++k) text += ">r" + std::to_string(k) + "\n" + seqs[k] + "\n";
  return text;
}

std::string Freq(const std::vector<int>& freq) {
  std::string text;
  for (size_t k = 0; k < freq.size(); ++k)
    text += "r" + std::to_string(k) + " " + std::to_string(freq[k]) + "\n";
  return text;
}

// One "Clusters" line as canonical text: groups sorted, "0 1|2 3"; checks
// that it partitions reads 0..n-1 and that the "Cluster_List" line of the
// same level gives each group its abundance.
std::string Partition(const std::string& clusters, const std::string& sizes,
                      const std::vector<int>& freq) {
  std::vector<std::set<int>> groups;
  std::string body = clusters.substr(clusters.find(" |") + 2);
  std::stringstream sizeIn(sizes.substr(sizes.find(' ') + 1));
  std::set<int> seen;
  size_t at = 0;
  for (size_t bar; (bar = body.find('|', at)) != std::string::npos; at = bar + 1) {
    std::stringstream in(body.substr(at, bar - at));
    std::set<int> g;
    int total = 0, pos, size = -1;
    while (in >> pos) {
      EXPECT_TRUE(seen.insert(pos).second) << "read " << pos << " twice in " << clusters;
      g.insert(pos);
      total += freq[pos];
    }
    sizeIn >> size;
    EXPECT_EQ(size, total) << clusters << " / " << sizes;
    groups.push_back(g);
  }
  EXPECT_EQ(seen.size(), freq.size()) << clusters;
  std::sort(groups.begin(), groups.end());
  std::string out;
  for (const std::set<int>& g : groups) {
    if (!out.empty()) out += '|';
    for (int p : g) out += (out.empty() || out.back() == '|' ? "" : " ") + std::to_string(p);
  }
  return out;
}

struct HandCase {
  const char* name;
  std::vector<std::string> seqs;
  std::vector<int> freq;  // empty: no frequency file
  std::vector<std::string> args;
  std::vector<std::string> levels;  // canonical partition per level
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class ExactByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(ExactByHand, LevelFilesMatchHandResult) {
  const HandCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir.file("r.fa"), Fasta(c.seqs));
  std::vector<std::string> args = {kExact, "-o", dir.file("out")};
  std::vector<int> freq = c.freq;
  if (!freq.empty()) {
    WriteFile(dir.file("r.freq"), Freq(freq));
    args.insert(args.end(), {"-f", dir.file("r.freq")});
  } else {
    freq.assign(c.seqs.size(), 1);
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(dir.file("r.fa"));
  ToolResult r = RunTool(args, 0, 3);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> clusters = SplitLines(ReadFile(dir.file("out.Clusters")));
  std::vector<std::string> sizes = SplitLines(ReadFile(dir.file("out.Cluster_List")));
  std::vector<std::string> otus = SplitLines(ReadFile(dir.file("out.OTU")));
  ASSERT_EQ(clusters.size(), c.levels.size());
  ASSERT_EQ(sizes.size(), c.levels.size());
  ASSERT_EQ(otus.size(), c.levels.size());
  for (size_t k = 0; k < c.levels.size(); ++k) {
    EXPECT_EQ(Partition(clusters[k], sizes[k], freq), c.levels[k]) << "level line " << k;
    const long groups = std::count(c.levels[k].begin(), c.levels[k].end(), '|') + 1;
    EXPECT_EQ(otus[k], clusters[k].substr(0, clusters[k].find(' ')) + " " + std::to_string(groups));
  }
  EXPECT_TRUE(FileExists(dir.file("out.tree")));
  EXPECT_EQ(ReadFile(dir.file("out.tree")), "");
}

// Four reads of 100 letters: d01 .01, d02 .03, d03 .05, d12 .04, d13 .06,
// d23 .02. Read 3 carries 10 extra letters, so it sorts first (longer than
// the mean) and the outputs must map read ids back to FASTA positions.
// Unit weights: {0 1} at .01, {2 3} at .02, all at the mean of the four
// cross distances, .045 (single linkage would join at .03, complete at .06).
// Abundance 9 on read 3: the last merge is at (.035 + 9 * .055) / 10 = .053.
const std::string kB100 = Base(100);
const std::vector<std::string> kFour = {Variant(kB100, {}), Variant(kB100, {10}),
                                        Variant(kB100, {50, 60, 70}),
                                        Variant(kB100, {50, 60, 70, 80, 90}, 10)};
const std::vector<std::string> kLevels100 = {"-l", "0.0125", "-s", "0.01", "-u", "0.06"};

// Weights that change the order of merges, 200 letters: A={}, B={2 sites},
// C={4 others}, D=C+{5 more}: dAB .01, dAC .02, dBC .03, dCD .025, dAD .045,
// dBD .055. A heavy (9): C joins AB at (9*.02+.03)/10 = .021, D at
// (9*.045+.055+.025)/11 = .0441. B heavy (9): C-D at .025 comes first (AB-C
// is .029), then AB-CD at (.02+.045+9*.03+9*.055)/20 = .0415.
const std::string kB200 = Base(200);
const std::vector<std::string> kOrder = {
    Variant(kB200, {}), Variant(kB200, {20, 30}), Variant(kB200, {100, 110, 120, 130}),
    Variant(kB200, {100, 110, 120, 130, 140, 150, 160, 170, 180})};
const std::vector<std::string> kLevels200 = {"-l", "0.0075", "-s", "0.005", "-u", "0.05"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactByHand,
    ::testing::Values(HandCase{"unit_weights",
                               kFour,
                               {},
                               kLevels100,
                               {"0 1|2|3", "0 1|2 3", "0 1|2 3", "0 1|2 3", "0 1 2 3"}},
                      HandCase{"abundance",
                               kFour,
                               {1, 1, 1, 9},
                               kLevels100,
                               {"0 1|2|3", "0 1|2 3", "0 1|2 3", "0 1|2 3", "0 1|2 3"}},
                      HandCase{"heavy_first",
                               kOrder,
                               {9, 1, 1, 1},
                               kLevels200,
                               {"0|1|2|3", "0 1|2|3", "0 1|2|3", "0 1 2|3", "0 1 2|3", "0 1 2|3",
                                "0 1 2|3", "0 1 2|3", "0 1 2 3"}},
                      HandCase{"heavy_second",
                               kOrder,
                               {1, 9, 1, 1},
                               kLevels200,
                               {"0|1|2|3", "0 1|2|3", "0 1|2|3", "0 1|2|3", "0 1|2 3", "0 1|2 3",
                                "0 1|2 3", "0 1 2 3", "0 1 2 3"}},
                      HandCase{"one_read", {kB100}, {}, kLevels100, {"0", "0", "0", "0", "0"}}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

struct DistRec {
  int32_t i, j;
  float d;
};

TEST(ExactRun, DistanceFileHoldsPairsWithinHighestLevel) {
  ScratchDir dir;
  WriteFile(dir.file("r.fa"), Fasta(kFour));
  ToolResult r = RunTool(
      {kExact, "-u", "0.045", "-d", dir.file("d.bin"), "-o", dir.file("out"), dir.file("r.fa")}, 0,
      2);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string bin = ReadFile(dir.file("d.bin"));
  ASSERT_GE(bin.size(), 16u);
  ASSERT_EQ(bin.substr(0, 8), "TWDIST1\n");
  int32_t count;
  float cutoff;
  memcpy(&count, bin.data() + 8, 4);
  memcpy(&cutoff, bin.data() + 12, 4);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(cutoff, 0.045f);
  ASSERT_EQ((bin.size() - 16) % sizeof(DistRec), 0u);
  std::vector<DistRec> recs((bin.size() - 16) / sizeof(DistRec));
  memcpy(recs.data(), bin.data() + 16, bin.size() - 16);
  std::sort(recs.begin(), recs.end(),
            [](const DistRec& a, const DistRec& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
  // FASTA positions, i < j; d13 .06 and d03 .05 lie beyond the cutoff
  const std::vector<DistRec> want = {{0, 1, .01f}, {0, 2, .03f}, {1, 2, .04f}, {2, 3, .02f}};
  ASSERT_EQ(recs.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(recs[k].i, want[k].i);
    EXPECT_EQ(recs[k].j, want[k].j);
    EXPECT_FLOAT_EQ(recs[k].d, want[k].d);
  }
}

TEST(ExactRun, RefusedRunsExitNonZeroWithMessage) {
  ScratchDir dir;
  WriteFile(dir.file("r.fa"), Fasta(kFour));
  WriteFile(dir.file("in.OTU"), Fasta(kFour));
  const std::string fa = dir.file("r.fa");
  struct Refused {
    std::vector<std::string> args;
    int ranks;
    const char* message;
  } cases[] = {
      {{}, 0, "tarnwick-exact ["},
      {{"-s", "0", fa}, 0, "Option -s"},
      {{"-k", "5", fa}, 0, "Unknown option"},
      {{"-o", dir.file("no/such/dir/out"), fa}, 0, "Cannot Create Output"},
      {{"-d", dir.file("no/such/dir/d.bin"), "-o", dir.file("out"), fa}, 0, "distance file"},
      {{"-o", dir.file("out"), dir.file("missing.fa")}, 0, "missing.fa"},
      {{"-o", dir.file("in"), dir.file("in.OTU")}, 0, "overwrite"},
      {{"-o", dir.file("out"), fa}, 2, "one process"},
  };
  for (const Refused& c : cases) {
    std::vector<std::string> argv = {kExact};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ToolResult r = RunTool(argv, c.ranks, 1);
    EXPECT_NE(r.status, 0) << c.message << "\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
