// Parameters, engines and the k-rate table with its two conversions.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "common/runtool.h"
#include "distance/distcache.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"

namespace {

// A missing file is not fatal: the load returns false, names the path on stderr and leaves a
// usable table of one bin. Its ratio is 6, so a distance of 0.03 bounds the k-mer distance at
// 0.18, and 0.18 converts back to 0.03. With a single bin, 0.5 uses the same ratio and gives 3.0.
TEST(KrateTable, FallbackWhenFileMissing) {
  ScratchDir dir;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Global::LoadKList(dir.file("absent.krate").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot open Kmer configure file " + dir.file("absent.krate") +
                ": No such file or directory; using the fallback table.\n");
  EXPECT_EQ(Global::num_krate, 1);
  EXPECT_FLOAT_EQ(KdistBound(0.03f), 0.18f);
  EXPECT_FLOAT_EQ(Kdist2Ndist(0.18f), 0.03f);
  EXPECT_FLOAT_EQ(KdistBound(0.5f), 3.0f);
}

// The file holds the bin count, the bin width and one ratio per bin, separated by blanks, tabs or
// newlines. Each nbound entry is the ratio times the upper edge of its bin: 4 * 0.05 = 0.2 and 8 *
// 0.10 = 0.8.
TEST(KrateTable, TwoBinFileBoundsAndEstimates) {
  ScratchDir dir;
  WriteFile(dir.file("t.krate"), "2\n0.05\n4\t8\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Global::LoadKList(dir.file("t.krate").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load Kmer Conf Success\n");
  ASSERT_EQ(Global::num_krate, 2);
  EXPECT_FLOAT_EQ(Global::krate_step, 0.05f);
  EXPECT_FLOAT_EQ(Global::nbound[0], 0.2f);
  EXPECT_FLOAT_EQ(Global::nbound[1], 0.8f);
  // A bin includes its lower edge: 0.03 lies in bin 0 and gives 0.03 * 4 = 0.12, while 0.05
  // already takes ratio 8 and gives 0.4. Distances past the last bin, even 1e30, keep the last
  // ratio, and negative ones use the first.
  struct Case {
    float in, out;
  } bounds[] = {{0.03f, 0.12f},   {0.05f, 0.4f}, {0.07f, 0.56f}, {0.5f, 4.0f},
                {-0.01f, -0.04f}, {0.0f, 0.0f},  {1e30f, 8e30f}};
  for (const Case& c : bounds) EXPECT_FLOAT_EQ(KdistBound(c.in), c.out) << c.in;
  // NaN has no bin, yet it must come back as NaN rather than as an ordinary bound.
  EXPECT_TRUE(std::isnan(KdistBound(std::nanf(""))));
  // The way back picks the bin by nbound, upper bound included: 0.2 still divides by 4 and gives
  // 0.05, whereas 0.3 divides by 8 and gives 0.0375. The estimate therefore drops when it crosses
  // a bound. Beyond the last bound, 0.9 still divides by 8.
  Case estimates[] = {{0.1f, 0.025f}, {0.2f, 0.05f}, {0.3f, 0.0375f}, {0.9f, 0.1125f}};
  for (const Case& c : estimates) EXPECT_FLOAT_EQ(Kdist2Ndist(c.in), c.out) << c.in;
}

TEST(KrateTable, UnusableFileNamesItAndFallsBack) {
  // Each reason is a fragment that the error message must contain. Counts such as 2.5 are refused
  // instead of being cut to 2, and a bad ratio is reported by its position counted from 1.
  struct Case {
    const char* content;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"3 0.05 1 2", "ends after 2 of 3"},
      {"2 0.05 4 x8", "'x8' is not a number"},
      {"two 0.05 4 8", "'two' is not an integer"},
      {"2.5 0.05 4 8", "'2.5' is not an integer"},
      {"0 0.05", "below 1"},
      {"-3 0.05 1 2 3", "below 1"},
      {"2", "ends before the bin width"},
      {"2 0 4 8", "bin width"},
      {"2 0.05 4 -8", "ratio 2"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string path = dir.file("bad.krate");
    WriteFile(path, c.content);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Global::LoadKList(path.c_str())) << c.content;
    std::string err = testing::internal::GetCapturedStderr();
    // Empty stdout shows that the success line is not printed for a file that is rejected later
    // on, such as at its last ratio.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.content;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // One bin with ratio 6 means that no part of the rejected file stays in the table.
    EXPECT_EQ(Global::num_krate, 1) << c.content;
    EXPECT_FLOAT_EQ(KdistBound(0.03f), 0.18f) << c.content;
  }
}

TEST(KrateTable, InMemoryTableReplacesSmallerOne) {
  testing::internal::CaptureStderr();
  Global::LoadKList("/nonexistent/k.krate");  // one bin
  testing::internal::GetCapturedStderr();
  // The table comes from malloc and the test does not free it after passing it on; Finish leaves
  // krate null.
  float* table = static_cast<float*>(malloc(3 * sizeof(float)));
  table[0] = 2.0f;
  table[1] = 3.0f;
  table[2] = 4.0f;
  Global::LoadKList(3, 0.1f, table);
  EXPECT_EQ(Global::num_krate, 3);
  EXPECT_FLOAT_EQ(Global::nbound[2], 1.2f);
  // With a width of 0.1, 0.15 falls in bin 1, so the bound is 0.15 * 3 = 0.45. The nbound values
  // are 0.2, 0.6 and 1.2, so 0.5 also selects bin 1 on the way back and is divided by 3.
  EXPECT_FLOAT_EQ(KdistBound(0.15f), 0.45f);
  EXPECT_FLOAT_EQ(Kdist2Ndist(0.5f), 0.5f / 3.0f);
  Global::Finish();
  EXPECT_EQ(Global::krate, nullptr);
}

TEST(GlobalEngines, OnePerThreadWithParametersSetBeforeInit) {
  // The defaults have to be read before SetParam overwrites them.
  EXPECT_FLOAT_EQ(Global::gap_o, 10.0f);
  EXPECT_FLOAT_EQ(Global::gap_e, 0.5f);
  EXPECT_EQ(Global::Kmer_Len, 5);
  EXPECT_FLOAT_EQ(Global::DiagRate, 0.1f);
  EXPECT_FLOAT_EQ(Global::level_min, 0.01f);
  EXPECT_FLOAT_EQ(Global::level_max, 0.15f);
  EXPECT_FLOAT_EQ(Global::level_step, 0.0025f);
  // Parameters and thread count are set before Init, because the engines checked below must
  // already carry them.
  Global::SetParam(8.0f, 1.5f, 4, 99);
  omp_set_num_threads(4);
  Global::Init(0);
  ASSERT_NE(Global::cache, nullptr);
  EXPECT_EQ(Global::cache->slots(), kDistCacheMinSlots);
  std::set<const void*> kmers, needles;
  int threads = 0;
#pragma omp parallel reduction(+ : threads)
  {
    // Each thread adds one, so the sum is the size of the team that really ran, which may be
    // smaller than the four requested.
    threads = 1;
#pragma omp critical
    {
      // std::set does not allow concurrent inserts, hence the critical section.
      kmers.insert(Global::kmer);
      needles.insert(Global::needle);
      EXPECT_EQ(Global::kmer->KLen, 4);
      // One entry per code over four letters: 4^4 = 256.
      EXPECT_EQ(Global::kmer->TabLen, 256);
      // The engine holds gap costs negated, so 8 and 1.5 appear as -8 and -1.5.
      EXPECT_FLOAT_EQ(Global::needle->GapOpen, -8.0f);
      EXPECT_FLOAT_EQ(Global::needle->GapExt, -1.5f);
    }
  }
  // As many distinct pointers as threads means that no two threads share an engine.
  EXPECT_EQ(static_cast<int>(kmers.size()), threads);
  EXPECT_EQ(static_cast<int>(needles.size()), threads);
  Global::Finish();
  EXPECT_EQ(Global::cache, nullptr);
#pragma omp parallel
  {
    // Checked in every thread of the team, since each one sees its own pointers; a check outside
    // the region would cover only the main thread.
    EXPECT_EQ(Global::kmer, nullptr);
    EXPECT_EQ(Global::needle, nullptr);
  }
}

}  // namespace

namespace {

const char* kClasses[] = {"l50k", "l100k", "l200k", "l400k", "fulk"};

TEST(ShippedTables, EveryClassAndLengthLoadsBesideTheExecutable) {
  for (const char* cls : kClasses) {
    for (int k = 3; k <= 8; ++k) {
      std::string path = std::string(TARNWICK_BIN_DIR) + "/" + cls + std::to_string(k) + ".krate";
      testing::internal::CaptureStdout();
      ASSERT_TRUE(Global::LoadKList(path.c_str())) << path;
      testing::internal::GetCapturedStdout();
      // Bin count times width is the distance range the table covers before the last ratio is
      // reused.
      EXPECT_GE(Global::num_krate * Global::krate_step, 0.3f) << path;
      for (int i = 0; i < Global::num_krate; ++i) {
        EXPECT_GT(Global::krate[i], 0.0f) << path << " bin " << i;
        if (i > 0) {
          // Bounds may repeat but not fall, so a larger k-mer distance does not lead back to a
          // lower bin.
          EXPECT_GE(Global::nbound[i], Global::nbound[i - 1]) << path << " bin " << i;
        }
      }
    }
  }
}

TEST(ShippedTables, RunLoadsTheTableOfItsClassOrFallsBack) {
  ScratchDir dir;
  const std::string fa = ProjectFile("examples/miseq_sam1.fa");
  ToolResult r = RunTool({TARNWICK_EXE, "-o", dir.file("found"), fa}, 0, 2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Used Kmer configure file: " + std::string(TARNWICK_BIN_DIR) +
                       "/l200k5.krate\nLoad Kmer Conf Success\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("Kmer configure"), std::string::npos) << r.err;
  // The same executable in a folder without tables.
  const std::string lone = dir.file("tarnwick");
  // The copy looks for its table in its own folder, where none exists. WriteFile creates a plain
  // file, so it needs the execute bit before it can run.
  WriteFile(lone, ReadFile(TARNWICK_EXE));
  ASSERT_EQ(system(("chmod +x " + lone).c_str()), 0);
  r = RunTool({lone, "-o", dir.file("fallback"), fa}, 0, 2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Cannot open Kmer configure file " + dir.file("l200k5.krate") +
                       ": No such file or directory"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Load Kmer Conf Success"), std::string::npos) << r.out;
  // The run must still finish and write its result with the fallback table.
  EXPECT_TRUE(FileExists(dir.file("fallback.OTU")));
}

TEST(KrateTool, WritesLoadableTablesAndReportsRecall) {
  ScratchDir dir;
  const std::string tool = std::string(TARNWICK_BIN_DIR) + "/tarnwick-krate";
  ToolResult r =
      RunTool({tool, "-k", "4-5", ProjectFile("examples/miseq_sam1.fa"), dir.file("sam")}, 0, 2);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int k : {4, 5}) {
    std::string path = dir.file("sam" + std::to_string(k) + ".krate");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Global::LoadKList(path.c_str())) << ReadFile(path);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Global::num_krate, 40);
    EXPECT_FLOAT_EQ(Global::krate_step, 0.01f);
    EXPECT_NE(r.out.find("k=" + std::to_string(k) + " held-out pairs"), std::string::npos);
  }
  // Only the lengths in the requested range 4-5 get a table.
  EXPECT_FALSE(FileExists(dir.file("sam3.krate")));
  EXPECT_NE(r.out.find("d<=0.05 recall"), std::string::npos) << r.out;

  r = RunTool({tool, "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("quantile"), std::string::npos) << r.out;
  // The cases cover a k out of range, a zero quantile, a missing output argument, an absent input
  // and an output folder that does not exist. Each must exit with status 1 and explain itself on
  // stderr.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{"-k", "9", ProjectFile("examples/miseq_sam1.fa"), dir.file("x")}, "1..8"},
      {{"-q", "0", ProjectFile("examples/miseq_sam1.fa"), dir.file("x")}, "quantile"},
      {{ProjectFile("examples/miseq_sam1.fa")}, "tarnwick-krate ["},
      {{dir.file("absent.fa"), dir.file("x")}, "FASTA Open File Failed"},
      {{ProjectFile("examples/miseq_sam1.fa"), dir.file("no/such/dir/x")}, "Cannot create"},
  };
  for (const Case& c : errors) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = RunTool(argv);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
