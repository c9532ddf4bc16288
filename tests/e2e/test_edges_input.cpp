// Input options from the outside: gzip-compressed FASTA gives the same
// output files as the plain file, abundances from size annotations give
// the same files as a frequency file, and the refused runs of both; the
// long options in the usage text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/runtool.h"

namespace {

const char* const kExts[] = {"OTU", "Cluster_List", "Clusters", "tree"};

// The tests that compare bytes on one rank pass 1 for threads; the others take the default of 2.
ToolResult Tarnwick(std::vector<std::string> args, int ranks, int threads = 2) {
  args.insert(args.begin(), TARNWICK_EXE);
  return RunTool(args, ranks, threads);
}

// Goes through a scratch file because the gz functions write to files. The file is read back only
// after gzclose, which writes out the remaining data and the trailer; read earlier, the stream
// would be incomplete.
std::string Gzip(const std::string& text) {
  ScratchDir tmp;
  const std::string path = tmp.file("x.gz");
  gzFile gz = gzopen(path.c_str(), "wb");
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  return ReadFile(path);
}

// The four output files of base, by extension.
std::vector<std::string> Outputs(const std::string& base) {
  // A missing file is reported but its entry is still added, so two results always line up by
  // extension when they are compared.
  std::vector<std::string> files;
  for (const char* ext : kExts) {
    EXPECT_TRUE(FileExists(base + "." + ext)) << base << "." << ext;
    files.push_back(ReadFile(base + "." + ext));
  }
  return files;
}

// One thread and one rank: the same bytes in every output file; the
// ".gz" is dropped from the output base, and a compressed file without the
// ".gz" name is recognised by its first bytes.
void ExpectSameOutputs(const std::string& fa, const std::string& freq) {
  // Two folders, as "reads.fa" and "reads.fa.gz" both lead to the output base "reads" and the
  // second run would overwrite the files of the first.
  ScratchDir plain, packed;
  const std::string text = ReadFile(fa);
  WriteFile(plain.file("reads.fa"), text);
  WriteFile(packed.file("reads.fa.gz"), Gzip(text));
  WriteFile(packed.file("magic"), Gzip(text));
  ToolResult a = Tarnwick({"-f", freq, plain.file("reads.fa")}, 0, 1);
  ASSERT_EQ(a.status, 0) << a.err;
  ToolResult b = Tarnwick({"-f", freq, packed.file("reads.fa.gz")}, 0, 1);
  ASSERT_EQ(b.status, 0) << b.err;
  // The name "magic" has no ending to go by. Its output is named with -o so that it does not mix
  // with the files of the run before.
  ToolResult c = Tarnwick({"-f", freq, "-o", packed.file("m"), packed.file("magic")}, 0, 1);
  ASSERT_EQ(c.status, 0) << c.err;
  const std::vector<std::string> want = Outputs(plain.file("reads"));
  EXPECT_EQ(Outputs(packed.file("reads")), want);
  EXPECT_EQ(Outputs(packed.file("m")), want);
}

TEST(GzipRun, BundledExampleGivesTheSameFiles) {
  ExpectSameOutputs(ProjectFile("examples/miseq_sam1.fa"), ProjectFile("examples/miseq_sam1.freq"));
}

TEST(GzipRun, SharedDataSetGivesTheSameFiles) {
  const std::string fa = SharedData("miseq_sam1.fa");
  if (fa.empty()) GTEST_SKIP() << "../shared/data is absent";
  ExpectSameOutputs(fa, SharedData("miseq_sam1.freq"));
}

TEST(GzipRun, ThreeRanksAgreeWithThePlainInput) {
  ScratchDir plain, packed;
  const std::string text = ReadFile(ProjectFile("examples/miseq_sam1.fa"));
  const std::string freq = ProjectFile("examples/miseq_sam1.freq");
  WriteFile(plain.file("reads.fa"), text);
  WriteFile(packed.file("reads.fa.gz"), Gzip(text));
  ToolResult a = Tarnwick({"-f", freq, plain.file("reads.fa")}, 3);
  ASSERT_EQ(a.status, 0) << a.err;
  ToolResult b = Tarnwick({"-f", freq, packed.file("reads.fa.gz")}, 3);
  ASSERT_EQ(b.status, 0) << b.err;
  // Still compares whole files, although this pair runs on three ranks with two threads each.
  EXPECT_EQ(Outputs(packed.file("reads")), Outputs(plain.file("reads")));
  for (int rank = 0; rank < 3; ++rank) {
    // 449 is the number of reads in the bundled example and has to follow that file if it changes.
    // The text stops before the time, which varies.
    const std::string line = "Node " + std::to_string(rank) + " read 449 seqs in ";
    EXPECT_NE(b.out.find(line), std::string::npos) << b.out;
  }
}

// Truncated, damaged or non-FASTA compressed input stops the run with
// status 1 and a message naming the file, and no output is made.
TEST(GzipRun, DamagedStreamsAreRefused) {
  const std::string packed = Gzip(ReadFile(ProjectFile("examples/miseq_sam1.fa")));
  std::string crc = packed;
  // A gzip stream ends with four bytes of checksum and four of length, so the sixth byte from the
  // end lies in the checksum. The data still unpacks in full, and only the comparison at the end
  // can find the error.
  crc[crc.size() - 6] ^= 1;  // the stored checksum
  std::string flipped = packed;
  flipped[packed.size() / 2] ^= 0x55;
  // The order matters: the first four are damaged streams, and the check on k below relies on it.
  // Cutting four bytes removes just the length field, so all the data and the checksum are still
  // there. The last case is a sound stream whose text does not start with '>'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {packed.substr(0, packed.size() / 2), "truncated or damaged"},
      {packed.substr(0, packed.size() - 4), "truncated or damaged"},
      {crc, "truncated or damaged"},
      {flipped, "truncated or damaged"},
      {Gzip("ACGT\n>a\nACGT\n"), "expected '>' to start FASTA label"},
  };
  for (int ranks : {0, 3}) {
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE("case " + std::to_string(k) + " ranks " + std::to_string(ranks));
      ScratchDir dir;
      WriteFile(dir.file("reads.fa.gz"), cases[k].first);
      ToolResult r = Tarnwick({dir.file("reads.fa.gz")}, ranks);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(cases[k].second), std::string::npos) << r.err;
      // Only the messages about a damaged stream are required to name the file.
      if (k < 4) {
        EXPECT_NE(r.err.find(dir.file("reads.fa.gz")), std::string::npos) << r.err;
      }
      // The input as the only name left shows that no output file was begun.
      EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"reads.fa.gz"});
    }
  }
}

// Size annotations in both conventions give the same output files as a
// frequency file with the same counts.
TEST(SizeinRun, SameOutputFilesAsAFrequencyFile) {
  const std::vector<std::string> lines =
      SplitLines(ReadFile(ProjectFile("examples/miseq_sam1.fa")));
  const std::vector<std::string> counts =
      SplitLines(ReadFile(ProjectFile("examples/miseq_sam1.freq")));
  std::string annotated;
  // Numbers the header lines, so record rec is matched with line rec of the frequency file. Both
  // files must therefore have the same order, with no empty line among the counts.
  size_t rec = 0;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] != '>') {
      annotated += l + "\n";
      continue;
    }
    // Takes what follows the first blank: "r1 12" gives "12".
    const std::string count = counts[rec].substr(counts[rec].find(' ') + 1);
    // Alternates the two conventions within one file. With a count of 12 an even record ">a"
    // becomes ">a_12" and an odd one ">a;size=12;sample=s1 x", where more text follows the size.
    annotated += rec % 2 ? l + ";size=" + count + ";sample=s1 x\n" : l + "_" + count + "\n";
    ++rec;
  }
  for (int ranks : {0, 3}) {
    ScratchDir dir;
    WriteFile(dir.file("plain.fa"), ReadFile(ProjectFile("examples/miseq_sam1.fa")));
    WriteFile(dir.file("sized.fa"), annotated);
    ToolResult a =
        Tarnwick({"-f", ProjectFile("examples/miseq_sam1.freq"), dir.file("plain.fa")}, ranks);
    ASSERT_EQ(a.status, 0) << a.err;
    ToolResult b = Tarnwick({dir.file("sized.fa"), "--sizein"}, ranks);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(Outputs(dir.file("sized")), Outputs(dir.file("plain")));
    // Cuts out the rest of the "Total" line, so the sum of abundances, the number of reads and the
    // mean length must all agree between the two runs.
    const size_t at = a.out.find("Total ");
    ASSERT_NE(at, std::string::npos);
    const std::string total = a.out.substr(at, a.out.find('\n', at) - at);
    EXPECT_NE(b.out.find(total), std::string::npos) << total << "\n" << b.out;
  }
}

TEST(SizeinRun, ReadsWithoutAnnotationAndFrequencyFileAreRefused) {
  struct Case {
    std::string fasta;
    std::vector<std::string> args;
    const char* message;
  };
  // In the first case the size of read b stands after a blank, in the description, and does not
  // count as an annotation. In the second a size is present but zero, which has a message of its
  // own. In the third the annotation is valid and the pair of options is what gets refused.
  const std::vector<Case> cases = {
      {">a;size=3;\nACGT\n>b desc;size=2\nACGA\n",
       {"--sizein"},
       "read b (record 2 of the FASTA file) has no abundance annotation"},
      {">a_3\nACGT\n>b;size=0;\nACGA\n",
       {"--sizein"},
       "read b;size=0; (record 2 of the FASTA file) has a size annotation that is not"},
      {">a_3\nACGT\n", {"--sizein", "-f", "{dir}/reads.fa"}, "Options --sizein and -f"},
  };
  for (int ranks : {0, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      ScratchDir dir;
      WriteFile(dir.file("reads.fa"), c.fasta);
      std::vector<std::string> args;
      // Taken by value because the placeholder is replaced in place. It is only recognised at the
      // start of an argument, where substr(5) keeps the rest, such as "/reads.fa".
      for (std::string a : c.args) {
        if (a.rfind("{dir}", 0) == 0) a = dir.path() + a.substr(5);
        args.push_back(a);
      }
      args.push_back(dir.file("reads.fa"));
      ToolResult r = Tarnwick(args, ranks);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"reads.fa"});
    }
  }
}

// --otus with a level that is not written is refused before the input is
// read.
TEST(OtusOption, LevelNotWrittenIsRefusedBeforeAnyWork) {
  ScratchDir dir;
  WriteFile(dir.file("reads.fa"), ">a\nACGT\n");
  // The 57 default levels from 0.010 to 0.150 lie 0.0025 apart, so 0.031 falls between 0.030 and
  // 0.0325. In the second run 0.06 is above the upper limit of 0.05, and "x" is no number at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--otus", "0.031", dir.file("reads.fa")},
        std::vector<std::string>{"-u", "0.05", "--otus", "0.06", dir.file("reads.fa")},
        std::vector<std::string>{"--otus", "x", dir.file("reads.fa")}}) {
    ToolResult r = Tarnwick(args, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    // The level is the last argument but one in each list, with the input behind it; a new list
    // must keep that order.
    EXPECT_NE(r.err.find("Option --otus: " + args[args.size() - 2]), std::string::npos) << r.err;
    // The "Opening" line belongs to the reading of the input, so its absence shows that the
    // refusal came first.
    EXPECT_EQ(r.out.find("Opening"), std::string::npos) << r.out;
    EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"reads.fa"});
  }
}

// -h and --help print the same text: the usage line first, then every
// option with its default; nothing else on standard output.
TEST(Usage, HelpListsEveryOptionWithItsDefault) {
  const ToolResult shortForm = Tarnwick({"-h"}, 0);
  // The extra -k 99 must change nothing, neither the status nor the text compared below.
  const ToolResult longForm = Tarnwick({"--help", "-k", "99"}, 0);
  ASSERT_EQ(shortForm.status, 0) << shortForm.err;
  ASSERT_EQ(longForm.status, 0) << longForm.err;
  EXPECT_EQ(shortForm.out, longForm.out);
  EXPECT_EQ(shortForm.err, "");
  const std::vector<std::string> lines = SplitLines(shortForm.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Usage: tarnwick [options] <seqfile>");
  EXPECT_EQ(shortForm.out.find("execution path"), std::string::npos) << shortForm.out;
  // Each entry is searched with two blanks in front, which ties it to the layout of the option
  // list and not to a mention within a sentence. The blank at the end of "-v " keeps longer names
  // from matching.
  for (const char* opt : {"-f FILE",
                          "-o NAME",
                          "-l REAL",
                          "-u REAL",
                          "-s REAL",
                          "-k INT",
                          "-g REAL",
                          "-e REAL",
                          "-v ",
                          "-h, --help",
                          "--version",
                          "--threads N",
                          "--quiet",
                          "--list",
                          "--otus LEVEL",
                          "--newick",
                          "--sizein",
                          "--groups FILE",
                          "--count-table FILE",
                          "--shared"})
    EXPECT_NE(shortForm.out.find(std::string("  ") + opt), std::string::npos) << opt;
  // Looks for each default anywhere in the text, so this does not prove that it stands beside its
  // own option.
  for (const char* def : {"[0.01]", "[0.15]", "[0.0025]", "[5]", "[10.0]", "[0.5]"})
    EXPECT_NE(shortForm.out.find(def), std::string::npos) << def;

  const ToolResult version = Tarnwick({"--version"}, 0);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarnwick ", 0), 0u) << version.out;
  EXPECT_EQ(SplitLines(version.out).size(), 1u) << version.out;
}

}  // namespace
