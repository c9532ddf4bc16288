// Profile columns and profiles: construction, arithmetic, noise removal,
// distances, summaries and the text form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "profile/ProbModel.h"

namespace {

// Pads a short list with zeros to the seven entries a column has, in the order of RNAList: gap, A,
// G, C, T, N, end gap. So Col({0, 1}) is a pure A and Col({1}) a pure inner gap.
ProbChar Col(std::vector<float> v) {
  v.resize(7, 0.0f);
  return ProbChar(v.data());
}

ProbString Profile(const std::vector<ProbChar>& cols) {
  ProbString p;
  p.Alloc(int(cols.size()));
  for (size_t k = 0; k < cols.size(); ++k) p.data[k] = cols[k];
  return p;
}

// Index of the single 1.0 of a unit column, -1 when the column is not a unit vector.
int UnitIndex(const ProbChar& c) {
  int at = -1;
  for (int i = 0; i < 7; ++i) {
    // A second 1.0 fails this test because `at` is already set, and then falls into the nonzero
    // branch, so {1, 1, 0, ...} gives -1. An all-zero column also gives -1.
    if (c.prob[i] == 1.0f && at < 0)
      at = i;
    else if (c.prob[i] != 0.0f)
      return -1;
  }
  return at;
}

std::vector<int> Units(const ProbString& p) {
  std::vector<int> u;
  for (int k = 0; k < p.len; ++k) u.push_back(UnitIndex(p.data[k]));
  return u;
}

// Only gaps that touch an end of the text become end-gap columns (6). In "--ACG-T--" the outer
// pairs turn into 6 while the gap between G and T stays 0, and a text of gaps alone is all end
// gap.
TEST(ProbString, FromStringTurnsEndGapsIntoEndGapColumns) {
  const struct {
    const char* s;
    std::vector<int> units;
  } cases[] = {
      {"ACGT", {1, 3, 2, 4}},
      {"--ACG-T--", {6, 6, 1, 3, 2, 0, 4, 6, 6}},
      {"N-N", {5, 0, 5}},
      {"---", {6, 6, 6}},
      {"", {}},
  };
  for (const auto& c : cases) {
    ProbString p(c.s);
    EXPECT_EQ(p.len, int(strlen(c.s)));
    EXPECT_EQ(Units(p), c.units) << c.s;
  }
  EXPECT_EQ(UnitIndex(gapChar), 0);
  EXPECT_EQ(UnitIndex(EndgapChar), 6);
  EXPECT_STREQ(RNAList, "-AGCTN_");
}

TEST(ProbString, CopiesOwnTheirColumns) {
  ProbString a("ACGT");
  ProbString b(a);
  ProbString c;
  c = a;
  // Changing the source after both copies shows that neither the copy constructor nor the
  // assignment shares its columns.
  a.data[0].prob[1] = 0.25f;
  EXPECT_EQ(b.data[0].prob[1], 1.0f);
  EXPECT_EQ(c.data[0].prob[1], 1.0f);
  EXPECT_NE(b.data, a.data);
  // Self-assignment must not free the columns before they are copied.
  c = c;
  EXPECT_EQ(Units(c), (std::vector<int>{1, 3, 2, 4}));
  c.Clear();
  EXPECT_EQ(c.len, 0);
  EXPECT_EQ(c.data, nullptr);
}

// Scaling by weights that sum to 1 and then adding gives a weighted mean: A stays 0.25 + 0.75 = 1,
// and the second column becomes 0.25 C (entry 3) and 0.75 G (entry 2).
TEST(ProbString, WeightedSumAndLengthCheck) {
  ProbString a("AC"), b("AG");
  a *= 0.25f;
  b *= 0.75f;
  a += b;
  EXPECT_FLOAT_EQ(a.data[0].prob[1], 1.0f);
  EXPECT_FLOAT_EQ(a.data[1].prob[3], 0.25f);
  EXPECT_FLOAT_EQ(a.data[1].prob[2], 0.75f);

  ProbString six("ACGTAC"), five("ACGTA");
  testing::internal::CaptureStderr();
  // A length mismatch is only reported on stderr; the sum is not started, so both operands keep
  // their columns.
  six += five;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot combine ProbString of different length\n");
  EXPECT_EQ(Units(six), (std::vector<int>{1, 3, 2, 4, 1, 3}));
  EXPECT_EQ(Units(five), (std::vector<int>{1, 3, 2, 4, 1}));
}

// Entries under the threshold are dropped, the rest is scaled back to a sum of 1, and columns left
// with gap mass only are removed. Here 0.998 A with 0.002 C becomes a pure A, while the 0.999 gap
// and 0.999 end-gap columns vanish, leaving two of four.
TEST(ProbString, RectifyRemovesNoise) {
  ProbString p = Profile({Col({0, 0.998f, 0, 0.002f}), Col({0.999f, 0.001f}),
                          Col({0.2f, 0.3f, 0.5f}), Col({0, 0, 0, 0, 0.001f, 0, 0.999f})});
  EXPECT_TRUE(p.Rectify(0.0025f));
  ASSERT_EQ(p.len, 2);
  const float want0[7] = {0, 1, 0, 0, 0, 0, 0};
  const float want1[7] = {0.2f, 0.3f, 0.5f, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) {
    EXPECT_FLOAT_EQ(p.data[0].prob[i], want0[i]) << i;
    EXPECT_FLOAT_EQ(p.data[1].prob[i], want1[i]) << i;
  }
  ProbString clean("ACGT");
  // The result tells whether the profile was changed, so one of unit base columns returns false.
  EXPECT_FALSE(clean.Rectify(0.0025f));
  EXPECT_EQ(clean.len, 4);
  // Gap and end-gap mass together count as no base, so the half-and-half column goes too and the
  // profile ends up empty.
  ProbString gaps = Profile({Col({1}), Col({0.5f, 0, 0, 0, 0, 0, 0.5f})});
  EXPECT_TRUE(gaps.Rectify(0.0025f));
  EXPECT_EQ(gaps.len, 0);
}

// The distance is the summed cost over the summed weight of the compared columns. Five A, a run of
// three gaps and five A weigh 10 + 1, with cost 1 for the run, hence 1/11. With no column in which
// both sides have started and not ended, the result is 1 rather than a division by zero.
TEST(ProbString, AveDistOfProfiles) {
  const struct {
    const char *a, *b;
    float d;
  } cases[] = {
      {"ACGTACGTAC", "ACGTACGTAC", 0.0f},
      {"ACGTACGTAC", "ACGTTCGTAC", 0.1f},
      // An inner run of three gap columns counts once inside ten matches.
      {"AAAAA---AAAAA", "AAAAACCCAAAAA", 1.0f / 11},
      {"AAAAACCCAAAAA", "AAAAA---AAAAA", 1.0f / 11},
      // Runs on alternating sides are separate runs.
      {"AC-GTA", "A-CGTA", 2.0f / 6},
      // End columns of either side are not compared.
      {"--ACGTAC", "TTACGT--", 0.0f},
      // One side's bases all in the other's end-gap region.
      {"AAAA----", "----CCCC", 1.0f},
      // N against N weighs one column and costs nothing.
      {"ANNA", "ANNC", 1.0f / 4},
  };
  for (const auto& c : cases) {
    ProbString a(c.a), b(c.b);
    EXPECT_FLOAT_EQ(a.AveDist(b), c.d) << c.a << " / " << c.b;
  }
  // Column distance and weight of mixed columns.
  ProbString p = Profile({Col({0, 1}), Col({0, 0.5f, 0.5f}), Col({0, 1})});
  ProbString q = Profile({Col({0, 1}), Col({0, 1}), Col({0, 1})});
  // Half the mass of the middle column disagrees with A, so it costs 0.5 at full weight, over
  // three columns.
  EXPECT_FLOAT_EQ(p.AveDist(q), 0.5f / 3);
  EXPECT_FLOAT_EQ(p.data[1].Dist(q.data[1]), 0.5f);
}

// This overload takes the aligned read as text, and '-' at its ends is treated as an end gap
// without any conversion by the caller. In "AC--ACGT" six matches and one gap run give 1/7.
TEST(ProbString, AveDistOfAlignedRead) {
  const struct {
    const char *profile, *read;
    float d;
  } cases[] = {
      {"--ACGT--", "-AACGTA-", 0.0f},      // ends of both sides ignored
      {"ACGTACGT", "AC--ACGT", 1.0f / 7},  // a gap run in the read counts once
      {"AC--ACGT", "ACGTACGT", 1.0f / 7},  // a gap run in the profile counts once
      {"ACGTACGT", "ACGAACGT", 1.0f / 8}, {"ANNT", "ANNT", 0.0f}, {"AAAA----", "----CCCC", 1.0f},
  };
  for (const auto& c : cases) {
    ProbString p(c.profile);
    EXPECT_FLOAT_EQ(p.AveDist(c.read), c.d) << c.profile << " / " << c.read;
  }
}

TEST(ProbChar, Summaries) {
  const struct {
    std::vector<float> v;
    char most, wildcard;
  } cases[] = {
      {{0.5f, 0.5f}, '-', 'A'},
      {{0.6f, 0.4f}, '-', '+'},
      {{0, 0.4f, 0.35f, 0.25f}, 'A', 'R'},
      {{0, 0.3f, 0.2f, 0.25f, 0.25f}, 'A', 'M'},
      {{0, 0.25f, 0.25f, 0.25f, 0.25f}, 'A', 'N'},
      {{0, 0, 0, 0.1f, 0.9f}, 'T', 'T'},
      {{0, 0, 0.45f, 0.1f, 0.45f}, 'G', 'K'},
      {{0.5f, 0, 0, 0, 0, 0, 0.5f}, '-', '='},
      {{0, 0.4f, 0, 0, 0, 0, 0.6f}, '_', ','},
      {{0, 0, 0, 0, 0, 0, 1.5f}, '_', '_'},
      {{1.5f}, '-', '-'},
  };
  for (const auto& c : cases) {
    const ProbChar col = Col(c.v);
    EXPECT_EQ(col.ToChar(), c.most);
    EXPECT_EQ(col.ToWildcard(), c.wildcard) << c.v[1] << " " << c.v[2];
  }
  ProbString p = Profile({Col({0, 0.4f, 0.35f, 0.25f}), Col({0, 0, 0, 1}), Col({0.6f, 0.4f})});
  // The caller owns both texts and releases them with free, not delete.
  char* s = p.ToString();
  char* w = p.ToWildcard();
  EXPECT_STREQ(s, "AC-");
  EXPECT_STREQ(w, "RC+");
  free(s);
  free(w);
}

// Unlike construction from a string, Add leaves a leading '-' in entry 0; only '_' goes to entry
// 6. The second text is shorter than the profile, so the last column keeps its 0.5.
TEST(ProbString, AddCountsCharactersWithoutEndGapConversion) {
  ProbString p = Profile({Col({}), Col({}), Col({})});
  p.Add("-A_", 0.5f);
  p.Add("-G", 0.25f);
  EXPECT_FLOAT_EQ(p.data[0].prob[0], 0.75f);
  EXPECT_FLOAT_EQ(p.data[1].prob[1], 0.5f);
  EXPECT_FLOAT_EQ(p.data[1].prob[2], 0.25f);
  EXPECT_FLOAT_EQ(p.data[2].prob[6], 0.5f);
}

TEST(ProbString, StreamRoundTrip) {
  ScratchDir dir;
  ProbString p = Profile(
      {Col({0, 0.5f, 0.25f, 0.25f}), Col({0.2f, 0, 0, 0, 0.7f, 0, 0.1f}), Col({0, 0, 0, 1})});
  {
    // The inner scope closes the stream, so the text is on disk before it is read back.
    std::fstream out(dir.file("p.txt"), std::ios::out);
    out << p;
    out << p.data[2];
  }
  // Each value is scaled by 255 and cut to an integer: 0.5 gives 127. Gap and end gap are written
  // as one number, 0.2 + 0.1 giving 76, and N is not written.
  EXPECT_EQ(ReadFile(dir.file("p.txt")),
            "3\t[0 127 63 63 0 ]\t[76 0 0 0 178 ]\t[0 0 0 255 0 ]\t\n0 0 0 255 0 ");
  std::fstream in(dir.file("p.txt"), std::ios::in);
  ProbString q;
  ProbChar c;
  in >> q;
  in >> c;
  ASSERT_TRUE(bool(in));
  ASSERT_EQ(q.len, 3);
  for (int k = 0; k < 3; ++k) {
    const ProbChar& want = p.data[k];
    const float v[5] = {want.prob[0] + want.prob[6], want.prob[1], want.prob[2], want.prob[3],
                        want.prob[4]};
    // Cutting to an integer loses less than one step of 1/255, which sets the tolerance. The
    // merged gap mass comes back in entry 0, so entries 5 and 6 must be zero.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(q.data[k].prob[i], v[i], 1.0f / 255) << k << i;
    EXPECT_EQ(q.data[k].prob[5], 0.0f);
    EXPECT_EQ(q.data[k].prob[6], 0.0f);
  }
  EXPECT_FLOAT_EQ(c.prob[3], 1.0f);

  // Brackets and tabs are optional on input, and q, which still holds three columns, must shrink
  // to two.
  WriteFile(dir.file("bare.txt"), "2 255 0 0 0 0\n0 0 0 0 255\n");
  std::fstream bare(dir.file("bare.txt"), std::ios::in);
  bare >> q;
  ASSERT_TRUE(bool(bare));
  EXPECT_EQ(Units(q), (std::vector<int>{0, 4}));

  // A non-number inside a column must leave the stream in a failed state.
  WriteFile(dir.file("bad.txt"), "2\t[0 255 0 0 0 ]\t[0 x");
  std::fstream bad(dir.file("bad.txt"), std::ios::in);
  bad >> q;
  EXPECT_FALSE(bool(bad));
}

}  // namespace
