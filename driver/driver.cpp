// The run driver: start-up, command line, reading and ordering of the reads,
// the output streams, and the hand-over to the later phases.
#include "driver/driver.h"

#include <getopt.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "cluster/cluster.h"
#include "cluster/extraout.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "driver/extras.h"
#include "driver/outfile.h"
#include "driver/readstore.h"
#include "driver/util.h"

int myrank = 0;
int numproc = 1;
float clusterlevel = 0.01f;
bool verbose = false;

const char* const kUsage =
    "tarnwick [-v] [-n seqnum] [-s level] [-o <outfile>] [-f <freqfile>] <seqfile> \n";

namespace {

// Options with a real-valued argument (strtod, stored as float).
const std::pair<int, float Options::*> kRealOptions[] = {
    {'l', &Options::levelMin}, {'u', &Options::levelMax}, {'s', &Options::levelStep},
    {'g', &Options::gapOpen},  {'e', &Options::gapExt},   {'p', &Options::clusterLevel}};

// True when the reported levels, accumulated in single precision from `low`
// by `step` while `high` is not below them, always move forward: a step too
// small for the magnitude of a level would repeat it forever.
bool LevelsAdvance(float low, float step, float high) {
  for (float level = low; high >= level;) {
    const float next = level + step;
    if (!(next > level)) return false;
    level = next;
  }
  return true;
}

}  // namespace

bool SetRealOption(int c, Options& opt) {
  for (const auto& r : kRealOptions) {
    if (r.first == c) {
      opt.*r.second = static_cast<float>(strtod(optarg, nullptr));
      return true;
    }
  }
  return false;
}

void ParseOptions(int argc, char** argv, Options& opt) {
  optind = 0;  // a full re-initialisation of getopt
  int c;
  while ((c = getopt_long(argc, argv, "hvl:s:u:g:e:k:f:o:a:q:p:", kLongOptions, nullptr)) != -1) {
    if (SetRealOption(c, opt)) continue;
    switch (c) {
      case 'h':
        opt.help = true;
        return;
      case 'v':
        opt.verbose = true;
        break;
      case 'k':
        opt.kmerLen = atol(optarg);
        break;
      case 'f':
        opt.freqFile = optarg;
        break;
      case 'o':
        opt.outBase = optarg;
        break;
      case 'a':
        opt.showAlign = true;
        break;
      case 'q':
        opt.probSeqOut = optarg;
        break;
      default:
        if (!ParseLongOption(c, optarg, opt)) fprintf(stderr, "Unknown option -%c\n", c);
        break;
    }
  }
  if (optind < argc) opt.input = argv[optind];
}

std::string CheckOptions(const Options& opt) {
  char msg[256];
  msg[0] = '\0';
  if (!(opt.levelStep > 0))
    snprintf(msg, sizeof msg, "Option -s: the level step %g must be above 0\n", opt.levelStep);
  else if (!(opt.levelMin > 0))
    snprintf(msg, sizeof msg, "Option -l: the lowest level %g must be above 0\n", opt.levelMin);
  else if (!(opt.levelMin < 1))
    snprintf(msg, sizeof msg, "Option -l: the lowest level %g must be below 1\n", opt.levelMin);
  else if (!(opt.levelMax >= opt.levelMin))
    snprintf(msg, sizeof msg, "Option -u: the highest level %g is below the lowest level %g\n",
             opt.levelMax, opt.levelMin);
  else if (!(opt.levelMax < 1))
    snprintf(msg, sizeof msg, "Option -u: the highest level %g must be below 1\n", opt.levelMax);
  else if (!LevelsAdvance(opt.levelMin, opt.levelStep, opt.levelMax))
    snprintf(msg, sizeof msg,
             "Option -s: the level step %g is too small to move the levels from %g to %g\n",
             opt.levelStep, opt.levelMin, opt.levelMax);
  else if (opt.kmerLen < 1 || opt.kmerLen > 8)
    snprintf(msg, sizeof msg, "Option -k: the k-mer length %ld must be 1 to 8\n", opt.kmerLen);
  return msg[0] ? msg : CheckExtraOptions(opt);
}

std::vector<std::string> OutputNames(const std::string& base) {
  std::vector<std::string> names;
  std::string name = base;
  for (const char* ext : {"OTU", "Cluster_List", "Clusters", "tree"}) {
    RepExt(name, ext);
    names.push_back(name);
  }
  return names;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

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

float PreClusterLevel(float aveSeqLen, float levelMin) {
  float q = 3.0f / aveSeqLen;
  if (std::isnan(q)) return levelMin;
  return std::min(q, levelMin);
}

int RunDriver(int argc, char** argv) {
  const std::string exePath = argv[0];
  printf("Vorlune execution path %s\n", exePath.c_str());
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  const double readStart = MPI_Wtime();
  MPI_Comm_size(MPI_COMM_WORLD, &numproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &myrank);

  Options opt;
  ParseOptions(argc, argv, opt);
  if (opt.help || !opt.input) {
    printf("%s%s", kUsage, kLongUsage);
    ExitAll(opt.help ? 0 : 1);
  }
  const std::string bad = CheckOptions(opt);
  if (!bad.empty()) FatalAll("%s", bad.c_str());
  verbose = opt.verbose;
  clusterlevel = opt.clusterLevel;
  Global::level_min = opt.levelMin;
  Global::level_max = opt.levelMax;
  Global::level_step = opt.levelStep;
  Global::gap_o = opt.gapOpen;
  Global::gap_e = opt.gapExt;
  Global::Kmer_Len = static_cast<int>(opt.kmerLen);
  Global::ShowAlign = opt.showAlign;
  Global::ProbSeqOut = opt.probSeqOut;

  const std::string input = opt.input;
  const std::string base = OutputBase(opt);
  std::vector<std::string> outNames = OutputNames(base);
  std::string otuErr;
  Extras.Plan(base, opt.list, OtuLabels(opt, &otuErr), opt.newick);
  for (const std::string& name : Extras.Names()) outNames.push_back(name);
  for (const std::string& name : outNames) {
    if (SameFile(name, input))
      FatalAll("Output file %s would overwrite the input FASTA file\n", name.c_str());
    if (opt.freqFile && SameFile(name, opt.freqFile))
      FatalAll("Output file %s would overwrite the frequency file\n", name.c_str());
  }
  printf("Input %s Freq %s from %.3f to %.3f\n", input.c_str(),
         opt.freqFile ? opt.freqFile : "(null)", Global::level_min, Global::level_max);
  fflush(stdout);

  printf("Opening %s\n", input.c_str());
  SeqNum = MPI_READ_FASTA(input.c_str(), LabelStrs, SeqStrs);
  printf("Node %d read %d seqs in %f secs\n", myrank, SeqNum, MPI_Wtime() - readStart);

  const size_t n = static_cast<size_t>(SeqNum);
  SeqID = static_cast<int*>(Malloc(sizeof(int) * n));
  Freq = static_cast<int*>(Malloc(sizeof(int) * n));
  SeqLens = static_cast<int*>(Malloc(sizeof(int) * n));
  for (size_t i = 0; i < n; ++i) Freq[i] = 1;
  if (opt.sizeIn) LoadSizes();
  if (myrank == 0) {
    LoadFreq(opt.freqFile);
    SortSeqs();
    MPI_BCAST_SORTSEQ(SeqNum, SeqID, Freq);
  } else {
    MPI_RECV_SORTSEQ(SeqNum, SeqID, Freq);
    ArrangeSeqs();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  printf("Total %" PRId64 " Reads Unique %d Average Len %.1f\n", SumFreq, SeqNum, AveSeqLen);

  OutFile out[4];  // OTU, cluster list, clusters, tree
  for (int i = 0; i < 4; ++i)
    if (!out[i].Open(outNames[i])) Fatal("Cannot Create Output\n");
  if (myrank == 0) {
    const std::string failed = Extras.Open();
    if (!failed.empty()) Fatal("Cannot Create Output %s\n", failed.c_str());
  }

  Global::Init(SeqNum);
  std::string kratePath = exePath;
  LoadKmerPar(kratePath);

  int nthreads = 1;
#pragma omp parallel
#pragma omp single
  nthreads = omp_get_num_threads();  // written by one thread of the team, not by all at once
  printf("Node %d # %d threads running\n", myrank, nthreads);

  double start = omp_get_wtime();
  BuildKmer();
  printf("\r%.6lf secs in Building Kmer. \n", omp_get_wtime() - start);
  fflush(stdout);

  clusterlevel = PreClusterLevel(AveSeqLen, Global::level_min);

  start = omp_get_wtime();
  MPI_Cluster(myrank, nthreads, numproc, clusterlevel, out[0].stream(), out[1].stream(),
              out[2].stream(), out[3].stream());
  printf("%.6lf secs total in clustering. \n", omp_get_wtime() - start);
  fflush(stdout);

  // The optional outputs first: when one fails, no level file is put in place.
  if (myrank == 0) {
    const std::string failed = Extras.Commit();
    if (!failed.empty())
      Fatal("Cannot write output file %s: %s\n", failed.c_str(), strerror(errno));
  }
  // Rank 0 wrote the outputs; the other ranks' copies are dropped.
  for (int i = 0; i < 4; ++i) {
    if (myrank != 0)
      out[i].Discard();
    else if (!out[i].Commit())
      Fatal("Cannot write output file %s: %s\n", outNames[i].c_str(), strerror(errno));
  }
  fflush(stdout);
  MPI_Finalize();
  free(SeqID);
  return 0;
}
