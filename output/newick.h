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
// into another, in increasing id order; a read never merged is a root with
// one leaf. A pre-cluster stands at preHeight (half the pre-clustering
// level: its reads lie within that radius) with its reads as leaves, written
// as nested binary nodes joined by branches of length 0; a merged cluster
// stands at half its merge distance, and never below its parts (a merge
// applies only once its parts exist, as in the level files). Branch lengths
// are differences of the heights as printed (six decimals), so every tree is
// ultrametric to the printed precision.
void WriteNewick(std::ostream& os, const MergeEntry* merges, int numMerges, const ClustRec* recs,
                 int top, int numReads, const ReadView& rv, float preHeight);
