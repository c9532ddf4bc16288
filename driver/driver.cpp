// The run driver: start-up, command line, reading and ordering of the reads,
// the output streams, and the hand-over to the later phases.
#include "driver/driver.h"

#include <getopt.h>
#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/outfile.h"
#include "base/progress.h"
#include "base/readstore.h"
#include "base/util.h"
#include "cluster/mpicluster.h"
#include "cluster/precluster.h"
#include "distance/distservice.h"
#include "distance/global.h"
#include "distance/kmer.h"
#include "driver/fastaread.h"
#include "driver/kratefile.h"
#include "driver/options.h"
#include "driver/outputnames.h"
#include "driver/readtable.h"
#include "driver/samplein.h"
#include "driver/sizein.h"
#include "output/levels.h"
#include "output/optional.h"

namespace {

// An option naming a file that is a folder.
void RefuseFolder(const char* option, const char* path) {
  std::error_code ec;
  if (path && std::filesystem::is_directory(path, ec))
    FatalAll("Option %s: %s is a folder, not a file\n", option, path);
}

// Rank 0, with the abundances in FASTA order: the count table's abundances,
// and the samples of the reads for the sample outputs.
void LoadSamples(const Options& opt, const std::string& input) {
  SampleTable st;
  std::string err;
  if (opt.countTable || opt.groupsFile) {
    const bool ok = opt.countTable
                        ? ReadCountTable(opt.countTable, LabelStrs, Freq, SeqNum, &st, &err)
                        : ReadGroupFile(opt.groupsFile, LabelStrs, Freq, SeqNum, &st, &err);
    if (!ok) Fatal("%s", err.c_str());
  } else if (!SamplesFromNames(LabelStrs, Freq, SeqNum, &st, &err)) {
    // Incomplete annotations: without --shared the sample outputs were not
    // asked for, and the run goes on without them.
    if (opt.shared) Fatal("%s", err.c_str());
    fprintf(stderr, "%sNo sample outputs are written.\n", err.c_str());
    st = SampleTable();
  }
  if (st.Empty()) {
    if (opt.shared)
      Fatal(
          "Option --shared: the run has no sample information: give every read name a "
          ";sample=NAME, a group file with --groups, or a count table with group columns with "
          "--count-table\n");
    return;
  }
  // The BIOM date: the time of the run, or SOURCE_DATE_EPOCH for
  // reproducible files.
  time_t now = time(nullptr);
  if (const char* epoch = getenv("SOURCE_DATE_EPOCH")) now = static_cast<time_t>(atoll(epoch));
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", gmtime(&now));
  const std::string version = VersionLine();
  Optional.PlanSamples(std::move(st), version.substr(0, version.size() - 1), date);
  for (const std::string& name : Optional.Names()) {
    for (const char* in : {input.c_str(), opt.freqFile, opt.groupsFile, opt.countTable})
      if (in && SameFile(name, in))
        Fatal("Output file %s would overwrite the input file %s\n", name.c_str(), in);
  }
}

// A thread team larger than the set of CPUs the process may run on takes
// turns on them: mpirun binds each rank of a one- or two-rank run to a
// single core unless told otherwise, and a whole team then runs at the
// speed of one thread. Said on standard error; the run goes on.
void WarnThreadsShareCpus(int myrank, int nthreads) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  const int cpus = CPU_COUNT(&set);
  if (cpus <= 0 || nthreads <= cpus) return;
  fprintf(stderr,
          "Warning: rank %d runs %d threads on the %d CPU%s it may use; under mpirun give each "
          "rank its CPUs (--bind-to none, or --map-by slot:PE=%d)\n",
          myrank, nthreads, cpus, cpus == 1 ? "" : "s", nthreads);
}

// A run that no launcher started is one rank on its own: Open MPI would
// try its network transports for it, 0.2 s of every such run, though one
// rank sends nothing. A setting that the environment already gives is
// kept. (Its helper daemon stays: without it, runs started at the same
// time share one session folder and can break each other's file reads.)
void StartAlone() {
  for (const char* launched : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (getenv(launched)) return;
  setenv("OMPI_MCA_pml", "ob1", 0);
}

}  // namespace

int RunDriver(int argc, char** argv) {
  InstallOutOfMemoryStop();
  // Lines reach a pipe or a log file as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string exePath = argv[0];
  Options opt;
  ParseOptions(argc, argv, opt);
  const bool run = !opt.help && !opt.version && opt.input;
  if (run) printf("Vorlune execution path %s\n", exePath.c_str());
  StartAlone();
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  const double readStart = MPI_Wtime();
  int numproc = 1, myrank = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &numproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &myrank);

  if (!run) {
    if (myrank == 0) {
      if (opt.version)
        printf("%s", VersionLine().c_str());
      else
        printf("%s%s", kUsage, opt.help ? kOptionHelp : "");
      if (!opt.help && !opt.version)
        fprintf(stderr, "No input file given; 'tarnwick --help' lists the options\n");
    }
    ExitAll(opt.help || opt.version ? 0 : 1);
  }
  const std::string bad = CheckOptions(opt);
  if (!bad.empty()) FatalAll("%s", bad.c_str());
  RefuseFolder("-f", opt.freqFile);
  RefuseFolder("--groups", opt.groupsFile);
  RefuseFolder("--count-table", opt.countTable);
  ApplyOptions(opt);
  if (myrank == 0 && !opt.quiet && isatty(STDERR_FILENO)) ProgressEnable();

  const std::string input = opt.input;
  // A stream has no file name to derive the output names from (and
  // /dev/stdin would put them into /dev).
  int stream = myrank == 0 && IsStreamInput(opt.input);
  MPI_Bcast(&stream, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (stream && !opt.outBase)
    FatalAll("Input %s is standard input or a pipe: name the output files with -o\n",
             input.c_str());
  const bool isStdin = input == "-";
  const std::string base = OutputBase(opt);
  if (stream && base != opt.outBase)
    FatalAll(
        "Input %s is standard input or a pipe: -o %s names a folder; give the base name of "
        "the outputs\n",
        input.c_str(), opt.outBase);
  std::vector<std::string> outNames = OutputNames(base);
  std::string otuErr;
  Optional.Plan(base, opt.list, OtuLabels(opt, &otuErr), opt.newick);
  for (const std::string& name : Optional.Names()) outNames.push_back(name);
  for (const std::string& name : outNames) {
    if (!isStdin && SameFile(name, input))
      FatalAll("Output file %s would overwrite the input FASTA file\n", name.c_str());
    if (opt.freqFile && SameFile(name, opt.freqFile))
      FatalAll("Output file %s would overwrite the frequency file\n", name.c_str());
    for (const char* in : {opt.groupsFile, opt.countTable})
      if (in && SameFile(name, in))
        FatalAll("Output file %s would overwrite the input file %s\n", name.c_str(), in);
  }
  printf("Input %s Freq %s from %.3f to %.3f\n", input.c_str(),
         opt.freqFile ? opt.freqFile : "(null)", Global::level_min, Global::level_max);
  fflush(stdout);

  ProgressPhase("reading");
  printf("Opening %s\n", input.c_str());
  AllocReadTable(MPI_READ_FASTA(input.c_str(), LabelStrs, SeqStrs));
  printf("Node %d read %d seqs in %f secs\n", myrank, SeqNum, MPI_Wtime() - readStart);

  if (opt.list || !opt.otuLevels.empty() || opt.newick || opt.groupsFile || opt.countTable) {
    const std::string names = CheckReadNames(LabelStrs, SeqNum, opt.list || !opt.otuLevels.empty());
    if (!names.empty()) FatalAll("%s", names.c_str());
  }

  if (opt.sizeIn) LoadSizes();
  if (myrank == 0) {
    LoadFreq(opt.freqFile);
    LoadSamples(opt, input);
    Dereplicate();
    SortSeqs();
    MPI_BCAST_READCOUNT(SeqNum);
    MPI_BCAST_SORTSEQ(SeqNum, SeqID, Freq);
  } else {
    const int unique = MPI_BCAST_READCOUNT(0);
    MPI_RECV_SORTSEQ(unique, SeqID, Freq);
    ArrangeSeqs(unique);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  printf("Total %" PRId64 " Reads Unique %d Average Len %.1f\n", SumFreq, SeqNum, AveSeqLen);

  // Rank 0 writes the outputs; every rank learns whether they could be
  // created, before any work.
  OutFile out[4];  // OTU, cluster list, clusters, tree
  int created = 1;
  if (myrank == 0) {
    std::string failed;
    for (int i = 0; i < 4 && failed.empty(); ++i)
      if (!out[i].Open(outNames[i])) failed = outNames[i];
    if (failed.empty()) failed = Optional.Open();
    if (!failed.empty()) {
      fprintf(stderr, "Cannot Create Output %s: %s\n", failed.c_str(), strerror(errno));
      created = 0;
      // Gone before any rank stops: a launcher that ends the other ranks
      // once one has failed may end this one before its exit handlers run.
      for (OutFile& f : out) f.Discard();
      for (OutFile* f : Optional.Files()) f->Discard();
    }
  }
  MPI_Bcast(&created, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (!created) ExitAll(1);

  Global::Init(SeqNum);
  UseFullLinkage(opt.fullLinkage, static_cast<int>(opt.linkagePairs));
  LoadKmerPar(exePath);

  int nthreads = 1;
#pragma omp parallel
#pragma omp single
  nthreads = omp_get_num_threads();  // written by one thread of the team, not by all at once
  printf("Node %d # %d threads running\n", myrank, nthreads);
  WarnThreadsShareCpus(myrank, nthreads);

  ProgressPhase("k-mers");
  double start = omp_get_wtime();
  BuildKmer();
  printf("\r%.6lf secs in Building Kmer. \n", omp_get_wtime() - start);
  fflush(stdout);

  const float clusterlevel = PreClusterLevel(AveSeqLen, Global::level_min);

  start = omp_get_wtime();
  MPI_Cluster(myrank, numproc, clusterlevel, out[0].stream(), out[1].stream(), out[2].stream(),
              out[3].stream());
  printf("%.6lf secs total in clustering. \n", omp_get_wtime() - start);
  fflush(stdout);

  // All outputs are put in place together, or none of them.
  if (myrank == 0) {
    std::vector<OutFile*> files = {&out[0], &out[1], &out[2], &out[3]};
    for (OutFile* f : Optional.Files()) files.push_back(f);
    const std::string failed = CommitAll(files);
    if (!failed.empty())
      Fatal("Cannot write output file %s: %s\n", failed.c_str(), strerror(errno));
  }
  ProgressEnd();
  fflush(stdout);
  MPI_Finalize();
  free(SeqID);
  return 0;
}
