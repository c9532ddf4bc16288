// Output files that appear only when complete: the temporary file beside the
// final name, commit by rename (of a whole set together), and the removal of
// uncommitted files on discard, on exit and on the stopping signals.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/outfile.h"
#include "common/runtool.h"

namespace {

TEST(OutFile, AppearsUnderItsNameOnlyWhenCommitted) {
  ScratchDir dir;
  const std::string name = dir.file("run.OTU");
  WriteFile(name, "earlier result\n");
  OutFile f;
  ASSERT_TRUE(f.Open(name));
  f.stream() << "0.010 7\n";
  f.stream().flush();
  // The new content is written beside the final name, which keeps the
  // earlier result until the commit.
  EXPECT_EQ(ReadFile(name), "earlier result\n");
  std::vector<std::string> during = FileNames(dir.path());
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[1].rfind("run.OTU.partial.", 0), 0u) << during[1];
  EXPECT_EQ(ReadFile(dir.file(during[1])), "0.010 7\n");

  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(ReadFile(name), "0.010 7\n");
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"run.OTU"});
}

TEST(OutFile, UncommittedFilesLeaveNothingBehind) {
  ScratchDir dir;
  const std::string kept = dir.file("kept.Clusters");
  WriteFile(kept, "earlier\n");
  {
    OutFile discarded, destroyed;
    ASSERT_TRUE(discarded.Open(kept));
    ASSERT_TRUE(destroyed.Open(dir.file("new.Clusters")));
    discarded.stream() << "partial";
    destroyed.stream() << "partial";
    discarded.Discard();
    EXPECT_EQ(FileNames(dir.path()).size(), 2u);
  }
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"kept.Clusters"});
  EXPECT_EQ(ReadFile(kept), "earlier\n");
}

TEST(OutFile, FailuresAreReportedAndTouchNothing) {
  ScratchDir dir;
  OutFile missing;
  EXPECT_FALSE(missing.Open(dir.file("absent/run.OTU")));
  EXPECT_FALSE(missing.Commit());

  // A folder under the final name is refused before any writing, with the
  // reason; so is a name too long for its folder.
  const std::string busy = dir.file("run.tree");
  std::filesystem::create_directory(busy);
  WriteFile(busy + "/x", "x");
  OutFile f;
  errno = 0;
  EXPECT_FALSE(f.Open(busy));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(f.Open(dir.file(std::string(300, 'n'))));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"run.tree"});
  EXPECT_EQ(ReadFile(busy + "/x"), "x");
}

// A final name of the longest length the folder takes works: the temporary
// name is shorter than it. Many outputs at once have no fixed limit.
TEST(OutFile, LongNamesAndManyFiles) {
  ScratchDir dir;
  const std::string longName = dir.file(std::string(250, 'L') + ".OTU");
  std::vector<std::unique_ptr<OutFile>> files;
  std::vector<OutFile*> all;
  for (int i = 0; i < 40; ++i) {
    files.push_back(std::make_unique<OutFile>());
    const std::string name = i == 0 ? longName : dir.file("out" + std::to_string(i));
    ASSERT_TRUE(files.back()->Open(name)) << name << ": " << strerror(errno);
    files.back()->stream() << i << "\n";
    all.push_back(files.back().get());
  }
  EXPECT_EQ(CommitAll(all), "");
  EXPECT_EQ(FileNames(dir.path()).size(), 40u);
  EXPECT_EQ(ReadFile(longName), "0\n");
  EXPECT_EQ(ReadFile(dir.file("out39")), "39\n");
}

// A set of outputs is put in place together: when one of them cannot be,
// every earlier file keeps its content and no temporary file stays.
TEST(OutFile, SetIsCommittedWholeOrNotAtAll) {
  ScratchDir dir;
  const std::vector<std::string> names = {"run.OTU", "run.Cluster_List", "run.Clusters",
                                          "run.tree"};
  for (const std::string& n : names) WriteFile(dir.file(n), "earlier " + n);
  std::vector<std::unique_ptr<OutFile>> files;
  std::vector<OutFile*> all;
  for (const std::string& n : names) {
    files.push_back(std::make_unique<OutFile>());
    ASSERT_TRUE(files.back()->Open(dir.file(n)));
    files.back()->stream() << "new";
    all.push_back(files.back().get());
  }
  // The third final name becomes a folder while the run writes.
  std::filesystem::remove(dir.file("run.Clusters"));
  std::filesystem::create_directory(dir.file("run.Clusters"));
  errno = 0;
  EXPECT_EQ(CommitAll(all), dir.file("run.Clusters"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(FileNames(dir.path()),
            (std::vector<std::string>{"run.Cluster_List", "run.Clusters", "run.OTU", "run.tree"}));
  EXPECT_EQ(ReadFile(dir.file("run.OTU")), "earlier run.OTU");
  EXPECT_EQ(ReadFile(dir.file("run.tree")), "earlier run.tree");
}

// A full disk, as a file size limit: the writes fail, so the commit must.
TEST(OutFile, WriteFailureIsNotCommitted) {
  ScratchDir dir;
  const std::string name = dir.file("run.Clusters");
  WriteFile(name, "earlier\n");
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim = {4096, 4096};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(99);
    OutFile f;
    if (!f.Open(name)) _exit(98);
    for (int i = 0; i < 100000; ++i) f.stream() << "0.010 |1 2 3|\n";
    // The reason of the first failed write, not a generic one.
    _exit(f.Commit() ? 1 : errno == EFBIG ? 0 : 2);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "a failed write was committed";
  EXPECT_EQ(FileNames(dir.path()), std::vector<std::string>{"run.Clusters"});
  EXPECT_EQ(ReadFile(name), "earlier\n");
}

// A child process opens two outputs, commits one and then ends in the way
// given; the uncommitted one must be gone and the earlier file kept.
int EndChild(const std::string& dir, void (*end)()) {
  pid_t pid = fork();
  if (pid == 0) {
    OutFile done, open;
    if (!done.Open(dir + "/done.OTU") || !open.Open(dir + "/run.OTU")) _exit(99);
    done.stream() << "complete\n";
    if (!done.Commit()) _exit(98);
    open.stream() << "half";
    open.stream().flush();
    end();
    _exit(97);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

TEST(OutFile, ExitAndSignalsRemoveUncommittedFiles) {
  struct Case {
    const char* name;
    void (*end)();
    bool signaled;
    int code;  // exit status or signal
  };
  const Case cases[] = {
      {"exit", [] { exit(3); }, false, 3},
      {"SIGTERM", [] { raise(SIGTERM); }, true, SIGTERM},
      {"SIGINT", [] { raise(SIGINT); }, true, SIGINT},
      {"SIGHUP", [] { raise(SIGHUP); }, true, SIGHUP},
      {"SIGXCPU", [] { raise(SIGXCPU); }, true, SIGXCPU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir.file("run.OTU"), "earlier\n");
    const int st = EndChild(dir.path(), c.end);
    if (c.signaled) {
      ASSERT_TRUE(WIFSIGNALED(st)) << st;
      EXPECT_EQ(WTERMSIG(st), c.code);
    } else {
      ASSERT_TRUE(WIFEXITED(st)) << st;
      EXPECT_EQ(WEXITSTATUS(st), c.code);
    }
    EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"done.OTU", "run.OTU"}));
    EXPECT_EQ(ReadFile(dir.file("run.OTU")), "earlier\n");
    EXPECT_EQ(ReadFile(dir.file("done.OTU")), "complete\n");
  }
}

}  // namespace
