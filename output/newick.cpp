// The merge hierarchy as Newick trees, written without recursion (a chain
// of merges can be as deep as there are reads).
#include "output/newick.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/readname.h"

std::string NewickName(const std::string& name) {
  bool plain = !name.empty();
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || strchr("()[]':;,_", c)) plain = false;
  }
  if (plain) return name;
  std::string q = "'";
  for (char c : name) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

void WriteNewick(std::ostream& os, const MergeEntry* merges, int numMerges, const ClustRec* recs,
                 int top, int numReads, const ReadView& rv) {
  // Children in increasing id order; a part always has a smaller id than the
  // cluster it went into, so one pass in id order settles every height.
  std::vector<int> first(top, -1), last(top, -1), next(top, -1);
  for (int x = 0; x < top; ++x) {
    const int p = recs[x].mergedInto;
    if (p < 0 || p >= top) continue;
    (last[p] < 0 ? first[p] : next[last[p]]) = x;
    last[p] = x;
  }
  std::vector<float> height(top, 0.0f);
  for (int m = 0; m < numMerges; ++m) {
    const int p = recs[merges[m].lowId].mergedInto;
    if (p >= 0 && p < top) height[p] = merges[m].dist / 2;
  }
  for (int x = 0; x < top; ++x)
    for (int c = first[x]; c >= 0; c = next[c]) height[x] = std::max(height[x], height[c]);

  char len[32];
  std::vector<int> path, cursor;
  for (int root = 0; root < top; ++root) {
    if (recs[root].mergedInto != -1) continue;
    auto open = [&](int x) {
      if (x < numReads) {
        // A read of several identical records is their star of length 0.
        std::vector<int> pos;
        rv.Records().ForEach(x, [&](int p) { pos.push_back(p); });
        if (pos.size() > 1) os << '(';
        for (size_t k = 0; k < pos.size(); ++k) {
          if (k) os << ',';
          os << NewickName(ReadName(rv.labels[pos[k]]));
          if (pos.size() > 1) os << ":0.000000";
        }
        if (pos.size() > 1) os << ')';
      } else {
        os << '(';
      }
      path.push_back(x);
      cursor.push_back(first[x]);
    };
    open(root);
    while (!path.empty()) {
      const int x = path.back();
      const int c = cursor.back();
      if (c >= 0) {
        if (c != first[x]) os << ',';
        cursor.back() = next[c];
        open(c);
        continue;
      }
      if (x >= numReads) os << ')';
      if (x != root) {
        snprintf(len, sizeof len, ":%.6f", height[recs[x].mergedInto] - height[x]);
        os << len;
      }
      path.pop_back();
      cursor.pop_back();
    }
    os << ";\n";
  }
}
