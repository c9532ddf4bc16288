/*
 * Defines the shared cluster state and resets records to active clusters without children, each
 * with its index as id; size keeps its value.
 */
#include "base/records.h"

ClustRec* ClRec = nullptr;
SwapRec* NNRec = nullptr;
MergeEntry* MergeRec = nullptr;
int ClsTop = 0;
int NumCls = 0;
float SearchReach = 0.15f;
float MAX_DIST = 0.15f;

void InitRecords(ClustRec* recs, int count) {
  for (int k = 0; k < count; ++k) {
    ClustRec& r = recs[k];
    r.leaf = nullptr;
    r.id = k;
    r.child1 = r.child2 = r.mergedInto = -1;
    r.profileLen = 0;
    r.nnValid = 0;
    r.isolated = 0;
    r.revNN.clear();
    r.members.clear();
  }
}
