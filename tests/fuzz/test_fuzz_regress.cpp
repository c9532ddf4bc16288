// Inputs kept from fuzzing (fuzz/corpus-regress/<target>) and the seeds
// (fuzz/seeds/<target>), replayed through the fuzz entry points without the
// fuzzer: each must pass every check of its entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "fuzz/entries.h"

namespace {

class FuzzRegress : public testing::TestWithParam<const char*> {};

TEST_P(FuzzRegress, KeptInputsPassEveryCheck) {
  const FuzzEntry entry = FuzzEntryByName(GetParam());
  ASSERT_NE(entry, nullptr);
  int replayed = 0;
  for (const char* folder : {"fuzz/corpus-regress/", "fuzz/seeds/"}) {
    const std::string dir = ProjectFile(folder + std::string(GetParam()));
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string data = ReadFile(e.path().string());
      EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "") << e.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no inputs for " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegress, testing::Values("fasta", "freq", "krate", "profile"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

}  // namespace
