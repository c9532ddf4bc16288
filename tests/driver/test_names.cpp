// File names: extension replacement, suffixes, the four output names and the
// check that an output never overwrites an input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util.h"
#include "common/runtool.h"
#include "driver/outputnames.h"

namespace {

TEST(RepExt, ReplacesTheExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* ext;
    const char* want;
  };
  // Only a dot inside the last component starts an extension, with '/' and '\\' both ending a
  // folder. A leading dot is part of the name, so .hidden gains .OTU, and the empty name after
  // dir/ becomes .OTU.
  const std::vector<Case> cases = {
      {"reads.fa", "OTU", "reads.OTU"},
      {"reads", "OTU", "reads.OTU"},
      {"./reads", "OTU", "./reads.OTU"},
      {"../run/x.y.fa", "tree", "../run/x.y.tree"},
      {"old.run/reads", "OTU", "old.run/reads.OTU"},
      {"old.run\\reads", "OTU", "old.run\\reads.OTU"},
      {"/data/.hidden", "OTU", "/data/.hidden.OTU"},
      {"reads.OTU", "Cluster_List", "reads.Cluster_List"},
      {"dir/", "OTU", "dir/.OTU"},
  };
  for (const Case& c : cases) {
    std::string p = c.path;
    // RepExt changes the string in place, hence the copy of the table entry.
    RepExt(p, c.ext);
    EXPECT_EQ(p, c.want) << c.path;
  }
}

TEST(AddSuff, InsertsBeforeTheLastDot) {
  EXPECT_EQ(AddSuff("reads.fa", "_x"), "reads_x.fa");
  EXPECT_EQ(AddSuff("a.b.fa", "_x"), "a.b_x.fa");
  EXPECT_EQ(AddSuff("reads", "_x"), "reads_x");
}

TEST(OutputNames, FourNamesFromOneBase) {
  EXPECT_EQ(OutputNames("data/reads"),
            (std::vector<std::string>{"data/reads.OTU", "data/reads.Cluster_List",
                                      "data/reads.Clusters", "data/reads.tree"}));
  // The endings are appended, not swapped for an extension: otherwise run.k5 and run.k4 would both
  // write run.OTU.
  EXPECT_EQ(OutputNames("run.k5"), (std::vector<std::string>{"run.k5.OTU", "run.k5.Cluster_List",
                                                             "run.k5.Clusters", "run.k5.tree"}));
  EXPECT_EQ(OutputNames("out"),
            (std::vector<std::string>{"out.OTU", "out.Cluster_List", "out.Clusters", "out.tree"}));
}

TEST(SameFile, EqualNamesAndOtherSpellingsOfOneFile) {
  ScratchDir dir;
  WriteFile(dir.file("a.OTU"), "x");
  // Both files hold the same text, so a comparison by content would wrongly match them below.
  WriteFile(dir.file("b.OTU"), "x");
  EXPECT_TRUE(SameFile(dir.file("a.OTU"), dir.path() + "/./a.OTU"));
  // Equal names count as one file even when nothing exists under them.
  EXPECT_TRUE(SameFile("missing.OTU", "missing.OTU"));
  EXPECT_FALSE(SameFile(dir.file("a.OTU"), dir.file("b.OTU")));
  EXPECT_FALSE(SameFile(dir.file("a.OTU"), dir.file("absent.OTU")));
}

}  // namespace
