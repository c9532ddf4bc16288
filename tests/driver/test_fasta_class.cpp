// The sequential FASTA file class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/runtool.h"
#include "driver/fastafile.h"

namespace {

// Owns copies of the text, so it stays valid after Next frees the buffers.
struct Got {
  int n;
  std::string label, seq;
};

// Starts from null pointers, which GetFastaSeq replaces with buffers released here by free. A
// pointer left null becomes an empty string, so a call that finds no record can still be compared.
Got Next(FASTA& f, int dropN, int noSpace) {
  char* label = nullptr;
  char* seq = nullptr;
  int n = f.GetFastaSeq(label, seq, dropN, noSpace);
  Got g{n, label ? label : "", seq ? seq : ""};
  free(label);
  free(seq);
  return g;
}

TEST(FastaClass, ReadsRecordsWithTheirLetterRules) {
  ScratchDir dir;
  const std::string longLabel(100000, 'q');
  const std::string longSeq(150000, 'g');
  WriteFile(dir.file("in.fa"), ">r 1\nac-gtn\nnx*T\r\n>r 2\nACNT\n>" + longLabel + "\n" + longSeq);
  FASTA f;
  f.OpenRead(dir.file("in.fa").c_str());
  Got a = Next(f, 1, 1);  // lower-case n does not mark the record
  EXPECT_EQ(a.label, "r1");
  // '-' and n are kept and x and '*' dropped: ac-gtn and nx*T join to AC-GTN plus NT, 8
  // characters.
  EXPECT_EQ(a.seq, "AC-GTNNT");
  EXPECT_EQ(a.n, 8);
  Got b = Next(f, 1, 0);  // upper-case N empties it, the count stays
  EXPECT_EQ(b.label, "r 2");
  EXPECT_EQ(b.seq, "");
  EXPECT_EQ(b.n, 4);
  Got c = Next(f, 0, 0);
  EXPECT_EQ(c.label, longLabel);
  EXPECT_EQ(c.seq, std::string(150000, 'G'));
  EXPECT_EQ(Next(f, 0, 0).n, 0);
  f.Close();
}

TEST(FastaClass, WriteThenReadBack) {
  ScratchDir dir;
  FASTA w;
  w.OpenWrite(dir.file("out.fa").c_str());
  w.WriteFastaSeq("one", "ACGT");
  w.WriteFastaSeq("two", "GG");
  // Closing comes before the read, or text still held in a buffer could be absent from the file.
  w.Close();
  EXPECT_EQ(ReadFile(dir.file("out.fa")), ">one\nACGT\n>two\nGG\n");
}

TEST(FastaClass, RecordWithoutHeaderIsRefused) {
  ScratchDir dir;
  WriteFile(dir.file("bad.fa"), "ACGT\n");
  FASTA f;
  f.OpenRead(dir.file("bad.fa").c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(Next(f, 0, 0).n, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid file format, expected '>' to start FASTA label\n");
  f.Close();
}

}  // namespace
