// gzip-compressed FASTA input: every rank decompresses the whole file itself
// through zlib and feeds the plain reader's record parser.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util.h"
#include "driver/fastaread.h"

bool IsGzipInput(const char* path) {
  const size_t n = strlen(path);
  if (n >= 3 && strcmp(path + n - 3, ".gz") == 0) return true;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  unsigned char magic[2] = {0, 0};
  const size_t got = fread(magic, 1, 2, f);
  fclose(f);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

int ReadGzipFasta(const char* path, char**& labels, char**& seqs) {
  errno = 0;
  gzFile gz = gzopen(path, "rb");
  if (!gz) {
    FatalAll("Cannot open FASTA file %s: %s\n", path,
             errno ? strerror(errno) : "out of memory in the decompressor");
  }
  gzbuffer(gz, 1 << 17);
  FastaParser parser;
  char* block = static_cast<char*>(Malloc(kFastaBlock));
  bool first = true;
  int got;
  while ((got = gzread(gz, block, kFastaBlock)) > 0) {
    if (first && block[0] != '>') {
      gzclose(gz);
      FatalAll("Invalid file format, expected '>' to start FASTA label\n");
    }
    first = false;
    parser.Feed(block, static_cast<size_t>(got));
  }
  free(block);
  // A stream that ends early reads as a short file; zlib reports it only
  // through its error state and the status of the close.
  int err = Z_OK;
  std::string why = gzerror(gz, &err);
  const std::string prefix = std::string(path) + ": ";
  if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
  const int closed = gzclose(gz);
  if (got < 0 || err != Z_OK || closed != Z_OK) {
    FatalAll("Compressed FASTA file %s is truncated or damaged: %s\n", path,
             err != Z_OK ? why.c_str() : "unexpected end of the compressed stream");
  }
  parser.Finish();
  const int n = parser.Count();
  parser.Release(labels, seqs);
  return n;
}
