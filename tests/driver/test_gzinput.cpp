// Compressed input: detection by the magic bytes, records equal to those of
// the plain text for one or several gzip members fed in pieces of any size,
// and the refusal of damaged streams and of data after the last member.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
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

// The records of `bytes` fed to the decoder in pieces of `piece` bytes
// (none when it refuses them, with its message in *err).
Records Decoded(const std::string& bytes, size_t piece, std::string* err = nullptr) {
  FastaParser p;
  InputDecoder dec(p, "in.gz");
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size(); at += piece)
    ok = dec.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
  ok = ok && dec.Finish();
  if (err) *err = dec.Error();
  if (!ok) return Records{};
  char** labels = nullptr;
  char** seqs = nullptr;
  const int n = p.Count();
  p.Release(labels, seqs);
  return Take(n, labels, seqs);
}

Records Gz(const std::string& path) { return Decoded(ReadFile(path), kFastaBlock); }

// The format comes from the bytes, not the name; the magic bytes may arrive
// one at a time, as from a pipe.
TEST(GzipInput, DetectedByTheMagicBytesInAnyPieces) {
  ScratchDir dir;
  WriteGz(dir.file("packed.fa"), {">a\nACGT\n"});
  const std::string packed = ReadFile(dir.file("packed.fa"));
  const Records want = Plain(">a\nACGT\n");
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, packed.size()}) {
    EXPECT_EQ(Decoded(packed, piece).labels, want.labels) << piece;
    EXPECT_EQ(Decoded(packed, piece).seqs, want.seqs) << piece;
  }
  EXPECT_EQ(Decoded(">a\nACGT\n", 1).seqs, want.seqs);
  EXPECT_EQ(Decoded(">", 1).labels, std::vector<std::string>{""});
}

// Data after the last member that is not another member is refused, also
// when it is only one byte or arrives byte by byte; a stream cut short or
// damaged too.
TEST(GzipInput, TrailingDataAndDamageAreRefused) {
  ScratchDir dir;
  WriteGz(dir.file("one.gz"), {">a\nACGT\n"});
  const std::string member = ReadFile(dir.file("one.gz"));
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"plain FASTA after the member", member + ">b\nAC\n", "trailing garbage"},
      {"one byte after the member", member + "\n", "trailing garbage"},
      {"zero bytes after the member", member + std::string(8, '\0'), "trailing garbage"},
      {"half a magic number", member + "\x1f", "truncated or damaged"},
      {"a magic number and garbage", member + "\x1f\x8bxyz", "truncated or damaged"},
      {"cut inside the member", member.substr(0, member.size() - 5), "truncated or damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{1}, c.bytes.size()}) {
      std::string err;
      EXPECT_TRUE(Decoded(c.bytes, piece, &err).labels.empty());
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_NE(err.find("in.gz"), std::string::npos) << err;
    }
  }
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
