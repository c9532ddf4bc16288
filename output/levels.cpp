#include "output/levels.h"

#include <cstdio>
#include <iomanip>

void WriteLevels(MergeEntry* merges, int numMerges, ClustRec* recs, int top, const int* seqID,
                 float levelMin, float levelStep, float levelMax, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& progress,
                 const std::function<void(float, const ClustRec*, int)>& onLevel) {
  for (std::ostream* s : {&clusters, &otu, &clusterList}) *s << std::fixed << std::setprecision(3);
  for (int m = 0; m < numMerges; ++m) merges[m].applied = 0;
  char line[64];
  for (const float level : LevelLadder(levelMin, levelStep, levelMax)) {
    for (int m = 0; m < numMerges; ++m) {
      MergeEntry& e = merges[m];
      if (e.applied || e.dist > level) continue;
      ClustRec& lo = recs[e.lowId];
      ClustRec& hi = recs[e.highId];
      if (lo.mergedInto != hi.mergedInto) {
        fprintf(stderr, "Warning: Wrong Cluster Hierarchy!\n");
      }
      // A part that is itself a merged cluster holds no members until its
      // own merge has been applied; the entry then waits for a later level.
      if (lo.members.empty() || hi.members.empty()) continue;
      auto& into = recs[lo.mergedInto].members;
      into.insert(lo.members.begin(), lo.members.end());
      into.insert(hi.members.begin(), hi.members.end());
      lo.members.clear();
      hi.members.clear();
      e.applied = 1;
    }
    if (onLevel) onLevel(level, recs, top);
    clusters << level << " |";
    clusterList << level << " ";
    int otus = 0;
    for (int t = 0; t < top; ++t) {
      const ClustRec& r = recs[t];
      if (r.members.empty()) continue;
      ++otus;
      clusterList << r.size << " ";
      bool firstRead = true;
      for (uint32_t read : r.members) {
        if (!firstRead) clusters << ' ';
        clusters << seqID[read];
        firstRead = false;
      }
      clusters << '|';
    }
    clusterList << std::endl;
    clusters << std::endl;
    otu << level << " " << otus << std::endl;
    snprintf(line, sizeof line, "Level %.3f\t OTUs %d\n", level, otus);
    progress << line;
  }
  progress.flush();
}

std::vector<float> LevelLadder(float levelMin, float levelStep, float levelMax) {
  std::vector<float> levels;
  for (float level = levelMin; levelMax >= level; level += levelStep) levels.push_back(level);
  return levels;
}

std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax) {
  std::vector<std::string> labels;
  char buf[64];
  for (const float level : LevelLadder(levelMin, levelStep, levelMax)) {
    snprintf(buf, sizeof buf, "%.3f", level);
    labels.push_back(buf);
  }
  return labels;
}
