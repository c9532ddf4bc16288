/*
 * Runs a program in a forked child whose output goes to temporary files, not pipes, so the child
 * can write any amount while the parent merely waits. StartTool forks and hands back the pid and
 * both descriptors, ToolOutput peeks at the output so far, and FinishTool reaps the child, reads
 * the files and closes them. RunOnTerminal does all of this in one call, because its standard
 * error has to be drained while the child runs. The remaining functions are folder, file and text
 * helpers.
 */
#include "runtool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// End of file and a read error both end the loop, so it serves a regular file and a terminal
// alike.
std::string Slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// The test process has started MPI itself; the launcher variables it got
// would make a child mpirun or a child singleton join the test's own job.
void DropMpiEnvironment() {
  // Collected first and removed afterwards, because unsetenv changes the environ array being
  // walked.
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    std::string name = var.substr(0, var.find('='));
    for (const char* prefix : {"OMPI_", "PMIX_", "ORTE_", "OPAL_"}) {
      // The root permission variables share the OMPI_ prefix but are kept, so a setting made by
      // the user reaches the child.
      if (name.rfind(prefix, 0) == 0 && name.rfind("OMPI_ALLOW_RUN_AS_ROOT", 0) != 0)
        names.push_back(name);
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace

ToolProcess StartTool(const std::vector<std::string>& argv, int ranks, int threads,
                      const std::string& cwd) {
  std::vector<std::string> cmd;
  if (ranks > 0) {
    // Unbound: mpirun would otherwise pin each rank of a one- or two-rank
    // run, thread team and all, to one core.
    cmd = {TARNWICK_MPIEXEC, "--oversubscribe", "--bind-to", "none", "-np", std::to_string(ranks)};
  }
  cmd.insert(cmd.end(), argv.begin(), argv.end());

  char outName[] = "/tmp/tarnwick-out-XXXXXX";
  char errName[] = "/tmp/tarnwick-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  // The open descriptors keep the nameless files alive, and nothing stays in /tmp even when the
  // test dies.
  unlink(outName);
  unlink(errName);

  pid_t pid = fork();
  if (pid == 0) {
    DropMpiEnvironment();
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    // Open MPI refuses to launch as root unless both variables are set.
    if (ranks > 0 && geteuid() == 0) {
      setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
      setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    }
    std::vector<char*> args;
    for (auto& a : cmd) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is also what a shell returns for a command not found.
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  return ToolProcess{pid, outFd, errFd};
}

std::string ToolOutput(const ToolProcess& p) {
  std::string s;
  char buf[65536];
  ssize_t n;
  // The child writes through the same open file and shares its offset. pread leaves that offset
  // alone, where read or lseek would move the place of the child's next write.
  for (off_t at = 0; (n = pread(p.outFd, buf, sizeof buf, at)) > 0; at += n)
    s.append(buf, static_cast<size_t>(n));
  return s;
}

// Call it once per StartTool, since it reaps the pid and closes both descriptors.
ToolResult FinishTool(const ToolProcess& p) {
  const int outFd = p.outFd, errFd = p.errFd;
  ToolResult r;
  int st = 0;
  waitpid(p.pid, &st, 0);
  // An exit with 3 gives 3, an end by SIGTERM (15) gives 143.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // The shared offset stands where the child stopped writing, so Slurp would miss the output
  // without rewinding.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = Slurp(outFd);
  r.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  return r;
}

ToolResult RunTool(const std::vector<std::string>& argv, int ranks, int threads,
                   const std::string& cwd) {
  return FinishTool(StartTool(argv, ranks, threads, cwd));
}

ToolResult RunOnTerminal(const std::vector<std::string>& argv, int threads) {
  char outName[] = "/tmp/tarnwick-out-XXXXXX";
  const int outFd = mkstemp(outName);
  unlink(outName);
  int master = -1;
  // forkpty puts the child's three standard streams on the terminal; the child then moves input
  // and output away, leaving standard error there.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    DropMpiEnvironment();
    dup2(outFd, 1);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Draining comes before waitpid, as a child that fills the terminal's buffer would block and
  // never exit.
  ToolResult r;
  // The terminal side reads until the last writer has gone (EIO).
  r.err = Slurp(master);
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  lseek(outFd, 0, SEEK_SET);
  r.out = Slurp(outFd);
  close(outFd);
  return r;
}

ScratchDir::ScratchDir() {
  char name[] = "/tmp/tarnwick-test-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken rights from the folder, which would stop the removal of its entries. The
  // error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // directory_iterator promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::string SharedData(const std::string& name) {
  std::string p = std::string(TARNWICK_SHARED_DATA) + "/" + name;
  if (FileExists(p)) return p;
  if (TARNWICK_REQUIRE_DATA)
    ADD_FAILURE() << p << " is missing, and this build requires the data folder "
                  << "(TARNWICK_REQUIRE_DATA; TARNWICK_DATA_DIR names the folder)";
  return std::string();
}

std::string ProjectFile(const std::string& relative) {
  return std::string(TARNWICK_SOURCE_DIR) + "/" + relative;
}
