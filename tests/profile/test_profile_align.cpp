// Read-profile and profile-profile alignment: pairing against the read-read
// alignment, gap weights, end-gap conversion of the outputs, column maps,
// template alignment and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "common/seqgen.h"
#include "distance/needle.h"
#include "profile/ProbModel.h"

namespace {

const float kOpen = -10.0f, kExt = -0.5f;

std::string Str(const ProbString& p) {
  char* t = p.ToString();
  std::string s(t);
  free(t);
  return s;
}

// The second aligned text of a read-read alignment as the profile of the
// same alignment shows it: end gaps '_', inner gaps '-'.
std::string AsProfileText(std::string t) {
  for (size_t k = 0; k < t.size() && t[k] == '-'; ++k) t[k] = '_';
  for (size_t k = t.size(); k > 0 && t[k - 1] == '-'; --k) t[k - 1] = '_';
  return t;
}

struct ReadPair {
  std::string a, b;
};

std::vector<ReadPair> RandomPairs(int count, bool withN, unsigned seed) {
  std::mt19937 rng(seed);
  const char* letters = "ACGTN";
  std::vector<ReadPair> pairs;
  for (int t = 0; t < count; ++t) {
    std::string a;
    const int n = int(rng() % 50);
    for (int k = 0; k < n; ++k) a += letters[rng() % (withN ? 5 : 4)];
    std::string b = Edited(a, 12, rng);
    if (t % 5 == 0) b = b.substr(b.size() / 3);
    if (t % 2) std::swap(a, b);
    pairs.push_back({a, b});
  }
  return pairs;
}

struct ReadRead {
  std::string a, b;
};

ReadRead AlignReads(Needle& nd, const std::string& a, const std::string& b, float band) {
  std::vector<char> o1(a.size() + b.size() + 1), o2(o1.size());
  nd.Align(a.c_str(), b.c_str(), o1.data(), o2.data(), band);
  return {o1.data(), o2.data()};
}

// A profile of one read pairs exactly as the read itself: letter-column
// scores are 5, -4 and 0 and every gap weight is 1.
TEST(ProfileAlign, ProfileOfOneReadPairsLikeTheRead) {
  Needle nd(kOpen, kExt);
  const float bands[] = {0.05f, 0.1f, 0.4f};
  int t = 0;
  for (const ReadPair& p : RandomPairs(500, true, 11)) {
    const float band = bands[t++ % 3];
    SCOPED_TRACE(p.a + " / " + p.b);
    const ReadRead rr = AlignReads(nd, p.a, p.b, band);
    const ProbString A(p.a.c_str()), B(p.b.c_str());

    std::vector<char> outS(p.a.size() + p.b.size() + 1);
    ProbString outB;
    nd.Align(p.a.c_str(), B, outS.data(), outB, band);
    ASSERT_EQ(std::string(outS.data()), rr.a);
    ASSERT_EQ(Str(outB), AsProfileText(rr.b));

    ProbString outA, outB2;
    nd.Align(A, B, outA, outB2, band);
    ASSERT_EQ(Str(outA), AsProfileText(rr.a));
    ASSERT_EQ(Str(outB2), AsProfileText(rr.b));
  }
}

// Same distance through the read-profile path as through the read-read path
// for reads of A, C, G, T, as the distance service computes it.
TEST(ProfileAlign, ReadProfileDistanceEqualsReadReadDistance) {
  Needle nd(kOpen, kExt);
  for (const ReadPair& p : RandomPairs(500, false, 12)) {
    const ReadRead rr = AlignReads(nd, p.a, p.b, 0.1f);
    const ProbString B(p.b.c_str());
    std::vector<char> outS(p.a.size() + p.b.size() + 1);
    ProbString outB;
    nd.Align(p.a.c_str(), B, outS.data(), outB, 0.1f);
    ASSERT_FLOAT_EQ(outB.AveDist(outS.data()), calcDistance(rr.a.c_str(), rr.b.c_str()))
        << p.a << " / " << p.b;
  }
}

TEST(ProfileAlign, RealReadsReadProfileDistanceEqualsReadRead) {
  const std::string path = SharedData("v4_2k.fa");
  if (path.empty()) GTEST_SKIP() << "shared data v4_2k.fa not found";
  std::vector<std::string> reads;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && reads.size() < 600)
    if (!line.empty() && line[0] != '>') reads.push_back(line);
  ASSERT_GE(reads.size(), 600u);
  Needle nd(kOpen, kExt);
  float worst = 0;
  int pairs = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    for (size_t step : {1, 37, 211}) {
      const std::string& a = reads[i];
      const std::string& b = reads[(i + step) % reads.size()];
      const ReadRead rr = AlignReads(nd, a, b, 0.1f);
      const ProbString B(b.c_str());
      std::vector<char> outS(a.size() + b.size() + 1);
      ProbString outB;
      nd.Align(a.c_str(), B, outS.data(), outB, 0.1f);
      ASSERT_EQ(std::string(outS.data()), rr.a);
      const float d = calcDistance(rr.a.c_str(), rr.b.c_str());
      worst = std::max(worst, std::fabs(outB.AveDist(outS.data()) - d));
      ++pairs;
    }
  }
  std::cout << "read-read vs read-profile distance over " << pairs << " pairs: largest difference "
            << worst << "\n";
  EXPECT_LE(worst, 1e-6f);
}

// The outputs may be the inputs themselves (a profile realigned in place).
TEST(ProfileAlign, OutputsMayBeTheInputs) {
  Needle nd(kOpen, kExt);
  for (const ReadPair& p : RandomPairs(60, false, 14)) {
    ProbString A(p.a.c_str()), B(p.b.c_str()), outA, outB;
    nd.Align(A, B, outA, outB, 0.2f);
    nd.Align(A, B, A, B, 0.2f);
    ASSERT_EQ(Str(A), Str(outA));
    ASSERT_EQ(Str(B), Str(outB));
    ProbString C(p.b.c_str());
    std::vector<char> outS(p.a.size() + p.b.size() + 1);
    nd.Align(p.a.c_str(), C, outS.data(), C, 0.2f);
    ASSERT_EQ(Str(C), Str(outB));
  }
}

TEST(ProfileAlign, ProfileWithItselfInsertsNoGap) {
  Needle nd(kOpen, kExt);
  const ProbString A("ACGTTGCANNACGGT");
  ProbString outA, outB;
  nd.Align(A, A, outA, outB, 0.1f);
  EXPECT_EQ(Str(outA), "ACGTTGCANNACGGT");
  EXPECT_EQ(Str(outB), "ACGTTGCANNACGGT");
}

float ProfileScore(Needle& nd, const ProbString& A, const ProbString& B, float band) {
  const int w = int(band * float(std::max(A.len, B.len))) + 1;
  std::vector<DIRS> M(size_t(3 * A.len + 3) * (B.len + 1));
  DIRS start;
  return nd.CalculateMatrix_Diag(A, B, A.len, B.len, w, w, M.data(), start);
}

float ReadProfileScore(Needle& nd, const char* s, const ProbString& B, float band) {
  const int L = int(strlen(s));
  const int w = int(band * float(std::max(L, B.len))) + 1;
  std::vector<DIRS> M(size_t(3 * L + 3) * (B.len + 1));
  int* c = Needle::StrToCode(s);
  DIRS start;
  const float score = nd.CalculateMatrix_Diag(c, B, L, B.len, w, w, M.data(), start);
  free(c);
  return score;
}

// A gap consumes a column and is weighted by the column's non-gap mass.
TEST(ProfileAlign, GapScoresWeightedByConsumedColumn) {
  Needle nd(kOpen, kExt);
  const ProbString acgt("ACGTACGT");
  // Opening or extending a gap against pure gap columns costs nothing.
  EXPECT_EQ(ProfileScore(nd, acgt, ProbString("ACG-TACGT"), 0.2f), 40.0f);
  EXPECT_EQ(ProfileScore(nd, acgt, ProbString("ACG--TACGT"), 0.2f), 40.0f);
  EXPECT_EQ(ProfileScore(nd, ProbString("ACG--TACGT"), acgt, 0.2f), 40.0f);
  EXPECT_EQ(ReadProfileScore(nd, "ACGTACGT", ProbString("ACG--TACGT"), 0.2f), 40.0f);
  // Against a column with a quarter of non-gap mass an inner gap costs a quarter.
  ProbString quarter("ACGTTACGT");
  quarter.data[4].Assign(std::vector<float>{0.75f, 0, 0, 0, 0.25f, 0, 0}.data());
  EXPECT_EQ(ProfileScore(nd, acgt, quarter, 0.2f), 40.0f - 2.5f);
  EXPECT_EQ(ReadProfileScore(nd, "ACGTACGT", quarter, 0.2f), 40.0f - 2.5f);
  // The read side weighs 1: a read position against a gap pays in full.
  EXPECT_EQ(ReadProfileScore(nd, "ACGTTACGT", acgt, 0.2f), 40.0f - 10.0f);
  // Column scores.
  const ProbChar half(std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0, 0}.data());
  EXPECT_FLOAT_EQ(Needle::Score(0, half), 9 * 0.5f - 4 * 0.5f);
  EXPECT_FLOAT_EQ(Needle::Score(4, half), -4 * 0.5f);
  EXPECT_EQ(Needle::Score(-1, half), 0.0f);
  EXPECT_FLOAT_EQ(Needle::Score(half, half), 0.5f * (9 * 0.5f - 4 * 0.5f));
}

ProbChar Col(std::vector<float> v) {
  v.resize(7, 0.0f);
  return ProbChar(v.data());
}

TEST(ProfileAlign, EndGapConversion) {
  ProbString p;
  p.Alloc(6);
  const std::vector<float> gap = {1}, a = {0, 1}, c = {0, 0, 0, 1};
  const std::vector<float>* cols[] = {&gap, &gap, &a, &gap, &c, &gap};
  for (int k = 0; k < 6; ++k) p.data[k] = Col(*cols[k]);
  ConvertEndGaps(p);
  EXPECT_EQ(Str(p), "__A-C_");
  EXPECT_EQ(p.data[3].prob[0], 1.0f);

  // An inner run takes the largest end-gap mass of the run and its bounds.
  ProbString q;
  q.Alloc(4);
  q.data[0] = Col({0, 0.7f, 0, 0, 0, 0, 0.3f});
  q.data[1] = Col({1});
  q.data[2] = Col({0.8f, 0, 0, 0, 0, 0, 0.2f});
  q.data[3] = Col({0, 0, 1});
  ConvertEndGaps(q);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_FLOAT_EQ(q.data[k].prob[6], 0.3f) << k;
    EXPECT_FLOAT_EQ(q.data[k].prob[0], 0.7f) << k;
  }
  EXPECT_EQ(q.data[0].prob[1], 0.7f);
  EXPECT_EQ(q.data[3].prob[2], 1.0f);
}

// Profiles with gap columns, built by aligning reads and adding the profiles.
ProbString Merged(Needle& nd, const std::string& a, const std::string& b) {
  ProbString A(a.c_str()), B(b.c_str()), outA, outB;
  nd.Align(A, B, outA, outB, 0.2f);
  outA *= 0.5f;
  outB *= 0.5f;
  outA += outB;
  return outA;
}

// Checks that `map` sends the columns of `in`, in order, onto their copies
// in `out`; from[c] receives the input column of output column c, or -1.
void CheckMap(const ProbString& in, const ProbString& out, const std::vector<int>& map,
              std::vector<int>& from) {
  from.assign(out.len, -1);
  for (int k = 0; k < in.len; ++k) {
    ASSERT_TRUE(map[k] >= 0 && map[k] < out.len);
    if (k) {
      ASSERT_LT(map[k - 1], map[k]);
    }
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(out.data[map[k]].prob[i], in.data[k].prob[i]);
    from[map[k]] = k;
  }
}

TEST(ProfileAlign, ColumnMaps) {
  Needle nd(kOpen, kExt);
  const auto pairs = RandomPairs(120, false, 13);
  for (size_t t = 0; t + 3 < pairs.size(); t += 4) {
    const ProbString A = Merged(nd, pairs[t].a, pairs[t].b);
    const ProbString B = Merged(nd, pairs[t + 2].a, pairs[t + 3].b);
    ProbString outA, outB, plainA, plainB;
    std::vector<int> mapA(A.len, -1), mapB(B.len, -1);
    nd.Align(A, B, outA, outB, mapA.data(), mapB.data(), 0.2f);
    nd.Align(A, B, plainA, plainB, 0.2f);
    ASSERT_EQ(Str(outA), Str(plainA));
    ASSERT_EQ(Str(outB), Str(plainB));
    // Each map is increasing and lands on the input column; every output
    // column holds a column of A or of B.
    std::vector<int> fromA, fromB;
    ASSERT_NO_FATAL_FAILURE(CheckMap(A, outA, mapA, fromA));
    ASSERT_NO_FATAL_FAILURE(CheckMap(B, outB, mapB, fromB));
    for (int c = 0; c < outA.len; ++c) {
      ASSERT_TRUE(fromA[c] >= 0 || fromB[c] >= 0) << c;
      if (fromA[c] < 0) {
        ASSERT_GE(outA.data[c].prob[0] + outA.data[c].prob[6], 1.0f);
      }
      if (fromB[c] < 0) {
        ASSERT_GE(outB.data[c].prob[0] + outB.data[c].prob[6], 1.0f);
      }
    }
  }
}

TEST(ProfileAlign, AlignToTemplate) {
  Needle nd(kOpen, kExt);
  const struct {
    const char *read, *templ, *out;
  } cases[] = {
      {"ACGT", "AACGTT", "A-CGT-"},  // the first read position is always paired
      {"ACGT", "ACGT", "ACGT"},
      {"AT", "ACGT", "AT--"},  // trailing template columns are cheap
      {"AACGTTTT", "AACCGTTTT", "AA-CGTTTT"},
      {"", "ACG", "---"},
  };
  for (const auto& c : cases) {
    const ProbString T(c.templ);
    std::vector<char> out(strlen(c.read) + T.len + 1);
    nd.AlignToTemp(c.read, T, out.data());
    EXPECT_STREQ(out.data(), c.out) << c.read << " / " << c.templ;
    // The same through the full-rectangle template matrix.
    const int L = int(strlen(c.read));
    std::vector<DIRS> M(size_t(3 * L + 3) * (T.len + 1));
    int* codes = Needle::StrToCode(c.read);
    DIRS start;
    nd.CalculateMatrix_NoDgap(codes, T, L, T.len, M.data(), start);
    free(codes);
    ProbString covered;
    nd.GetAlignments(M.data(), start, c.read, T, out.data(), covered);
    EXPECT_STREQ(out.data(), c.out);
  }
  char out[16];
  testing::internal::CaptureStderr();
  nd.AlignToTemp("ACGTA", ProbString("ACG"), out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " Error Template len < string len \n");
  EXPECT_STREQ(out, "ACGTA");
}

TEST(ProfileAlign, InvalidTracebackCodeEndsWithStatusOne) {
  const ProbString A("AC"), B("AG");
  // Cell (2, 2) says its DIAG predecessor is state 5.
  std::vector<DIRS> M(3 * 3 * 3, DIAG);
  M[3 * (3 * 2 + 2) + DIAG] = DIRS(5);
  Needle nd(kOpen, kExt);
  ProbString outA, outB;
  EXPECT_EXIT(nd.GetAlignments(M.data(), DIAG, A, B, outA, outB), ::testing::ExitedWithCode(1),
              "Error No Match1 1\nAC\nAG\n");
  char outS[8];
  EXPECT_EXIT(nd.GetAlignments(M.data(), DIAG, "TC", B, outS, outB), ::testing::ExitedWithCode(1),
              "Error No Match1 1\nTC\nAG\n");
}

}  // namespace
