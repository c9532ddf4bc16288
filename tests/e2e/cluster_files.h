// Reading and checking the three level files of a run: the level texts of
// the default ladder, and the invariants every run must keep whatever the
// ranks and threads (partitions of all reads, sizes that add up, OTU counts
// that never grow).
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/runtool.h"

inline const std::vector<std::string>& DefaultLevelTexts() {
  static const std::vector<std::string> texts = {
      "0.010", "0.012", "0.015", "0.017", "0.020", "0.022", "0.025", "0.027", "0.030", "0.032",
      "0.035", "0.037", "0.040", "0.043", "0.045", "0.048", "0.050", "0.053", "0.055", "0.058",
      "0.060", "0.063", "0.065", "0.068", "0.070", "0.072", "0.075", "0.077", "0.080", "0.082",
      "0.085", "0.087", "0.090", "0.092", "0.095", "0.097", "0.100", "0.102", "0.105", "0.107",
      "0.110", "0.112", "0.115", "0.117", "0.120", "0.122", "0.125", "0.127", "0.130", "0.132",
      "0.135", "0.137", "0.140", "0.142", "0.145", "0.147", "0.150"};
  return texts;
}

// One level of a run: the groups of input indices, the sizes and the count.
struct LevelLine {
  std::string level;
  std::vector<std::vector<int>> groups;
  std::vector<long> sizes;
  int otus = -1;
};

// Parses base.Clusters, base.Cluster_List and base.OTU; fails the test on any
// line that does not have its format.
inline std::vector<LevelLine> ReadLevels(const std::string& base) {
  std::vector<std::string> cl = SplitLines(ReadFile(base + ".Clusters"));
  std::vector<std::string> li = SplitLines(ReadFile(base + ".Cluster_List"));
  std::vector<std::string> ot = SplitLines(ReadFile(base + ".OTU"));
  EXPECT_EQ(cl.size(), li.size());
  EXPECT_EQ(cl.size(), ot.size());
  std::vector<LevelLine> levels(std::min({cl.size(), li.size(), ot.size()}));
  for (size_t k = 0; k < levels.size(); ++k) {
    LevelLine& L = levels[k];
    size_t bar = cl[k].find(" |");
    EXPECT_NE(bar, std::string::npos) << cl[k];
    if (bar == std::string::npos) continue;
    L.level = cl[k].substr(0, bar);
    std::string rest = cl[k].substr(bar + 2);
    EXPECT_TRUE(rest.empty() || rest.back() == '|') << cl[k];
    std::stringstream groups(rest);
    std::string g;
    while (std::getline(groups, g, '|')) {
      std::stringstream ids(g);
      std::vector<int> group;
      for (int id; ids >> id;) group.push_back(id);
      EXPECT_FALSE(group.empty()) << cl[k];
      L.groups.push_back(group);
    }
    EXPECT_EQ(li[k].rfind(L.level + " ", 0), 0u) << li[k];
    EXPECT_TRUE(li[k].back() == ' ') << li[k];
    std::stringstream sizes(li[k].substr(L.level.size()));
    for (long s; sizes >> s;) L.sizes.push_back(s);
    EXPECT_EQ(ot[k].rfind(L.level + " ", 0), 0u) << ot[k];
    L.otus = std::stoi(ot[k].substr(L.level.size() + 1));
  }
  return levels;
}

// Every level: the groups are a partition of 0..freq.size()-1, each size is
// its group's total abundance, the OTU count is the number of groups, and
// the counts never grow from one level to the next.
inline void CheckLevels(const std::vector<LevelLine>& levels, const std::vector<int>& freq) {
  int previous = static_cast<int>(freq.size());
  for (const LevelLine& L : levels) {
    SCOPED_TRACE("level " + L.level);
    std::vector<int> seen(freq.size(), 0);
    ASSERT_EQ(L.groups.size(), L.sizes.size());
    long total = 0;
    for (size_t g = 0; g < L.groups.size(); ++g) {
      long sum = 0;
      for (int id : L.groups[g]) {
        ASSERT_GE(id, 0);
        ASSERT_LT(id, static_cast<int>(freq.size()));
        ++seen[id];
        sum += freq[id];
      }
      EXPECT_EQ(L.sizes[g], sum);
      total += L.sizes[g];
    }
    for (size_t id = 0; id < seen.size(); ++id) EXPECT_EQ(seen[id], 1) << "read " << id;
    long expectTotal = 0;
    for (int f : freq) expectTotal += f;
    EXPECT_EQ(total, expectTotal);
    EXPECT_EQ(L.otus, static_cast<int>(L.groups.size()));
    EXPECT_LE(L.otus, previous);
    previous = L.otus;
  }
}
