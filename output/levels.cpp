#include "output/levels.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The decimal digits of n at the end of text.
template <class T>
void AppendNumber(std::string& text, T n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  text.append(digits, end);
}

}  // namespace

void WriteLevels(
    MergeEntry* merges, int numMerges, ClustRec* recs, int top, const ReadRecords& records,
    float levelMin, float levelStep, float levelMax, std::ostream& otu, std::ostream& clusterList,
    std::ostream& clusters, std::ostream& progress,
    const std::function<void(float, const std::string&, const ClustRec*, int)>& onLevel) {
  for (int m = 0; m < numMerges; ++m) merges[m].applied = 0;
  char line[64];
  std::string lineClusters, lineList;
  for (const Level& l : WrittenLevels(levelMin, levelStep, levelMax)) {
    const float level = l.value;
    const std::string& label = l.label;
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
      lo.members.release();
      hi.members.release();
      e.applied = 1;
    }
    if (onLevel) onLevel(level, label, recs, top);
    // A level's lines are put together as text and written at once: a
    // stream's formatting of each of the run's read numbers, once a level,
    // took a third of the writing.
    lineClusters.assign(label).append(" |");
    lineList.assign(label).append(" ");
    int otus = 0;
    for (int t = 0; t < top; ++t) {
      const ClustRec& r = recs[t];
      if (r.members.empty()) continue;
      ++otus;
      AppendNumber(lineList, r.size);
      lineList += ' ';
      bool firstRead = true;
      for (uint32_t read : r.members) {
        records.ForEach(static_cast<int>(read), [&](int pos) {
          if (!firstRead) lineClusters += ' ';
          AppendNumber(lineClusters, pos);
          firstRead = false;
        });
      }
      lineClusters += '|';
    }
    clusterList << lineList << std::endl;
    clusters << lineClusters << std::endl;
    otu << label << " " << otus << std::endl;
    snprintf(line, sizeof line, "Level %s\t OTUs %d\n", label.c_str(), otus);
    progress << line;
  }
  progress.flush();
}

std::vector<Level> WrittenLevels(float levelMin, float levelStep, float levelMax) {
  std::vector<Level> levels;
  std::vector<float> accumulated;
  int64_t k = 0;
  for (float acc = levelMin; levelMax >= acc; acc += levelStep, ++k) {
    const double exact = static_cast<double>(levelMin) + static_cast<double>(k) * levelStep;
    levels.push_back(Level{static_cast<float>(std::round(exact * 1e6) / 1e6), ""});
    accumulated.push_back(acc);
  }
  // Labels follow the ladder in order: distinct neighbours are distinct
  // labels.
  char buf[64];
  for (int decimals = 3;; ++decimals) {
    bool distinct = true;
    for (size_t j = 0; j < levels.size(); ++j) {
      snprintf(buf, sizeof buf, "%.*f", decimals, accumulated[j]);
      levels[j].label = buf;
      if (j > 0 && levels[j].label == levels[j - 1].label) distinct = false;
    }
    if (distinct || levelStep >= 0.001f || decimals == 9) break;
  }
  return levels;
}

int LevelDecimals(float levelMin, float levelStep, float levelMax) {
  const std::vector<Level> levels = WrittenLevels(levelMin, levelStep, levelMax);
  if (levels.empty()) return 3;
  const std::string& label = levels.front().label;
  return static_cast<int>(label.size() - label.find('.') - 1);
}

std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax) {
  std::vector<std::string> labels;
  for (const Level& l : WrittenLevels(levelMin, levelStep, levelMax)) labels.push_back(l.label);
  return labels;
}
