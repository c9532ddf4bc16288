/*
 * Every random choice comes from the caller's generator, so reads depend on its state and the
 * order of calls.
 */
#include "seqgen.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::string RandomSeq(int len, std::mt19937& rng) {
  std::string s(static_cast<size_t>(len), 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// Needs subs no larger than the length of base, and only the letters A, C, G and T.
std::string Mutate(const std::string& base, int subs, std::mt19937& rng) {
  std::string s = base;
  std::vector<int> pos(base.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = static_cast<int>(i);
  std::shuffle(pos.begin(), pos.end(), rng);
  for (int k = 0; k < subs; ++k) {
    char& c = s[pos[k]];
    // The table is shifted by one, so c never maps to itself: G (2) with draw 1 gives index 3, A.
    c = "CGTA"[(strchr("ACGT", c) - "ACGT" + rng() % 3) % 4];
  }
  return s;
}

std::string Edited(const std::string& a, unsigned oneIn, std::mt19937& rng) {
  const char* letters = "ACGT";
  std::string b;
  for (char c : a) {
    const unsigned r = rng() % oneIn;
    if (r == 0) continue;
    if (r == 1) b += letters[rng() % 4];
    b += r == 2 ? letters[rng() % 4] : c;
  }
  return b;
}
