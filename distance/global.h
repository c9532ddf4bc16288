// Parameters of the distance computations and clustering levels, the k-rate
// calibration table, the per-thread engines and the per-rank distance cache.
// Global is never instantiated. Parameters are set from the command line
// before Init and only read afterwards, from any thread.
#pragma once

class Kmer;
class Needle;
class DistCache;

class Global {
 public:
  static float gap_o;             // gap-open penalty (-g), 10.0
  static float gap_e;             // gap-extension penalty (-e), 0.5
  static int Needle_Diag;         // 1, unused
  static int Kmer_Len;            // k-mer length (-k), 5
  static int num_krate;           // number of k-rate bins
  static float krate_step;        // width of a k-rate bin in alignment distance
  static float* krate;            // ratio k-mer distance / alignment distance per bin
  static float* nbound;           // k-mer distance at the upper edge of each bin
  static float DiagRate;          // upper limit of the alignment band fraction, 0.1
  static float ErrorRate;         // profile noise threshold of large merges, 0.0025
  static float level_min;         // lowest clustering level (-l), 0.01
  static float level_inc;         // ladder factor of the partition tree, 1.25
  static float level_max;         // highest clustering level (-u), 0.15
  static float level_step;        // spacing of the reported levels (-s), 0.0025
  static const char* ProbSeqOut;  // -q, unused
  static bool ShowAlign;          // -a, unused

  // One engine of each kind per OpenMP thread, created by Init; a thread
  // uses only its own.
  static thread_local Kmer* kmer;
  static thread_local Needle* needle;
  static DistCache* cache;  // shared by the rank's threads (see distcache.h)

  // Creates the engines (one parallel region over the whole team) and the
  // cache, sized for the cluster ids of n reads.
  static void Init(int n);
  // Empties the cache, sized as Init sizes it. Which pairs a used cache
  // holds depends on the order in which the threads stored them.
  static void ClearCache(int n);
  // Releases what Init and LoadKList made.
  static void Finish();
  // Loads a k-rate file; on failure prints "Cannot open Kmer configure file."
  // and installs the one-bin fallback table (ratio 6).
  static bool LoadKList(const char* path);
  // Sets the table from memory; takes ownership of `table` (n floats).
  static void LoadKList(int n, float step, float* table);
  // Not called by the clustering run (the options set the parameters).
  static void SetParam(float gapOpen, float gapExt, int kmerLen, int unused);
};

// Alignment distance d -> k-mer distance bound.
float KdistBound(float d);
// K-mer distance k -> estimated alignment distance.
float Kdist2Ndist(float k);
