// The executable from the outside: the start-up and reading lines, the
// output files, and the exit statuses of refused runs, on one rank and on
// three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

const char* const kUsageLine = "Usage: tarnwick [options] <seqfile>";
const char* const kExts[] = {"OTU", "Cluster_List", "Clusters", "tree"};

// Puts the program path in front of the arguments and fixes the thread count at 2, which the "# 2
// threads running" check in ExpectRunLines relies on.
ToolResult Tarnwick(std::vector<std::string> args, int ranks, const std::string& cwd = "") {
  args.insert(args.begin(), TARNWICK_EXE);
  return RunTool(args, ranks, 2, cwd);
}

// Compares whole lines, so a line with extra text before or after the expected one is not counted.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

// What an independent count of a FASTA file (one sequence line per record)
// and its frequency file gives.
struct Expected {
  int reads = 0;
  long long total = 0;
  std::string mean;  // "%.1f" of the abundance-weighted mean length
};

// Takes each non-empty line that does not start with '>' as one read, so wrapped sequences would
// be counted as several reads. Lengths are weighted by abundance: lengths 4 and 2 with counts 3
// and 1 give a total of 4, a weighted sum of 14 and the mean "3.5".
Expected CountInput(const std::string& fa, const std::string& freq) {
  std::ifstream f(fa);
  std::vector<long long> lens;
  std::string line;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '>') lens.push_back(static_cast<long long>(line.size()));
  std::vector<long long> ab(lens.size(), 1);
  if (!freq.empty()) {
    std::ifstream q(freq);
    std::string word;
    // All the work is in the condition. It stops at the end of either list, and reads beyond the
    // last frequency record keep the count 1 set above.
    for (size_t i = 0; i < ab.size() && (q >> word >> ab[i]); ++i) {
    }
  }
  Expected e;
  e.reads = static_cast<int>(lens.size());
  long long weighted = 0;
  for (size_t i = 0; i < lens.size(); ++i) {
    e.total += ab[i];
    weighted += ab[i] * lens[i];
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.1f", static_cast<double>(weighted) / static_cast<double>(e.total));
  e.mean = buf;
  return e;
}

// The level files hold the 57 default levels, from 0.010 to 0.150, and at
// every level the OTUs of the Clusters file hold each read exactly once.
void ExpectCompleteLevels(const std::string& base, int reads) {
  const std::vector<std::string> otu = SplitLines(ReadFile(base + ".OTU"));
  const std::vector<std::string> clusters = SplitLines(ReadFile(base + ".Clusters"));
  ASSERT_EQ(otu.size(), 57u) << base;
  ASSERT_EQ(clusters.size(), 57u) << base;
  // rfind with position 0 is a prefix test. The blank after the number keeps a longer number such
  // as 0.0105 from matching.
  EXPECT_EQ(otu.front().rfind("0.010 ", 0), 0u) << otu.front();
  EXPECT_EQ(otu.back().rfind("0.150 ", 0), 0u) << otu.back();
  for (size_t level = 0; level < clusters.size(); ++level) {
    // Everything up to the first " |" is the head of the line and holds no read numbers. Turning
    // the remaining bars into blanks lets one stream read the ids of all OTUs: " |0 1|2" becomes
    // "0 1 2".
    const size_t bar = clusters[level].find(" |");
    ASSERT_NE(bar, std::string::npos) << clusters[level];
    std::string groups = clusters[level].substr(bar + 2);
    for (char& c : groups) c = c == '|' ? ' ' : c;
    std::istringstream in(groups);
    // Counted afresh for each level, since every level has to be a full partition by itself.
    std::vector<int> seen(static_cast<size_t>(reads), 0);
    int id;
    // Stops at the first thing that is not a number. Ids behind it are then never counted, and the
    // check after the loop reports them as missing.
    while (in >> id) {
      // Has to come before the increment, as an id outside the range would write beyond the
      // vector.
      ASSERT_TRUE(id >= 0 && id < reads) << id;
      ++seen[static_cast<size_t>(id)];
    }
    // A count of 0 is a lost read and a count of 2 a read placed in two OTUs, so only exactly 1
    // passes.
    for (int k = 0; k < reads; ++k) ASSERT_EQ(seen[static_cast<size_t>(k)], 1) << "read " << k;
  }
}

// The driver's lines of a successful run, every one printed by every rank,
// and the four output files.
void ExpectRunLines(const ToolResult& r, int ranks, const std::string& input,
                    const std::string& freq, const Expected& e, const std::string& base,
                    const std::string& krate = "l200k5.krate") {
  // Ends only this helper, not the calling test; the checks below would mean nothing for a run
  // that failed.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  // ranks of 0 stands for the one-rank run, which still prints one copy of each line.
  const int copies = ranks > 0 ? ranks : 1;
  EXPECT_EQ(Count(lines, std::string("Vorlune execution path ") + TARNWICK_EXE), copies);
  EXPECT_EQ(Count(lines, "Input " + input + " Freq " + (freq.empty() ? "(null)" : freq) +
                             " from 0.010 to 0.150"),
            copies);
  EXPECT_EQ(Count(lines, "Opening " + input), copies);
  EXPECT_EQ(Count(lines, "Total " + std::to_string(e.total) + " Reads Unique " +
                             std::to_string(e.reads) + " Average Len " + e.mean),
            copies)
      << r.out;
  for (int rank = 0; rank < copies; ++rank) {
    // The time differs from run to run, so the line is split into a fixed head, compared exactly,
    // and a tail of which only the form is checked.
    const std::string head =
        "Node " + std::to_string(rank) + " read " + std::to_string(e.reads) + " seqs in ";
    int n = 0;
    for (const std::string& l : lines) {
      if (l.rfind(head, 0) != 0) continue;
      // "%f secs": six decimals
      std::string secs = l.substr(head.size());
      size_t dot = secs.find('.');
      // Behind the dot come six digits and the five characters of " secs". For "0.012345 secs" the
      // dot is at 1 and the size is 1 + 7 + 5 = 13; more or fewer decimals change the size and the
      // line is not counted.
      n += dot != std::string::npos && secs.size() == dot + 7 + 5 &&
           secs.compare(dot + 7, 5, " secs") == 0;
    }
    EXPECT_EQ(n, 1) << "rank " << rank << "\n" << r.out;
  }
  // Cuts the program path at its last slash, because the krate file is expected in the same folder
  // as the executable.
  const std::string exeDir =
      std::string(TARNWICK_EXE).substr(0, std::string(TARNWICK_EXE).rfind('/'));
  EXPECT_EQ(Count(lines, "Used Kmer configure file: " + exeDir + "/" + krate), copies) << r.out;
  // Unlike the lines above, this one carries the rank number, so each rank's version must appear
  // once and not once per copy.
  for (int rank = 0; rank < copies; ++rank)
    EXPECT_EQ(Count(lines, "Node " + std::to_string(rank) + " # 2 threads running"), 1) << r.out;
  int kmerLines = 0;
  for (const std::string& l : lines) {
    // The searched text is 24 characters long with its final blank, so at + 24 == size means that
    // nothing follows it. The line must also begin with a carriage return, which SplitLines
    // therefore has to keep.
    size_t at = l.find(" secs in Building Kmer. ");
    kmerLines += l[0] == '\r' && at != std::string::npos && at + 24 == l.size();
  }
  EXPECT_EQ(kmerLines, copies) << r.out;
  int clusteringLines = 0;
  for (const std::string& l : lines) {
    // The same test for the end of the line, with a text of 27 characters.
    size_t at = l.find(" secs total in clustering. ");
    clusteringLines += at != std::string::npos && at + 27 == l.size();
  }
  EXPECT_EQ(clusteringLines, copies) << r.out;
  // With several ranks the output of the processes can mix, so the order is only checked for one.
  if (ranks == 0) {
    // One rank: the lines come in the order of the run.
    size_t at = 0;
    // The search for each prefix starts where the one before was found, so a line that comes too
    // early is passed over. Once a prefix is missing, at stays at the end and all later prefixes
    // fail too; the first failure is the one to look at.
    for (const char* prefix :
         {"Vorlune", "Input", "Opening", "Node 0 read", "Total", "Used Kmer configure file",
          "Node 0 # 2 threads", "\r", "Level 0.150"}) {
      while (at < lines.size() && lines[at].rfind(prefix, 0) != 0) ++at;
      EXPECT_LT(at, lines.size()) << prefix << " missing or out of order\n" << r.out;
    }
  }
  for (const char* ext : kExts) EXPECT_TRUE(FileExists(base + "." + ext)) << base << "." << ext;
  ExpectCompleteLevels(base, e.reads);
}

// A fixture of several 65535-byte blocks with wrapped, mixed-case
// sequences and CRLF line ends; `plain` gets the same reads one line each
// (what the reader must make of it).
void WriteBigFixture(const std::string& fa, const std::string& freq, const std::string& plain) {
  // The fixed seed gives the same reads and counts in every run, so a failure can be repeated.
  std::mt19937 rng(17);
  std::string text, counts, flat;
  for (int i = 0; i < 900; ++i) {
    // Lengths run from 180 to 319, so each read is wrapped over at least three lines.
    const int len = 180 + static_cast<int>(rng() % 140);
    const std::string seq = RandomSeq(len, rng);
    text += ">r" + std::to_string(i) + " sample=x\r\n";
    // Cuts the read into lines of 70; substr shortens the last piece by itself. A read of 180
    // gives 70, 70 and 40.
    for (int j = 0; j < len; j += 70) {
      std::string piece = seq.substr(static_cast<size_t>(j), 70);
      // Only odd records are put in lower case, so both cases occur in one file. The plain copy
      // takes seq as it was generated.
      if (i % 2)
        for (char& c : piece) c = static_cast<char>(tolower(c));
      text += piece + "\r\n";
    }
    flat += ">r" + std::to_string(i) + "\n" + seq + "\n";
    counts += "r" + std::to_string(i) + " " + std::to_string(1 + rng() % 50) + "\n";
  }
  WriteFile(fa, text);
  WriteFile(freq, counts);
  WriteFile(plain, flat);
}

// The parameter is the number of ranks handed to RunTool, with 0 for the one-rank run.
class DriverRun : public testing::TestWithParam<int> {};

TEST_P(DriverRun, BundledExample) {
  ScratchDir dir;
  // Works on copies because no -o is given: the outputs then land beside the input, under its name
  // without ".fa".
  const std::string fa = dir.file("miseq_sam1.fa"), freq = dir.file("miseq_sam1.freq");
  WriteFile(fa, ReadFile(ProjectFile("examples/miseq_sam1.fa")));
  WriteFile(freq, ReadFile(ProjectFile("examples/miseq_sam1.freq")));
  ToolResult r = Tarnwick({"-f", freq, fa}, GetParam());
  ExpectRunLines(r, GetParam(), fa, freq, CountInput(fa, freq), dir.file("miseq_sam1"));
}

TEST_P(DriverRun, SharedDataSet) {
  const std::string fa = SharedData("miseq_sam1.fa"), freq = SharedData("miseq_sam1.freq");
  if (fa.empty()) GTEST_SKIP() << "../shared/data is absent";
  ScratchDir dir;
  // Here the input stays in the shared folder, so -o is needed to send the outputs to the scratch
  // folder.
  ToolResult r = Tarnwick({"-o", dir.file("out"), "-f", freq, fa}, GetParam());
  ExpectRunLines(r, GetParam(), fa, freq, CountInput(fa, freq), dir.file("out"));
}

TEST_P(DriverRun, InputOfSeveralBlocks) {
  ScratchDir dir;
  const std::string fa = dir.file("big.fa"), freq = dir.file("big.freq");
  WriteBigFixture(fa, freq, dir.file("plain.txt"));
  // Guards the purpose of the test: should the fixture ever shrink below three blocks, the reading
  // across block borders would no longer be exercised.
  ASSERT_GT(ReadFile(fa).size(), 3u * 65535);
  // The input comes before the options here, so this also covers that order. With -k 6 the
  // expected krate file changes to l200k6.krate.
  ToolResult r = Tarnwick({fa, "-k", "6", "-f", freq}, GetParam());
  // The expected numbers come from the plain copy, as CountInput would take every wrapped line of
  // the real input for a read.
  ExpectRunLines(r, GetParam(), fa, freq, CountInput(dir.file("plain.txt"), freq), dir.file("big"),
                 "l200k6.krate");
}

TEST_P(DriverRun, EmptyInputIsARunWithoutReads) {
  ScratchDir dir;
  WriteFile(dir.file("empty.fa"), "");
  ToolResult r = Tarnwick({dir.file("empty.fa")}, GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  const int copies = GetParam() ? GetParam() : 1;
  // Without reads the mean has no value, and the line is expected to say "nan" while the run still
  // ends with status 0.
  EXPECT_EQ(Count(lines, "Total 0 Reads Unique 0 Average Len nan"), copies) << r.out;
  int fulk = 0;
  // An empty input is expected to use fulk5.krate, not the l200k5.krate that ExpectRunLines
  // expects by default.
  for (const std::string& l : lines) fulk += l.find("/fulk5.krate") != std::string::npos;
  EXPECT_EQ(fulk, copies) << r.out;
  for (const char* ext : kExts) EXPECT_TRUE(FileExists(dir.file(std::string("empty.") + ext)));
}

// The input name has no extension but its folder has a dot. Cutting the path at its last dot would
// turn "old.run/reads" into "old" and put the files beside the folder, which the second check in
// the loop rules out.
TEST_P(DriverRun, OutputsBesideAnInputInADottedFolder) {
  ScratchDir dir;
  std::string sub = dir.file("old.run");
  ASSERT_EQ(system(("mkdir " + sub).c_str()), 0);
  WriteFile(sub + "/reads", ">a\nACGT\n>b\nAC\n");
  ToolResult r = Tarnwick({sub + "/reads"}, GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* ext : kExts) {
    EXPECT_TRUE(FileExists(sub + "/reads." + ext)) << ext;
    EXPECT_FALSE(FileExists(dir.file(std::string("old.") + ext))) << ext;
  }
}

TEST_P(DriverRun, HelpAndMissingInput) {
  // The -k 99 after -h must not turn the help into a refusal, although -k 9 alone is refused in
  // RefusedRuns.
  ToolResult help = Tarnwick({"-l", "0.02", "-h", "-k", "99"}, GetParam());
  EXPECT_EQ(help.status, 0) << help.err;
  // At least one copy is enough, so the test does not depend on how many ranks print the usage.
  EXPECT_GE(Count(SplitLines(help.out), kUsageLine), 1) << help.out;
  EXPECT_EQ(help.out.find("Input "), std::string::npos);

  ToolResult none = Tarnwick({"-v"}, GetParam());
  EXPECT_EQ(none.status, 1);
  EXPECT_GE(Count(SplitLines(none.out), kUsageLine), 1) << none.out;
  EXPECT_NE(none.err.find("No input file given"), std::string::npos) << none.err;
}

TEST_P(DriverRun, UnknownOptionIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  WriteFile(dir.file("r.fa"), ">a\nACGT\n");
  ToolResult r = Tarnwick({"-x", dir.file("r.fa")}, GetParam());
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected message shows "-?" and not the letter given, so the test must not look for "-x".
  EXPECT_NE(r.err.find("Unknown option -?"), std::string::npos) << r.err;
}

// Runs that cannot give a correct result stop with status 1 and a message
// on standard error, and leave the folder as it was.
struct Refused {
  const char* name;
  // Each pair is a file name and its content.
  std::vector<std::pair<std::string, std::string>> files;  // written into the scratch folder
  std::vector<std::string> args;                           // "{dir}" stands for the scratch folder
  const char* message;
};

// The table is built anew on every call, and RefusedRun reaches its cases by index. The size, the
// test names and the test bodies agree because each call gives the same order.
std::vector<Refused> RefusedRuns() {
  // A valid input of two reads, shared by the cases in which only the frequency file or an option
  // is at fault.
  const std::pair<std::string, std::string> fa = {"in.fa", ">a\nACGT\n>b\nAC\n"};
  const std::vector<std::string> freqRun = {"-f", "{dir}/in.freq", "{dir}/in.fa"};
  return {
      {"FASTA that cannot be opened", {}, {"{dir}/absent.fa"}, "{dir}/absent.fa"},
      {"FASTA without '>' at the start",
       {{"in.fa", "ACGT\n>a\nAC\n"}},
       {"{dir}/in.fa"},
       "Invalid file format, expected '>' to start FASTA label"},
      {"FASTQ record with a short quality line",
       {{"in.fq", "\n@a\nACGT\n+\nIII\n@b\nAC\n+\nII\n"}},
       {"{dir}/in.fq"},
       "FASTQ file {dir}/in.fq: line 6: the record of line 2 has 5 quality characters"},
      {"frequency file that cannot be opened", {fa}, freqRun, "Cannot find frequency file"},
      {"more frequency records than reads",
       {fa, {"in.freq", "a 1\nb 2\nc 3\n"}},
       freqRun,
       "Frequency file {dir}/in.freq: record 3"},
      {"count that is not an integer",
       {fa, {"in.freq", "a 1.5\nb 2\n"}},
       freqRun,
       "Frequency file {dir}/in.freq: record 1"},
      {"count of zero",
       {fa, {"in.freq", "a 3\nb 0\n"}},
       freqRun,
       "Frequency file {dir}/in.freq: record 2"},
      {"output name equal to the input",
       {{"in.OTU", ">a\nAC\n"}},
       {"{dir}/in.OTU"},
       "would overwrite the input FASTA file"},
      {"output name equal to the frequency file",
       {fa, {"in.Clusters", "a 1\n"}},
       {"-o", "{dir}/in", "-f", "{dir}/in.Clusters", "{dir}/in.fa"},
       "would overwrite the frequency file"},
      {"-s 0", {fa}, {"-s", "0", "{dir}/in.fa"}, "Option -s"},
      {"-l 0", {fa}, {"-l", "0", "{dir}/in.fa"}, "Option -l"},
      {"-u below -l", {fa}, {"-l", "0.05", "-u", "0.02", "{dir}/in.fa"}, "Option -u"},
      {"-u of 1", {fa}, {"-u", "1", "{dir}/in.fa"}, "Option -u"},
      {"-k 9", {fa}, {"-k", "9", "{dir}/in.fa"}, "Option -k"},
      {"output folder missing",
       {fa},
       {"-o", "{dir}/no/out", "{dir}/in.fa"},
       "Cannot Create Output"},
  };
}

// Replaces the placeholder wherever it occurs, 5 being its length. The search starts from the
// beginning each time, so dir must not contain "{dir}" itself or the loop would not end.
std::string Subst(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  // Joins name and content, so comparing two listings finds changed files as well as new or
  // removed ones. The entries are sorted because the iterator gives no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string() + "=" + ReadFile(e.path().string()));
  std::sort(names.begin(), names.end());
  return names;
}

// One test per case and rank count, so that ctest runs them side by side.
class RefusedRun : public testing::TestWithParam<std::tuple<int, size_t>> {};

TEST_P(RefusedRun, EndsWithStatusOne) {
  const int ranks = std::get<0>(GetParam());
  // Copied, since the vector it comes from is gone at the end of the statement.
  const Refused c = RefusedRuns()[std::get<1>(GetParam())];
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  for (const auto& f : c.files) WriteFile(dir.file(f.first), f.second);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Subst(a, dir.path()));
  // Taken after the input files are written and before the run, so that only what the run does can
  // make a difference.
  const std::vector<std::string> before = Listing(dir.path());
  ToolResult r = Tarnwick(args, ranks);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The message may hold "{dir}" too, so it gets the same replacement as the arguments.
  EXPECT_NE(r.err.find(Subst(c.message, dir.path())), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir.path()), before);
}

// "output name equal to the input" -> OutputNameEqualToTheInput
std::string CaseName(const char* text) {
  std::string name;
  bool up = true;
  for (const char* p = text; *p; ++p) {
    // Test names may hold only letters, digits and underscores, so all else is dropped and the
    // next kept character is raised: "-u of 1" gives "UOf1". The cast is needed because isalnum is
    // undefined for negative char values.
    if (isalnum(static_cast<unsigned char>(*p))) {
      name += up ? static_cast<char>(toupper(static_cast<unsigned char>(*p))) : *p;
      up = false;
    } else {
      up = true;
    }
  }
  return name;
}

// Pairs both rank counts with every index of the table, so a new entry in RefusedRuns is run under
// both without a change here. Its name must still differ from the others after CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedRun,
                         testing::Combine(testing::Values(0, 3),
                                          testing::Range(size_t{0}, RefusedRuns().size())),
                         [](const testing::TestParamInfo<std::tuple<int, size_t>>& i) {
                           return CaseName(RefusedRuns()[std::get<1>(i.param)].name) +
                                  (std::get<0>(i.param) ? "_ThreeRanks" : "_OneRank");
                         });

INSTANTIATE_TEST_SUITE_P(Ranks, DriverRun, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param ? "ThreeRanks" : "OneRank";
                         });

}  // namespace
