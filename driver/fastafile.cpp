
/*
 * Reads and writes FASTA records one at a time through the stdio stream in fp. A caller opens it
 * for reading or for writing, then calls GetFastaSeq or WriteFastaSeq record by record. The reader
 * pushes the '>' that ends a sequence back, so the next call starts on it.
 */
#include "driver/fastafile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util.h"

namespace {

char* CopyOut(const std::string& s) {
  char* p = static_cast<char*>(Malloc(s.size() + 1));
  memcpy(p, s.data(), s.size() + 1);
  return p;
}

}  // namespace

FASTA::FASTA() {
  keep = static_cast<char*>(Malloc(13));
  strcpy(keep, "ATCGNatcgn-");
}

FASTA::~FASTA() { free(keep); }

void FASTA::OpenRead(const char* path) {
  fp = fopen(path, "r");
  if (!fp) Fatal("FASTA Open File Failed: %s: %s\n", path, strerror(errno));
}

void FASTA::OpenWrite(const char* path) {
  fp = fopen(path, "w");
  if (!fp) Fatal("FASTA Create File Failed: %s: %s\n", path, strerror(errno));
}

void FASTA::Close() {
  if (fp) fclose(fp);
  fp = nullptr;
}

int FASTA::GetFastaSeq(char*& label, char*& seq, int dropN, int noSpace) {
  int c = getc(fp);
  if (c == EOF) return 0;
  if (c != '>') {
    fprintf(stderr, "Invalid file format, expected '>' to start FASTA label\n");
    return 0;
  }
  std::string text;
  while ((c = getc(fp)) != EOF && c != '\n' && c != '\r') {
    if (!(noSpace && c == ' ')) text += static_cast<char>(c);
  }
  label = CopyOut(text);

  text.clear();
  bool marked = false;
  while ((c = getc(fp)) != EOF && c != '>') {
    // strchr would match the terminator of keep for a zero byte, hence the test before it. The
    // line feed of a CR LF header is also dropped here.
    if (c != '\0' && strchr(keep, c)) text += static_cast<char>(toupper(c));
    if (dropN && c == 'N') marked = true;
  }
  if (c == '>') ungetc(c, fp);
  seq = CopyOut(text);
  if (marked) seq[0] = '\0';
  return static_cast<int>(text.size());
}

void FASTA::WriteFastaSeq(const char* label, const char* seq) {
  fprintf(fp, ">%s\n%s\n", label, seq);
}
