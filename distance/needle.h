// Banded global alignment with affine gaps, free leading end gaps and cheap
// trailing end gaps: read-read, read-profile and profile-profile. One Needle
// per thread (Global::needle); an engine keeps grow-only scratch buffers
// between calls and must not be shared between threads.
#pragma once
#include <cstdint>
#include <vector>

class ProbString;
class ProbChar;

enum DIRS : int32_t { DIAG = 0, LEFT = 1, UP = 2 };

class Needle {
 public:
  float GapOpen;  // -Global::gap_o
  float GapExt;   // -Global::gap_e

  Needle(float gapOpen, float gapExt);

  // Read-read: out1/out2 need room for strlen(s1)+strlen(s2)+1 chars.
  void Align(const char* s1, const char* s2, char* out1, char* out2, float band);
  // Read-profile: outS needs room for strlen(s)+B.len+1 chars.
  void Align(const char* s, const ProbString& B, char* outS, ProbString& outB, float band);
  // Profile-profile.
  void Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
             float band);
  // Profile-profile with column maps (mapA: A.len ints, mapB: B.len ints).
  void Align(const ProbString& A, const ProbString& B, ProbString& outA, ProbString& outB,
             int* mapA, int* mapB, float band);
  // Read against a template at least as long as the read, gaps in the read only.
  void AlignToTemp(const char* s, const ProbString& T, char* outS);

  static int* StrToCode(const char* s);  // Malloc'ed, strlen(s) codes
  static float Score(int a, int b);
  static float Score(const ProbChar& p, const ProbChar& q);
  static float Score(int c, const ProbChar& q);
};

// Distance of two aligned strings of equal length: end overhangs ignored,
// a run of gaps on one side counts once.
float calcDistance(const char* a1, const char* a2);
