// The merge of two clusters into a new one.
#pragma once
#include "base/records.h"

// Builds cluster newId from the active clusters i and j: the abundance-
// weighted k-mer table and profile, the size and the links to the parts.
// Leaves the tree and the merge bookkeeping to the caller.
void MergeSeqs(int i, int j, int newId, ClustRec* recs);
