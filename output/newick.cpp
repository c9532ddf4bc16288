// The merge hierarchy as Newick trees, written without recursion (a chain
// of merges can be as deep as there are reads).
#include "output/newick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/readname.h"

std::string NewickName(const std::string& name) {
  bool plain = !name.empty();
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || strchr("()[]':;,", c)) plain = false;
  }
  if (plain) return name;
  std::string q = "'";
  for (char c : name) {
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

namespace {

// A length in millionths, printed with six decimals.
void PutLength(std::ostream& os, long long micros) {
  char buf[40];
  snprintf(buf, sizeof buf, ":%lld.%06lld", micros / 1000000, micros % 1000000);
  os << buf;
}

}  // namespace

void WriteNewick(std::ostream& os, const MergeEntry* merges, int numMerges, const ClustRec* recs,
                 int top, int numReads, const ReadView& rv, float preHeight) {
  // Children in increasing id order; a part always has a smaller id than the
  // cluster it went into, so one pass in id order settles every height.
  std::vector<int> first(top, -1), last(top, -1), next(top, -1), children(top, 0);
  for (int x = 0; x < top; ++x) {
    const int p = recs[x].mergedInto;
    if (p < 0 || p >= top) continue;
    (last[p] < 0 ? first[p] : next[last[p]]) = x;
    last[p] = x;
    ++children[p];
  }
  std::vector<float> height(top, 0.0f);
  for (int x = numReads; x < top; ++x) height[x] = preHeight;
  for (int m = 0; m < numMerges; ++m) {
    const int p = recs[merges[m].lowId].mergedInto;
    if (p >= 0 && p < top) height[p] = merges[m].dist / 2;
  }
  for (int x = 0; x < top; ++x)
    for (int c = first[x]; c >= 0; c = next[c]) height[x] = std::max(height[x], height[c]);
  // Heights as printed, in millionths; a branch is the difference of the
  // printed heights of its ends, so every leaf of a tree lies at the printed
  // height of its root exactly.
  std::vector<long long> micros(top);
  for (int x = 0; x < top; ++x) micros[x] = std::llround(static_cast<double>(height[x]) * 1e6);

  // A node of m > 2 children is written as m - 1 nested binary nodes at its
  // height, joined by branches of length 0; so is a read of several identical
  // records, at height 0.
  std::vector<int> path, cursor, seen, pos;
  auto putRead = [&](int x) {
    pos.clear();
    rv.Records().ForEach(x, [&](int p) { pos.push_back(p); });
    for (size_t k = 1; k < pos.size(); ++k) os << '(';
    for (size_t k = 0; k < pos.size(); ++k) {
      if (k == 1) {
        os << ',';
      } else if (k >= 2) {
        os << "):0.000000,";
      }
      os << NewickName(ReadName(rv.labels[pos[k]]));
      if (pos.size() > 1) os << ":0.000000";
    }
    if (pos.size() > 1) os << ')';
  };
  for (int root = 0; root < top; ++root) {
    if (recs[root].mergedInto != -1) continue;
    auto open = [&](int x) {
      if (x < numReads) {
        putRead(x);
      } else {
        for (int k = 1; k < std::max(children[x], 2); ++k) os << '(';
      }
      path.push_back(x);
      cursor.push_back(first[x]);
      seen.push_back(0);
    };
    if (root < numReads) {
      // A read never merged: a root over its one leaf, or its records' node.
      int records = 0;
      rv.Records().ForEach(root, [&](int) { ++records; });
      if (records == 1) os << '(';
      putRead(root);
      os << (records == 1 ? ":0.000000);\n" : ";\n");
      continue;
    }
    open(root);
    while (!path.empty()) {
      const int x = path.back();
      const int c = cursor.back();
      if (c >= 0) {
        const int k = seen.back()++;
        if (k == 1) {
          os << ',';
        } else if (k >= 2) {
          os << "):0.000000,";
        }
        cursor.back() = next[c];
        open(c);
        continue;
      }
      if (x >= numReads) os << ')';
      if (x != root) PutLength(os, micros[recs[x].mergedInto] - micros[x]);
      path.pop_back();
      cursor.pop_back();
      seen.pop_back();
    }
    os << ";\n";
  }
}
