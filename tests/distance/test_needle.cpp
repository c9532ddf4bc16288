// Banded read-read alignment and the distance of aligned strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/needle.h"

namespace {

const float kOpen = -10.0f, kExt = -0.5f;

struct Aligned {
  std::string a, b;
  float score;
};

// The plain form of the banded alignment: full score and traceback
// rectangles, cells outside the band left at the floor.
Aligned ReferenceAlign(const std::string& s1, const std::string& s2, float band, float open,
                       float ext) {
  const float F = -1.0e30f;
  const int L1 = int(s1.size()), L2 = int(s2.size());
  const int w = int(band * float(std::max(L1, L2))) + 1;
  const int dL = std::max(0, L1 - L2), dR = std::max(0, L2 - L1);
  using Tri = std::array<float, 3>;
  std::vector<Tri> S(size_t(L1 + 1) * (L2 + 1), Tri{F, F, F});
  std::vector<std::array<int, 3>> T(S.size(), {0, 0, 0});
  auto at = [&](int i, int j) -> Tri& { return S[size_t(i) * (L2 + 1) + j]; };
  auto best = [](float d, float l, float u, int& k) {
    if (u > d && u > l) return k = 2, u;
    if (l > d) return k = 1, l;
    return k = 0, d;
  };
  auto code = [](char c) {
    const char* p = strchr("AGCTN", toupper(c));
    return p && c ? int(p - "AGCTN") : -1;
  };
  at(0, 0)[0] = 0.0f;
  for (int j = 1; j <= L2; ++j)
    if (j <= dR + w) at(0, j)[1] = float(j - 1) * ext;
  for (int i = 1; i <= L1; ++i)
    if (i <= dL + w) at(i, 0)[2] = float(i - 1) * ext;
  for (int i = 1; i <= L1; ++i) {
    for (int j = 1; j <= L2; ++j) {
      if (j < i - dL - w || j > i + dR + w) continue;
      auto& t = T[size_t(i) * (L2 + 1) + j];
      const Tri& dg = at(i - 1, j - 1);
      const Tri& lf = at(i, j - 1);
      const Tri& up = at(i - 1, j);
      const float gH = i == L1 ? ext : open, gV = j == L2 ? ext : open;
      Tri c;
      c[0] = best(dg[0], dg[1], dg[2], t[0]) + Needle::Score(code(s1[i - 1]), code(s2[j - 1]));
      c[1] = best(lf[0] + gH, lf[1] + ext, lf[2] + gH, t[1]);
      c[2] = best(up[0] + gV, up[1] + gV, up[2] + ext, t[2]);
      at(i, j) = c;
    }
  }
  int s;
  const Tri& e = at(L1, L2);
  Aligned r;
  r.score = best(e[0], e[1], e[2], s);
  int i = L1, j = L2;
  while (i > 0 && j > 0) {
    const int next = T[size_t(i) * (L2 + 1) + j][s];
    if (s == 0) {
      r.a += s1[--i];
      r.b += s2[--j];
    } else if (s == 1) {
      r.a += '-';
      r.b += s2[--j];
    } else {
      r.a += s1[--i];
      r.b += '-';
    }
    s = next;
  }
  while (i > 0) r.a += s1[--i], r.b += '-';
  while (j > 0) r.a += '-', r.b += s2[--j];
  std::reverse(r.a.begin(), r.a.end());
  std::reverse(r.b.begin(), r.b.end());
  return r;
}

Aligned AlignReads(Needle& nd, const std::string& s1, const std::string& s2, float band) {
  std::vector<char> o1(s1.size() + s2.size() + 1), o2(o1.size());
  nd.Align(s1.c_str(), s2.c_str(), o1.data(), o2.data(), band);
  return {o1.data(), o2.data(), 0.0f};
}

// Score and traceback through the full-rectangle interface.
Aligned RunFull(Needle& nd, const std::string& s1, const std::string& s2, float band) {
  const int L1 = int(s1.size()), L2 = int(s2.size());
  const int w = int(band * float(std::max(L1, L2))) + 1;
  int* c1 = Needle::StrToCode(s1.c_str());
  int* c2 = Needle::StrToCode(s2.c_str());
  std::vector<DIRS> M(size_t(3 * L1 + 3) * (L2 + 1));
  DIRS start;
  Aligned r;
  r.score = nd.CalculateMatrix_Diag(c1, c2, L1, L2, w, w, M.data(), start);
  free(c1);
  free(c2);
  std::vector<char> o1(L1 + L2 + 1), o2(o1.size());
  nd.GetAlignments(M.data(), start, s1.c_str(), s2.c_str(), o1.data(), o2.data());
  r.a = o1.data();
  r.b = o2.data();
  return r;
}

struct Example {
  const char *s1, *s2;
  float band;
  const char *out1, *out2;
  float score, dist;
};

TEST(NeedleAlign, WorkedExamples) {
  const Example cases[] = {
      {"ACGTACGTAC", "ACGTACGTAC", 0.1f, "ACGTACGTAC", "ACGTACGTAC", 50.0f, 0.0f},
      // A leading end gap (-0.5) beats a trailing one (-1.0).
      {"AAAA", "AA", 0.1f, "AAAA", "--AA", 9.5f, 0.0f},
      // A free one-position leading gap and a mismatch beat an inner gap.
      {"AACCGGTT", "AACGGTT", 0.1f, "AACCGGTT", "-AACGGTT", 26.0f, 1.0f / 7},
      // The inner gap goes to the leftmost equivalent place.
      {"ACGTTACGT", "ACGTACGT", 0.1f, "ACGTTACGT", "ACG-TACGT", 30.0f, 1.0f / 9},
      // A mismatch and a trailing gap of three beat an inner gap of three.
      {"ACGGGGT", "ACGT", 0.5f, "ACGGGGT", "ACGT---", 9.5f, 1.0f / 4},
      {"ACGTACGTTTTACGTACGT", "ACGTACGTACGTACGT", 0.1f, "ACGTACGTTTTACGTACGT",
       "ACGTACG---TACGTACGT", 69.0f, 1.0f / 17},
  };
  Needle nd(kOpen, kExt);
  for (const Example& c : cases) {
    SCOPED_TRACE(std::string(c.s1) + " / " + c.s2);
    const Aligned r = AlignReads(nd, c.s1, c.s2, c.band);
    EXPECT_EQ(r.a, c.out1);
    EXPECT_EQ(r.b, c.out2);
    EXPECT_FLOAT_EQ(calcDistance(r.a.c_str(), r.b.c_str()), c.dist);
    const Aligned full = RunFull(nd, c.s1, c.s2, c.band);
    EXPECT_EQ(full.score, c.score);
    EXPECT_EQ(full.a, r.a);
    EXPECT_EQ(full.b, r.b);
    // Exchanging the inputs keeps the score.
    EXPECT_EQ(RunFull(nd, c.s2, c.s1, c.band).score, c.score);
  }
}

TEST(NeedleAlign, KeepsCaseAndScoresUnknownCharacters) {
  Needle nd(kOpen, kExt);
  const Aligned r = AlignReads(nd, "acgtNNacgt", "ACGTNNACGT", 0.1f);
  EXPECT_EQ(r.a, "acgtNNacgt");
  EXPECT_EQ(r.b, "ACGTNNACGT");
  EXPECT_EQ(Needle::Score(4, 4), 0.0f);
  EXPECT_EQ(Needle::Score(4, 0), -4.0f);
  EXPECT_EQ(Needle::Score(-1, -1), 5.0f);
  EXPECT_EQ(Needle::Score(2, 3), -4.0f);
  int* c = Needle::StrToCode("AgCtNx-");
  const int want[] = {0, 1, 2, 3, 4, -1, -1};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(c[k], want[k]) << k;
  free(c);
}

TEST(NeedleAlign, EmptyReads) {
  Needle nd(kOpen, kExt);
  const struct {
    const char *s1, *s2, *out1, *out2;
  } cases[] = {{"", "", "", ""}, {"", "ACGT", "----", "ACGT"}, {"ACG", "", "ACG", "---"}};
  for (const auto& c : cases) {
    const Aligned r = AlignReads(nd, c.s1, c.s2, 0.1f);
    EXPECT_EQ(r.a, c.out1);
    EXPECT_EQ(r.b, c.out2);
    EXPECT_EQ(calcDistance(r.a.c_str(), r.b.c_str()), 1.0f);
  }
}

// The fast engine (band-only traceback, one score row, reused scratch) against
// the plain full-rectangle form on random related reads, bands and penalties.
TEST(NeedleAlign, MatchesPlainFormOnRandomReads) {
  std::mt19937 rng(7);
  const char* letters = "ACGTN";
  const float bands[] = {0.0f, 0.05f, 0.1f, 0.3f, 0.6f};
  const std::array<float, 2> penalties[] = {{kOpen, kExt}, {-3.0f, -1.0f}, {-1.0f, -1.0f}};
  for (const auto& pen : penalties) {
    Needle nd(pen[0], pen[1]);
    for (int t = 0; t < 600; ++t) {
      std::string a;
      const int n = int(rng() % 60);
      for (int k = 0; k < n; ++k) a += letters[rng() % (t % 3 ? 4 : 5)];
      std::string b;
      for (char c : a) {
        const unsigned r = rng() % 20;
        if (r == 0) continue;
        if (r == 1) b += letters[rng() % 4];
        b += (r == 2) ? letters[rng() % 4] : c;
      }
      if (t % 7 == 0) b = b.substr(0, b.size() / 2);
      if (t % 2) std::swap(a, b);
      const float band = bands[t % 5];
      SCOPED_TRACE(a + " / " + b + " band " + std::to_string(band));
      const Aligned want = ReferenceAlign(a, b, band, pen[0], pen[1]);
      const Aligned got = AlignReads(nd, a, b, band);
      ASSERT_EQ(got.a, want.a);
      ASSERT_EQ(got.b, want.b);
      const Aligned full = RunFull(nd, a, b, band);
      ASSERT_EQ(full.score, want.score);
      ASSERT_EQ(full.a, want.a);
    }
  }
}

// Output buffers are sized from the lengths only: no fixed text limit.
TEST(NeedleAlign, LongReads) {
  std::mt19937 rng(3);
  std::string a;
  for (int k = 0; k < 40000; ++k) a += "ACGT"[rng() % 4];
  std::string b = a;
  b.erase(20000, 5);
  b[100] = b[100] == 'A' ? 'C' : 'A';
  Needle nd(kOpen, kExt);
  const Aligned r = AlignReads(nd, a, b, 0.01f);
  ASSERT_EQ(r.a, a);
  EXPECT_EQ(r.b.size(), a.size());
  EXPECT_FLOAT_EQ(calcDistance(r.a.c_str(), r.b.c_str()), 2.0f / 39996);
}

TEST(NeedleTraceback, InvalidCodeEndsWithStatusOne) {
  // Cell (2, 2) says its DIAG predecessor is state 7.
  std::vector<DIRS> M(3 * 3 * 3, DIAG);
  M[3 * (3 * 2 + 2) + DIAG] = DIRS(7);
  Needle nd(kOpen, kExt);
  char o1[5], o2[5];
  EXPECT_EXIT(nd.GetAlignments(M.data(), DIAG, "AC", "AC", o1, o2), ::testing::ExitedWithCode(1),
              "Error No Match 1 1");
}

TEST(CalcDistance, Cases) {
  const struct {
    const char *a, *b;
    float d;
  } cases[] = {
      {"ACGTACGT", "ACG---GT", 1.0f / 6},  // a gap run counts once
      {"--ACGT", "TTACGT", 0.0f},          // leading overhang ignored
      {"ACGT--", "ACGTAA", 0.0f},          // trailing overhang ignored
      {"ANNT", "GNNT", 1.0f / 2},          // N/N columns neither count nor differ
      {"-NN-", "ANNA", 1.0f},              // compared region holds only N/N
      {"AC-GT", "A--GT", 1.0f / 4},        // a double gap neither counts nor ends a run
      {"A-C-T", "AG-GT", 3.0f / 5},        // alternating sides are separate runs
      {"aNGT", "ACGT", 2.0f / 4},          // exact comparison of characters
      {"", "", 1.0f},
      {"----", "ACGT", 1.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(calcDistance(c.a, c.b), c.d) << c.a << " " << c.b;
}

}  // namespace
