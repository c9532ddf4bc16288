// The FASTA record parser fed in pieces of every size, and the collective
// reader on files larger than one block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/runtool.h"
#include "driver/fastaread.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// The records of the arrays, which are released.
Records Collect(char** labels, char** seqs, int n) {
  // Each string is copied into the result before its buffer is freed; the two pointer arrays go
  // last, since the loop still reads them.
  Records r;
  for (int i = 0; i < n; ++i) {
    r.emplace_back(labels[i], seqs[i]);
    free(labels[i]);
    free(seqs[i]);
  }
  free(labels);
  free(seqs);
  return r;
}

Records Take(FastaParser& p) {
  // Release fills in the two arrays but gives no length, so the count is asked for first.
  int n = p.Count();
  char** labels = nullptr;
  char** seqs = nullptr;
  p.Release(labels, seqs);
  return Collect(labels, seqs, n);
}

// Feeds `text` cut at the given piece lengths (cycled).
Records ParseSplit(const std::string& text, const std::vector<size_t>& pieces) {
  FastaParser p;
  size_t at = 0;
  // The loop ends only when the whole text is fed, so a piece length of zero at every position
  // would keep it running. With lengths 2, 3, 5 a text of 12 bytes is fed as 2, 3, 5 and 2.
  for (size_t i = 0; at < text.size(); ++i) {
    size_t n = std::min(pieces[i % pieces.size()], text.size() - at);
    p.Feed(text.data() + at, n);
    at += n;
  }
  // Finish closes the last record, which has no following header to end it; Take must come after
  // it.
  p.Finish();
  return Take(p);
}

// One input text with the records expected from it, whatever the cuts between pieces.
struct ParseCase {
  const char* name;
  std::string text;
  Records want;
};

std::string Repeat(const std::string& s, size_t times) {
  std::string r;
  for (size_t i = 0; i < times; ++i) r += s;
  return r;
}

// Only A, C, G and T in either case survive in a sequence: acgtNNacgt gives ACGTACGT, and the next
// line, R-Y.1 a, tab, c, adds A and C, which makes ACGTACGTAC. The '@@@@' quality line checks that
// '@' there does not open a new record.
std::vector<ParseCase> Cases() {
  return {
      {"two records, wrapped lines",
       ">r1 x\nACGT\nTTGA\n>r2\nGG\n",
       {{"r1 x", "ACGTTTGA"}, {"r2", "GG"}}},
      {"carriage returns", ">r1\r\nAC\r\nGT\r\n>r2\r\nA\r\n", {{"r1", "ACGT"}, {"r2", "A"}}},
      {"letters reduced and upper-cased", ">s\nacgtNNacgt\nR-Y.1 a\tc\n", {{"s", "ACGTACGTAC"}}},
      {"inner '>' skipped, spaces and tabs kept", ">a>b c\td\nA\n", {{"ab c\td", "A"}}},
      {"header then header gives an empty sequence", ">e\n>f\nC\n", {{"e", ""}, {"f", "C"}}},
      {"last header with a line end is a record", ">g\nT\n>h\n", {{"g", "T"}, {"h", ""}}},
      {"last header without a line end is a record", ">g\nT\n>h", {{"g", "T"}, {"h", ""}}},
      {"last sequence without a final line end", ">i\nAC\nGT", {{"i", "ACGT"}}},
      {"last record with no kept letter is kept", ">j\nA\n>k\nNN\n", {{"j", "A"}, {"k", ""}}},
      {"blank lines before the first record", "\n \r\n>a\nAC\n", {{"a", "AC"}}},
      {"empty label", ">\nA\n", {{"", "A"}}},
      {"label and sequence far beyond one block",
       ">" + std::string(200000, 'L') + "\n" + Repeat(std::string(70, 'c') + "\n", 3000) +
           ">z\nA\n",
       {{std::string(200000, 'L'), std::string(210000, 'C')}, {"z", "A"}}},
      {"FASTQ records, CR LF, a '+' line with the label",
       "@r1 x\r\nACGTN\r\n+r1 x\r\nII#II\r\n@r2\nacgt\n+\n@@@@\n",
       {{"r1 x", "ACGT"}, {"r2", "ACGT"}}},
      {"FASTQ wrapped sequence and quality, blank lines between records",
       "\n@a>b\nAC\nGT\n+\nII\nII\n\n\n@e\n\n+\n\n@z\nT\n+\n!",
       {{"ab", "ACGT"}, {"e", ""}, {"z", "T"}}},
  };
}

// The same reads as FASTQ and as FASTA give the same records.
TEST(FastaParser, FastqGivesTheRecordsOfTheSameReadsAsFasta) {
  // The fixed seed makes the generator give the same reads on every run, so a failure can be
  // repeated.
  std::mt19937 rng(3);
  std::string fasta, fastq;
  for (int i = 0; i < 500; ++i) {
    std::string seq;
    // The bound is drawn anew at each turn: a read has at least 100 letters and at most 399.
    for (int j = 0; j < 100 + static_cast<int>(rng() % 300); ++j) seq += "ACGTacgtN"[rng() % 9];
    const std::string label = "read" + std::to_string(i) + " sample=x";
    fasta += ">" + label + "\n" + seq + "\n";
    // The quality has one character for each raw sequence letter, N included, because the lengths
    // are compared before N is dropped.
    fastq += "@" + label + "\n" + seq + "\n+\n" + std::string(seq.size(), 'F') + "\n";
  }
  const Records want = ParseSplit(fasta, {fasta.size()});
  // Without this check two empty results would compare equal and the test would show nothing.
  ASSERT_EQ(want.size(), 500u);
  EXPECT_EQ(ParseSplit(fastq, {fastq.size()}), want);
  EXPECT_EQ(ParseSplit(fastq, {1, 7, 4096}), want);
}

// A malformed input is refused, with the FASTQ line that shows the fault.
TEST(FastaParser, MalformedInputIsRefusedWithItsLine) {
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"neither '>' nor '@' first", "ACGT\n>a\nAC\n", "expected '>' to start FASTA label"},
      {"short quality", "@a\nACGT\n+\nIII\n@b\nA\n+\nI\n", "line 5: the record of line 1"},
      {"long quality", "@a\nAC\n+\nIII\n", "line 4: the record of line 1 has 3 quality"},
      {"no '+' line", "@a\nAC\n+\nII\n@b\nAC\n", "line 6: the FASTQ record of line 5 ends"},
      {"no quality line", "@a\nAC\n+\n", "line 3: the FASTQ record of line 1 ends"},
      {"a record not starting with '@'", "@a\nA\n+\nI\nb\nA\n+\nI\n", "line 5: a FASTQ"},
      {"quality cut at the end", "@a\nACGT\n+\nII", "line 4: the record of line 1 has 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole text first, then single bytes: the line numbers in the message must not depend on how
    // the input was cut.
    for (size_t piece : {c.text.size(), size_t{1}}) {
      FastaParser p;
      bool ok = true;
      // Feed stands left of && so that it is still called after a refusal. The first failure stays
      // in ok, and later pieces must not replace the message.
      for (size_t at = 0; at < c.text.size(); at += piece)
        ok = p.Feed(c.text.data() + at, std::min(piece, c.text.size() - at)) && ok;
      // Some faults show only at the end of the input, such as a missing quality line, so Finish
      // has to run before the error is read.
      ok = p.Finish() && ok;
      EXPECT_FALSE(ok);
      EXPECT_NE(p.Error().find(c.message), std::string::npos) << p.Error();
    }
  }
}

TEST(FastaParser, RecordsAreTheSameForEverySplit) {
  std::mt19937 rng(7);
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // One more than the text length still feeds it in a single piece, as ParseSplit cuts the
    // length to what is left.
    EXPECT_EQ(ParseSplit(c.text, {c.text.size() + 1}), c.want) << "whole";
    EXPECT_EQ(ParseSplit(c.text, {1}), c.want) << "byte by byte";
    EXPECT_EQ(ParseSplit(c.text, {2, 3, 5}), c.want) << "small pieces";
    std::vector<size_t> random;
    // Lengths run from 1 to 97; the added 1 rules out a zero piece. The 50 lengths are cycled over
    // longer texts.
    for (int i = 0; i < 50; ++i) random.push_back(1 + rng() % 97);
    EXPECT_EQ(ParseSplit(c.text, random), c.want) << "random pieces";
  }
}

TEST(FastaParser, EmptyInputAndZeroPiecesGiveNoRecord) {
  FastaParser p;
  p.Feed("", 0);
  p.Finish();
  EXPECT_EQ(p.Count(), 0);
  EXPECT_TRUE(Take(p).empty());
}

// A file of several blocks whose records straddle the block boundaries in
// their labels and sequences.
std::string BigFasta(int records, Records* want) {
  // Builds the text and, beside it, the expected records: labels unchanged, sequences upper-cased
  // without N and '-'.
  std::mt19937 rng(11);
  std::string text;
  for (int i = 0; i < records; ++i) {
    std::string label = "read_" + std::to_string(i) + " " + std::string(rng() % 400, 'x');
    std::string seq, kept;
    size_t len = 50 + rng() % 900;
    for (size_t j = 0; j < len; ++j) {
      char c = "ACGTacgtN-"[rng() % 10];
      seq += c;
      if (c != 'N' && c != '-') kept += static_cast<char>(toupper(c));
      // Lines are wrapped at 60 characters. When the length is a multiple of 60, such as 120, this
      // line end and the one added after the sequence leave a blank line before the next header.
      if (j % 60 == 59) seq += '\n';
    }
    text += ">" + label + "\n" + seq + "\n";
    want->emplace_back(label, kept);
  }
  return text;
}

// The count returned by the reader tells Collect how many strings to copy and free.
Records ReadWithMpi(const std::string& path) {
  char** labels = nullptr;
  char** seqs = nullptr;
  int n = MPI_READ_FASTA(path.c_str(), labels, seqs);
  return Collect(labels, seqs, n);
}

TEST(MpiReadFasta, FileOfSeveralBlocksReadsAsOne) {
  ScratchDir dir;
  Records want;
  std::string text = BigFasta(700, &want);
  // Guards the premise of the test: a smaller file would not cross several block boundaries.
  ASSERT_GT(text.size(), 4u * kFastaBlock);
  WriteFile(dir.file("big.fa"), text);
  EXPECT_EQ(ReadWithMpi(dir.file("big.fa")), want);

  // A record boundary exactly on the block boundary.
  std::string first = ">a\n" + std::string(kFastaBlock - 4, 'G') + "\n";
  // The header takes 3 bytes and the final line end 1, so block size minus 4 letters fill the
  // block and '>b' opens the next one.
  ASSERT_EQ(first.size(), static_cast<size_t>(kFastaBlock));
  WriteFile(dir.file("edge.fa"), first + ">b\nTT");
  EXPECT_EQ(ReadWithMpi(dir.file("edge.fa")),
            (Records{{"a", std::string(kFastaBlock - 4, 'G')}, {"b", "TT"}}));
}

TEST(MpiReadFasta, EmptyFileGivesNoReads) {
  ScratchDir dir;
  WriteFile(dir.file("empty.fa"), "");
  EXPECT_TRUE(ReadWithMpi(dir.file("empty.fa")).empty());
}

}  // namespace
