// Cluster profiles: one probability vector per alignment column over the
// characters of RNAList ("-AGCTN_": gap, A, G, C, T, N, end gap).
// A ProbString owns its columns. Profiles are written only by the thread
// that builds them; stored profiles are read by many threads at once.
#pragma once
#include <fstream>
#include <iosfwd>

extern const char* RNAList;  // "-AGCTN_"
extern const float gaparr[7], Aarr[7], Garr[7], Carr[7], Tarr[7], Narr[7], endarr[7];

class ProbChar {
 public:
  float prob[7];

  ProbChar() {}
  explicit ProbChar(const float* p) { Assign(p); }
  void Assign(const float* p) {
    for (int i = 0; i < 7; ++i) prob[i] = p[i];
  }
  char ToChar() const;
  char ToWildcard() const;
  float Dist(const ProbChar& o) const;
  // All of the column is gap or end gap.
  bool IsGap() const { return prob[0] + prob[6] >= 1.0f; }
};

extern const ProbChar gapChar;     // all mass on the gap
extern const ProbChar EndgapChar;  // all mass on the end gap

class ProbString {
 public:
  ProbChar* data = nullptr;
  int len = 0;

  ProbString() {}
  explicit ProbString(const char* s);
  ~ProbString();
  ProbString(const ProbString& o);
  ProbString& operator=(const ProbString& o);

  // n columns of unspecified values; the room of the longest profile held
  // so far is kept, so a profile refilled again and again allocates rarely.
  void Alloc(int n);
  void Clear();  // releases the columns; the profile becomes empty
  // The profile of an aligned or unaligned read: unit columns, the leading
  // and trailing gaps turned into end gaps.
  void FromString(const char* s);
  // Adds `o` column by column; profiles of different lengths are reported
  // ("Cannot combine ProbString of different length") and left unchanged.
  void operator+=(const ProbString& o);
  void operator*=(float w);
  // Zeroes every value not above x, drops the columns left without a base
  // and renormalises the others; true when columns were dropped.
  bool Rectify(float x);
  // Distance to a profile / an aligned read of the same alignment: end
  // columns ignored, a run of gap columns on one side counts as one column;
  // 1.0 when nothing is compared.
  float AveDist(const ProbString& o) const;
  float AveDist(const char* s) const;
  char* ToString() const;    // caller frees with free()
  char* ToWildcard() const;  // caller frees with free()
  void Add(const char* s, float w);

 private:
  int room_ = 0;  // columns that data holds room for
};

// Output: a column as five integers 255*(gap+end gap), 255*A, 255*G, 255*C,
// 255*T, each followed by a space; a profile as its length, a tab and
// "[...]\t" per column, then a line end. Input reads that form back (and the
// bare integers without brackets); values come back to 1/255, the combined
// gap mass as gap. A malformed profile leaves the stream failed.
std::fstream& operator<<(std::fstream& f, const ProbChar& c);
std::fstream& operator<<(std::fstream& f, const ProbString& p);
std::fstream& operator>>(std::fstream& f, ProbChar& c);
std::fstream& operator>>(std::fstream& f, ProbString& p);
