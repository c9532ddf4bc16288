// The merge scheduler that rank 0 runs.
#pragma once
#include "cluster/protocol.h"

// Rank 0: the merge cycles, from the first neighbour pass to the end of the
// merging (the end message sent). Returns the number of merges logged in
// MergeRec.
int ScheduleMerges(ClusterLoop& loop);
