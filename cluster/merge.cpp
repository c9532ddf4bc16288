/*
 * Builds a merged cluster in two steps, so that the costly part can run on many threads or on
 * another rank. PrepareMerge reads the records and stored data of both parts and leaves the new
 * k-mer tables and profile in a MergedParts; PackParts and UnpackParts carry that across as bytes;
 * InstallMerge then writes it into the record and stores of the new id. The records of both parts
 * must keep their sizes between the two steps, since both read them.
 */
#include "cluster/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    // KmerAdd adds to what is there, so a new table has to start at zero.
    std::fill(kmers, kmers + kmer.TabLen, 0);
  }
  WithClusterKmers(id, [&](const auto* tab) { kmer.KmerAdd(kmers, tab, 1); });
}

template <class T>
void Put(std::vector<unsigned char>& out, const T* from, size_t count) {
  // Kept as an offset, since resize may move the buffer.
  const size_t at = out.size();
  out.resize(at + sizeof(T) * count);
  if (count > 0) memcpy(out.data() + at, from, sizeof(T) * count);
}

template <class T>
void Put(std::vector<unsigned char>& out, T value) {
  Put(out, &value, 1);
}

// Moves in past what it read, so calls must follow the order in which PackParts wrote the fields.
// Copying by memcpy also allows values at unaligned addresses, which occur after a profile of
// arbitrary length.
template <class T>
void Take(const unsigned char*& in, T* to, size_t count) {
  if (count > 0) memcpy(to, in, sizeof(T) * count);
  in += sizeof(T) * count;
}

template <class T>
T Take(const unsigned char*& in) {
  T value;
  Take(in, &value, 1);
  return value;
}

}  // namespace

MergedParts::~MergedParts() { free(profile); }

void PackParts(const MergedParts& parts, std::vector<unsigned char>& out) {
  const ReadyKmers& k = parts.kmers;
  const size_t tabLen = static_cast<size_t>(Global::kmer->TabLen);
  // The width tells the reader which table follows: 8 for the 64-bit one, the entry size for a
  // narrow one, 0 for none. A narrow table of width 8 would be read back as the wide one.
  const int32_t width = k.wide ? 8 : k.narrow ? k.bytes : 0;
  // The fixed head takes 44 bytes: four 32-bit integers, three 64-bit counts and a float. TabLen
  // is not sent, so both sides must use the same one.
  Put<int32_t>(out, parts.i);
  Put<int32_t>(out, parts.j);
  Put<int32_t>(out, parts.profileLen);
  Put<int32_t>(out, width);
  Put<uint64_t>(out, ProfileStore::PackedBytes(parts.profile));
  Put<uint64_t>(out, k.norm.codes.size());
  Put<uint64_t>(out, parts.descent.size());
  Put<float>(out, k.norm.sum);
  Put(out, parts.profile, ProfileStore::PackedBytes(parts.profile));
  if (width > 0)
    Put(out,
        static_cast<const unsigned char*>(k.wide ? static_cast<const void*>(k.wide) : k.narrow),
        tabLen * static_cast<size_t>(width));
  Put(out, k.norm.codes.data(), k.norm.codes.size());
  Put(out, k.norm.vals.data(), k.norm.vals.size());
  // Written field by field, 8 bytes a step, so the layout does not depend on how the pair is
  // stored.
  for (const auto& [centre, d] : parts.descent) {
    Put<int32_t>(out, centre);
    Put<float>(out, d);
  }
}

const unsigned char* UnpackParts(const unsigned char* in, MergedParts& parts) {
  ReadyKmers& k = parts.kmers;
  const size_t tabLen = static_cast<size_t>(Global::kmer->TabLen);
  parts.i = Take<int32_t>(in);
  parts.j = Take<int32_t>(in);
  parts.profileLen = Take<int32_t>(in);
  const int32_t width = Take<int32_t>(in);
  const size_t profileBytes = Take<uint64_t>(in);
  const size_t codes = Take<uint64_t>(in);
  const size_t steps = Take<uint64_t>(in);
  k.norm.sum = Take<float>(in);
  // Old buffers are freed and their pointers cleared first, so parts can be reused and holds null
  // where the record brings no profile or table.
  free(parts.profile);
  parts.profile = nullptr;
  if (profileBytes > 0) {
    parts.profile = static_cast<unsigned char*>(Malloc(profileBytes));
    Take(in, parts.profile, profileBytes);
  }
  free(k.wide);
  free(k.narrow);
  k.wide = nullptr;
  k.narrow = nullptr;
  k.bytes = 0;
  if (width > 0) {
    void* tab = Malloc(tabLen * static_cast<size_t>(width));
    Take(in, static_cast<unsigned char*>(tab), tabLen * static_cast<size_t>(width));
    if (width == 8) {
      k.wide = static_cast<int64_t*>(tab);
    } else {
      k.narrow = tab;
      k.bytes = width;
    }
  }
  std::vector<uint16_t> codeList(codes);  // sized exactly, as a table made here
  std::vector<float> vals(codes);
  Take(in, codeList.data(), codes);
  Take(in, vals.data(), codes);
  k.norm.codes.swap(codeList);
  k.norm.vals.swap(vals);
  parts.descent.resize(steps);
  for (auto& [centre, d] : parts.descent) {
    centre = Take<int32_t>(in);
    d = Take<float>(in);
  }
  return in;
}

void PrepareMerge(int i, int j, const ClustRec* recs, MergedParts& out) {
  Kmer& kmer = *Global::kmer;
  thread_local ProbString p1, p2, a1, a2;  // keep their room (threads prepare merges at once)
  int64_t* tab = nullptr;
  out.i = i;
  out.j = j;
  AddPart(kmer, i, p1, tab);
  AddPart(kmer, j, p2, tab);
  // Summed again by InstallMerge for the record; the weights below rest on the same total.
  const int64_t size = recs[i].size + recs[j].size;
  PrepareClusterKmers(tab, size, out.kmers);
  Global::needle->Align(p1, p2, a1, a2, Global::DiagRate);
  // Each profile counts by its share of the abundance: sizes 30 and 10 give 0.75 and 0.25. Both
  // must be scaled before they are added, and only after the alignment has given them matching
  // columns.
  a1 *= static_cast<float>(recs[i].size) / static_cast<float>(size);
  a2 *= static_cast<float>(recs[j].size) / static_cast<float>(size);
  a1 += a2;
  // Only large clusters are rectified: with an ErrorRate of 0.01 the size must exceed 10000.
  if (static_cast<double>(size) > 100.0 / Global::ErrorRate) a1.Rectify(Global::ErrorRate);
  free(out.profile);
  out.profile = ProfileStore::Pack(a1);
  // Read after Rectify, from the same profile that was packed.
  out.profileLen = a1.len;
}

// Sets only what describes the new cluster; the mergedInto links of the parts and the new tree
// leaf are not set here.
void InstallMerge(int newId, MergedParts& parts, ClustRec* recs) {
  ClustRec& c = recs[newId];
  c.child1 = parts.i;
  c.child2 = parts.j;
  c.size = recs[parts.i].size + recs[parts.j].size;
  SetClusterKmers(newId, parts.kmers);
  Profiles.PutPacked(newId, parts.profile);
  // The store has taken the buffer; without this the destructor of parts would free it a second
  // time.
  parts.profile = nullptr;
  c.profileLen = parts.profileLen;
}

// The descent stays empty on this path, as PrepareMerge does not fill it.
void MergeSeqs(int i, int j, int newId, ClustRec* recs) {
  MergedParts parts;
  PrepareMerge(i, j, recs, parts);
  InstallMerge(newId, parts, recs);
}
