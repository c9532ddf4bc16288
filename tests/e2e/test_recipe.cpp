// The README's way from raw reads to an OTU table, run as written: FASTQ
// files of three samples become one FASTQ file with the samples in the read
// names, and one run writes the shared file and the OTU table of 0.03.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

// The shell lines of the README between the recipe markers.
std::string Recipe() {
  const std::string readme = ReadFile(ProjectFile("README.md"));
  const size_t from = readme.find("<!-- recipe");
  const size_t to = readme.find("<!-- end of recipe -->");
  if (from == std::string::npos || to == std::string::npos) return "";
  const size_t open = readme.find("```sh\n", from);
  const size_t close = readme.rfind("```", to);
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return readme.substr(open + 6, close - open - 6);
}

std::vector<std::string> Tabs(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string w; std::getline(in, w, '\t');) f.push_back(w);
  return f;
}

TEST(Recipe, RawReadsOfThreeSamplesToSharedFileAndOtuTable) {
  const std::string recipe = Recipe();
  ASSERT_FALSE(recipe.empty()) << "README.md has no recipe block";
  ScratchDir dir;
  // The example's unique reads expanded to their abundances and dealt out
  // over three samples, as FASTQ with qualities and read descriptions.
  const std::vector<std::string> fa = SplitLines(ReadFile(ProjectFile("examples/miseq_sam1.fa")));
  std::istringstream freq(ReadFile(ProjectFile("examples/miseq_sam1.freq")));
  std::map<std::string, std::string> fastq;
  std::map<std::string, long> reads;
  const char* const samples[] = {"A", "B", "C"};
  long dealt = 0;
  for (size_t k = 0; k + 1 < fa.size(); k += 2) {
    std::string name;
    long count = 0;
    ASSERT_TRUE(static_cast<bool>(freq >> name >> count));
    for (long c = 0; c < count; ++c, ++dealt) {
      const std::string s = samples[dealt % 3];
      fastq[s] += "@" + name + "." + std::to_string(c) + " 1:N:0:1\n" + fa[k + 1] + "\n+\n" +
                  std::string(fa[k + 1].size(), 'I') + "\n";
      ++reads[s];
    }
  }
  for (const auto& f : fastq) {
    WriteFile(dir.file(f.first + ".fastq"), f.second);
    ASSERT_EQ(RunTool({"gzip", dir.file(f.first + ".fastq")}).status, 0);
  }

  const char* path = getenv("PATH");
  const std::string oldPath = path ? path : "";
  setenv("PATH", (std::string(TARNWICK_BIN_DIR) + ":" + oldPath).c_str(), 1);
  const ToolResult r = RunTool({"sh", "-e", "-c", recipe}, 0, 2, dir.path());
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(r.status, 0) << recipe << r.out << r.err;

  // Each sample's reads are all counted at every level, and the OTU table
  // of 0.03 is the shared file's block of that level.
  const std::vector<std::string> shared = SplitLines(ReadFile(dir.file("run/pooled.shared")));
  ASSERT_EQ(shared.size(), 1u + 57 * 3);
  std::map<std::string, std::vector<std::string>> at030;
  for (size_t k = 1; k < shared.size(); ++k) {
    const std::vector<std::string> f = Tabs(shared[k]);
    ASSERT_EQ(f.size(), 3 + std::stoul(f[2])) << shared[k];
    long sum = 0;
    for (size_t c = 3; c < f.size(); ++c) sum += std::stol(f[c]);
    EXPECT_EQ(sum, reads.at(f[1])) << shared[k];
    if (f[0] == "0.030") at030[f[1]] = f;
  }
  ASSERT_EQ(at030.size(), 3u);
  const std::vector<std::string> table =
      SplitLines(ReadFile(dir.file("run/pooled.0.030.otutab.tsv")));
  ASSERT_EQ(table.size(), 1 + std::stoul(at030["A"][2]));
  EXPECT_EQ(table[0], "#OTU ID\tA\tB\tC");
  for (size_t k = 1; k < table.size(); ++k) {
    EXPECT_EQ(table[k], "Otu" + std::to_string(k) + "\t" + at030["A"][k + 2] + "\t" +
                            at030["B"][k + 2] + "\t" + at030["C"][k + 2]);
  }
  EXPECT_NE(ReadFile(dir.file("run/pooled.0.030.biom"))
                .find("\"shape\":[" + std::to_string(table.size() - 1) + ",3]"),
            std::string::npos);
  EXPECT_TRUE(FileExists(dir.file("run/pooled.list")));
}

}  // namespace
