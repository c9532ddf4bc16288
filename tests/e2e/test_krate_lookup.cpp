// The k-rate table is found however the program is started: installed and
// started by bare name through PATH, through a symbolic link, by bare name
// under mpirun, or from a folder named by TARNWICK_KRATE_DIR; a run that
// finds none names every place it looked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

// One install of the build into a scratch prefix, shared by the tests.
class KrateLookup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new ScratchDir;
    const ToolResult r =
        RunTool({TARNWICK_CMAKE, "--install", TARNWICK_BUILD_DIR, "--prefix", prefix_->path()});
    installed_ = r.status == 0;
    if (!installed_) installLog_ = r.out + r.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(installed_) << installLog_;
    WriteFile(work_.file("reads.fa"), ReadFile(ProjectFile("examples/miseq_sam1.fa")));
    WriteFile(work_.file("reads.freq"), ReadFile(ProjectFile("examples/miseq_sam1.freq")));
  }
  static std::string Bin() { return prefix_->path() + "/bin"; }
  static std::string Tables() { return prefix_->path() + "/share/tarnwick"; }
  // A run in the scratch working folder; returns its result and the
  // Clusters file.
  ToolResult Run(const std::string& exe, int ranks, std::string* clusters) {
    ToolResult r = RunTool({exe, "-f", "reads.freq", "reads.fa"}, ranks, 2, work_.path());
    *clusters = ReadFile(work_.file("reads.Clusters"));
    return r;
  }
  // The reference: the build's own executable, tables beside it.
  std::string Reference() {
    std::string clusters;
    const ToolResult r = Run(TARNWICK_EXE, 0, &clusters);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(clusters.empty());
    return clusters;
  }
  ScratchDir work_;
  static ScratchDir* prefix_;
  static bool installed_;
  static std::string installLog_;
};

ScratchDir* KrateLookup::prefix_ = nullptr;
bool KrateLookup::installed_ = false;
std::string KrateLookup::installLog_;

TEST_F(KrateLookup, InstallPutsTheTablesInTheDataFolder) {
  EXPECT_TRUE(FileExists(Tables() + "/l200k5.krate"));
  EXPECT_TRUE(FileExists(Tables() + "/fulk8.krate"));
  EXPECT_FALSE(FileExists(Bin() + "/l200k5.krate"));
}

// By bare name through PATH, through a symbolic link elsewhere and by bare
// name under mpirun: the installed data folder, and the same OTUs as the
// build's own run.
TEST_F(KrateLookup, InstalledProgramFindsItsTablesHoweverStarted) {
  const std::string want = Reference();
  ScratchDir links;
  ASSERT_EQ(symlink((Bin() + "/tarnwick").c_str(), links.file("tw").c_str()), 0);
  EnvVar path("PATH", Bin() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  struct Start {
    const char* name;
    std::string exe;
    int ranks;
  };
  const Start starts[] = {{"bare name", "tarnwick", 0},
                          {"symbolic link", links.file("tw"), 0},
                          {"bare name under mpirun", "tarnwick", 2}};
  const std::string used =
      "Used Kmer configure file: " + fs::canonical(Tables()).string() + "/l200k5.krate";
  for (const Start& s : starts) {
    SCOPED_TRACE(s.name);
    std::string clusters;
    const ToolResult r = Run(s.exe, s.ranks, &clusters);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(used), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("Cannot open Kmer configure file"), std::string::npos) << r.err;
    EXPECT_EQ(clusters, want);
  }
}

// A copy of the program alone in a folder: the tables of TARNWICK_KRATE_DIR;
// without it the run says where it looked and goes on with the built-in
// ratio.
TEST_F(KrateLookup, EnvironmentFolderThenAMessageNamingEveryPlace) {
  const std::string want = Reference();
  ScratchDir alone;
  fs::copy_file(Bin() + "/tarnwick", alone.file("tarnwick"));
  fs::permissions(alone.file("tarnwick"), fs::perms::owner_all);
  {
    EnvVar dir("TARNWICK_KRATE_DIR", Tables());
    std::string clusters;
    const ToolResult r = Run(alone.file("tarnwick"), 0, &clusters);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Used Kmer configure file: " + Tables() + "/l200k5.krate"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(clusters, want);
  }
  unsetenv("TARNWICK_KRATE_DIR");
  std::string clusters;
  const ToolResult r = Run(alone.file("tarnwick"), 0, &clusters);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  if (r.out.find("Used Kmer configure file: " + fs::canonical(alone.path()).string()) ==
      std::string::npos)
    GTEST_SKIP() << "a table is installed in the configured data folder:\n" << r.out;
  const std::string msg = r.err;
  EXPECT_NE(msg.find("K-rate file l200k5.krate is in none of: " +
                     fs::canonical(alone.path()).string() + " (beside the executable)"),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("(install data folder)"), std::string::npos) << msg;
  EXPECT_NE(msg.find("TARNWICK_KRATE_DIR (unknown)"), std::string::npos) << msg;
  EXPECT_NE(msg.find("built-in ratio of 6"), std::string::npos) << msg;
  EXPECT_FALSE(clusters.empty());
}

}  // namespace
