// The merge scheduler that rank 0 runs.
#pragma once
#include "cluster/protocol.h"

// Rank 0: the merge cycles, from the first neighbour pass to the end of the
// merging (the end message sent). Logs the merges in MergeRec from entry
// `logged` on, each at its distance or at `floor` if that is higher, and
// returns the number of entries then logged.
int ScheduleMerges(ClusterLoop& loop, int logged = 0, float floor = 0.0f);
