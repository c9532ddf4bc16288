// Where a run finds its k-rate calibration table.
#pragma once
#include <string>

// Length class of the calibration table for a mean read length:
// <= 100 l50k, <= 200 l100k, < 400 l200k, < 800 l400k, otherwise (and for a
// mean that is not a number) fulk.
const char* KrateClass(double aveSeqLen);

// The k-rate file for the executable at `exePath`: the class of the mean
// length and the k-mer length, in the executable's folder (the working
// folder when the path names none), e.g. "bin/l200k5.krate".
std::string KratePath(const std::string& exePath, double aveSeqLen, int kmerLen);

// Rewrites `path` (the executable path) in place into its k-rate file path,
// prints "Used Kmer configure file: ..." and loads the table.
void LoadKmerPar(std::string& path);
