// Where a run finds its k-rate calibration table.
#pragma once
#include <string>
#include <vector>

// Length class of the calibration table for a mean read length:
// <= 100 l50k, <= 200 l100k, < 400 l200k, < 800 l400k, otherwise (and for a
// mean that is not a number) fulk.
const char* KrateClass(double aveSeqLen);

// The k-rate file for the executable at `exePath`: the class of the mean
// length and the k-mer length, in the executable's folder (the working
// folder when the path names none), e.g. "bin/l200k5.krate".
std::string KratePath(const std::string& exePath, double aveSeqLen, int kmerLen);

// The folder of the running program with every symbolic link resolved:
// from /proc/self/exe, else from argv0 (a bare name through PATH). Empty
// when neither names an existing file.
std::string ExecutableDir(const std::string& argv0);

// One place a k-rate table is looked for, and why it is looked at.
struct KratePlace {
  std::string dir;  // empty: not available (see what)
  std::string what;
};

// The places, in order: the folder of the real executable; the install data
// folder beside it (../share/tarnwick) and the one of the configured
// install prefix; the folder named by TARNWICK_KRATE_DIR.
std::vector<KratePlace> KratePlaces(const std::string& argv0);

// Finds the table of the run's class (AveSeqLen, Kmer_Len) in the first
// place that holds it, prints "Used Kmer configure file: ..." and loads it.
// When no place holds it, the message names every place looked at and the
// run goes on with the built-in ratio.
void LoadKmerPar(const std::string& argv0);
