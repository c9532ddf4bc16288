// The outputs in the tools users read them with: mothur reads the list and
// shared files, the BIOM library loads the BIOM table, R's ape reads the
// trees and turns them into hclust objects, Biopython reads the trees. Each
// test skips itself, saying so, when its tool is not installed (the test
// command does not install them: R and mothur are large).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

// The path of an executable found on PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string p = d + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// The Debian python, whose packages hold biom and Bio, before any other.
std::string Python() {
  if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return OnPath("python3");
}

// The bundled example with its abundances and three samples by a group
// file, clustered with the list, the shared file, one OTU table and trees.
struct ExampleRun {
  ScratchDir dir;
  std::vector<std::string> names;
  ToolResult run;
  ExampleRun() {
    const std::vector<std::string> lines =
        SplitLines(ReadFile(ProjectFile("examples/miseq_sam1.fa")));
    std::string groups;
    for (const std::string& l : lines) {
      if (l.empty() || l[0] != '>') continue;
      names.push_back(l.substr(1, l.find_first_of(" \t") - 1));
      groups += names.back() + "\tS" + std::to_string(names.size() % 3) + "\n";
    }
    WriteFile(dir.file("ex.groups"), groups);
    run = RunTool({TARNWICK_EXE, "-f", ProjectFile("examples/miseq_sam1.freq"), "--groups",
                   dir.file("ex.groups"), "--list", "--newick", "--otus", "0.03", "-o",
                   dir.file("ex"), ProjectFile("examples/miseq_sam1.fa")},
                  0, 2);
  }
  std::string File(const std::string& ext) const { return dir.file("ex." + ext); }
  // Fields of the B.list line of a level.
  std::vector<std::string> ListLine(const std::string& label) const {
    for (const std::string& l : SplitLines(ReadFile(File("list")))) {
      if (l.rfind(label + "\t", 0) != 0) continue;
      std::vector<std::string> f;
      std::istringstream in(l);
      for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
      return f;
    }
    return {};
  }
};

TEST(Readers, MothurReadsTheListAndSharedFiles) {
  const std::string mothur = OnPath("mothur");
  if (mothur.empty()) GTEST_SKIP() << "mothur is not installed (Debian package mothur)";
  ExampleRun ex;
  ASSERT_EQ(ex.run.status, 0) << ex.run.err;
  const ToolResult m = RunTool({mothur,
                                "#summary.shared(shared=ex.shared, calc=sharedsobs); "
                                "summary.single(shared=ex.shared, calc=nseqs-sobs); "
                                "get.otulist(list=ex.list, label=0.030)"},
                               0, 0, ex.dir.path());
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_EQ(m.out.find("[ERROR]"), std::string::npos) << m.out;
  // Three pairs of samples at each of the 57 levels.
  EXPECT_EQ(SplitLines(ReadFile(ex.File("summary"))).size(), 1u + 57 * 3);
  // Per sample, the reads of the shared file are the abundances of the group.
  long total = 0;
  for (const std::string& l : SplitLines(ReadFile(ex.File("groups.summary")))) {
    std::istringstream in(l);
    std::string label, group;
    double nseqs = 0;
    if (in >> label >> group >> nseqs && label == "0.030") total += std::lround(nseqs);
  }
  std::istringstream freq(ReadFile(ProjectFile("examples/miseq_sam1.freq")));
  long want = 0;
  std::string w;
  for (long c; freq >> w >> c;) want += c;
  EXPECT_EQ(total, want);
  // The OTUs mothur lists are those of B.list.
  const std::vector<std::string> line = ex.ListLine("0.030");
  const std::vector<std::string> otus = SplitLines(ReadFile(ex.File("0.030.otu")));
  ASSERT_EQ(otus.size(), line.size() - 2);
  for (size_t k = 0; k < otus.size(); ++k)
    EXPECT_EQ(otus[k], "Otu" + std::to_string(k + 1) + "\t" + line[k + 2]);
}

TEST(Readers, BiomLoadsTheTable) {
  const std::string py = Python();
  if (py.empty() || RunTool({py, "-c", "import biom"}).status != 0)
    GTEST_SKIP() << "the python3 BIOM library is not installed (Debian python3-biom-format)";
  ExampleRun ex;
  ASSERT_EQ(ex.run.status, 0) << ex.run.err;
  const ToolResult b = RunTool(
      {py, "-c",
       "import sys, biom\n"
       "t = biom.load_table(sys.argv[1])\n"
       "print('\\t'.join(['#OTU ID'] + list(t.ids('sample'))))\n"
       "for o in t.ids('observation'):\n"
       "    print('\\t'.join([o] + [str(int(v)) for v in t.data(o, axis='observation')]))\n",
       ex.File("0.030.biom")});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, ReadFile(ex.File("0.030.otutab.tsv")));
  // The library's own validator accepts the file.
  const std::string biom = OnPath("biom");
  if (biom.empty()) return;
  const ToolResult v = RunTool({biom, "validate-table", "-i", ex.File("0.030.biom")});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("The input file is a valid BIOM-formatted file."), std::string::npos)
      << v.out;
}

TEST(Readers, ApeReadsTheTreesAndMakesHclusts) {
  const std::string rscript = OnPath("Rscript");
  if (rscript.empty() || RunTool({rscript, "-e", "suppressMessages(library(ape))"}).status != 0)
    GTEST_SKIP() << "R with ape is not installed (Debian r-cran-ape)";
  ExampleRun ex;
  ASSERT_EQ(ex.run.status, 0) << ex.run.err;
  // Every tree of two leaves or more becomes an hclust; cut at half of 0.03
  // the hclusts and the one-leaf trees give the OTUs of 0.030.
  const ToolResult r =
      RunTool({rscript, "-e",
               "suppressMessages(library(ape))\n"
               "trees <- read.tree(commandArgs(TRUE)[1])\n"
               "for (t in trees) {\n"
               "  if (length(t$tip.label) == 1) { cat(t$tip.label, '\\n', sep = ''); next }\n"
               "  h <- as.hclust(t)\n"
               "  g <- cutree(h, h = 0.03)\n"
               "  for (k in unique(g)) cat(paste(sort(names(g)[g == k]), collapse = ','), '\\n', "
               "sep = '')\n"
               "}\n",
               ex.File("tree")});
  ASSERT_EQ(r.status, 0) << r.err;
  // ape's cutree works on cophenetic distances: twice the heights.
  std::set<std::string> got;
  for (const std::string& l : SplitLines(r.out)) got.insert(l);
  std::set<std::string> want;
  const std::vector<std::string> line = ex.ListLine("0.030");
  for (size_t k = 2; k < line.size(); ++k) {
    std::vector<std::string> members;
    std::istringstream in(line[k]);
    for (std::string n; std::getline(in, n, ',');) members.push_back(n);
    std::sort(members.begin(), members.end());
    std::string joined;
    for (const std::string& n : members) joined += (joined.empty() ? "" : ",") + n;
    want.insert(joined);
  }
  EXPECT_EQ(got, want);
}

TEST(Readers, BiopythonReadsTheTrees) {
  const std::string py = Python();
  if (py.empty() || RunTool({py, "-c", "import Bio.Phylo"}).status != 0)
    GTEST_SKIP() << "Biopython is not installed (Debian python3-biopython)";
  ExampleRun ex;
  ASSERT_EQ(ex.run.status, 0) << ex.run.err;
  const ToolResult b = RunTool({py, "-c",
                                "import sys\n"
                                "from Bio import Phylo\n"
                                "for t in Phylo.parse(sys.argv[1], 'newick'):\n"
                                "    for c in t.get_terminals(): print(c.name)\n",
                                ex.File("tree")});
  ASSERT_EQ(b.status, 0) << b.err;
  std::multiset<std::string> got;
  for (const std::string& l : SplitLines(b.out)) got.insert(l);
  EXPECT_EQ(got, std::multiset<std::string>(ex.names.begin(), ex.names.end()));
}

}  // namespace
