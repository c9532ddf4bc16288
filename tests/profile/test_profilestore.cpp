// The packed profile store gives back every profile bit for bit: unit
// columns, mixed ones, signed zeros, replaced and cleared profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "profile/ProbModel.h"
#include "profile/profilestore.h"

namespace {

// Nothing is padded here, so each inner list must hold all seven entries.
ProbString Columns(const std::vector<std::vector<float>>& cols) {
  ProbString p;
  p.Alloc(static_cast<int>(cols.size()));
  for (size_t i = 0; i < cols.size(); ++i) p.data[i].Assign(cols[i].data());
  return p;
}

// Compares bytes instead of floats, since -0.0 == 0.0 would hide a lost sign.
void ExpectSameBits(const ProbString& got, const ProbString& want) {
  ASSERT_EQ(got.len, want.len);
  // An empty profile may have null data, which must not reach memcmp.
  if (want.len == 0) return;
  EXPECT_EQ(memcmp(got.data, want.data, sizeof(ProbChar) * want.len), 0);
}

TEST(ProfileStore, GivesBackEveryProfileBitForBit) {
  ProbString a, b, merged;
  a.FromString("--ACGTNACGT--");
  b.FromString("-TACG-NACGTA-");
  // Both texts have 13 characters, as += needs equal lengths. The second column becomes 0.3 end
  // gap and 0.7 T, while shared letters stay close to unit columns.
  merged = a;
  merged *= 0.3f;
  b *= 0.7f;
  merged += b;
  struct Case {
    const char* name;
    ProbString profile;
  };
  // The later cases sit just beside a unit column: a signed zero, a second 1, no 1 at all, and the
  // largest float below 1. Packing any of them as a unit column would change bits.
  std::vector<Case> cases = {
      {"empty", ProbString()},
      {"one read, unit columns of every character", a},
      {"weighted merge, mixed and unit columns", merged},
      {"negative zero beside a one", Columns({{-0.0f, 1, 0, 0, 0, 0, 0}})},
      {"two ones", Columns({{1, 1, 0, 0, 0, 0, 0}})},
      {"all zero", Columns({{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1}})},
      {"one just below 1", Columns({{0, 0.99999994f, 0, 0, 0, 0, 0}})},
  };
  // The first argument is the lowest id and the second the number of slots, so the seven cases use
  // ids 10 to 16.
  Profiles.Reset(10, static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i)
    Profiles.Put(10 + static_cast<int>(i), cases[i].profile);
  ProbString out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Profiles.Get(10 + static_cast<int>(i), out);  // out keeps the previous case's columns
    ExpectSameBits(out, cases[i].profile);
  }
  // The store is shared by the tests, so each one ends by emptying it.
  Profiles.Reset(0, 0);
}

TEST(ProfileStore, PutReplacesAndClearEmpties) {
  ProbString a, b, out;
  a.FromString("ACGT");
  b.FromString("AC-GTT");
  Profiles.Reset(5, 2);
  // A slot that was never filled reads as an empty profile.
  Profiles.Get(5, out);
  EXPECT_EQ(out.len, 0);
  Profiles.Put(5, a);
  Profiles.Put(6, a);
  // The replacement is longer than the old profile, six columns against four, and must leave its
  // neighbour in slot 6 intact.
  Profiles.Put(5, b);
  Profiles.Get(5, out);
  ExpectSameBits(out, b);
  Profiles.Clear(5);
  Profiles.Get(5, out);
  EXPECT_EQ(out.len, 0);
  Profiles.Get(6, out);
  ExpectSameBits(out, a);
  Profiles.Reset(0, 0);
}

}  // namespace
