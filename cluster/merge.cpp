#include "cluster/merge.h"

#include <algorithm>
#include <cstdlib>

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

MergedParts::~MergedParts() { free(profile); }

void PrepareMerge(int i, int j, const ClustRec* recs, MergedParts& out) {
  Kmer& kmer = *Global::kmer;
  thread_local ProbString p1, p2, a1, a2;  // keep their room (threads prepare merges at once)
  int64_t* tab = nullptr;
  out.i = i;
  out.j = j;
  AddPart(kmer, i, p1, tab);
  AddPart(kmer, j, p2, tab);
  const int64_t size = recs[i].size + recs[j].size;
  PrepareClusterKmers(tab, size, out.kmers);
  Global::needle->Align(p1, p2, a1, a2, Global::DiagRate);
  a1 *= static_cast<float>(recs[i].size) / static_cast<float>(size);
  a2 *= static_cast<float>(recs[j].size) / static_cast<float>(size);
  a1 += a2;
  if (static_cast<double>(size) > 100.0 / Global::ErrorRate) a1.Rectify(Global::ErrorRate);
  free(out.profile);
  out.profile = ProfileStore::Pack(a1);
  out.profileLen = a1.len;
}

void InstallMerge(int newId, MergedParts& parts, ClustRec* recs) {
  ClustRec& c = recs[newId];
  c.child1 = parts.i;
  c.child2 = parts.j;
  c.size = recs[parts.i].size + recs[parts.j].size;
  SetClusterKmers(newId, parts.kmers);
  Profiles.PutPacked(newId, parts.profile);
  parts.profile = nullptr;
  c.profileLen = parts.profileLen;
}

void MergeSeqs(int i, int j, int newId, ClustRec* recs) {
  MergedParts parts;
  PrepareMerge(i, j, recs, parts);
  InstallMerge(newId, parts, recs);
}
