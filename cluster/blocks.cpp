/*
 * Splits n positions into blocks whose sizes differ by at most one, the first n % parts blocks
 * taking the extra position.
 */
#include <algorithm>

#include "cluster/clusterloop.h"

void BlockRange(int n, int parts, int part, int& begin, int& end) {
  int q = n / parts, r = n % parts;
  begin = std::min(part, r) + q * part;
  end = std::min(part + 1, r) + q * (part + 1);
}

void BlockWords(int n, int parts, std::vector<int>& counts, std::vector<int>& displs) {
  int q = n / parts, r = n % parts;
  counts.assign(parts, 0);
  displs.assign(parts, 0);
  for (int k = 0; k < parts; ++k) {
    counts[k] = 4 * (k < r ? q + 1 : q);
    if (k > 0) displs[k] = displs[k - 1] + counts[k - 1];
  }
}

void DoShuffle(int* ids, int n, int parts) {
  int q = n / parts, r = n % parts;
  std::vector<int> copy(ids, ids + n);
  for (int p = 0; p < n; ++p) {
    int i = p / parts, c = p % parts;
    // With n 7 and parts 3, element 5 has c 2 and i 1 and lands at 1 + 4 + 1 = 6.
    ids[std::min(c, r) + q * c + i] = copy[p];
  }
}
