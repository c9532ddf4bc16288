// Samples of the reads: the annotation in a name, group files and count
// tables with their faults, and the checks of read names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtool.h"
#include "driver/samplein.h"

namespace {

// Turns read names, group files and count tables into a SampleTable and compares it, or the error
// text, with what is expected. Reads supplies the two arrays that the parsers take, labels and
// abundances. The abundances are input for names and group files, but a count table overwrites
// them with its totals. Dump writes a table as one line of text, so that a whole result can be
// compared at once.
struct Reads {
  std::vector<std::string> text;
  std::vector<char*> labels;
  std::vector<int> freq;
  explicit Reads(std::vector<std::string> names) : text(std::move(names)) {
    // The pointers lead into the strings of text, so text must neither grow nor be replaced
    // afterwards, and a copied Reads would still point into its source.
    for (std::string& t : text) labels.push_back(t.data());
    freq.assign(text.size(), 1);
  }
  int n() const { return static_cast<int>(text.size()); }
};

// (sample index, count) of each record, with the sample named.
std::string Dump(const SampleTable& st) {
  std::string s;
  // Record p owns the entries from start[p] up to start[p + 1], so start has one element more than
  // there are records. Writing p + 1 on the left keeps an empty start from wrapping around.
  for (size_t p = 0; p + 1 < st.start.size(); ++p) {
    for (size_t e = st.start[p]; e < st.start[p + 1]; ++e)
      s += st.names[static_cast<size_t>(st.entries[e].first)] + ":" +
           std::to_string(st.entries[e].second) + " ";
    // The bar closes a record even when it has no entries, so positions stay visible in the text.
    s += "|";
  }
  return s;
}

TEST(SampleAnnotation, ValueAtTheStartOrAfterASemicolon) {
  struct Case {
    const char* label;
    bool has;
    const char* sample;
  };
  // A value ends at the next semicolon or at white space. An empty value still counts as found,
  // which lets SamplesFromNames report it as a fault instead of as a missing annotation.
  const std::vector<Case> cases = {
      {"r1;sample=A", true, "A"},  {"r1;size=3;sample=S_1;ee=0.1 desc", true, "S_1"},
      {"sample=B;r1", true, "B"},  {"r1;barcodelabel=C;", true, "C"},
      {"r1;sample=", true, ""},    {"r1 sample=A", false, ""},  // only the name counts
      {"r1;xsample=A", false, ""}, {"r1_sample=A", false, ""},
  };
  for (const Case& c : cases) {
    std::string s;
    EXPECT_EQ(SampleAnnotation(c.label, &s), c.has) << c.label;
    if (c.has) {
      EXPECT_EQ(s, c.sample) << c.label;
    }
  }
}

TEST(SamplesFromNames, AllOrNone) {
  Reads r({"a;sample=B", "b;sample=A", "c;sample=B"});
  r.freq = {2, 3, 4};
  SampleTable st;
  std::string err;
  ASSERT_TRUE(SamplesFromNames(r.labels.data(), r.freq.data(), r.n(), &st, &err)) << err;
  // Names come out sorted although B is met first, so A has index 0 and the first record points to
  // index 1.
  EXPECT_EQ(st.names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Dump(st), "B:2 |A:3 |B:4 |");

  Reads none({"a", "b"});
  // No annotation at all is a success with an empty table. The same st is passed again, so the
  // samples of the first call must be gone.
  ASSERT_TRUE(SamplesFromNames(none.labels.data(), none.freq.data(), none.n(), &st, &err));
  EXPECT_TRUE(st.Empty());

  Reads some({"a", "b;sample=A"});
  EXPECT_FALSE(SamplesFromNames(some.labels.data(), some.freq.data(), some.n(), &st, &err));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(err.rfind("Read a (record 1 of the FASTA file) has no ;sample=NAME", 0), 0u) << err;
  Reads empty({"a;sample=", "b;sample=A"});
  EXPECT_FALSE(SamplesFromNames(empty.labels.data(), empty.freq.data(), empty.n(), &st, &err));
  EXPECT_NE(err.find("has an empty sample name"), std::string::npos) << err;
}

TEST(GroupFile, WhiteSpaceAndLineEnds) {
  ScratchDir dir;
  // The file lists b first while the reads begin with a. The table follows the reads, and each
  // count comes from freq.
  WriteFile(dir.file("g"), "b  S2\r\n\na\tS1\r\nc S1\n");
  Reads r({"a desc", "b", "c"});
  r.freq = {5, 6, 7};
  SampleTable st;
  std::string err;
  ASSERT_TRUE(
      ReadGroupFile(dir.file("g").c_str(), r.labels.data(), r.freq.data(), r.n(), &st, &err))
      << err;
  EXPECT_EQ(Dump(st), "S1:5 |S2:6 |S1:7 |");
}

TEST(GroupFile, FaultsNameTheLine) {
  struct Case {
    const char* content;
    const char* message;
  };
  // A fault tied to a line gives its number. That read b is missing is known only at the end of
  // the file, so that message names the FASTA record instead.
  const std::vector<Case> cases = {
      {"a\tS1\nb\tS2\nb\tS1\n", "line 3: 'b' is listed twice"},
      {"a\tS1\nb\tS2 extra\n", "line 2: more than a name and a group: 'extra'"},
      {"a\tS1\n", "read b (record 2 of the FASTA file) is not listed"},
      {"a\tS1\nb\tS2\nz\tS1\n", "line 3: 'z' is not a read of the FASTA file"},
  };
  ScratchDir dir;
  Reads r({"a", "b"});
  for (const Case& c : cases) {
    WriteFile(dir.file("g"), c.content);
    // Table and message are new for each case, so nothing from an earlier case can satisfy the
    // checks.
    SampleTable st;
    std::string err;
    EXPECT_FALSE(
        ReadGroupFile(dir.file("g").c_str(), r.labels.data(), r.freq.data(), r.n(), &st, &err))
        << c.content;
    EXPECT_EQ(err, "Group file " + dir.file("g") + ": " + c.message + "\n");
  }
}

TEST(CountTable, PlainCompressedAndWithoutGroups) {
  ScratchDir dir;
  Reads r({"a", "b", "c"});
  struct Case {
    const char* content;
    const char* dump;  // "" when the table has no groups
  };
  // Group Z has the first column but Y is dumped first, as names are sorted. Counts of zero leave
  // no entry: b has 0 in Z and shows only Y:1. In the compressed form groups are numbered from 1,
  // so "1,2" is two reads of Z and "2,3" three of Y.
  const std::vector<Case> cases = {
      {"Representative_Sequence\ttotal\tZ\tY\na\t5\t2\t3\nb\t1\t0\t1\nc\t7\t7\t0\n",
       "Y:3 Z:2 |Y:1 |Z:7 |"},
      {"#Compressed Format: groupIndex,abundance.\n#1,Z\t2,Y\n"
       "Representative_Sequence\ttotal\tZ\tY\r\na\t5\t1,2\t2,3\r\nb\t1\t2,1\nc\t7\t1,7\n",
       "Y:3 Z:2 |Y:1 |Z:7 |"},
      {"Representative_Sequence\ttotal\nc\t7\na\t5\nb\t1\n", ""},
  };
  for (const Case& c : cases) {
    WriteFile(dir.file("ct"), c.content);
    SampleTable st;
    std::string err;
    // Reset for each case, so the totals 5, 1 and 7 must come from the table just read.
    r.freq = {1, 1, 1};
    ASSERT_TRUE(
        ReadCountTable(dir.file("ct").c_str(), r.labels.data(), r.freq.data(), r.n(), &st, &err))
        << c.content << err;
    EXPECT_EQ(r.freq, (std::vector<int>{5, 1, 7}));
    EXPECT_EQ(Dump(st), c.dump);
  }
}

TEST(CountTable, FaultsNameTheLine) {
  struct Case {
    const char* content;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"", "no header line"},
      {"Representative_Sequence\ttotal\tA\tA\n", "line 1: the group A has two columns"},
      {"Representative_Sequence\ttotal\tA\na\t2\t2\nb\t1\n",
       "line 3: 2 columns where the "
       "header names 3"},
      {"Representative_Sequence\ttotal\na\t2\t2\n", "line 2: more columns than the header names"},
      {"Representative_Sequence\ttotal\tA\na\t2\tx\n",
       "line 2: the count of group A is not a whole number: 'x'"},
      {"Representative_Sequence\ttotal\na\t2.5\n",
       "line 2: the total of 'a' is not a whole number of 1 to 2147483647"},
      {"Representative_Sequence\ttotal\na\t2147483648\n",
       "line 2: the total of 'a' is not a whole number of 1 to 2147483647"},
      {"#Compressed Format\nRepresentative_Sequence\ttotal\tA\na\t2\t2,2\n",
       "line 3: '2,2' is not a group index and a count"},
      {"Representative_Sequence\ttotal\na\t2\n",
       "read b (record 2 of the FASTA file) is not "
       "listed"},
  };
  ScratchDir dir;
  Reads r({"a", "b"});
  for (const Case& c : cases) {
    WriteFile(dir.file("ct"), c.content);
    SampleTable st;
    std::string err;
    EXPECT_FALSE(
        ReadCountTable(dir.file("ct").c_str(), r.labels.data(), r.freq.data(), r.n(), &st, &err))
        << c.content;
    // The whole message is compared, including the path and the line end.
    EXPECT_EQ(err, "Count table " + dir.file("ct") + ": " + c.message + "\n") << c.content;
  }
}

TEST(CheckReadNames, FirstRepeatAndCommas) {
  Reads ok({"a x", "b", "a,b"});
  EXPECT_EQ(CheckReadNames(ok.labels.data(), ok.n(), false), "");
  // The last argument switches the comma check on; with false the same names pass.
  EXPECT_EQ(CheckReadNames(ok.labels.data(), ok.n(), true).rfind("Read a,b (record 3", 0), 0u);
  // Record 5 repeats record 1 as well, but the repeat at record 4 comes first and is the one
  // reported. "b y" counts as b, since a name ends at the first blank.
  Reads twice({"a x", "b", "c", "b y", "a"});
  EXPECT_EQ(CheckReadNames(twice.labels.data(), twice.n(), false),
            "Read name b of record 4 of the FASTA file repeats record 2: outputs by name need "
            "distinct names\n");
}

}  // namespace
