// The level files of a run: the merge log replayed level by level into OTUs,
// written as the "OTU", "Cluster_List" and "Clusters" lines, with one
// progress line per level.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "base/records.h"

// Replays merges[0..numMerges-1] (merge order) over recs[0..top-1] at the
// levels of WrittenLevels. An OTU at a level is a record with a
// non-empty members set; a merge moves the members of both parts into the
// record that absorbed lowId once its distance is within the level and both
// parts hold members (otherwise it stays pending for the next level).
// records gives the input positions of every read (all of its records). Changes the
// members sets and the applied flags. Writes "Level %.3f\t OTUs %d" lines to
// progress. onLevel, when set, sees every level once its merges are applied.
void WriteLevels(
    MergeEntry* merges, int numMerges, ClustRec* recs, int top, const ReadRecords& records,
    float levelMin, float levelStep, float levelMax, std::ostream& otu, std::ostream& clusterList,
    std::ostream& clusters, std::ostream& progress,
    const std::function<void(float, const std::string&, const ClustRec*, int)>& onLevel = nullptr);

// One written level: its value and its label in the files.
struct Level {
  float value;
  std::string label;
};

// The levels written with these level options. The k-th level is
// levelMin + k * levelStep, computed in double precision and rounded to 6
// decimals before it becomes a float: one level is the same number whatever
// -l and -s led to it (0.105 in steps of 0.005 is 0.105 in steps of 0.0025),
// so a merge falls on the same side of it. The number of levels and their
// labels are those of the level accumulated in single precision
// from levelMin while levelMax >= level; labels have 3 decimals, or as many
// more as it takes to give every level its own label (steps below 0.001).
// Every writer of levels uses them.
std::vector<Level> WrittenLevels(float levelMin, float levelStep, float levelMax);

// The number of decimals of those labels.
int LevelDecimals(float levelMin, float levelStep, float levelMax);

// The labels of those levels.
std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax);
