// The read table: frequency file, canonical order, statistics and the
// rearrangement on the other ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/readstore.h"
#include "common/runtool.h"
#include "driver/readtable.h"

namespace {

// Fills the process-wide read arrays from plain vectors, runs the table code on them and compares
// the result with the untouched vectors. SortSeqs, with Dereplicate before it where identical
// records are to merge, decides the order on rank zero; ArrangeSeqs then rebuilds that order in a
// second store from copied SeqID and Freq values. The arrays are globals, so one store may exist
// at a time, and tests with two ranks end the first store's scope before opening the second. The
// frequency-file test needs no store: it writes each text to a scratch file and checks the
// abundances or the message.
struct Read {
  std::string seq;
  int freq;
};

// Installs reads in file order into the process-wide store.
class StoreFixture {
 public:
  // SeqLens is allocated but not filled; the tests look at it only after SortSeqs or ArrangeSeqs
  // has run.
  explicit StoreFixture(const std::vector<Read>& reads) {
    SeqNum = static_cast<int>(reads.size());
    // One slot more than needed, so that an empty vector does not ask for zero bytes, for which
    // malloc may return null.
    size_t n = reads.size() + 1;
    SeqStrs = static_cast<char**>(malloc(n * sizeof(char*)));
    SeqLens = static_cast<int*>(malloc(n * sizeof(int)));
    Freq = static_cast<int*>(malloc(n * sizeof(int)));
    SeqID = static_cast<int*>(malloc(n * sizeof(int)));
    for (size_t i = 0; i < reads.size(); ++i) {
      // The store needs its own heap copy, because the destructor hands each string to free.
      SeqStrs[i] = strdup(reads[i].seq.c_str());
      Freq[i] = reads[i].freq;
      // Before any sort, SeqID[i] is i, the input position. The tests use it later to find the
      // original record of a sorted read.
      SeqID[i] = static_cast<int>(i);
    }
  }
  ~StoreFixture() {
    // Runs to SeqNum as the tested code left it: once Dereplicate has lowered it from 6 to 3,
    // three strings are freed here.
    for (int i = 0; i < SeqNum; ++i) free(SeqStrs[i]);
    // The arrays go back through free, so a function that replaces one of these pointers has to
    // use malloc for the new array.
    free(SeqStrs);
    free(SeqLens);
    free(Freq);
    free(SeqID);
    SeqNum = 0;
    // The next store must not inherit the duplicate lists of this one; the test on distinct
    // records expects DupStart to be empty.
    DupStart.clear();
    DupPos.clear();
  }
};

// Reads of one repeated base differ in nothing but length, which leaves length and abundance to
// decide their order. The length must not be negative, since the cast would turn it into a huge
// size.
std::string Seq(int len) { return std::string(static_cast<size_t>(len), 'A'); }

// Reads in the stated order: all long reads (longer than the mean) first, by
// abundance then length, both decreasing; then the rest by length then
// abundance; equal ones by sequence, and identical reads in input order.
void ExpectCanonicalOrder(const std::vector<Read>& reads) {
  // Comparing neighbours is enough because the order is transitive. With no read or one read the
  // loop does nothing.
  for (int k = 0; k + 1 < SeqNum; ++k) {
    const Read& a = reads[static_cast<size_t>(SeqID[k])];
    const Read& b = reads[static_cast<size_t>(SeqID[k + 1])];
    // The comparison is strict, so a read exactly as long as the mean belongs to the second group.
    bool longA = static_cast<float>(a.seq.size()) > AveSeqLen;
    bool longB = static_cast<float>(b.seq.size()) > AveSeqLen;
    // As numbers true is 1 and false is 0, so this fails when a long read follows one that is not
    // long.
    ASSERT_GE(longA, longB) << "position " << k;
    if (longA != longB) continue;
    // For two long reads abundance decides first, and only equal abundances go on to the length
    // check below. Other pairs start with length.
    if (longA) {
      ASSERT_GE(a.freq, b.freq) << "position " << k;
      if (a.freq != b.freq) continue;
    }
    ASSERT_GE(a.seq.size(), b.seq.size()) << "position " << k;
    if (a.seq.size() != b.seq.size()) continue;
    // Two long reads that get here already have equal abundance, so this check decides only for
    // the pairs that are not long.
    ASSERT_GE(a.freq, b.freq) << "position " << k;
    if (a.freq != b.freq) continue;
    ASSERT_LE(a.seq, b.seq) << "position " << k;
    if (a.seq == b.seq) {
      // Identical reads keep rising input positions, so the order has no ties left that could come
      // out differently in another run.
      ASSERT_LT(SeqID[k], SeqID[k + 1]) << "stable at position " << k;
    }
  }
}

TEST(SortSeqs, RandomReadsFollowTheCanonicalOrderAndKeepTheirData) {
  std::mt19937 rng(3);
  std::vector<Read> reads;
  // Two last bases of A or C: many reads of one length and abundance differ
  // only in their sequence, some are identical.
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 80 to 119 with the two last bases. 40 lengths, 4 endings and 6 abundances
    // make 960 combinations, so 2000 reads must contain repeats.
    std::string s = Seq(78 + static_cast<int>(rng() % 40));
    s += "AC"[rng() % 2];
    s += "AC"[rng() % 2];
    reads.push_back({s, 1 + static_cast<int>(rng() % 6)});
  }
  StoreFixture store(reads);
  SortSeqs();

  int64_t sum = 0, weighted = 0;
  for (const Read& r : reads) {
    sum += r.freq;
    weighted += static_cast<int64_t>(r.freq) * static_cast<int64_t>(r.seq.size());
  }
  EXPECT_EQ(SumFreq, sum);
  // The mean is weighted by abundance and computed in double before it is narrowed; the comparison
  // allows a few units in the last place.
  EXPECT_FLOAT_EQ(AveSeqLen, static_cast<float>(static_cast<double>(weighted) / sum));
  std::vector<bool> seen(reads.size());
  for (int k = 0; k < SeqNum; ++k) {
    // SeqNum entries without a repeat, all within the input range, can only be a permutation of
    // it.
    ASSERT_FALSE(seen[static_cast<size_t>(SeqID[k])]) << "SeqID is not a permutation";
    seen[static_cast<size_t>(SeqID[k])] = true;
    const Read& r = reads[static_cast<size_t>(SeqID[k])];
    ASSERT_EQ(SeqStrs[k], r.seq);
    ASSERT_EQ(SeqLens[k], static_cast<int>(r.seq.size()));
    ASSERT_EQ(Freq[k], r.freq);
  }
  ExpectCanonicalOrder(reads);
}

// The order is one of content: the same reads in any input order give the
// same sequence of reads.
TEST(SortSeqs, InputOrderDoesNotMatter) {
  std::mt19937 rng(11);
  std::vector<Read> reads;
  for (int i = 0; i < 400; ++i) {
    std::string s = Seq(90 + static_cast<int>(rng() % 20));
    for (int k = 0; k < 6; ++k) s[rng() % s.size()] = "ACGT"[rng() % 4];
    reads.push_back({s, 1 + static_cast<int>(rng() % 3)});
  }
  std::vector<std::pair<std::string, int>> first;
  for (int round = 0; round < 3; ++round) {
    // The first round is shuffled too, so the reference does not come from the order in which the
    // reads were made.
    std::shuffle(reads.begin(), reads.end(), rng);
    StoreFixture store(reads);
    SortSeqs();
    // Sequence and abundance are compared but not SeqID, because input positions change with each
    // shuffle.
    std::vector<std::pair<std::string, int>> got;
    for (int k = 0; k < SeqNum; ++k) got.emplace_back(SeqStrs[k], Freq[k]);
    if (round == 0)
      first = got;
    else
      ASSERT_EQ(got, first) << "round " << round;
  }
}

// Identical records become one read with the summed abundance, named by its
// first record; the further records follow the read through the sort, and
// the other ranks keep the same reads.
TEST(Dereplicate, IdenticalRecordsBecomeOneRead) {
  // ACGTACGT stands at 0, 2 and 5 with 2 + 3 + 1 = 6, CCCC at 1 and 4 with 1 + 4 = 5, and GGGGGG
  // at 3 with 1.
  std::vector<Read> reads = {{"ACGTACGT", 2}, {"CCCC", 1}, {"ACGTACGT", 3},
                             {"GGGGGG", 1},   {"CCCC", 4}, {"ACGTACGT", 1}};
  std::vector<std::string> seqs;
  std::vector<int> ids, freqs;
  {
    StoreFixture rank0(reads);
    Dereplicate();
    ASSERT_EQ(SeqNum, 3);
    SortSeqs();
    EXPECT_EQ(SumFreq, 12);
    for (int k = 0; k < SeqNum; ++k) seqs.push_back(SeqStrs[k]);
    // Copied out because the arrays are freed at the end of this block.
    ids.assign(SeqID, SeqID + SeqNum);
    freqs.assign(Freq, Freq + SeqNum);
    // The mean is (8 * 6 + 6 * 1 + 4 * 5) / 12, about 6.2. Only ACGTACGT is longer; the other two
    // go by length, so GGGGGG comes before CCCC despite its lower abundance.
    EXPECT_EQ(seqs, (std::vector<std::string>{"ACGTACGT", "GGGGGG", "CCCC"}));
    EXPECT_EQ(ids, (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(freqs, (std::vector<int>{6, 1, 5}));
    std::vector<std::vector<int>> records(SeqNum);
    const ReadRecords rr = StoreRecords();
    for (int k = 0; k < SeqNum; ++k) rr.ForEach(k, [&](int p) { records[k].push_back(p); });
    EXPECT_EQ(records, (std::vector<std::vector<int>>{{0, 2, 5}, {3}, {1, 4}}));
  }
  std::vector<Read> plain = reads;
  // This rank starts with abundance 1 everywhere, so the sum of 12 at the end can only come from
  // the copied values; its own would give 6.
  for (Read& r : plain) r.freq = 1;
  StoreFixture other(plain);
  std::copy(ids.begin(), ids.end(), SeqID);
  std::copy(freqs.begin(), freqs.end(), Freq);
  // SeqNum is still 6 here. The argument tells ArrangeSeqs that only the first three entries of
  // SeqID and Freq hold kept reads.
  ArrangeSeqs(static_cast<int>(ids.size()));
  ASSERT_EQ(SeqNum, 3);
  for (int k = 0; k < SeqNum; ++k) EXPECT_EQ(SeqStrs[k], seqs[static_cast<size_t>(k)]);
  EXPECT_EQ(SumFreq, 12);
}

TEST(Dereplicate, DistinctRecordsStayAsTheyAre) {
  // ACG is a prefix of both other reads, and those two differ only in the last base, so neither
  // kind of likeness may count as identity.
  StoreFixture store({{"ACGT", 1}, {"ACGA", 2}, {"ACG", 1}});
  Dereplicate();
  EXPECT_EQ(SeqNum, 3);
  EXPECT_TRUE(DupStart.empty());
  EXPECT_EQ(std::vector<int>(SeqID, SeqID + 3), (std::vector<int>{0, 1, 2}));
}

TEST(Dereplicate, SummedAbundanceBeyondIntMaxEndsTheRun) {
  // The statement runs in a child process, so its exit does not end the test program. INT_MAX - 1
  // plus 2 is one more than an int can hold.
  EXPECT_EXIT(
      {
        StoreFixture store({{"ACGT", INT_MAX - 1}, {"ACGT", 2}});
        Dereplicate();
      },
      testing::ExitedWithCode(1), "identical to FASTA record 1 sum beyond");
}

TEST(SortSeqs, LongAndAbundantFirst) {
  // Weighted mean length exactly 100: a read of 150 with abundance 5 comes
  // before one of 200 with abundance 1; one of 90 with abundance 10 after
  // one of 95 with abundance 1.
  std::vector<Read> reads = {
      {Seq(200), 1}, {Seq(150), 5}, {Seq(95), 1}, {Seq(90), 10}, {Seq(51), 5}};
  StoreFixture store(reads);
  SortSeqs();
  // 200 + 750 + 95 + 900 + 255 = 2200 bases over a total abundance of 22.
  ASSERT_FLOAT_EQ(AveSeqLen, 100.0f);
  EXPECT_EQ(std::vector<int>(SeqID, SeqID + SeqNum), (std::vector<int>{1, 0, 2, 3, 4}));
}

TEST(SortSeqs, NoReadsGiveZeroAbundanceAndNaNMean) {
  StoreFixture store({});
  SortSeqs();
  EXPECT_EQ(SumFreq, 0);
  // Zero bases over zero reads is NaN, which is unequal even to itself and so needs isnan.
  EXPECT_TRUE(std::isnan(AveSeqLen));
}

TEST(SortSeqs, SumsBeyondThirtyTwoBits) {
  StoreFixture store({{Seq(300), INT_MAX}, {Seq(100), INT_MAX}, {Seq(200), 2}});
  SortSeqs();
  // The sum is 2^32, which would be 0 if it were kept in 32 bits. The cast comes before the
  // multiplication so that the expected value does not overflow either.
  EXPECT_EQ(SumFreq, 2 * static_cast<int64_t>(INT_MAX) + 2);
  double mean = (400.0 * INT_MAX + 400.0) / (2.0 * INT_MAX + 2.0);
  EXPECT_FLOAT_EQ(AveSeqLen, static_cast<float>(mean));
}

TEST(ArrangeSeqs, OtherRanksRebuildTheOrderOfRankZero) {
  std::mt19937 rng(5);
  std::vector<Read> reads;
  // 30 lengths and 4 abundances give 120 combinations for 300 reads, so many ties have to come out
  // the same on both ranks.
  for (int i = 0; i < 300; ++i)
    reads.push_back({Seq(50 + static_cast<int>(rng() % 30)), 1 + static_cast<int>(rng() % 4)});
  std::vector<std::string> seqs;
  std::vector<int> ids, freqs;
  float mean;
  {
    StoreFixture rank0(reads);
    SortSeqs();
    for (int k = 0; k < SeqNum; ++k) seqs.push_back(SeqStrs[k]);
    ids.assign(SeqID, SeqID + SeqNum);
    freqs.assign(Freq, Freq + SeqNum);
    mean = AveSeqLen;
  }
  std::vector<Read> plain = reads;
  for (Read& r : plain) r.freq = 1;
  StoreFixture other(plain);
  std::copy(ids.begin(), ids.end(), SeqID);
  std::copy(freqs.begin(), freqs.end(), Freq);
  ArrangeSeqs(SeqNum);
  for (int k = 0; k < SeqNum; ++k) {
    ASSERT_EQ(SeqStrs[k], seqs[static_cast<size_t>(k)]);
    ASSERT_EQ(SeqLens[k], static_cast<int>(seqs[static_cast<size_t>(k)].size()));
  }
  // Compared exactly, not within a tolerance: the split into long and other reads depends on this
  // value, so the ranks must hold the same float.
  EXPECT_EQ(AveSeqLen, mean);
}

struct FreqCase {
  const char* name;
  std::string text;
  // How many of the four labels the case uses, from 1 to 4.
  int reads;
  bool ok;
  std::vector<int> want;  // abundances when ok
  const char* message;    // part of the message otherwise
};

// Reads a, b, c, d (headers with a description after the name).
TEST(ReadFreqFile, RecordsAndFaults) {
  const std::vector<FreqCase> cases = {
      {"one per line", "a 3\nb 1\nc 12\n", 3, true, {3, 1, 12}, ""},
      {"fewer records, CR LF, blank lines, tabs",
       "a\t4\r\n\r\n  b 9\n\n",
       4,
       true,
       {4, 9, 1, 1},
       ""},
      {"empty file", "", 2, true, {1, 1}, ""},
      {"more records than reads", "a 1\nb 2\nc 3\n", 2, false, {}, "record 3 (line 3) is beyond"},
      {"count not an integer", "a 1\nb 2x\n", 2, false, {}, "record 2 (line 2): the count 2x"},
      {"count is a word", "a 1\nb c\n", 3, false, {}, "record 2 (line 2): the count c"},
      {"count of zero", "a 0\n", 1, false, {}, "record 1 (line 1): the count 0 is outside"},
      {"negative count", "a 2\nb -4\n", 2, false, {}, "record 2 (line 2): the count -4"},
      {"count beyond 32 bits", "a 99999999999\n", 1, false, {}, "record 1 (line 1): the count"},
      {"missing count", "a 1\nb", 2, false, {}, "record 2 (line 2): a record is one line"},
      {"bare counts", "5\n7\n", 2, false, {}, "holding the read name and its count"},
      {"a third column", "a 1\nb 2 x\n", 2, false, {}, "record 2 (line 2): a record is one line"},
      {"records across lines", "a\n5 b\t6\n", 2, false, {}, "record 1 (line 1)"},
      {"sorted by label", "b 2\na 1\n", 2, false, {}, "record 1 (line 1): the label b is not"},
      {"another sample's labels", "a 1\nzz 4\n", 3, false, {}, "the label zz is not the name"},
      {"the whole header as label", "a 1\nb_x 4\n", 3, false, {}, "of the FASTA file, b\n"},
  };
  char la[] = "a", lb[] = "b extra words", lc[] = "c;size=3", ld[] = "d";
  lc[1] = '\0';  // "c"
  const char* const labels[] = {la, lb, lc, ld};
  ScratchDir dir;
  for (const FreqCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("reads.freq");
    WriteFile(path, c.text);
    // Each abundance is preset to 1. Reads beyond the last record keep it, as c and d do when the
    // file ends after b.
    std::vector<int> freq(static_cast<size_t>(c.reads), 1);
    std::string err;
    bool ok = ReadFreqFile(path.c_str(), labels, freq.data(), c.reads, &err);
    ASSERT_EQ(ok, c.ok) << err;
    if (ok) {
      EXPECT_EQ(freq, c.want);
    } else {
      EXPECT_NE(err.find(path), std::string::npos) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
  }
  std::string err;
  // The file was never written, so the call has to fail on opening it.
  int f = 1;
  EXPECT_FALSE(ReadFreqFile(dir.file("absent.freq").c_str(), labels, &f, 1, &err));
  EXPECT_EQ(err, "Cannot find frequency file " + dir.file("absent.freq") +
                     ": No such file or directory\n");
}

}  // namespace
