#include "cluster/clusterloop.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "driver/readstore.h"

namespace {

// The profile and the abundance weight of a part's k-mer table: a read's
// table holds plain counts (weighted by its abundance), a cluster's table is
// already abundance-weighted.
int PartProfile(int id, ProbString& p) {
  if (id < SeqNum) {
    p.FromString(SeqStrs[id]);
    return Freq[id];
  }
  p = ProbSeqs[id - SeqNum];
  return 1;
}

}  // namespace

void MergeSeqs(int i, int j, int newId, ClustRec* recs) {
  Kmer& kmer = *Global::kmer;
  ProbString p1, p2, a1, a2;
  int wi = PartProfile(i, p1);
  int* k = kmer.KmerCopy(KmerTabs[i], wi);
  int wj = PartProfile(j, p2);
  kmer.KmerAdd(k, KmerTabs[j], wj);
  KmerTabs[newId] = k;

  ClustRec& c = recs[newId];
  c.child1 = i;
  c.child2 = j;
  c.size = recs[i].size + recs[j].size;

  Global::needle->Align(p1, p2, a1, a2, MAX_DIST);
  a1 *= static_cast<float>(recs[i].size) / static_cast<float>(c.size);
  a2 *= static_cast<float>(recs[j].size) / static_cast<float>(c.size);
  a1 += a2;
  if (static_cast<double>(c.size) > 100.0 / Global::ErrorRate) a1.Rectify(Global::ErrorRate);
  ProbSeqs[newId - SeqNum] = a1;
  c.profileLen = a1.len;
}
