// The same OTUs for the same reads however the run is started: any number
// of ranks and threads (byte-identical level files), any input order, any
// -l, -u and -s (every written level as in the default run, up to the
// default highest level), and raw reads as well as their dereplicated form.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

struct Record {
  std::string label, seq;
  int freq;
};

struct DataSet {
  const char* name;
  std::string fasta, freq;  // empty fasta: not available
};

// "example" (bundled) or "v4_2k" (shared data).
DataSet Named(const std::string& name) {
  if (name == "example")
    return {"example", ProjectFile("examples/miseq_sam1.fa"),
            ProjectFile("examples/miseq_sam1.freq")};
  return {"v4_2k", SharedData("v4_2k.fa"), SharedData("v4_2k.freq")};
}

std::vector<Record> ReadRecords(const DataSet& d) {
  std::vector<Record> recs;
  for (const std::string& l : SplitLines(ReadFile(d.fasta))) {
    if (l.empty()) continue;
    if (l[0] == '>')
      recs.push_back({l.substr(1, l.find_first_of(" \t") - 1), "", 1});
    else
      recs.back().seq += l;
  }
  size_t k = 0;
  for (const std::string& l : SplitLines(ReadFile(d.freq))) {
    if (l.empty()) continue;
    recs.at(k++).freq = std::stoi(l.substr(l.find(' ') + 1));
  }
  return recs;
}

// Writes reads.fa (and reads.freq when withFreq) into dir.
void WriteRecords(const ScratchDir& dir, const std::vector<Record>& recs, bool withFreq) {
  std::string fa, fr;
  for (const Record& r : recs) {
    fa += ">" + r.label + "\n" + r.seq + "\n";
    fr += r.label + " " + std::to_string(r.freq) + "\n";
  }
  WriteFile(dir.file("reads.fa"), fa);
  if (withFreq) WriteFile(dir.file("reads.freq"), fr);
}

// The level files of a run of tarnwick on reads.fa (with reads.freq when present) in dir.
struct RunFiles {
  std::string clusters, clusterList, otu;
  std::vector<std::string> labels;  // FASTA labels by input position
};

RunFiles Tarnwick(const ScratchDir& dir, int ranks, int threads,
                  std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {TARNWICK_EXE, dir.file("reads.fa"), "-o", dir.file("out")};
  if (FileExists(dir.file("reads.freq"))) argv.insert(argv.end(), {"-f", dir.file("reads.freq")});
  argv.insert(argv.end(), options.begin(), options.end());
  const ToolResult r = RunTool(argv, ranks, threads);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  RunFiles run{ReadFile(dir.file("out.Clusters")),
               ReadFile(dir.file("out.Cluster_List")),
               ReadFile(dir.file("out.OTU")),
               {}};
  for (const std::string& l : SplitLines(ReadFile(dir.file("reads.fa"))))
    if (!l.empty() && l[0] == '>') run.labels.push_back(l.substr(1));
  return run;
}

// The lines of a level file by level label.
std::map<std::string, std::string> ByLevel(const std::string& text) {
  std::map<std::string, std::string> lines;
  for (const std::string& l : SplitLines(text))
    if (!l.empty()) lines[l.substr(0, l.find(' '))] = l;
  return lines;
}

// The partition of every level as sets of names; `name` turns a FASTA label
// into the name compared (several records may share one).
using Partition = std::set<std::set<std::string>>;
std::map<std::string, Partition> Partitions(const RunFiles& run,
                                            std::string (*name)(const std::string&)) {
  std::map<std::string, Partition> out;
  for (const std::string& line : SplitLines(run.clusters)) {
    const size_t bar = line.find(" |");
    if (bar == std::string::npos) continue;
    std::stringstream groups(line.substr(bar + 2));
    Partition& p = out[line.substr(0, bar)];
    for (std::string g; std::getline(groups, g, '|');) {
      std::stringstream ids(g);
      std::set<std::string> names;
      for (int id; ids >> id;) names.insert(name(run.labels.at(static_cast<size_t>(id))));
      p.insert(names);
    }
  }
  return out;
}

std::string AsIs(const std::string& label) { return label; }
// Records "label.copy" of an expanded read are that read.
std::string Original(const std::string& label) { return label.substr(0, label.rfind('.')); }

// The levels in which two runs' partitions differ.
std::vector<std::string> Differing(const std::map<std::string, Partition>& a,
                                   const std::map<std::string, Partition>& b) {
  std::vector<std::string> diff;
  for (const auto& [level, p] : a) {
    auto it = b.find(level);
    if (it == b.end() || it->second != p) diff.push_back(level);
  }
  return diff;
}

class SameOtus : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    data_ = Named(GetParam());
    if (data_.fasta.empty()) GTEST_SKIP() << "../shared/data is absent";
    records_ = ReadRecords(data_);
    WriteRecords(dir_, records_, true);
  }
  DataSet data_;
  std::vector<Record> records_;
  ScratchDir dir_;
};

// 1 rank x 1 thread is the reference: 1x4, 2x2 and 3x1 write the same bytes.
TEST_P(SameOtus, ThreadsAndRanksGiveTheSameFiles) {
  const RunFiles ref = Tarnwick(dir_, 0, 1);
  ASSERT_FALSE(ref.clusters.empty());
  const int layouts[][2] = {{0, 4}, {2, 2}, {3, 1}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(std::to_string(std::max(l[0], 1)) + " ranks x " + std::to_string(l[1]) +
                 " threads");
    const RunFiles run = Tarnwick(dir_, l[0], l[1]);
    EXPECT_TRUE(run.clusters == ref.clusters) << "Clusters differ";
    EXPECT_TRUE(run.clusterList == ref.clusterList) << "Cluster_List differs";
    EXPECT_EQ(run.otu, ref.otu);
  }
}

// The linkage five merges deep, and full linkage at a larger sample than
// the default's: every distance of either is one value whichever rank or
// thread works it out. The first changes the files of the default; the
// sample size only where clusters have more pairs of reads than the
// default's sample (v4_2k).
TEST_P(SameOtus, EachLinkageGivesTheSameFilesInEveryLayout) {
  const RunFiles plain = Tarnwick(dir_, 0, 1);
  for (const char* option : {"--no-full-linkage", "--full-linkage"}) {
    SCOPED_TRACE(option);
    const std::vector<std::string> linkage = {option};
    const RunFiles ref = Tarnwick(dir_, 0, 1, linkage);
    ASSERT_FALSE(ref.clusters.empty());
    if (std::string(option) == "--no-full-linkage" || std::string(GetParam()) == "v4_2k") {
      EXPECT_NE(ref.clusters, plain.clusters) << "the option changes nothing";
    }
    const int layouts[][2] = {{0, 4}, {3, 2}};
    for (const auto& l : layouts) {
      SCOPED_TRACE(std::to_string(std::max(l[0], 1)) + " ranks x " + std::to_string(l[1]) +
                   " threads");
      const RunFiles run = Tarnwick(dir_, l[0], l[1], linkage);
      EXPECT_TRUE(run.clusters == ref.clusters) << "Clusters differ";
      EXPECT_TRUE(run.clusterList == ref.clusterList) << "Cluster_List differs";
      EXPECT_EQ(run.otu, ref.otu);
    }
  }
}

// The reads shuffled, and the reads expanded into one record per copy
// (abundance 1 each, no frequency file, shuffled): the same partitions.
TEST_P(SameOtus, InputOrderAndRawReadsGiveTheSamePartitions) {
  const RunFiles ref = Tarnwick(dir_, 0, 4);
  const auto want = Partitions(ref, AsIs);
  ASSERT_FALSE(want.empty());
  std::mt19937 rng(15);
  {
    std::vector<Record> shuffled = records_;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    ScratchDir dir;
    WriteRecords(dir, shuffled, true);
    EXPECT_EQ(Differing(want, Partitions(Tarnwick(dir, 0, 4), AsIs)), std::vector<std::string>{});
  }
  std::vector<Record> raw;
  for (const Record& r : records_)
    for (int c = 0; c < r.freq; ++c) raw.push_back({r.label + "." + std::to_string(c), r.seq, 1});
  std::shuffle(raw.begin(), raw.end(), rng);
  ScratchDir dir;
  WriteRecords(dir, raw, false);
  const std::vector<std::string> argv = {TARNWICK_EXE, dir.file("reads.fa"), "-o", dir.file("out")};
  const RunFiles expanded = Tarnwick(dir, 0, 4);
  EXPECT_EQ(Differing(want, Partitions(expanded, Original)), std::vector<std::string>{});
  // The statistics count distinct sequences, and the sizes are the same.
  EXPECT_EQ(ByLevel(expanded.clusterList).size(), ByLevel(ref.clusterList).size());
  std::map<std::string, std::string> a = ByLevel(ref.clusterList),
                                     b = ByLevel(expanded.clusterList);
  for (const auto& [level, line] : a) {
    std::vector<std::string> x, y;
    std::stringstream sa(line), sb(b[level]);
    for (std::string w; sa >> w;) x.push_back(w);
    for (std::string w; sb >> w;) y.push_back(w);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    EXPECT_EQ(x, y) << level;
  }
}

// Fewer levels or another step: each written level is the default run's.
TEST_P(SameOtus, LevelOptionsDoNotChangeTheWrittenLevels) {
  const RunFiles ref = Tarnwick(dir_, 0, 4);
  const auto clusters = ByLevel(ref.clusters), sizes = ByLevel(ref.clusterList);
  const std::vector<std::vector<std::string>> options = {
      {"-l", "0.03", "-u", "0.03"}, {"-s", "0.005"}, {"-l", "0.05", "-u", "0.1"}};
  for (const auto& o : options) {
    SCOPED_TRACE(o[0] + " " + o[1] + (o.size() > 2 ? " " + o[2] + " " + o[3] : ""));
    const RunFiles run = Tarnwick(dir_, 0, 4, o);
    const auto got = ByLevel(run.clusters), gotSizes = ByLevel(run.clusterList);
    ASSERT_FALSE(got.empty());
    for (const auto& [level, line] : got) {
      ASSERT_EQ(clusters.count(level), 1u) << level;
      EXPECT_TRUE(line == clusters.at(level)) << "Clusters line " << level << " differs";
      EXPECT_EQ(gotSizes.at(level), sizes.at(level));
    }
  }
}

// A ladder reaching past the default highest level: every level up to it is
// the default run's, byte for byte, and the whole files are the same on one
// rank and on two.
TEST_P(SameOtus, AHigherTopKeepsTheDefaultLevels) {
  const RunFiles ref = Tarnwick(dir_, 0, 4);
  const auto clusters = ByLevel(ref.clusters), sizes = ByLevel(ref.clusterList);
  const RunFiles one = Tarnwick(dir_, 0, 4, {"-u", "0.2"});
  const auto got = ByLevel(one.clusters), gotSizes = ByLevel(one.clusterList);
  EXPECT_EQ(got.size(), clusters.size() + 20);  // 0.1525 to 0.2
  for (const auto& [level, line] : clusters) {
    ASSERT_EQ(got.count(level), 1u) << level;
    EXPECT_TRUE(got.at(level) == line) << "Clusters line " << level << " differs";
    EXPECT_EQ(gotSizes.at(level), sizes.at(level));
  }
  const RunFiles two = Tarnwick(dir_, 2, 2, {"-u", "0.2"});
  EXPECT_TRUE(two.clusters == one.clusters);
  EXPECT_TRUE(two.clusterList == one.clusterList);
  EXPECT_TRUE(two.otu == one.otu);
}

INSTANTIATE_TEST_SUITE_P(Data, SameOtus, testing::Values("example", "v4_2k"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
