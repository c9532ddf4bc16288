// Merging two clusters: the abundance-weighted k-mer table and profile, the
// size and the links, and the rectification of large clusters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/readstore.h"
#include "cluster/merge.h"
#include "common/clustertab.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "profile/profilestore.h"

namespace {

// Index of a base in the profile columns ("-AGCTN_").
int Col(char base) { return static_cast<int>(strchr(RNAList, base) - RNAList); }

// Reads of equal length that differ only at the listed positions of the
// first one, with the given abundances, as the whole read store.
class MergeStore {
 public:
  MergeStore(const std::vector<std::string>& reads, const std::vector<int>& freq) : reads_(reads) {
    SeqNum = static_cast<int>(reads.size());
    SeqStrs = new char*[SeqNum];
    SeqLens = new int[SeqNum];
    Freq = new int[SeqNum];
    SeqID = new int[SeqNum];
    for (int r = 0; r < SeqNum; ++r) {
      SeqStrs[r] = reads_[r].data();
      SeqLens[r] = static_cast<int>(reads_[r].size());
      Freq[r] = freq[r];
      SeqID[r] = r;
    }
    static bool engines = false;
    if (!engines) Global::Init(SeqNum);
    engines = true;
    BuildKmer();
    ClRec = new ClustRec[2 * SeqNum];
    InitRecords(ClRec, 2 * SeqNum);
    for (int r = 0; r < SeqNum; ++r) ClRec[r].size = Freq[r];
    Profiles.Reset(SeqNum, SeqNum);
    MAX_DIST = Global::level_max + Global::level_step;
  }
  ~MergeStore() {
    FreeKmer();
    delete[] ClRec;
    Profiles.Reset(0, 0);
    delete[] SeqStrs;
    delete[] SeqLens;
    delete[] Freq;
    delete[] SeqID;
  }

 private:
  std::vector<std::string> reads_;
};

// A read's k-mer counts, counted afresh.
std::vector<int> Counts(int r) {
  std::vector<int> tab(Global::kmer->GetKmerLen());
  std::vector<int> seq(std::max(0, SeqLens[r] - Global::Kmer_Len + 1));
  Global::kmer->KmerCount(SeqStrs[r], tab.data(), seq.data());
  return tab;
}

const std::string kRead =
    "ACGTTGCAAGCTTACGGATCCATGCAAGTCGAACGGTAACAGGAAGCAGCTTGCTGCTTCGCTGACGAGTGGCGGACGGG";

std::string Substitute(std::string s, int pos, char base) {
  s[pos] = base;
  return s;
}

}  // namespace

struct MergeCase {
  int freqA, freqB;
  bool rectified;
};

// Two reads: the new table is the abundance-weighted sum, the profile the
// abundance-weighted average, and a cluster above 40000 reads (default error
// rate) loses the rare base of its mixed column.
TEST(MergeSeqs, TwoReadsWeightedByAbundance) {
  const int pos = 40;
  const char a = kRead[pos], b = a == 'A' ? 'C' : 'A';
  for (MergeCase c :
       {MergeCase{1, 1, false}, MergeCase{39999, 1, false}, MergeCase{40000, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.freqA) + "+" + std::to_string(c.freqB));
    MergeStore store({kRead, Substitute(kRead, pos, b)}, {c.freqA, c.freqB});
    MergeSeqs(0, 1, 2, ClRec);
    EXPECT_EQ(ClRec[2].child1, 0);
    EXPECT_EQ(ClRec[2].child2, 1);
    EXPECT_EQ(ClRec[2].size, c.freqA + c.freqB);
    const int tabLen = Global::kmer->GetKmerLen();
    const std::vector<int> t0 = Counts(0), t1 = Counts(1);
    const std::vector<int64_t> merged = WideTable(2);
    for (int k = 0; k < tabLen; ++k) {
      ASSERT_EQ(merged[k], c.freqA * t0[k] + c.freqB * t1[k]) << k;
    }
    ProbString p;
    Profiles.Get(SeqNum, p);
    ASSERT_EQ(p.len, static_cast<int>(kRead.size()));
    float wb = static_cast<float>(c.freqB) / static_cast<float>(c.freqA + c.freqB);
    EXPECT_NEAR(p.data[pos].prob[Col(b)], c.rectified ? 0.0f : wb, 1e-6f);
    EXPECT_NEAR(p.data[pos].prob[Col(a)], c.rectified ? 1.0f : 1.0f - wb, 1e-6f);
    EXPECT_NEAR(p.data[0].prob[Col(kRead[0])], 1.0f, 1e-6f);
  }
}

// A read of abundance 5 with a cluster of size 15: the read's table enters
// with weight 5 and the cluster's with 1; the profiles get 0.25 and 0.75.
TEST(MergeSeqs, ReadWithClusterWeightsBySize) {
  const int pos = 20;
  const char a = kRead[pos], b = a == 'G' ? 'T' : 'G';
  MergeStore store({kRead, kRead, Substitute(kRead, pos, b)}, {10, 5, 5});
  MergeSeqs(0, 1, 3, ClRec);
  MergeSeqs(2, 3, 4, ClRec);
  EXPECT_EQ(ClRec[4].size, 20);
  const int tabLen = Global::kmer->GetKmerLen();
  const std::vector<int> t2 = Counts(2);
  const std::vector<int64_t> t3 = WideTable(3), t4 = WideTable(4);
  for (int k = 0; k < tabLen; ++k) {
    ASSERT_EQ(t4[k], 5 * t2[k] + t3[k]) << k;
  }
  ProbString p;
  Profiles.Get(4, p);
  ASSERT_EQ(p.len, static_cast<int>(kRead.size()));
  EXPECT_NEAR(p.data[pos].prob[Col(b)], 0.25f, 1e-6f);
  EXPECT_NEAR(p.data[pos].prob[Col(a)], 0.75f, 1e-6f);
}

// What one rank prepared reaches the others as bytes: every part comes back
// as it was, whatever the width of the merged table (one byte a count up to
// 64 bits), records packed one after another are read back in turn, and a
// record read into parts that held another merge leaves nothing of it.
TEST(MergedParts, PackedPartsComeBackWhole) {
  auto same = [](const MergedParts& x, const MergedParts& y, int len) {
    EXPECT_EQ(x.i, y.i);
    EXPECT_EQ(x.j, y.j);
    EXPECT_EQ(x.profileLen, y.profileLen);
    const size_t bytes = ProfileStore::PackedBytes(x.profile);
    ASSERT_EQ(bytes, ProfileStore::PackedBytes(y.profile));
    EXPECT_EQ(0, memcmp(x.profile, y.profile, bytes));
    ASSERT_EQ(x.kmers.wide != nullptr, y.kmers.wide != nullptr);
    ASSERT_EQ(x.kmers.bytes, y.kmers.bytes);
    const void* tabX = x.kmers.wide ? static_cast<const void*>(x.kmers.wide) : x.kmers.narrow;
    const void* tabY = y.kmers.wide ? static_cast<const void*>(y.kmers.wide) : y.kmers.narrow;
    const size_t width = x.kmers.wide ? 8 : static_cast<size_t>(x.kmers.bytes);
    EXPECT_EQ(0, memcmp(tabX, tabY, width * static_cast<size_t>(len)));
    EXPECT_EQ(x.kmers.norm.codes, y.kmers.norm.codes);
    EXPECT_EQ(x.kmers.norm.vals, y.kmers.norm.vals);
    EXPECT_EQ(x.kmers.norm.sum, y.kmers.norm.sum);
    EXPECT_EQ(x.descent, y.descent);
  };
  struct Case {
    int freqA, freqB, width;
  };
  for (Case c :
       {Case{1, 1, 1}, Case{300, 1, 2}, Case{70000, 1, 4}, Case{INT32_MAX, INT32_MAX, 8}}) {
    SCOPED_TRACE(c.width);
    MergeStore store({kRead, Substitute(kRead, 40, 'C'), Substitute(kRead, 60, 'T')},
                     {c.freqA, c.freqB, 1});
    MergedParts first, second;
    PrepareMerge(0, 1, ClRec, first);
    PrepareMerge(1, 2, ClRec, second);
    first.descent = {{2, 0.25f}, {5, 0.0625f}};
    EXPECT_EQ(first.kmers.wide ? 8 : first.kmers.bytes, c.width);
    std::vector<unsigned char> bytes;
    PackParts(first, bytes);
    PackParts(second, bytes);
    MergedParts a, b;
    PrepareMerge(0, 2, ClRec, b);  // parts of another merge, to be replaced
    b.descent = {{9, 0.5f}, {8, 0.5f}, {7, 0.5f}};
    const unsigned char* next = UnpackParts(bytes.data(), a);
    EXPECT_EQ(UnpackParts(next, b), bytes.data() + bytes.size());
    same(first, a, Global::kmer->TabLen);
    same(second, b, Global::kmer->TabLen);
  }
}
