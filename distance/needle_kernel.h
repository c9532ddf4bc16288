// The one banded three-state recurrence and traceback walk behind every
// Needle alignment (read-read, read-profile, profile-profile, template).
// What differs between the variants is a scoring policy (diagonal score and
// the gap weights of the consumed row and column), a traceback store and an
// emitter that turns the walk into output columns.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace needle_kernel {

// Score of cells outside the band; adding any score leaves it unchanged in
// single precision.
constexpr float kFloor = -1.0e30f;

struct Cell {
  float d, h, v;  // best scores ending in DIAG, LEFT, UP state
};

// Best of three candidates in the order DIAG, LEFT, UP: UP only if strictly
// greater than both others, else LEFT if strictly greater than DIAG, else DIAG.
// Branch free: the winner is data dependent. Equal values are equal scores,
// so only the state code needs the tie rule.
inline float Best3(float d, float l, float u, int& k) {
  const float dl = std::max(d, l);  // l only if l > d
  const int kl = l > d, ku = u > dl;
  k = (ku << 1) | (kl & (ku ^ 1));
  return std::max(dl, u);
}

// Traceback for band cells only: one byte per cell, two bits per state.
// Grow-only: a call reuses the storage of the previous ones.
class BandTrace {
 public:
  struct Row {
    uint8_t* p;
    int lo;
    void Put(int j, int kd, int kh, int kv) { p[j - lo] = uint8_t(kd | (kh << 2) | (kv << 4)); }
  };

  void Reset(int rows, size_t maxCells) {
    if (lo_.size() < size_t(rows) + 1) {
      lo_.resize(rows + 1);
      hi_.resize(rows + 1);
      off_.resize(rows + 1);
    }
    if (cells_.size() < maxCells) cells_.resize(maxCells);
    used_ = 0;
  }
  Row BeginRow(int i, int lo, int hi) {
    lo_[i] = lo;
    hi_[i] = hi;
    off_[i] = used_;
    used_ += size_t(std::max(0, hi - lo + 1));
    return Row{cells_.data() + off_[i], lo};
  }
  // The state code stored for state s of cell (i, j), or 3 when the cell
  // lies outside the band (never written).
  int Get(int i, int j, int s) const {
    if (j < lo_[i] || j > hi_[i]) return 3;
    return (cells_[off_[i] + size_t(j - lo_[i])] >> (2 * s)) & 3;
  }

 private:
  std::vector<uint8_t> cells_;
  std::vector<int> lo_, hi_;
  std::vector<size_t> off_;
  size_t used_ = 0;
};

// Full-rectangle traceback in the public layout: the entry of state s of
// cell (i, j) at M[3 * ((L2 + 1) * i + j) + s]. Only band cells are written.
template <class Code>
class FullTrace {
 public:
  struct Row {
    Code* p;
    void Put(int j, int kd, int kh, int kv) {
      p[3 * j] = Code(kd);
      p[3 * j + 1] = Code(kh);
      p[3 * j + 2] = Code(kv);
    }
  };
  FullTrace(Code* m, int L2) : m_(m), stride_(size_t(L2) + 1) {}
  Row BeginRow(int i, int, int) { return Row{m_ + 3 * stride_ * size_t(i)}; }
  int Get(int i, int j, int s) const { return int(m_[3 * (stride_ * size_t(i) + j) + s]); }

 private:
  Code* m_;
  size_t stride_;
};

// Band of rows 1..L1: row i covers the columns max(1, i - left) to
// min(L2, i + right).
struct Band {
  int left, right;
  int Lo(int i) const { return std::max(1, i - left); }
  int Hi(int i, int L2) const { return std::min(L2, i + right); }
};

// Fills the band for a policy `sc` with
//   void SetRow(int i);      float Diag(int j) const;   (score of pairing row i with column j)
//   float RowW(int i) const; float ColW(int j) const;   (weight of a gap consuming row i / column
//   j)
// With kUp false there is no UP state and no leading end gap (template
// alignment): V is floor everywhere and row 0 is floor except D(0, 0).
// `row` is the one-row score buffer (grown to L2 + 1 cells). Requires
// Lo(i) <= L2 for every row when L2 > 0. Returns the best final score and
// the start state of the traceback.
template <bool kUp, class Sc, class Tr>
float Fill(Sc& sc, int L1, int L2, Band band, float gapOpen, float gapExt, std::vector<Cell>& row,
           Tr& tr, int& start) {
  if (row.size() < size_t(L2) + 1) row.resize(size_t(L2) + 1);
  Cell* r = row.data();
  r[0] = Cell{0.0f, kFloor, kFloor};
  float acc = 0.0f;
  for (int j = 1; j <= L2; ++j) {
    float h = kFloor;
    if (kUp && j <= band.right) {
      if (j >= 2) acc += sc.ColW(j);
      h = acc * gapExt;
    }
    r[j] = Cell{kFloor, h, kFloor};
  }
  float vacc = 0.0f;
  for (int i = 1; i <= L1; ++i) {
    const int lo = band.Lo(i), hi = band.Hi(i, L2);
    if (kUp && i >= 2 && i <= band.left) vacc += sc.RowW(i);
    Cell left{kFloor, kFloor, kFloor};
    if (lo == 1 && kUp && i <= band.left) left.v = vacc * gapExt;
    Cell diag = r[lo - 1];
    // Cell (i, lo - 1) is column 0's boundary or has just left the band.
    r[lo - 1] = left;
    const float gH = (i == L1) ? gapExt : gapOpen;
    const float wA = sc.RowW(i);
    const float openV = gapOpen * wA, extV = gapExt * wA;
    sc.SetRow(i);
    auto tb = tr.BeginRow(i, lo, hi);
    for (int j = lo; j <= hi; ++j) {
      const Cell up = r[j];
      Cell c;
      int kd, kh, kv = 0;
      c.d = Best3(diag.d, diag.h, diag.v, kd) + sc.Diag(j);
      const float wB = sc.ColW(j);
      const float openH = gH * wB;
      c.h = Best3(left.d + openH, left.h + gapExt * wB, left.v + openH, kh);
      if (kUp) {
        const float g = (j == L2) ? extV : openV;
        c.v = Best3(up.d + g, up.h + g, up.v + extV, kv);
      } else {
        c.v = kFloor;
      }
      tb.Put(j, kd, kh, kv);
      r[j] = c;
      diag = up;
      left = c;
    }
  }
  const Cell& e = r[L2];
  return Best3(e.d, e.h, e.v, start);
}

// Walks the traceback from (L1, L2) in state `start` and hands every output
// column, last first, to the emitter `em`:
//   Pair(i, j) (row i with column j), RowGap(i) (row i against a gap),
//   ColGap(j) (column j against a gap), Fail(i, j) (the state reached at (i, j) is
//   not a valid code, e.g. a cell outside the band: never returns).
template <class Tr, class Em>
void Walk(const Tr& tr, int L1, int L2, int start, Em& em) {
  int i = L1, j = L2, s = start;
  while (i > 0 && j > 0) {
    if (s < 0 || s > 2) em.Fail(i, j);
    const int next = tr.Get(i, j, s);
    if (s == 0) {
      em.Pair(i, j);
      --i;
      --j;
    } else if (s == 1) {
      em.ColGap(j);
      --j;
    } else {
      em.RowGap(i);
      --i;
    }
    s = next;
  }
  for (; i > 0; --i) em.RowGap(i);
  for (; j > 0; --j) em.ColGap(j);
}

}  // namespace needle_kernel
