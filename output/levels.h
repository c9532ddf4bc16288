// The level files of a run: the merge log replayed level by level into OTUs,
// written as the "OTU", "Cluster_List" and "Clusters" lines, with one
// progress line per level.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/records.h"

// Replays merges[0..numMerges-1] (merge order) over recs[0..top-1] at the
// levels of LevelLadder. An OTU at a level is a record with a
// non-empty members set; a merge moves the members of both parts into the
// record that absorbed lowId once its distance is within the level and both
// parts hold members (otherwise it stays pending for the next level).
// seqID maps a read index to its position in the input file. Changes the
// members sets and the applied flags. Writes "Level %.3f\t OTUs %d" lines to
// progress. onLevel, when set, sees every level once its merges are applied.
void WriteLevels(MergeEntry* merges, int numMerges, ClustRec* recs, int top, const int* seqID,
                 float levelMin, float levelStep, float levelMax, std::ostream& otu,
                 std::ostream& clusterList, std::ostream& clusters, std::ostream& progress,
                 const std::function<void(float, const ClustRec*, int)>& onLevel = nullptr);

// The written levels: accumulated in single precision from levelMin by
// levelStep while levelMax >= level. Every writer of levels uses this ladder.
std::vector<float> LevelLadder(float levelMin, float levelStep, float levelMax);

// The labels ("%.3f") of the levels of LevelLadder.
std::vector<std::string> LevelLabels(float levelMin, float levelStep, float levelMax);
