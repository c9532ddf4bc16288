// Jobs killed in the middle of clustering, as a batch system does at its
// time limit: no file under a final output name may look like a result, an
// earlier result under the same name must survive, and no temporary file may
// stay behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"

namespace {

// Families of reads around random centres, 2% point differences each: 4,800
// reads, whose merging takes most of a second at two threads.
void WriteFamilies(const std::string& fa, int families, int perFamily, int len) {
  std::mt19937 rng(23);
  std::string text;
  for (int f = 0; f < families; ++f) {
    const std::string centre = RandomSeq(len, rng);
    for (int m = 0; m < perFamily; ++m) {
      std::string s = centre;
      for (char& c : s)
        if (rng() % 50 == 0) c = "ACGT"[rng() % 4];
      text += ">f" + std::to_string(f) + "_" + std::to_string(m) + "\n" + s + "\n";
    }
  }
  WriteFile(fa, text);
}

// The pid of a rank: the process itself without mpirun, else the child of
// mpirun that Open MPI numbered `rank`.
int RankPid(const ToolProcess& p, int ranks, int rank) {
  if (ranks == 0) return p.pid;
  const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string skip, state;
    int ppid = 0;
    // pid (comm) state ppid; comm holds no space here
    if (!(stat >> skip >> skip >> state >> ppid) || ppid != p.pid) continue;
    const std::string env = ReadFile((e.path() / "environ").string());
    size_t at = 0;
    for (size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
      if (env.compare(at, end - at, want) == 0) return std::stoi(pid);
  }
  return -1;
}

// Waits until `ranks` copies of `line` are on standard output (false after
// the time limit or when the job ended).
bool WaitFor(const ToolProcess& p, const std::string& line, int copies, double secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (std::chrono::steady_clock::now() < end) {
    const std::string out = ToolOutput(p);
    int n = 0;
    for (size_t at = 0; (at = out.find(line, at)) != std::string::npos; at += line.size()) ++n;
    if (n >= copies) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Ranks, and the signal: SIGTERM (a batch system's time limit) or SIGHUP (a
// closed terminal).
class KilledRun : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(KilledRun, LeavesNoResultAndKeepsTheEarlierOne) {
  const int ranks = GetParam().first;
  const int sig = GetParam().second;
  ScratchDir dir;
  std::string fa = SharedData("v4_2k.fa");
  std::vector<std::string> args = {TARNWICK_EXE, "-o", dir.file("run")};
  if (!fa.empty()) {
    args.insert(args.end(), {"-f", SharedData("v4_2k.freq")});
  } else {
    fa = dir.file("families.fa");
    WriteFamilies(fa, 120, 40, 250);
  }
  args.push_back(fa);
  WriteFile(dir.file("run.OTU"), "earlier result\n");

  if (ranks > 0) {
    // A batch system gives the ranks of a cancelled job a grace period
    // between SIGTERM and SIGKILL, which no handler survives. mpirun's default
    // of one second is too short on a loaded machine (it waits the whole
    // period, so the test takes twice as long).
    std::vector<std::string> launch = {
        TARNWICK_MPIEXEC,     "--oversubscribe", "--mca", "odls_base_sigkill_timeout", "3", "-np",
        std::to_string(ranks)};
    if (geteuid() == 0) launch.push_back("--allow-run-as-root");
    args.insert(args.begin(), launch.begin(), launch.end());
  }
  const ToolProcess p = StartTool(args, 0, 2);
  // Every rank says so as its merging starts: the kill lands in the middle
  // of it, however fast the machine (a fixed wait after an earlier line
  // came after the end of it on a fast one).
  const bool started = WaitFor(p, "Starting Clustering", ranks ? ranks : 1, 120);
  const int victim = started ? RankPid(p, ranks, ranks ? 1 : 0) : -1;
  if (victim > 0) kill(victim, sig);
  const ToolResult r = FinishTool(p);
  ASSERT_TRUE(started) << r.out << r.err;
  ASSERT_GT(victim, 0) << "rank process not found";
  ASSERT_EQ(r.out.find("Generating Outputs"), std::string::npos)
      << "the run reached its outputs before the kill; the input is too small\n"
      << r.out;
  EXPECT_NE(r.status, 0) << r.out << r.err;

  std::vector<std::string> want = {"run.OTU"};
  if (FileExists(dir.file("families.fa"))) want.insert(want.begin(), "families.fa");
  EXPECT_EQ(FileNames(dir.path()), want);
  EXPECT_EQ(ReadFile(dir.file("run.OTU")), "earlier result\n");
}

INSTANTIATE_TEST_SUITE_P(Ranks, KilledRun,
                         testing::Values(std::make_pair(0, SIGTERM), std::make_pair(3, SIGTERM),
                                         std::make_pair(0, SIGHUP), std::make_pair(3, SIGHUP)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& i) {
                           return std::string(i.param.first ? "OneOfThreeRanks" : "OneRank") +
                                  (i.param.second == SIGHUP ? "_SIGHUP" : "_SIGTERM");
                         });

}  // namespace
