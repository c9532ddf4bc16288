#include "cluster/merge.h"

#include <algorithm>

#include "base/readstore.h"
#include "base/util.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "distance/needle.h"
#include "profile/profilestore.h"

namespace {

// The profile of a part, and its k-mer table added to `kmers` (created when
// null): a read's counts weighted by its abundance, a cluster's table (already
// abundance-weighted) as it is.
void AddPart(Kmer& kmer, int id, ProbString& p, int64_t*& kmers) {
  if (id < SeqNum) {
    p.FromString(SeqStrs[id]);
    if (!kmers)
      kmers = kmer.KmerCopyDistinct(KmerUniq[id], Freq[id]);
    else
      kmer.KmerAddDistinct(kmers, KmerUniq[id], Freq[id]);
    return;
  }
  Profiles.Get(id, p);
  if (!kmers) {
    kmers = static_cast<int64_t*>(Malloc(sizeof(int64_t) * kmer.TabLen));
    std::fill(kmers, kmers + kmer.TabLen, 0);
  }
  WithClusterKmers(id, [&](const auto* tab) { kmer.KmerAdd(kmers, tab, 1); });
}

}  // namespace

void MergeSeqs(int i, int j, int newId, ClustRec* recs) {
  Kmer& kmer = *Global::kmer;
  ProbString p1, p2, a1, a2;
  int64_t* k = nullptr;
  AddPart(kmer, i, p1, k);
  AddPart(kmer, j, p2, k);

  ClustRec& c = recs[newId];
  c.child1 = i;
  c.child2 = j;
  c.size = recs[i].size + recs[j].size;
  SetClusterKmers(newId, k, c.size);

  Global::needle->Align(p1, p2, a1, a2, Global::DiagRate);
  a1 *= static_cast<float>(recs[i].size) / static_cast<float>(c.size);
  a2 *= static_cast<float>(recs[j].size) / static_cast<float>(c.size);
  a1 += a2;
  if (static_cast<double>(c.size) > 100.0 / Global::ErrorRate) a1.Rectify(Global::ErrorRate);
  Profiles.Put(newId, a1);
  c.profileLen = a1.len;
}
