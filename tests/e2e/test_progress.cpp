// Progress for a person at a terminal: one line per phase on standard error,
// rewritten in place, only when standard error is a terminal and --quiet is
// not given; standard output keeps its lines either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

const char* const kPhases[] = {"reading", "k-mers", "pre-clustering", "first neighbour pass",
                               "merging", "writing"};

std::vector<std::string> Args(const ScratchDir& dir, const std::string& extra) {
  std::vector<std::string> a = {TARNWICK_EXE,
                                "-f",
                                ProjectFile("examples/miseq_sam1.freq"),
                                "-o",
                                dir.file("out"),
                                ProjectFile("examples/miseq_sam1.fa")};
  if (!extra.empty()) a.push_back(extra);
  return a;
}

// The lines of standard output with every number (times among them) as '#'.
std::vector<std::string> Texts(const std::string& out) {
  std::vector<std::string> t;
  for (const std::string& l : SplitLines(out)) {
    std::string s;
    for (char c : l) {
      if (!isdigit(static_cast<unsigned char>(c)))
        s += c;
      else if (s.empty() || s.back() != '#')
        s += '#';
    }
    t.push_back(s);
  }
  return t;
}

TEST(Progress, OneLinePerPhaseOnATerminal) {
  ScratchDir dir;
  const ToolResult t = RunOnTerminal(Args(dir, ""), 2);
  ASSERT_EQ(t.status, 0) << t.err;
  // Every phase has its line, ended by a line end, in the order of the run.
  size_t at = 0;
  for (const char* phase : kPhases) {
    const size_t found = t.err.find(std::string(" s  ") + phase, at);
    ASSERT_NE(found, std::string::npos) << phase << "\n" << t.err;
    at = found;
  }
  EXPECT_NE(t.err.find("clusters merged or isolated ("), std::string::npos) << t.err;
  EXPECT_EQ(t.err.substr(t.err.size() - 2), "\r\n");  // the terminal turns \n into \r\n
  for (const char* phase : kPhases) EXPECT_EQ(t.out.find(phase), std::string::npos) << phase;

  // The same run without a terminal, or with --quiet: no progress, and the
  // same standard output lines.
  ScratchDir plainDir, quietDir;
  const ToolResult plain = RunTool(Args(plainDir, ""), 0, 2);
  const ToolResult quiet = RunOnTerminal(Args(quietDir, "--quiet"), 2);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  for (const char* phase : kPhases) {
    EXPECT_EQ(plain.err.find(phase), std::string::npos) << plain.err;
    EXPECT_EQ(quiet.err.find(phase), std::string::npos) << quiet.err;
  }
  EXPECT_EQ(Texts(t.out), Texts(plain.out));
  EXPECT_EQ(Texts(quiet.out), Texts(plain.out));
  EXPECT_EQ(ReadFile(dir.file("out.Clusters")), ReadFile(plainDir.file("out.Clusters")));
}

// --threads sets the team of the rank; OMP_NUM_THREADS counts without it.
TEST(Threads, OptionSetsTheTeam) {
  ScratchDir dir;
  const ToolResult three = RunTool(Args(dir, "--threads=3"), 0, 2);
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_NE(three.out.find("Node 0 # 3 threads running"), std::string::npos) << three.out;
  const ToolResult env = RunTool(Args(dir, ""), 0, 2);
  EXPECT_NE(env.out.find("Node 0 # 2 threads running"), std::string::npos) << env.out;
  const ToolResult ranks = RunTool(Args(dir, "--threads=1"), 3, 2);
  ASSERT_EQ(ranks.status, 0) << ranks.err;
  for (int k = 0; k < 3; ++k)
    EXPECT_NE(ranks.out.find("Node " + std::to_string(k) + " # 1 threads running"),
              std::string::npos)
        << ranks.out;
}

// A team larger than the CPUs the process may run on (as mpirun's binding
// of a one- or two-rank run gives) is said on standard error, with the way
// out; the run itself is the same.
TEST(Threads, TeamLargerThanItsCpusIsSaid) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "taskset absent";
  ScratchDir dir, oneDir;
  const ToolResult free = RunTool(Args(dir, "--threads=2"));
  ASSERT_EQ(free.status, 0) << free.err;
  std::vector<std::string> pinned = Args(oneDir, "--threads=2");
  pinned.insert(pinned.begin(), {"/usr/bin/taskset", "-c", "0"});
  const ToolResult one = RunTool(pinned);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("Warning: rank 0 runs 2 threads on the 1 CPU it may use; under mpirun "
                         "give each rank its CPUs (--bind-to none, or --map-by slot:PE=2)\n"),
            std::string::npos)
      << one.err;
  EXPECT_EQ(ReadFile(oneDir.file("out.Clusters")), ReadFile(dir.file("out.Clusters")));
  pinned.back() = "--threads=1";
  const ToolResult single = RunTool(pinned);
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.err.find("Warning"), std::string::npos) << single.err;
}

}  // namespace
