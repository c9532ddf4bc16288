// The k-mer table of a cluster as 64-bit counts, whichever width the store
// keeps it in.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "distance/distservice.h"
#include "distance/global.h"

inline std::vector<int64_t> WideTable(int c) {
  std::vector<int64_t> t(Global::kmer->TabLen);
  WithClusterKmers(c, [&](const auto* tab) { std::copy(tab, tab + t.size(), t.begin()); });
  return t;
}
