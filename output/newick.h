// The merge hierarchy of a run as Newick trees.
#pragma once
#include <ostream>
#include <string>

#include "base/records.h"
#include "output/otufiles.h"

// A read name as a Newick label: quoted (with inner quotes doubled) when it
// holds a character that Newick reserves or reads as a blank.
std::string NewickName(const std::string& name);

// The merge hierarchy of merges[0..numMerges-1] over recs[0..top-1] with
// numReads reads: one tree per line for every cluster that was never merged
// into another, in increasing id order. A pre-cluster is one node with its
// reads as leaves; a merged cluster stands at half its merge distance, and
// never below its parts (a merge applies only once its parts exist, as in the
// level files).
void WriteNewick(std::ostream& os, const MergeEntry* merges, int numMerges, const ClustRec* recs,
                 int top, int numReads, const ReadView& rv);
