#include "driver/kratefile.h"

#include <cstdio>

#include "base/readstore.h"
#include "distance/global.h"

const char* KrateClass(double aveSeqLen) {
  if (aveSeqLen <= 100) return "l50k";
  if (aveSeqLen <= 200) return "l100k";
  if (aveSeqLen < 400) return "l200k";
  if (aveSeqLen < 800) return "l400k";
  return "fulk";
}

std::string KratePath(const std::string& exePath, double aveSeqLen, int kmerLen) {
  size_t sep = exePath.find_last_of("/\\");
  std::string path = sep == std::string::npos ? std::string() : exePath.substr(0, sep + 1);
  return path + KrateClass(aveSeqLen) + std::to_string(kmerLen) + ".krate";
}

void LoadKmerPar(std::string& path) {
  path = KratePath(path, AveSeqLen, Global::Kmer_Len);
  printf("Used Kmer configure file: %s\n", path.c_str());
  Global::LoadKList(path.c_str());
}
