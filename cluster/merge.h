// The merge of two clusters into a new one.
#pragma once
#include <cstdint>
#include <vector>

#include "base/records.h"
#include "distance/distservice.h"
#include "tree/TreeClust.h"

// What cluster i merged with j becomes that depends on i and j alone: the
// abundance-weighted k-mer tables and the profile of the two aligned, both
// in the forms the stores keep.
struct MergedParts {
  int i = -1, j = -1;
  ReadyKmers kmers;
  unsigned char* profile = nullptr;  // packed (Malloc'ed); taken by InstallMerge
  int profileLen = 0;
  // The k-mer distances of the merged cluster's descent through the tree
  // as it was when the merge was prepared.
  DescentPlan descent;
  MergedParts() = default;
  ~MergedParts();
  MergedParts(const MergedParts&) = delete;
  MergedParts& operator=(const MergedParts&) = delete;
};

// The parts of merging the active clusters i and j. Reads only what i and j
// keep, so any number of threads may prepare different merges at once, each
// with its own engines.
void PrepareMerge(int i, int j, const ClustRec* recs, MergedParts& out);
// Builds cluster newId from the clusters parts.i and parts.j and their
// prepared parts: the size and links to the parts too. One thread at a time.
void InstallMerge(int newId, MergedParts& parts, ClustRec* recs);
// Both at once.
void MergeSeqs(int i, int j, int newId, ClustRec* recs);
// Prepared parts as bytes, for another rank: Pack appends them to out;
// Unpack reads what Pack wrote at `in` into parts (what they held before
// is dropped) and returns where the next record starts.
void PackParts(const MergedParts& parts, std::vector<unsigned char>& out);
const unsigned char* UnpackParts(const unsigned char* in, MergedParts& parts);
