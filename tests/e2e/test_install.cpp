// The manual page that cmake --install puts in place documents every option
// of --help and carries the program's version.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/runtool.h"

namespace {

// The options --help lists: every "-x" or "--name" that starts an option line.
std::set<std::string> HelpOptions() {
  const ToolResult h = RunTool({TARNWICK_EXE, "--help"});
  std::set<std::string> opts;
  const std::regex option("^  (-[a-z])?(, )? *(--[a-z-]+)?");
  for (const std::string& l : SplitLines(h.out)) {
    std::smatch m;
    if (!std::regex_search(l, m, option)) continue;
    if (m[1].matched) opts.insert(m[1]);
    if (m[3].matched) opts.insert(m[3]);
  }
  return opts;
}

TEST(Install, ManualPage) {
  ScratchDir dir;
  const ToolResult inst =
      RunTool({TARNWICK_CMAKE, "--install", TARNWICK_BUILD_DIR, "--prefix", dir.file("usr")});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  const std::string man = ReadFile(dir.file("usr/share/man/man1/tarnwick.1"));
  ASSERT_FALSE(man.empty()) << inst.out;
  std::string version = RunTool({TARNWICK_EXE, "--version"}).out;
  version.pop_back();
  EXPECT_NE(man.find("\"" + version + "\""), std::string::npos) << version;

  // Every option of --help has its entry (roff writes '-' as '\-').
  const std::set<std::string> opts = HelpOptions();
  EXPECT_GE(opts.size(), 20u);
  for (std::string o : opts) {
    std::string roff;
    for (char c : o) roff += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(man.find(roff), std::string::npos) << o;
  }
}

}  // namespace
