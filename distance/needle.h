// Banded global alignment with affine gaps, free leading end gaps and cheap
// trailing end gaps: read-read, read-profile and profile-profile. One Needle
// per thread (Global::needle); an engine keeps grow-only scratch buffers
// between calls and must not be shared between threads.
//
// Band: w = (int)(band * max(L1, L2)) + 1; row i covers the columns
// max(1, i - dL - w) .. min(L2, i + dR + w) with dL = max(0, L1 - L2) and
// dR = max(0, L2 - L1). Ties prefer DIAG, then LEFT, so an indel that could
// sit at several equivalent places ends up at the leftmost of them.
// A traceback that meets an invalid code prints "Error No Match ..." and
// ends the run with status 1.
#pragma once
#include <cstdint>
#include <vector>

#include "distance/needle_kernel.h"
#include "profile/ProbModel.h"

enum DIRS : int32_t { DIAG = 0, LEFT = 1, UP = 2 };

struct ReadReadScore;
struct ReadProfileScore;
struct ProfileProfileScore;

class Needle {
 public:
  float GapOpen;  // -Global::gap_o
  float GapExt;   // -Global::gap_e

  Needle(float gapOpen, float gapExt);

  // The instruction set of the fill loops: the best one the CPU supports
  // unless chosen (every variant gives the same results; the tests compare
  // them). A variant the CPU lacks must not be chosen. The clustering run
  // never chooses one; the benchmarks and tests do.
  needle_kernel::Isa FillIsa() const { return isa_; }
  void SetFillIsa(needle_kernel::Isa isa) { isa_ = isa; }
  // Read-read fills run in 16-bit integers (twice as many lanes) wherever
  // that gives exactly the float fill's scores and codes: gap scores that
  // are non-positive multiples of 0.5 and reads short enough that no score
  // reaches the floor or the top of 16 bits (both reads of full-length 16S
  // are). Off: every fill in floats (the tests compare the two).
  void SetIntegerReads(bool on) { integerReads_ = on; }
  // Whether a read-read alignment of these lengths and band fraction takes
  // the integer fill.
  bool TakesIntegerFill(int L1, int L2, float band) const;

  // Read-read: out1/out2 need room for strlen(s1)+strlen(s2)+1 chars each;
  // they receive s1 and s2 (as stored) with '-' at gap positions. Empty
  // reads are accepted.
  void Align(const char* s1, const char* s2, char* out1, char* out2, float band);
  // Read-read distance of reads of lengths L1 and L2: calcDistance of the
  // two texts Align gives, counted along the traceback without writing them.
  float ReadReadDistance(const char* s1, int L1, const char* s2, int L2, float band);
  // The output profiles of these operations may be the input profiles
  // themselves; they are rebuilt with the aligned number of columns.
  // Read-profile: outS needs room for strlen(s)+B.len+1 chars.
  void Align(const char* s, const ProbString& B, char* outS, ProbString& outB, float band);
  // Profile-profile.
  void Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
             float band);
  // Profile-profile with column maps (mapA: A.len ints, mapB: B.len ints):
  // mapA[k] is the output column that holds column k of A.
  void Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
             int* mapA, int* mapB, float band);
  // Not called by the clustering run (kept with its tests for tools).
  // Read against a template at least as long as the read, gaps in the read
  // only; outS needs room for strlen(s)+T.len+1 chars. A template shorter
  // than the read is reported and outS receives the read unaligned.
  void AlignToTemp(const char* s, const ProbString& T, char* outS);

  // Read-read band matrix in the full-rectangle layout: M holds
  // 3*(L1+1)*(L2+1) codes, the entry of state s of cell (i, j) at
  // M[3*((L2+1)*i+j)+s]; only band cells are written. Returns the best
  // final score; `start` receives the state the traceback starts in.
  float CalculateMatrix_Diag(const int* c1, const int* c2, int L1, int L2, int w1, int w2, DIRS* M,
                             DIRS& start);
  // Traceback of a matrix of that layout (L1 = strlen(s1), L2 = strlen(s2)).
  void GetAlignments(const DIRS* M, DIRS start, const char* s1, const char* s2, char* out1,
                     char* out2);
  // The same for profile-profile and read-profile (read codes from StrToCode).
  float CalculateMatrix_Diag(const ProbString& A, const ProbString& B, int LA, int LB, int w1,
                             int w2, DIRS* M, DIRS& start);
  float CalculateMatrix_Diag(const int* c, const ProbString& B, int LS, int LB, int w1, int w2,
                             DIRS* M, DIRS& start);
  // Template matrix of AlignToTemp (LT >= LS): no UP state, the first read
  // position always paired, rows limited to the columns that reach the end.
  float CalculateMatrix_NoDgap(const int* c, const ProbString& T, int LS, int LT, DIRS* M,
                               DIRS& start);
  void GetAlignments(const DIRS* M, DIRS start, const ProbString& A, const ProbString& B,
                     ProbString& outA, ProbString& outB);
  void GetAlignments(const DIRS* M, DIRS start, const char* s, const ProbString& B, char* outS,
                     ProbString& outB);

  static int* StrToCode(const char* s);  // Malloc'ed, strlen(s) codes
  static float Score(int a, int b);
  static float Score(const ProbChar& p, const ProbChar& q);
  static float Score(int c, const ProbChar& q);

 private:
  needle_kernel::Isa isa_;
  bool integerReads_ = true;
  // Grow-only scratch, reused by every call of this engine.
  needle_kernel::FillScratch scratch_;
  needle_kernel::Fill16Scratch scratch16_;
  std::vector<int16_t> short1_, short2_;  // the codes of code1_ and code2_ in 16 bits
  std::vector<int16_t> gapRow_, gapCol_;  // doubled LEFT and UP gap scores, by row and reversed
  needle_kernel::BandTrace trace_;
  std::vector<int> code1_;  // first input's codes by row (1..L1)
  std::vector<int> code2_;  // second read's codes reversed
  std::vector<char> text1_, text2_;
  std::vector<ProbChar> colsA_, colsB_;
  std::vector<float> weightA_;   // gap weights of A's columns by row
  std::vector<float> weightB_;   // gap weights of B's columns reversed
  std::vector<float> colScore_;  // read-profile: letter scores, 6 reversed rows
  std::vector<float> colTerms_;  // profile-profile: terms of B, 5 reversed rows
  std::vector<float> rowProbs_;  // profile-profile: A, G, C, T, N of A by row
  std::vector<float> ones_;

  // The doubled gap scores and the floor of the integer fill of a read-read
  // band, if it takes that fill.
  struct Int16Plan {
    int16_t open, ext, floor;
  };
  bool PlanInt16(int L1, int L2, needle_kernel::Band b, Int16Plan& plan) const;
  // Fills a read-read band into `tr`, in integers where the plan allows
  // (code(s, k): the shifted alignment code of position k of s); returns
  // the best final score.
  template <class T, class Code, class Tr>
  float FillReads(const T* s1, const T* s2, Code code, int L1, int L2, needle_kernel::Band b,
                  Tr& tr, int& start);
  // Runs the kernel's fill in the chosen variant.
  template <bool kUp, class Sc, class Tr>
  float Fill(const Sc& sc, int L1, int L2, needle_kernel::Band b, Tr& tr, int& start);
  // Fills the band into the engine's band-only traceback; returns the start state.
  template <bool kUp, class Sc>
  int FillBand(const Sc& sc, int L1, int L2, needle_kernel::Band b);
  // Fills the band into a full-rectangle matrix of the public layout.
  template <bool kUp, class Sc>
  float FillFull(const Sc& sc, int L1, int L2, needle_kernel::Band b, DIRS* M, DIRS& start);
  template <class Tr>
  void ReadReadTraceback(const Tr& tr, int start, const char* s1, int L1, const char* s2, int L2,
                         char* out1, char* out2);
  // Scoring policies over the engine's scratch (the read codes are set
  // first).
  const float* Ones(int n);
  ReadReadScore PrepareReads(int L1, int L2);
  ReadProfileScore PrepareReadProfile(int LS, const ProbString& B);
  ProfileProfileScore PrepareProfiles(const ProbString& A, const ProbString& B);
  void PrepareColumnWeights(const ProbString& B);
  template <class Tr>
  void ReadProfileTraceback(const Tr& tr, int start, const char* s, int LS, const ProbString& B,
                            char* outS, ProbString& outB);
  template <class Tr>
  void ProfileTraceback(const Tr& tr, int start, const ProbString& A, const ProbString& B,
                        ProbString& outA, ProbString& outB, int* mapA, int* mapB);
};

// Distance of two aligned strings of equal length: end overhangs ignored,
// a run of gaps on one side counts once; 1.0 when no column is compared.
float calcDistance(const char* a1, const char* a2);

// End-gap conversion of an aligned profile: pure-gap columns at either end
// become end gaps; an inner run of pure-gap columns takes the largest
// end-gap mass of the run and of its two bounding columns.
void ConvertEndGaps(ProbString& p);
