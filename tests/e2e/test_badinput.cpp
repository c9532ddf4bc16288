// Inputs in every shape other tools produce, through the executable: each
// either runs to complete outputs or stops with a message naming the
// problem, and a stopped run leaves the folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/runtool.h"

namespace {

const char* const kExts[] = {"OTU", "Cluster_List", "Clusters", "tree"};

std::string Random(size_t n, unsigned seed, const char* alphabet = nullptr) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = alphabet ? alphabet[rng() % strlen(alphabet)] : static_cast<char>(rng() & 0xff);
  return s;
}

struct BadInput {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written into the scratch folder
  std::vector<std::string> args;                           // "{dir}" is the scratch folder
  int ranks;                                               // 0: without mpirun
  int status;                                              // expected exit status
  std::string message;  // fragment of standard error ("" when nothing is required)
  int reads;            // distinct reads of a run that completes (-1: not counted)
  std::string base;     // output base of a run that completes
  std::vector<std::pair<std::string, int>> modes = {};  // chmod after writing
};

std::vector<BadInput> Cases() {
  // As root, permissions do not stop reading or writing: those runs complete.
  const bool root = geteuid() == 0;
  const std::string acgt = "ACGT";
  const std::pair<std::string, std::string> fa = {"in.fa", ">a\nACGTACGTAA\n>b\nACGTACGTTT\n"};
  const std::vector<std::string> freqRun = {"-f", "{dir}/in.freq", "{dir}/in.fa"};
  const std::string ok = "{dir}/in";
  return {
      {"binary garbage",
       {{"in.fa", Random(5000, 1)}},
       {"{dir}/in.fa"},
       0,
       1,
       "Invalid file format, expected '>' to start FASTA label",
       0,
       ""},
      {"binary garbage after a '>'",
       {{"in.fa", ">" + Random(5000, 2)}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       -1,
       ok},
      {"NUL bytes inside a sequence",  // the NUL bytes dropped, both records are one read
       {{"in.fa", std::string(">a\nACG\0TAC\0\0GT\n>b\nACGTACGT\n", 26)}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       1,
       ok},
      {"CR-only line ends",
       {{"in.fa", ">a\rACGTACGTAA\r>b\rACGTACGTTT\r"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"CRLF line ends",
       {{"in.fa", ">a\r\nACGTAC\r\nGTAA\r\n>b\r\nACGTACGTTT\r\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"lower case",
       {{"in.fa", ">a\nacgtacgtaa\n>b\nAcGtAcGtTt\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"IUPAC letters and gaps",
       {{"in.fa", ">a\nACGRYKMSWBDHVN-.ACGT\n>b\nAC--GT..ACGT\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a read of only N",
       {{"in.fa", ">n\nNNNNNNNNNN\n>a\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a record with an empty sequence",
       {{"in.fa", ">e\n>a\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a header with nothing after it",
       {{"in.fa", ">a\nACGTACGTAA\n>b"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       2,
       ok},
      {"a 1 MB header",
       {{"in.fa", ">" + Random(1 << 20, 3, "abc =;") + "\nACGTAC\n" + fa.second}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       3,
       ok},
      {"a 200,000-base sequence",
       {{"in.fa", ">long\n" + Random(200000, 4, acgt.c_str()) + "\n" + fa.second}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       3,
       ok},
      {"one read", {{"in.fa", ">a\nACGTACGTAA\n"}}, {"{dir}/in.fa"}, 0, 0, "", 1, ok},
      {"two identical sequences",  // one read, both records in its OTU
       {{"in.fa", ">a\nACGTACGTAA\n>b\nACGTACGTAA\n"}},
       {"{dir}/in.fa"},
       0,
       0,
       "",
       1,
       ok},
      {"frequency file with fewer counts", {fa, {"in.freq", "a 5\n"}}, freqRun, 0, 0, "", 2, ok},
      {"frequency file with more counts",
       {fa, {"in.freq", "a 5\nb 1\nc 2\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 3",
       0,
       ""},
      {"non-numeric count",
       {fa, {"in.freq", "a five\nb 1\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 1",
       0,
       ""},
      {"zero count",
       {fa, {"in.freq", "a 1\nb 0\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 2",
       0,
       ""},
      {"negative count",
       {fa, {"in.freq", "a -4\nb 1\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 1",
       0,
       ""},
      {"count of 2^31",
       {fa, {"in.freq", "a 1\nb 2147483648\n"}},
       freqRun,
       0,
       1,
       "Frequency file {dir}/in.freq: record 2",
       0,
       ""},
      {"counts summing beyond 2^31",
       {fa, {"in.freq", "a 2147483647\nb 2147483647\n"}},
       freqRun,
       0,
       0,
       "",
       2,
       ok},
      {"more ranks than reads", {fa}, {"{dir}/in.fa"}, 3, 0, "", 2, ok},
      {"-o into a folder that does not exist",
       {fa},
       {"-o", "{dir}/none/out", "{dir}/in.fa"},
       0,
       1,
       "Cannot Create Output",
       0,
       ""},
      {"-o into a folder without write permission",
       {fa, {"ro/keep", ""}},
       {"-o", "{dir}/ro/out", "{dir}/in.fa"},
       0,
       root ? 0 : 1,
       root ? "" : "Cannot Create Output",
       2,
       "{dir}/ro/out",
       {{"ro", 0555}}},
      {"an input that is a directory",
       {{"sub/keep", ""}},
       {"{dir}/sub"},
       0,
       1,
       "Cannot open FASTA file {dir}/sub",
       0,
       ""},
      {"an unreadable input",
       {fa},
       {"{dir}/in.fa"},
       0,
       root ? 0 : 1,
       root ? "" : "Cannot open FASTA file {dir}/in.fa",
       2,
       ok,
       {{"in.fa", 0}}},
      {"a truncated gzip file",
       {{"in.fa.gz", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\xb3\x4b\xe4\x72\x74\x76\x0f", 17)}},
       {"{dir}/in.fa.gz"},
       0,
       1,
       "Compressed FASTA file {dir}/in.fa.gz is truncated or damaged",
       0,
       ""},
      {"gzip magic bytes before garbage",
       {{"in.fa", "\x1f\x8b" + Random(3000, 5)}},
       {"{dir}/in.fa"},
       0,
       1,
       "Compressed FASTA file {dir}/in.fa is truncated or damaged",
       0,
       ""},
      {"a path with spaces",
       {{"my reads/in put.fa", fa.second}},
       {"{dir}/my reads/in put.fa"},
       0,
       0,
       "",
       2,
       "{dir}/my reads/in put"},
      {"options after the file name",
       {fa},
       {"{dir}/in.fa", "-o", "{dir}/after", "-l", "0.02"},
       0,
       0,
       "",
       2,
       "{dir}/after"},
      {"unknown options", {fa}, {"-x", "{dir}/in.fa", "-n", "5"}, 0, 0, "Unknown option -?", 2, ok},
  };
}

std::string Subst(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

// Every file below dir with its content.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size());
    names.push_back(e.is_regular_file() ? rel + "=" + ReadFile(e.path().string()) : rel + "/");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every level of a complete run's outputs puts each FASTA record into
// exactly one OTU, and the OTU file counts the OTUs of the same level.
void ExpectPartitions(const std::string& base, const std::string& out) {
  const std::string key = "Node 0 read ";
  const size_t at = out.find(key);
  ASSERT_NE(at, std::string::npos) << out;
  const int reads = atoi(out.c_str() + at + key.size());
  const std::vector<std::string> clusters = SplitLines(ReadFile(base + ".Clusters"));
  const std::vector<std::string> otus = SplitLines(ReadFile(base + ".OTU"));
  ASSERT_FALSE(clusters.empty());
  ASSERT_EQ(otus.size(), clusters.size());
  for (size_t l = 0; l < clusters.size(); ++l) {
    const std::string& line = clusters[l];
    const size_t bar = line.find(" |");
    ASSERT_NE(bar, std::string::npos) << line;
    std::string groups = line.substr(bar + 2);
    const long n = std::count(groups.begin(), groups.end(), '|');
    EXPECT_EQ(otus[l], line.substr(0, bar) + " " + std::to_string(n));
    std::replace(groups.begin(), groups.end(), '|', ' ');
    std::istringstream in(groups);
    std::vector<int> ids;
    for (int id; in >> id;) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::vector<int> all(static_cast<size_t>(reads));
    for (int i = 0; i < reads; ++i) all[static_cast<size_t>(i)] = i;
    EXPECT_EQ(ids, all) << line;
  }
}

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputRun : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, RunsCompletelyOrStopsNamingTheProblem) {
  const BadInput& c = GetParam();
  ScratchDir dir;
  for (const auto& f : c.files) {
    const std::string path = dir.file(f.first);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, f.second);
  }
  for (const auto& m : c.modes) ASSERT_EQ(chmod(dir.file(m.first).c_str(), m.second), 0);
  std::vector<std::string> args = {TARNWICK_EXE};
  for (const std::string& a : c.args) args.push_back(Subst(a, dir.path()));
  const std::vector<std::string> before = Listing(dir.path());
  const ToolResult r = RunTool(args, c.ranks, 2);

  ASSERT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.err.find(Subst(c.message, dir.path())), std::string::npos) << r.err;
  std::vector<std::string> after = Listing(dir.path());
  if (c.status != 0) {
    EXPECT_EQ(after, before);
    return;
  }
  // A complete run adds exactly the four outputs (no temporary file stays).
  const std::string base = Subst(c.base, dir.path()).substr(dir.path().size());
  std::vector<std::string> added;
  for (const std::string& a : after)
    if (std::find(before.begin(), before.end(), a) == before.end())
      added.push_back(a.substr(0, a.find('=')));
  std::vector<std::string> want;
  for (const char* ext : kExts) want.push_back(base + "." + ext);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(added, want);
  if (c.reads >= 0) {
    EXPECT_NE(r.out.find(" Reads Unique " + std::to_string(c.reads) + " "), std::string::npos)
        << r.out;
  }
  ExpectPartitions(Subst(c.base, dir.path()), r.out);
}

std::string CaseName(const testing::TestParamInfo<BadInput>& i) {
  std::string s;
  for (const char* p = i.param.name; *p; ++p)
    s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputRun, testing::ValuesIn(Cases()), CaseName);

}  // namespace
