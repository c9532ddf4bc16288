// Running the executables from tests: capture of standard output, standard
// error and exit status, scratch folders, and the location of shared data.
#pragma once
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;  // exit status; 128+N when killed by signal N
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] with the given arguments (no shell), optionally under
// mpirun -np ranks (ranks > 0, unbound), with OMP_NUM_THREADS=threads when
// threads > 0.
// Working directory is cwd when not empty.
ToolResult RunTool(const std::vector<std::string>& argv, int ranks = 0, int threads = 0,
                   const std::string& cwd = "");

// The same on one process with standard error on a pseudo-terminal (what a
// person at a terminal sees): r.err is what the terminal received.
ToolResult RunOnTerminal(const std::vector<std::string>& argv, int threads = 0);

// The same, started in the background: StartTool returns at once; the
// standard output so far can be read while it runs; FinishTool waits for the
// end and collects the result.
struct ToolProcess {
  int pid;    // of the executable, or of mpirun
  int outFd;  // files holding standard output and standard error
  int errFd;
};
ToolProcess StartTool(const std::vector<std::string>& argv, int ranks = 0, int threads = 0,
                      const std::string& cwd = "");
std::string ToolOutput(const ToolProcess& p);
ToolResult FinishTool(const ToolProcess& p);

// A fresh empty folder below the system temporary folder, removed by the
// destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);  // empty string when missing
bool FileExists(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
// The names of the entries of a folder, sorted.
std::vector<std::string> FileNames(const std::string& dir);

// Path of a file in the shared data folder (TARNWICK_DATA_DIR, by default
// ../shared/data), or empty when it is absent: tests then skip themselves
// with GTEST_SKIP and say so, and a build with TARNWICK_REQUIRE_DATA also
// records a failure.
std::string SharedData(const std::string& name);
// Path of a file in the project's own examples/ or tests/ fixtures.
std::string ProjectFile(const std::string& relative);
