// Compressed FASTA input: detection by name or magic bytes, and records equal
// to those of the plain reader for one or several gzip members.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/runtool.h"
#include "driver/fastaread.h"

namespace {

void WriteGz(const std::string& path, const std::vector<std::string>& members) {
  std::string bytes;
  for (const std::string& m : members) {
    const std::string part = path + ".part";
    gzFile gz = gzopen(part.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, m.data(), static_cast<unsigned>(m.size())), static_cast<int>(m.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);
    bytes += ReadFile(part);
  }
  WriteFile(path, bytes);
}

struct Records {
  std::vector<std::string> labels, seqs;
};

Records Take(int n, char** labels, char** seqs) {
  Records r;
  for (int i = 0; i < n; ++i) {
    r.labels.push_back(labels[i]);
    r.seqs.push_back(seqs[i]);
    free(labels[i]);
    free(seqs[i]);
  }
  free(labels);
  free(seqs);
  return r;
}

Records Plain(const std::string& text) {
  FastaParser p;
  p.Feed(text.data(), text.size());
  p.Finish();
  char** labels = nullptr;
  char** seqs = nullptr;
  const int n = p.Count();
  p.Release(labels, seqs);
  return Take(n, labels, seqs);
}

Records Gz(const std::string& path) {
  char** labels = nullptr;
  char** seqs = nullptr;
  const int n = ReadGzipFasta(path.c_str(), labels, seqs);
  return Take(n, labels, seqs);
}

TEST(GzipInput, DetectedByNameOrMagic) {
  ScratchDir dir;
  WriteFile(dir.file("plain.fa"), ">a\nACGT\n");
  WriteFile(dir.file("one.fa"), ">");
  WriteGz(dir.file("packed.fa"), {">a\nACGT\n"});
  EXPECT_FALSE(IsGzipInput(dir.file("plain.fa").c_str()));
  EXPECT_FALSE(IsGzipInput(dir.file("one.fa").c_str()));
  EXPECT_FALSE(IsGzipInput(dir.file("absent.fa").c_str()));
  EXPECT_TRUE(IsGzipInput(dir.file("packed.fa").c_str()));
  EXPECT_TRUE(IsGzipInput(dir.file("absent.fa.gz").c_str()));
}

// Several blocks of decompressed text with wrapped, mixed-case sequences
// and CRLF line ends, in one member and split over three.
TEST(GzipInput, SameRecordsAsThePlainReader) {
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 1200; ++i) {
    text += ">r" + std::to_string(i) + ";size=" + std::to_string(1 + rng() % 9) + "; x\r\n";
    const int len = 150 + static_cast<int>(rng() % 200);
    for (int j = 0; j < len; ++j) {
      text += "ACGTacgtN"[rng() % 9];
      if (j % 60 == 59) text += "\r\n";
    }
    text += "\r\n";
  }
  ASSERT_GT(text.size(), 3u * kFastaBlock);
  const Records want = Plain(text);
  ASSERT_EQ(want.labels.size(), 1200u);
  ScratchDir dir;
  const size_t third = text.size() / 3;
  const std::vector<std::vector<std::string>> layouts = {
      {text}, {text.substr(0, third), text.substr(third, third), text.substr(2 * third)}};
  for (const auto& members : layouts) {
    WriteGz(dir.file("reads.fa.gz"), members);
    const Records got = Gz(dir.file("reads.fa.gz"));
    EXPECT_EQ(got.labels, want.labels) << members.size() << " members";
    EXPECT_EQ(got.seqs, want.seqs) << members.size() << " members";
  }
}

TEST(GzipInput, EmptyStreamGivesNoReads) {
  ScratchDir dir;
  WriteGz(dir.file("empty.gz"), {""});
  EXPECT_TRUE(Gz(dir.file("empty.gz")).labels.empty());
}

}  // namespace
