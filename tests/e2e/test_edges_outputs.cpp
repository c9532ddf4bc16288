// The optional outputs from the outside: exact files for a fixture whose
// OTUs are the same at every level, agreement with the level files on the
// bundled example under one and three ranks, and the refused runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

// Extensions whose contents must stay byte for byte the same whether or not the optional outputs
// are asked for.
const char* const kLevelFiles[] = {"OTU", "Cluster_List", "Clusters"};

// Takes the arguments by value so that the program's path can be put in front of the caller's
// list. The tests pass 0 ranks for the single-rank case.
ToolResult Tarnwick(std::vector<std::string> args, int ranks) {
  args.insert(args.begin(), TARNWICK_EXE);
  return RunTool(args, ranks, 2);
}

// Four unrelated 250-base sequences; records 0 and 2 are the same sequence,
// so they are one read (one unique sequence listed by both its records, a
// star of length 0 in the tree) and every other read is an OTU of its own.
struct Fixture {
  std::vector<std::string> seqs;
  // Both texts are built once from the same sequences, so the expected files can be spelled out
  // from `seqs`.
  std::string fasta, freq;
  Fixture() {
    // The fixed seed gives every run the same sequences.
    std::mt19937 rng(3);
    for (int i = 0; i < 4; ++i) seqs.push_back(RandomSeq(250, rng));
    // The headers cover the naming cases: text after a blank is not part of the name, and
    // semicolons and an apostrophe are, which forces quoting in the tree.
    fasta = ">s1;size=5; first\n" + seqs[0] + "\n>s2_x desc\n" + seqs[1] + "\n>s3\n" + seqs[0] +
            "\n>it's\n" + seqs[2] + "\n>s5\n" + seqs[3] + "\n";
    // Records s1 and s3 share a sequence, so their counts add up: 5 + 2 = 7 is the size expected
    // for Otu1.
    freq = "s1;size=5; 5\ns2_x 3\ns3 2\nit's 3\ns5 1\n";
  }
};

std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  char buf[16];
  // The level is summed in float, not computed as 0.01 + k * 0.0025, because halfway values such
  // as 0.0125 round to three decimals according to the accumulated error. The 57 steps end at
  // 0.150.
  float level = 0.01f;
  for (int k = 0; k < 57; ++k, level += 0.0025f) {
    snprintf(buf, sizeof buf, "%.3f", level);
    labels.push_back(buf);
  }
  return labels;
}

TEST(OutputOptions, ExactFilesOfASmallFixture) {
  const Fixture fx;
  for (int ranks : {0, 3}) {
    SCOPED_TRACE(ranks);
    // A new directory for each rank count, so that files of the first run cannot satisfy the
    // checks of the second.
    ScratchDir dir;
    WriteFile(dir.file("reads.fa"), fx.fasta);
    WriteFile(dir.file("reads.freq"), fx.freq);
    // Without -o the outputs take their name from reads.fa. The level is given once as 0.03 and
    // once as 0.150, yet both must come out with three decimals in the file names.
    ToolResult r = Tarnwick({"--list", dir.file("reads.fa"), "--otus", "0.03", "--newick", "-f",
                             dir.file("reads.freq"), "--otus", "0.150"},
                            ranks);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string list = "label\tnumOtus\tOtu1\tOtu2\tOtu3\tOtu4\n";
    // OTUs come by decreasing size 7, 3, 3, 1; the tie between s2_x and it's keeps the order of
    // the input.
    for (const std::string& l : Labels()) list += l + "\t4\ts1;size=5;,s3\ts2_x\tit's\ts5\n";
    EXPECT_EQ(ReadFile(dir.file("reads.list")), list);
    // s1 represents Otu1 because its count of 5 beats the 2 of s3.
    const std::string fa = ">Otu1;size=7\ts1;size=5;\n" + fx.seqs[0] + "\n>Otu2;size=3\ts2_x\n" +
                           fx.seqs[1] + "\n>Otu3;size=3\tit's\n" + fx.seqs[2] +
                           "\n>Otu4;size=1\ts5\n" + fx.seqs[3] + "\n";
    // Otu1 has two members but one unique, since s1 and s3 are the same sequence.
    const std::string tsv =
        "#OTU ID\tsize\tuniques\trepresentative\tmembers\n"
        "Otu1\t7\t1\ts1;size=5;\ts1;size=5;,s3\n"
        "Otu2\t3\t1\ts2_x\ts2_x\n"
        "Otu3\t3\t1\tit's\tit's\n"
        "Otu4\t1\t1\ts5\ts5\n";
    for (const char* level : {"0.030", "0.150"}) {
      EXPECT_EQ(ReadFile(dir.file(std::string("reads.") + level + ".otus.fa")), fa) << level;
      EXPECT_EQ(ReadFile(dir.file(std::string("reads.") + level + ".otus.tsv")), tsv) << level;
    }
    // Nothing merges up to the highest level, so each OTU is a tree of its own. Names with a
    // semicolon or an apostrophe are quoted, with the apostrophe doubled, while s2_x stays bare.
    EXPECT_EQ(ReadFile(dir.file("reads.tree")),
              "('s1;size=5;':0.000000,s3:0.000000);\n('it''s':0.000000);\n(s2_x:0.000000);\n"
              "(s5:0.000000);\n");
  }
}

// ---- Agreement with the level files on the bundled example ----

std::vector<std::string> FastaNames(const std::string& path) {
  // The position in this list is the read id that the "Clusters" file uses, so the order of the
  // records must be kept.
  std::vector<std::string> names;
  for (const std::string& l : SplitLines(ReadFile(path)))
    if (!l.empty() && l[0] == '>') names.push_back(l.substr(1, l.find_first_of(" \t") - 1));
  return names;
}

using Groups = std::multiset<std::multiset<std::string>>;

// Label -> groups of read names of a "Clusters" file.
std::map<std::string, Groups> ClustersGroups(const std::string& text,
                                             const std::vector<std::string>& names) {
  std::map<std::string, Groups> out;
  for (const std::string& line : SplitLines(text)) {
    Groups& g = out[line.substr(0, line.find(' '))];
    std::istringstream parts(line.substr(line.find('|') + 1));
    std::string part;
    // Each group ends with a bar: "0.010 |0 1|2|" yields "0 1" and "2", and the last bar adds no
    // empty group.
    while (std::getline(parts, part, '|')) {
      std::istringstream ids(part);
      std::multiset<std::string> s;
      // An id beyond the FASTA records throws here. The multiset keeps a read listed twice visible
      // in the comparison.
      for (int id; ids >> id;) s.insert(names.at(static_cast<size_t>(id)));
      g.insert(s);
    }
  }
  return out;
}

// Works only for read names without commas.
std::multiset<std::string> SplitNames(const std::string& joined) {
  std::multiset<std::string> s;
  std::istringstream in(joined);
  for (std::string n; std::getline(in, n, ',');) s.insert(n);
  return s;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
  return f;
}

// Newick trees as nodes with their height above the leaves (from the
// first leaf) and their leaf names.
struct Clade {
  double height;
  std::multiset<std::string> leaves;
};

// Recursive descent over the text with one shared cursor. Children are stored before their parent,
// an order that CutTrees relies on to tell a parent from an only child.
class Newick {
 public:
  explicit Newick(const std::string& s) : s_(s) {}
  // All clades of all trees; roots marked in `roots`.
  void Read(std::vector<Clade>& clades, std::vector<size_t>& roots) {
    while (at_ < s_.size()) {
      // The root's own branch length is dropped, as nothing lies above it.
      roots.push_back(Node(clades).first);
      EXPECT_EQ(s_.substr(at_, 2), ";\n");
      at_ += 2;
    }
  }

 private:
  // Index of the clade and its branch length.
  std::pair<size_t, double> Node(std::vector<Clade>& clades) {
    Clade c{0, {}};
    if (s_[at_] == '(') {
      bool first = true;
      // The cursor stands on '(' in the first round and on ',' in later ones; either is stepped
      // over before the child is read.
      do {
        ++at_;
        auto kid = Node(clades);
        // The first child is enough if all leaves lie equally deep: a child of height 0.005 on a
        // branch of 0.010 puts this node at 0.015.
        if (first) c.height = clades[kid.first].height + kid.second;
        first = false;
        c.leaves.insert(clades[kid.first].leaves.begin(), clades[kid.first].leaves.end());
      } while (s_[at_] == ',');
      EXPECT_EQ(s_[at_], ')');
      ++at_;
    } else {
      // A bare name ends at a delimiter or at the end of the text, because strchr also finds the
      // terminating zero.
      std::string name;
      if (s_[at_] == '\'') {
        // A quote followed by another is one literal quote, so 'it''s' reads as it's; a quote
        // followed by anything else closes the name.
        for (++at_;; ++at_) {
          if (s_[at_] == '\'' && s_[at_ + 1] != '\'') break;
          if (s_[at_] == '\'') ++at_;
          name += s_[at_];
        }
        ++at_;
      } else {
        while (!strchr("(),:;", s_[at_])) name += s_[at_++];
      }
      c.leaves.insert(name);
    }
    double len = 0;
    if (s_[at_] == ':') {
      size_t used = 0;
      // `used` tells how many characters the number took, which moves the cursor to the delimiter
      // after it.
      len = std::stod(s_.substr(++at_, 32), &used);
      at_ += used;
    }
    clades.push_back(c);
    return {clades.size() - 1, len};
  }
  // Only a reference is kept, so the text must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
};

// The groups below a cut: the largest clades within it.
Groups CutTrees(const std::vector<Clade>& clades, double cut) {
  std::vector<const Clade*> within;
  for (const Clade& c : clades)
    if (c.height <= cut) within.push_back(&c);
  Groups g;
  // Compares every pair of clades within the cut. For (a:0,b:0) the clades a, b and {a, b} all lie
  // within it, and only {a, b} survives.
  for (const Clade* c : within) {
    bool maximal = true;
    for (const Clade* d : within) {
      // A root over one leaf holds the same leaves as the leaf: the later
      // clade (the parent) stands for both.
      const bool larger =
          d->leaves.size() > c->leaves.size() || (d->leaves.size() == c->leaves.size() && d > c);
      if (d != c && larger &&
          std::includes(d->leaves.begin(), d->leaves.end(), c->leaves.begin(), c->leaves.end()))
        maximal = false;
    }
    if (maximal) g.insert(c->leaves);
  }
  return g;
}

class OutputAgreement : public testing::TestWithParam<int> {};

TEST_P(OutputAgreement, SameOtusAsTheLevelFiles) {
  const std::string fa = ProjectFile("examples/miseq_sam1.fa");
  const std::string freqFile = ProjectFile("examples/miseq_sam1.freq");
  ScratchDir dir;
  // The run without optional outputs is the reference for everything below.
  ToolResult plain = Tarnwick({"-f", freqFile, "-o", dir.file("plain"), fa}, GetParam());
  ASSERT_EQ(plain.status, 0) << plain.err;
  ToolResult extra = Tarnwick({"-f", freqFile, "-o", dir.file("extra"), "--list", "--newick",
                               "--otus", "0.03", "--otus", "0.1", fa},
                              GetParam());
  ASSERT_EQ(extra.status, 0) << extra.err;
  for (const char* ext : kLevelFiles) {
    EXPECT_EQ(ReadFile(dir.file(std::string("extra.") + ext)),
              ReadFile(dir.file(std::string("plain.") + ext)))
        << ext;
  }
  EXPECT_EQ(ReadFile(dir.file("plain.tree")), "");
  for (const std::string& name : FileNames(dir.path()))
    EXPECT_TRUE(name.rfind("plain.", 0) != 0 || name.find(".otus.") == std::string::npos) << name;

  const std::vector<std::string> names = FastaNames(fa);
  std::map<std::string, int> freq;
  {
    std::istringstream in(ReadFile(freqFile));
    std::string w;
    int count = 0;
    // Counts are matched to reads by position; the name in the frequency file is read but not
    // used.
    for (size_t i = 0; in >> w >> count; ++i) freq[names.at(i)] = count;
  }
  const std::map<std::string, Groups> want =
      ClustersGroups(ReadFile(dir.file("plain.Clusters")), names);
  // Levels with equal labels would share a map entry, so 57 entries also show that the labels
  // differ.
  ASSERT_EQ(want.size(), 57u);

  // The list: the same OTUs, by decreasing abundance.
  const std::vector<std::string> list = SplitLines(ReadFile(dir.file("extra.list")));
  ASSERT_EQ(list.size(), 58u);
  size_t most = 0;
  for (size_t k = 1; k < list.size(); ++k) {
    const std::vector<std::string> f = Fields(list[k]);
    Groups got;
    // Starts above any size expected here, so the first OTU passes; equal sizes may follow each
    // other.
    int last = 1 << 30;
    for (size_t c = 2; c < f.size(); ++c) {
      got.insert(SplitNames(f[c]));
      int size = 0;
      for (const std::string& n : SplitNames(f[c])) size += freq.at(n);
      EXPECT_LE(size, last) << list[k];
      last = size;
    }
    EXPECT_EQ(std::stoul(f[1]), f.size() - 2);
    // The header needs a column for each OTU of the level with the most of them, plus the label
    // and the count.
    most = std::max(most, f.size() - 2);
    EXPECT_EQ(got, want.at(f[0])) << f[0];
  }
  EXPECT_EQ(Fields(list[0]).size(), most + 2);

  // The representatives and tables of the chosen levels.
  std::map<std::string, std::string> seqOf;
  {
    const std::vector<std::string> lines = SplitLines(ReadFile(fa));
    // Relies on two lines per record and on headers that hold nothing but the name.
    for (size_t k = 0; k + 1 < lines.size(); k += 2) seqOf[lines[k].substr(1)] = lines[k + 1];
  }
  for (const char* level : {"0.030", "0.100"}) {
    SCOPED_TRACE(level);
    const std::vector<std::string> table =
        SplitLines(ReadFile(dir.file(std::string("extra.") + level + ".otus.tsv")));
    const std::vector<std::string> reps =
        SplitLines(ReadFile(dir.file(std::string("extra.") + level + ".otus.fa")));
    // Two FASTA lines for each table row; the table's header line is not counted.
    ASSERT_EQ(reps.size(), 2 * (table.size() - 1));
    Groups got;
    for (size_t k = 1; k < table.size(); ++k) {
      const std::vector<std::string> f = Fields(table[k]);
      ASSERT_EQ(f.size(), 5u) << table[k];
      const std::multiset<std::string> members = SplitNames(f[4]);
      got.insert(members);
      int size = 0, top = 0;
      for (const std::string& n : members) {
        size += freq.at(n);
        top = std::max(top, freq.at(n));
      }
      EXPECT_EQ(f[0], "Otu" + std::to_string(k));
      EXPECT_EQ(std::stoi(f[1]), size);
      // Uniques equal members only when no two reads of an OTU share a sequence, which is expected
      // of this example but not of the small fixture.
      EXPECT_EQ(std::stoul(f[2]), members.size());
      EXPECT_EQ(members.count(f[3]), 1u);
      // Compares abundances rather than names, so any of several equally abundant reads may be the
      // representative.
      EXPECT_EQ(freq.at(f[3]), top);
      EXPECT_EQ(reps[2 * (k - 1)], ">" + f[0] + ";size=" + f[1] + "\t" + f[3]);
      EXPECT_EQ(reps[2 * k - 1], seqOf.at(f[3]));
    }
    EXPECT_EQ(got, want.at(level));
  }

  // The trees: every read once, and cut at half a level they give that
  // level's OTUs (levels within rounding of a merge height are passed over).
  std::vector<Clade> clades;
  std::vector<size_t> roots;
  const std::string tree = ReadFile(dir.file("extra.tree"));
  Newick(tree).Read(clades, roots);
  std::multiset<std::string> leaves;
  for (size_t r : roots) leaves.insert(clades[r].leaves.begin(), clades[r].leaves.end());
  // Multisets reveal a read that is missing as well as one that sits in two trees.
  EXPECT_EQ(leaves, std::multiset<std::string>(names.begin(), names.end()));
  float level = 0.01f;
  int compared = 0;
  for (int k = 0; k < 57; ++k, level += 0.0025f) {
    char label[16];
    snprintf(label, sizeof label, "%.3f", level);
    // Two leaves joined at height h are 2h apart along the branches, so level 0.030 is a cut at
    // 0.015.
    const double cut = level / 2.0;
    bool near = false;
    for (const Clade& c : clades) near = near || std::abs(c.height - cut) < 2e-5;
    if (near) continue;
    ++compared;
    EXPECT_EQ(CutTrees(clades, cut), want.at(label)) << label;
  }
  // Keeps the comparison from passing because nearly all of the 57 levels were skipped.
  EXPECT_GT(compared, 40);
}

INSTANTIATE_TEST_SUITE_P(Ranks, OutputAgreement, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param ? "ThreeRanks" : "OneRank";
                         });

// Runs whose optional outputs cannot be made stop with status 1 and put no
// output in place.
TEST(OutputOptions, RefusedRuns) {
  const Fixture fx;
  {
    ScratchDir dir;
    WriteFile(dir.file("reads.fa"), fx.fasta);
    // A directory already holds the list's final name, so the list cannot be put in place.
    ASSERT_EQ(system(("mkdir " + dir.file("reads.list")).c_str()), 0);
    ToolResult r = Tarnwick({"--list", dir.file("reads.fa")}, 0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(dir.file("reads.list")), std::string::npos) << r.err;
    // Not even the level files may appear, although only the list was blocked.
    EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"reads.fa", "reads.list"}));
  }
  {
    ScratchDir dir;
    // The input bears the very name that the table for level 0.030 would get.
    WriteFile(dir.file("reads.0.030.otus.tsv"), fx.fasta);
    ToolResult r =
        Tarnwick({"--otus", "0.030", "-o", dir.file("reads"), dir.file("reads.0.030.otus.tsv")}, 0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("would overwrite the input FASTA file"), std::string::npos) << r.err;
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"reads.0.030.otus.tsv"});
  }
}

}  // namespace

namespace {

// A step below 0.001 writes the levels with the decimals that keep their
// labels apart, in every file; --otus picks a level as written.
TEST(OutputOptions, FineStepsGetDistinctLabels) {
  ScratchDir dir;
  // Three decimals could not tell 0.0105 from its neighbours; the range gives five levels, both
  // ends included.
  ToolResult r = Tarnwick({"-l", "0.01", "-u", "0.012", "-s", "0.0005", "--list", "--otus",
                           "0.0115", "-o", dir.file("fine"), ProjectFile("examples/miseq_sam1.fa")},
                          0);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> labels = {"0.0100", "0.0105", "0.0110", "0.0115", "0.0120"};
  const std::vector<std::string> otu = SplitLines(ReadFile(dir.file("fine.OTU")));
  const std::vector<std::string> list = SplitLines(ReadFile(dir.file("fine.list")));
  ASSERT_EQ(otu.size(), labels.size());
  // The list has a header line and the OTU file has none, hence the shift by one below.
  ASSERT_EQ(list.size(), labels.size() + 1);
  for (size_t k = 0; k < labels.size(); ++k) {
    EXPECT_EQ(otu[k].substr(0, otu[k].find(' ')), labels[k]);
    EXPECT_EQ(list[k + 1].substr(0, list[k + 1].find('\t')), labels[k]);
    EXPECT_NE(ReadFile(dir.file("fine.Clusters")).find(labels[k] + " |"), std::string::npos);
  }
  EXPECT_TRUE(FileExists(dir.file("fine.0.0115.otus.fa")));
}

}  // namespace
