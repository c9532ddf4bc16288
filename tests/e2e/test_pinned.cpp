// Results pinned byte for byte: the three level files of the bundled example
// against checked-in copies, and those of the 2,000-read V4 set against
// checked-in digests, both on one rank with one thread. A change that moves
// a merge, a tie or the OTU order fails here. When a change is meant to alter
// results, rewrite the references with
//   TARNWICK_PIN=1 build/tests/test_e2e --gtest_filter='Pinned.*'
// and say why in the commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

const char* const kLevelFiles[] = {"OTU", "Cluster_List", "Clusters"};

bool Repinning() {
  const char* v = getenv("TARNWICK_PIN");
  return v && *v && std::string(v) != "0";
}

// 64-bit FNV-1a of a file's bytes, in hex.
std::string Digest(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string Pinned(const std::string& name) { return ProjectFile("tests/data/pinned/" + name); }

ToolResult RunOneByOne(const std::string& fa, const std::string& freq, const std::string& base) {
  return RunTool({TARNWICK_EXE, "-f", freq, "-o", base, fa}, 0, 1);
}

TEST(Pinned, ExampleLevelFilesMatchTheirCopies) {
  ScratchDir dir;
  const std::string base = dir.file("ex");
  ToolResult r = RunOneByOne(ProjectFile("examples/miseq_sam1.fa"),
                             ProjectFile("examples/miseq_sam1.freq"), base);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* ext : kLevelFiles) {
    const std::string got = ReadFile(base + "." + ext);
    const std::string copy = Pinned(std::string("miseq_sam1.") + ext);
    if (Repinning()) WriteFile(copy, got);
    ASSERT_TRUE(FileExists(copy)) << copy;
    EXPECT_TRUE(got == ReadFile(copy)) << ext << " differs from " << copy;
  }
}

TEST(Pinned, V4LevelFilesMatchTheirDigests) {
  const std::string fa = SharedData("v4_2k.fa"), freq = SharedData("v4_2k.freq");
  if (fa.empty() || freq.empty()) GTEST_SKIP() << "shared data v4_2k is absent";
  ScratchDir dir;
  const std::string base = dir.file("v4");
  ToolResult r = RunOneByOne(fa, freq, base);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string digests;
  for (const char* ext : kLevelFiles)
    digests += std::string(ext) + " " + Digest(ReadFile(base + "." + ext)) + "\n";
  const std::string copy = Pinned("v4_2k.digest");
  if (Repinning()) WriteFile(copy, digests);
  EXPECT_EQ(digests, ReadFile(copy));
}

}  // namespace
