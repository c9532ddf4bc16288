// Banded read-read alignment and the distance of aligned strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/seqgen.h"
#include "distance/needle.h"
#include "profile/ProbModel.h"

namespace {

const float kOpen = -10.0f, kExt = -0.5f;

// A read related to `a`: positions dropped, inserted and changed at random;
// some cut to half, every second one exchanged with `a` (by the caller's
// counter t).
std::string Mutated(std::mt19937& rng, std::string& a, int t) {
  std::string b = Edited(a, 20, rng);
  if (t % 7 == 0) b = b.substr(0, b.size() / 2);
  if (t % 2) std::swap(a, b);
  return b;
}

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

// Every compiled variant of the fill loops this CPU can run.
class NeedleVariant : public ::testing::TestWithParam<needle_kernel::Isa> {
 protected:
  void SetUp() override {
    if (!needle_kernel::IsaSupported(GetParam()))
      GTEST_SKIP() << "this CPU cannot run the " << needle_kernel::IsaName(GetParam())
                   << " variant of the fill";
  }
  Needle Engine(float open, float ext) const {
    Needle nd(open, ext);
    nd.SetFillIsa(GetParam());
    return nd;
  }
};

INSTANTIATE_TEST_SUITE_P(Isa, NeedleVariant, ::testing::ValuesIn(needle_kernel::kIsas),
                         [](const auto& info) { return needle_kernel::IsaName(info.param); });

// The fast engine (band-only traceback, one score row, reused scratch) against
// the plain full-rectangle form on random related reads, bands and penalties.
TEST_P(NeedleVariant, ReadsMatchPlainForm) {
  std::mt19937 rng(7);
  const char* letters = "ACGTN";
  const float bands[] = {0.0f, 0.05f, 0.1f, 0.3f, 0.6f};
  const std::array<float, 2> penalties[] = {{kOpen, kExt}, {-3.0f, -1.0f}, {-1.0f, -1.0f}};
  for (const auto& pen : penalties) {
    Needle nd = Engine(pen[0], pen[1]);
    for (int t = 0; t < 600; ++t) {
      std::string a;
      // Some of amplicon length, whose anti-diagonals span many vectors.
      const int n = int(t % 40 == 0 ? 200 + rng() % 100 : rng() % 60);
      for (int k = 0; k < n; ++k) a += letters[rng() % (t % 3 ? 4 : 5)];
      const std::string b = Mutated(rng, a, t);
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

// Reads of a FASTA fixture under tests/data (one sequence line a record).
std::vector<std::string> FixtureReads(const char* name) {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/tests/data/" + name);
  std::vector<std::string> reads;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '>') reads.push_back(line);
  return reads;
}

// The integer read-read fill of `fast` against the float fill of `plain`
// (the same variant, integer fill off): the same aligned texts through
// Align and, for reads up to full-length 16S, the same score, start state
// and code of every band cell through the full-rectangle interface.
void ExpectSameAsFloatFill(Needle& fast, Needle& plain, const std::string& a, const std::string& b,
                           float band) {
  SCOPED_TRACE(a + " / " + b + " band " + std::to_string(band));
  const Aligned want = AlignReads(plain, a, b, band);
  const Aligned got = AlignReads(fast, a, b, band);
  ASSERT_EQ(got.a, want.a);
  ASSERT_EQ(got.b, want.b);
  const int L1 = int(a.size()), L2 = int(b.size());
  if (L1 > 1600 || L2 > 1600) return;
  const int w = int(band * float(std::max(L1, L2))) + 1;
  int* c1 = Needle::StrToCode(a.c_str());
  int* c2 = Needle::StrToCode(b.c_str());
  // Cells outside the band keep the mark; both fills must leave the same ones.
  std::vector<DIRS> wantM(size_t(3 * L1 + 3) * (L2 + 1), DIRS(7)), gotM(wantM);
  DIRS wantStart, gotStart;
  const float wantScore = plain.CalculateMatrix_Diag(c1, c2, L1, L2, w, w, wantM.data(), wantStart);
  const float gotScore = fast.CalculateMatrix_Diag(c1, c2, L1, L2, w, w, gotM.data(), gotStart);
  free(c1);
  free(c2);
  ASSERT_EQ(gotScore, wantScore);
  ASSERT_EQ(gotStart, wantStart);
  for (size_t c = 0; c < wantM.size(); ++c)
    ASSERT_EQ(gotM[c], wantM[c]) << "cell " << c / 3 << " state " << c % 3;
}

// The 16-bit integer read-read fill gives exactly the float fill's results:
// real V4 and full-length reads, generated reads with N, indels, very
// different and tiny lengths, empty reads, reads at and past the length
// limit, and penalties that are and are not non-positive multiples of 0.5
// (those take the float fill).
TEST_P(NeedleVariant, IntegerFillMatchesFloatFill) {
  const std::vector<std::string> v4 = FixtureReads("v4_reads.fa");
  const std::vector<std::string> full = FixtureReads("fulk_reads.fa");
  ASSERT_EQ(v4.size(), 40u);
  ASSERT_EQ(full.size(), 6u);
  const struct {
    float open, ext;
    bool integer;
  } penalties[] = {{kOpen, kExt, true},  {-3.0f, -1.0f, true},    {-7.5f, -2.5f, true},
                   {0.0f, 0.0f, true},   {-10.25f, -0.5f, false}, {-10.0f, -0.3f, false},
                   {2.0f, -0.5f, false}, {-10.0f, 0.5f, false}};
  const float bands[] = {0.1f, 0.0f, 0.03f, 0.3f};
  std::mt19937 rng(17);
  for (const auto& pen : penalties) {
    SCOPED_TRACE("penalties " + std::to_string(pen.open) + " " + std::to_string(pen.ext));
    Needle fast = Engine(pen.open, pen.ext), plain = Engine(pen.open, pen.ext);
    plain.SetIntegerReads(false);
    EXPECT_EQ(fast.TakesIntegerFill(253, 250, 0.1f), pen.integer);
    EXPECT_EQ(fast.TakesIntegerFill(1543, 1444, 0.1f), pen.integer);
    EXPECT_FALSE(plain.TakesIntegerFill(253, 250, 0.1f));
    for (size_t k = 0; k < v4.size(); ++k) {
      ExpectSameAsFloatFill(fast, plain, v4[k], v4[(7 * k + 1) % v4.size()], bands[k % 4]);
      if (HasFatalFailure()) return;
    }
    ExpectSameAsFloatFill(fast, plain, v4[0], v4[0], 0.1f);
    for (size_t k = 0; k + 1 < full.size(); k += 2) {
      ExpectSameAsFloatFill(fast, plain, full[k], full[k + 1], 0.1f);
      if (HasFatalFailure()) return;
    }
    for (int t = 0; t < 300; ++t) {
      std::string a;
      const int n = int(t % 30 == 0 ? 200 + rng() % 300 : rng() % 80);
      for (int k = 0; k < n; ++k) a += "ACGTN"[rng() % (t % 3 ? 4 : 5)];
      std::string b = Mutated(rng, a, t);
      if (t % 11 == 0) b = b.substr(0, b.size() / 5);
      if (t % 13 == 0) a.clear();
      ExpectSameAsFloatFill(fast, plain, a, b, bands[t % 4]);
      if (HasFatalFailure()) return;
    }
  }
  // The length limit of the defaults: the top score of a pair of the
  // shorter length limits it, far beyond full-length 16S.
  Needle fast = Engine(kOpen, kExt), plain = Engine(kOpen, kExt);
  plain.SetIntegerReads(false);
  ASSERT_TRUE(fast.TakesIntegerFill(1600, 1600, 0.1f));
  int limit = 1600;
  while (fast.TakesIntegerFill(limit + 1, limit + 1, 0.1f)) ++limit;
  EXPECT_EQ(limit, 32767 / 10);
  std::string a;
  for (int k = 0; k < limit + 1; ++k) a += "ACGT"[rng() % 4];
  // Full-length 16S and the limit: identical reads reach the top score;
  // nothing but mismatches in a narrow band the lowest scores.
  for (const int L : {1600, limit, limit + 1}) {
    const std::string same = a.substr(0, size_t(L));
    std::string other = same;
    for (char& c : other) c = c == 'A' ? 'C' : 'A';
    for (const float band : {0.0f, 0.1f}) {
      ExpectSameAsFloatFill(fast, plain, same, same, band);
      ExpectSameAsFloatFill(fast, plain, same, Edited(same, 30, rng), band);
      ExpectSameAsFloatFill(fast, plain, same, other, band);
      if (HasFatalFailure()) return;
    }
  }
}

// The plain form of the banded fill for any scoring: full rectangles, the
// band of row i the columns max(1, i - left) .. min(L2, i + right), gap
// weights wA(i) for rows and wB(j) for columns. Without `up` there is no UP
// state and no leading end gap.
struct PlainFill {
  float score;
  int start;
  std::vector<std::array<int, 3>> codes;  // of cell (i, j) at (L2 + 1) * i + j
  std::vector<char> inBand;
  std::vector<int> path;  // states of the traceback, last column first
};

template <class Sc, class WA, class WB>
PlainFill ReferenceFill(int L1, int L2, int left, int right, bool up, Sc score, WA wA, WB wB,
                        float open, float ext) {
  const float F = -1.0e30f;
  using Tri = std::array<float, 3>;
  const size_t cells = size_t(L1 + 1) * (L2 + 1);
  std::vector<Tri> S(cells, Tri{F, F, F});
  PlainFill r;
  r.codes.assign(cells, {0, 0, 0});
  r.inBand.assign(cells, 0);
  auto at = [&](int i, int j) -> Tri& { return S[size_t(i) * (L2 + 1) + j]; };
  auto best = [](float d, float l, float u, int& k) {
    if (u > d && u > l) return k = 2, u;
    if (l > d) return k = 1, l;
    return k = 0, d;
  };
  at(0, 0)[0] = 0.0f;
  float acc = 0.0f;
  for (int j = 1; up && j <= std::min(L2, right); ++j) {
    if (j >= 2) acc += wB(j);
    at(0, j)[1] = acc * ext;
  }
  acc = 0.0f;
  for (int i = 1; up && i <= std::min(L1, left); ++i) {
    if (i >= 2) acc += wA(i);
    at(i, 0)[2] = acc * ext;
  }
  for (int i = 1; i <= L1; ++i) {
    for (int j = std::max(1, i - left); j <= std::min(L2, i + right); ++j) {
      const size_t c = size_t(i) * (L2 + 1) + j;
      r.inBand[c] = 1;
      auto& t = r.codes[c];
      const Tri& dg = at(i - 1, j - 1);
      const Tri& lf = at(i, j - 1);
      const Tri& uc = at(i - 1, j);
      const float gH = (i == L1 ? ext : open) * wB(j);
      Tri v;
      v[0] = best(dg[0], dg[1], dg[2], t[0]) + score(i, j);
      v[1] = best(lf[0] + gH, lf[1] + ext * wB(j), lf[2] + gH, t[1]);
      if (up) {
        const float extV = ext * wA(i), gV = j == L2 ? extV : open * wA(i);
        v[2] = best(uc[0] + gV, uc[1] + gV, uc[2] + extV, t[2]);
      } else {
        v[2] = F;
      }
      at(i, j) = v;
    }
  }
  const Tri& e = at(L1, L2);
  r.score = best(e[0], e[1], e[2], r.start);
  int i = L1, j = L2, s = r.start;
  while (i > 0 && j > 0) {
    r.path.push_back(s);
    const int next = r.codes[size_t(i) * (L2 + 1) + j][s];
    i -= s != 1;
    j -= s != 2;
    s = next;
  }
  for (; i > 0; --i) r.path.push_back(2);
  for (; j > 0; --j) r.path.push_back(1);
  return r;
}

// Score, start state and the code of every band cell of a full-rectangle
// matrix against the plain form.
void ExpectSameMatrix(const PlainFill& want, float score, DIRS start, const std::vector<DIRS>& M) {
  ASSERT_EQ(score, want.score);
  ASSERT_EQ(int(start), want.start);
  for (size_t c = 0; c < want.inBand.size(); ++c)
    for (int s = 0; want.inBand[c] && s < 3; ++s)
      ASSERT_EQ(int(M[3 * c + s]), want.codes[c][s]) << "cell " << c << " state " << s;
}

// The columns of A (rows) and B (columns) in output order as a traceback
// path places them.
void PathMaps(const std::vector<int>& path, int LA, int LB, std::vector<int>& mapA,
              std::vector<int>& mapB) {
  mapA.assign(LA, -1);
  mapB.assign(LB, -1);
  int i = LA, j = LB, n = int(path.size());
  for (int s : path) {
    --n;
    if (s != 1) mapA[--i] = n;
    if (s != 2) mapB[--j] = n;
  }
}

// The read `s` as a traceback path places it against columns: '-' where a
// column meets a gap.
std::string ReadText(const std::vector<int>& path, const std::string& s) {
  std::string text;
  size_t i = 0;
  for (auto it = path.rbegin(); it != path.rend(); ++it) text += *it == 1 ? '-' : s[i++];
  return text;
}

// A profile near the read `s`: unit columns, some blurred with mass on the
// other letters, gaps and end gaps in coarse steps (so that ties occur), a
// few pure gap columns (weight 0 against a gap).
ProbString RandomProfile(std::mt19937& rng, const std::string& s) {
  ProbString p(s.c_str());
  for (int k = 0; k < p.len; ++k) {
    const unsigned r = rng() % 8;
    if (r == 0) {
      p.data[k] = gapChar;
    } else if (r < 4) {
      float w[7], sum = 0;
      for (float& x : w) sum += x = float(rng() % 3);
      w[1 + rng() % 5] += 4, sum += 4;
      for (float& x : w) x /= sum;
      p.data[k] = ProbChar(w);
    }
  }
  return p;
}

// The distance counted along the traceback is calcDistance of Align's two
// texts, bit for bit: real V4 reads against each other, and generated reads
// with N, '.', lower case, indels, overhangs on either side at either end
// (halved reads), tiny and empty reads, in every band.
TEST_P(NeedleVariant, ReadReadDistanceCountsTheAlignedTexts) {
  Needle nd = Engine(kOpen, kExt);
  auto expectSame = [&](const std::string& a, const std::string& b, float band) {
    const Aligned texts = AlignReads(nd, a, b, band);
    ASSERT_EQ(nd.ReadReadDistance(a.c_str(), int(a.size()), b.c_str(), int(b.size()), band),
              calcDistance(texts.a.c_str(), texts.b.c_str()))
        << a << " / " << b << " band " << band << "\n"
        << texts.a << "\n"
        << texts.b;
  };
  const std::vector<std::string> v4 = FixtureReads("v4_reads.fa");
  ASSERT_EQ(v4.size(), 40u);
  for (size_t i = 0; i < v4.size(); ++i)
    for (size_t j = 0; j < v4.size(); j += 3) expectSame(v4[i], v4[j], 0.1f);
  std::mt19937 rng(11);
  const char* letters = "ACGTN.acgt";
  const float bands[] = {0.0f, 0.05f, 0.1f, 0.3f, 0.6f};
  for (int t = 0; t < 3000; ++t) {
    std::string a;
    const int n = int(t % 50 == 0 ? 200 + rng() % 60 : rng() % 40);
    for (int k = 0; k < n; ++k) a += letters[rng() % (t % 4 ? 4 : 10)];
    std::string b = Mutated(rng, a, t);
    if (t % 5 == 1) b = b.substr(b.size() / 3);
    expectSame(a, b, bands[t % 5]);
  }
}

// Read-profile, profile-profile and template fills of every variant against
// the plain form: every band code through the full-rectangle interface and
// the traceback of the band-only engine.
TEST_P(NeedleVariant, ProfilesMatchPlainForm) {
  std::mt19937 rng(11);
  const std::array<float, 2> penalties[] = {{kOpen, kExt}, {-3.0f, -1.0f}};
  for (const auto& pen : penalties) {
    Needle nd = Engine(pen[0], pen[1]);
    for (int t = 0; t < 300; ++t) {
      std::string a;
      const int n = int(t % 40 == 0 ? 200 + rng() % 100 : rng() % 50);
      for (int k = 0; k < n; ++k) a += "ACGTN"[rng() % (t % 3 ? 4 : 5)];
      const std::string b = Mutated(rng, a, t);
      const ProbString A = RandomProfile(rng, a), B = RandomProfile(rng, b);
      const int LA = A.len, LB = B.len, w1 = int(rng() % 6), w2 = int(rng() % 6);
      const int left = std::max(0, LA - LB) + w1, right = std::max(0, LB - LA) + w2;
      SCOPED_TRACE(a + " / " + b + " w " + std::to_string(w1) + "," + std::to_string(w2));
      auto wA = [&](int i) { return 1 - A.data[i - 1].prob[0]; };
      auto wB = [&](int j) { return 1 - B.data[j - 1].prob[0]; };
      auto one = [](int) { return 1.0f; };
      const float band = 0.1f * float(t % 4);
      const int w = int(band * float(std::max(LA, LB))) + 1;
      const int bl = std::max(0, LA - LB) + w, br = std::max(0, LB - LA) + w;
      int* c = Needle::StrToCode(a.c_str());
      std::vector<DIRS> M(3 * size_t(LA + 1) * (LB + 1));
      DIRS start;
      {
        SCOPED_TRACE("profile-profile");
        auto sc = [&](int i, int j) { return Needle::Score(A.data[i - 1], B.data[j - 1]); };
        const PlainFill want = ReferenceFill(LA, LB, left, right, true, sc, wA, wB, pen[0], pen[1]);
        const float score = nd.CalculateMatrix_Diag(A, B, LA, LB, w1, w2, M.data(), start);
        ExpectSameMatrix(want, score, start, M);
        const PlainFill path = ReferenceFill(LA, LB, bl, br, true, sc, wA, wB, pen[0], pen[1]);
        std::vector<int> wantA, wantB, gotA(LA), gotB(LB);
        PathMaps(path.path, LA, LB, wantA, wantB);
        ProbString outA, outB;
        nd.Align(A, B, outA, outB, gotA.data(), gotB.data(), band);
        EXPECT_EQ(outA.len, int(path.path.size()));
        EXPECT_EQ(gotA, wantA);
        EXPECT_EQ(gotB, wantB);
      }
      {
        SCOPED_TRACE("read-profile");
        auto sc = [&](int i, int j) { return Needle::Score(c[i - 1], B.data[j - 1]); };
        const PlainFill want =
            ReferenceFill(LA, LB, left, right, true, sc, one, wB, pen[0], pen[1]);
        const float score = nd.CalculateMatrix_Diag(c, B, LA, LB, w1, w2, M.data(), start);
        ExpectSameMatrix(want, score, start, M);
        const PlainFill path = ReferenceFill(LA, LB, bl, br, true, sc, one, wB, pen[0], pen[1]);
        std::vector<char> out(LA + LB + 1);
        ProbString outB;
        nd.Align(a.c_str(), B, out.data(), outB, band);
        EXPECT_EQ(out.data(), ReadText(path.path, a));
        EXPECT_EQ(outB.len, int(path.path.size()));
      }
      if (LB >= LA) {
        SCOPED_TRACE("template");
        auto sc = [&](int i, int j) { return Needle::Score(c[i - 1], B.data[j - 1]); };
        const PlainFill want =
            ReferenceFill(LA, LB, 0, LB - LA, false, sc, one, wB, pen[0], pen[1]);
        const float score = nd.CalculateMatrix_NoDgap(c, B, LA, LB, M.data(), start);
        ExpectSameMatrix(want, score, start, M);
        std::vector<char> out(LA + LB + 1);
        nd.AlignToTemp(a.c_str(), B, out.data());
        EXPECT_EQ(out.data(), ReadText(want.path, a));
      }
      free(c);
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
