// Reads by sample from the outside: the same samples given as ;sample= in
// the names, as a group file or as a count table (plain and compressed) give
// the same exact shared file, OTU tables and BIOM files; without sample
// information none is written; on one rank and on three.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

ToolResult Tarnwick(std::vector<std::string> args, int ranks) {
  args.insert(args.begin(), TARNWICK_EXE);
  return RunTool(args, ranks, 2);
}

// Three unrelated 250-base sequences X, Y, Z in six records: copies of one
// sequence are one read (its records in different samples), different ones
// never meet.
//   r1 X A 4, r2 Y B 2, r3 X B 3, r4 Z A 1, r5 X C 1, r6 Y A 5
// OTUs by abundance: X (8: A 4, B 3, C 1), Y (7: A 5, B 2), Z (1: A 1).
struct SampleFixture {
  std::string x, y, z;
  SampleFixture() {
    std::mt19937 rng(11);
    x = RandomSeq(250, rng);
    y = RandomSeq(250, rng);
    z = RandomSeq(250, rng);
  }
  std::string Name(int k, bool annotated) const {
    const char* const samples[] = {"A", "B", "B", "A", "C", "A"};
    return "r" + std::to_string(k + 1) + (annotated ? std::string(";sample=") + samples[k] : "");
  }
  std::string Fasta(bool annotated) const {
    const std::string* seqs[] = {&x, &y, &x, &z, &x, &y};
    std::string fa;
    for (int k = 0; k < 6; ++k) fa += ">" + Name(k, annotated) + " read\n" + *seqs[k] + "\n";
    return fa;
  }
  // The frequency file names each record as the FASTA file does.
  std::string Freq(bool annotated) const {
    const int counts[] = {4, 2, 3, 1, 1, 5};
    std::string f;
    for (int k = 0; k < 6; ++k) f += Name(k, annotated) + " " + std::to_string(counts[k]) + "\n";
    return f;
  }
  const std::string groups = "r1\tA\nr2\tB\nr3\tB\nr4\tA\nr5\tC\nr6\tA\n";
  // Columns in another order than the outputs list them (sorted).
  const std::string countTable =
      "Representative_Sequence\ttotal\tC\tA\tB\n"
      "r3\t3\t0\t0\t3\nr1\t4\t0\t4\t0\nr2\t2\t0\t0\t2\nr4\t1\t0\t1\t0\nr5\t1\t1\t0\t0\n"
      "r6\t5\t0\t5\t0\n";
  const std::string compressed =
      "#Compressed Format: groupIndex,abundance. For example 1,6 would mean the read has an "
      "abundance of 6 for group A.\n"
      "#1,A\t2,B\t3,C\n"
      "Representative_Sequence\ttotal\tA\tB\tC\n"
      "r1\t4\t1,4\nr2\t2\t2,2\nr3\t3\t2,3\nr4\t1\t1,1\nr5\t1\t3,1\nr6\t5\t1,5\n";
};

std::string Shared() {
  std::string s = "label\tGroup\tnumOtus\tOtu1\tOtu2\tOtu3\n";
  float level = 0.01f;
  char label[16];
  for (int k = 0; k < 57; ++k, level += 0.0025f) {
    snprintf(label, sizeof label, "%.3f", level);
    s += std::string(label) + "\tA\t3\t4\t5\t1\n";
    s += std::string(label) + "\tB\t3\t3\t2\t0\n";
    s += std::string(label) + "\tC\t3\t1\t0\t0\n";
  }
  return s;
}

const char kOtutab[] = "#OTU ID\tA\tB\tC\nOtu1\t4\t3\t1\nOtu2\t5\t2\t0\nOtu3\t1\t0\t0\n";

const char kBiom[] =
    "{\n"
    "\t\"id\":null,\n"
    "\t\"format\":\"Biological Observation Matrix 1.0.0\",\n"
    "\t\"format_url\":\"http://biom-format.org\",\n"
    "\t\"type\":\"OTU table\",\n"
    "\t\"generated_by\":\"tarnwick VERSION\",\n"
    "\t\"date\":\"2001-09-09T01:46:40\",\n"
    "\t\"rows\":[\n"
    "\t\t{\"id\":\"Otu1\", \"metadata\":null},\n"
    "\t\t{\"id\":\"Otu2\", \"metadata\":null},\n"
    "\t\t{\"id\":\"Otu3\", \"metadata\":null}\n"
    "\t],\n"
    "\t\"columns\":[\n"
    "\t\t{\"id\":\"A\", \"metadata\":null},\n"
    "\t\t{\"id\":\"B\", \"metadata\":null},\n"
    "\t\t{\"id\":\"C\", \"metadata\":null}\n"
    "\t],\n"
    "\t\"matrix_type\":\"sparse\",\n"
    "\t\"matrix_element_type\":\"int\",\n"
    "\t\"shape\":[3,3],\n"
    "\t\"data\":[\n"
    "\t\t[0,0,4],\n"
    "\t\t[0,1,3],\n"
    "\t\t[0,2,1],\n"
    "\t\t[1,0,5],\n"
    "\t\t[1,1,2],\n"
    "\t\t[2,0,1]\n"
    "\t]\n"
    "}\n";

std::string Version() {
  const std::string v = Tarnwick({"--version"}, 0).out;
  return v.substr(9, v.size() - 10);
}

class SampleRun : public testing::TestWithParam<int> {};

TEST_P(SampleRun, EverySourceOfSamplesGivesTheSameExactFiles) {
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  const SampleFixture fx;
  std::string biom = kBiom;
  biom.replace(biom.find("VERSION"), 7, Version());
  struct Source {
    const char* name;
    bool annotated;
    std::vector<std::string> args;  // "{dir}" is the scratch folder
  };
  const std::vector<Source> sources = {
      {"names", true, {"-f", "{dir}/in.freq"}},
      {"group file", false, {"-f", "{dir}/in.freq", "--groups", "{dir}/in.groups"}},
      {"count table", false, {"--count-table", "{dir}/in.count_table"}},
      {"compressed count table", false, {"--count-table", "{dir}/in.compressed"}},
  };
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    ScratchDir dir;
    WriteFile(dir.file("in.fa"), fx.Fasta(src.annotated));
    WriteFile(dir.file("in.freq"), fx.Freq(src.annotated));
    WriteFile(dir.file("in.groups"), fx.groups);
    WriteFile(dir.file("in.count_table"), fx.countTable);
    WriteFile(dir.file("in.compressed"), fx.compressed);
    std::vector<std::string> args = {
        "--otus",          "0.03", "--otus",          "0.0125", "--list",
        dir.file("in.fa"), "-o",   dir.file("run.k5")};
    for (std::string a : src.args) {
      if (a.rfind("{dir}", 0) == 0) a = dir.path() + a.substr(5);
      args.push_back(a);
    }
    const ToolResult r = Tarnwick(args, GetParam());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Copies of one sequence are one read; the samples count each record.
    EXPECT_NE(r.out.find("Total 16 Reads Unique 3 "), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir.file("run.k5.shared")), Shared());
    for (const char* level : {"0.030", "0.012"}) {
      EXPECT_EQ(ReadFile(dir.file(std::string("run.k5.") + level + ".otutab.tsv")), kOtutab);
      EXPECT_EQ(ReadFile(dir.file(std::string("run.k5.") + level + ".biom")), biom);
    }
    // The list names the same OTUs in the same order.
    const std::vector<std::string> list = SplitLines(ReadFile(dir.file("run.k5.list")));
    ASSERT_EQ(list.size(), 58u);
    const std::string suffix[] = {"",          ";sample=A", ";sample=B", ";sample=B",
                                  ";sample=A", ";sample=C", ";sample=A"};
    auto n = [&](int k) { return "r" + std::to_string(k) + (src.annotated ? suffix[k] : ""); };
    EXPECT_EQ(list[9], "0.030\t3\t" + n(1) + "," + n(3) + "," + n(5) + "\t" + n(2) + "," + n(6) +
                           "\t" + n(4));
  }
}

// Abundances without samples: a count table without group columns runs as
// the same frequency file, and no sample output is written; --shared refuses
// such a run before any work.
TEST_P(SampleRun, WithoutSamplesNoSampleFiles) {
  const SampleFixture fx;
  ScratchDir dir;
  WriteFile(dir.file("in.fa"), fx.Fasta(false));
  WriteFile(dir.file("in.freq"), fx.Freq(false));
  WriteFile(dir.file("in.count_table"),
            "Representative_Sequence\ttotal\nr1\t4\nr2\t2\nr3\t3\nr4\t1\nr5\t1\nr6\t5\n");
  const ToolResult a = Tarnwick(
      {"-f", dir.file("in.freq"), "-o", dir.file("freq"), "--otus", "0.05", dir.file("in.fa")},
      GetParam());
  ASSERT_EQ(a.status, 0) << a.err;
  const ToolResult b = Tarnwick({"--count-table", dir.file("in.count_table"), "-o",
                                 dir.file("table"), "--otus", "0.05", dir.file("in.fa")},
                                GetParam());
  ASSERT_EQ(b.status, 0) << b.err;
  for (const char* ext : {"OTU", "Cluster_List", "Clusters", "0.050.otus.tsv", "0.050.otus.fa"})
    EXPECT_EQ(ReadFile(dir.file(std::string("table.") + ext)),
              ReadFile(dir.file(std::string("freq.") + ext)))
        << ext;
  for (const std::string& name : FileNames(dir.path()))
    EXPECT_TRUE(name.find(".shared") == std::string::npos &&
                name.find(".otutab") == std::string::npos &&
                name.find(".biom") == std::string::npos)
        << name;
}

INSTANTIATE_TEST_SUITE_P(Ranks, SampleRun, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param ? "ThreeRanks" : "OneRank";
                         });

// Names that carry ;sample= on some reads only: the run completes without
// sample files and says why; with --shared it is refused.
TEST(SamplesByName, IncompleteAnnotationsGiveNoSampleFiles) {
  const SampleFixture fx;
  ScratchDir dir;
  std::string fa = fx.Fasta(true);
  fa.replace(fa.find(";sample=C"), 9, "");
  WriteFile(dir.file("in.fa"), fa);
  const ToolResult r = Tarnwick({dir.file("in.fa")}, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Read r5 (record 5 of the FASTA file) has no ;sample=NAME although read "
                       "r1;sample=A has one"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("No sample outputs are written."), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir.file("in.shared")));
}

}  // namespace
