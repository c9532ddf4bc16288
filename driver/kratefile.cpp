/*
 * Chooses a calibration table by mean read length and k-mer length, finds it on disk and hands its
 * path to Global::LoadKList. LoadKmerPar drives the search: it builds the file name from AveSeqLen
 * and Global::Kmer_Len, so both must be set first, and takes the first folder from KratePlaces
 * that holds the file. Between these helpers an empty string stands for a path or folder that
 * could not be found.
 */
#include "driver/kratefile.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/readstore.h"
#include "distance/global.h"

namespace {

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Dir(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
}

// The canonical path of an existing file, or empty.
std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// argv0 as the shell found it: a name with a slash as it is, a bare name
// through the folders of PATH.
std::string Located(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return argv0;
  const char* env = getenv("PATH");
  const std::string path = env ? env : "";
  for (size_t start = 0;;) {
    const size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry means the working folder, so an unset PATH tries "./" plus the name
    // once.
    if (dir.empty()) dir = ".";
    const std::string cand = dir + "/" + argv0;
    if (IsFile(cand) && access(cand.c_str(), X_OK) == 0) return cand;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

}  // namespace

const char* KrateClass(double aveSeqLen) {
  // The tests run upwards, so each needs only its upper bound: 250 fails the first two and gives
  // l200k.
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

std::string ExecutableDir(const std::string& argv0) {
  std::string exe = Real("/proc/self/exe");
  if (exe.empty()) {
    const std::string found = Located(argv0);
    if (!found.empty()) exe = Real(found);
  }
  return exe.empty() ? "" : Dir(exe);
}

std::vector<KratePlace> KratePlaces(const std::string& argv0) {
  std::vector<KratePlace> places;
  const std::string exeDir = ExecutableDir(argv0);
  places.push_back({exeDir, "beside the executable"});
  if (!exeDir.empty()) {
    const std::string data = Real(exeDir + "/../share/tarnwick");
    // Resolved paths to one folder compare equal, so the folder is listed once. A configured
    // folder that does not exist resolves to empty and cannot hide this one.
    if (!data.empty() && data != Real(TARNWICK_DATA_DIR))
      places.push_back({data, "install data folder beside the executable"});
  }
  places.push_back({TARNWICK_DATA_DIR, "install data folder"});
  const char* env = getenv("TARNWICK_KRATE_DIR");
  // An unset or empty variable still gets an entry, so that LoadKmerPar can list it as unknown.
  places.push_back({env && *env ? env : "", "TARNWICK_KRATE_DIR"});
  return places;
}

void LoadKmerPar(const std::string& argv0) {
  const std::string name =
      std::string(KrateClass(AveSeqLen)) + std::to_string(Global::Kmer_Len) + ".krate";
  const std::vector<KratePlace> places = KratePlaces(argv0);
  for (const KratePlace& p : places) {
    if (p.dir.empty() || !IsFile(p.dir + "/" + name)) continue;
    const std::string path = p.dir + "/" + name;
    printf("Used Kmer configure file: %s\n", path.c_str());
    Global::LoadKList(path.c_str());
    return;
  }
  std::string looked;
  for (const KratePlace& p : places) {
    looked += looked.empty() ? "" : ", ";
    looked += p.dir.empty() ? p.what + " (unknown)" : p.dir + " (" + p.what + ")";
  }
  fprintf(stderr,
          "K-rate file %s is in none of: %s; the run uses the built-in ratio of 6, which gives "
          "other OTUs than the calibrated table\n",
          name.c_str(), looked.c_str());
  // With no table found, LoadKList still gets a path: in the first place, or the bare name when
  // the executable's folder is unknown. KratePlaces fills entry 0 in either case, so the index is
  // valid.
  const std::string first = places[0].dir.empty() ? name : places[0].dir + "/" + name;
  printf("Used Kmer configure file: %s\n", first.c_str());
  Global::LoadKList(first.c_str());
}
