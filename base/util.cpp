#include "base/util.h"

#include <mpi.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/outfile.h"
#include "base/progress.h"

namespace {

// Under several MPI ranks, aborts the whole job so that no rank waits forever
// in a collective call; returns when MPI is not running or has one rank.
void AbortJobOfSeveralRanks() {
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (size > 1) MPI_Abort(MPI_COMM_WORLD, 1);
  }
}

}  // namespace

void OutOfMemory() {
  // Nothing here allocates, and the process ends without running the exit
  // handlers, which other threads may still need.
  static const char msg[] = "Out of Memory Size requested!\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  RemoveTempOutputs();
  fflush(stdout);
  AbortJobOfSeveralRanks();
  _exit(1);
}

void InstallOutOfMemoryStop() { std::set_new_handler(OutOfMemory); }

void* Malloc(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) OutOfMemory();
  return p;
}

void* Realloc(void* old, size_t size) {
  void* p = realloc(old, size ? size : 1);
  if (!p) OutOfMemory();
  return p;
}

std::string DropExt(const std::string& path) {
  size_t start = 0;
  while (start < path.size() && (path[start] == '.' || path[start] == '/' || path[start] == '\\'))
    ++start;
  // Only the last path component may carry the extension, and a leading dot
  // of that component does not start one.
  size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos && sep + 1 > start) start = sep + 1;
  while (start < path.size() && path[start] == '.') ++start;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= start) return path.substr(0, dot);
  return path;
}

void RepExt(std::string& path, const char* ext) {
  path = DropExt(path);
  path += '.';
  path += ext;
}

std::string AddSuff(const std::string& in, const std::string& suffix) {
  size_t dot = in.rfind('.');
  if (dot == std::string::npos) return in + suffix;
  return in.substr(0, dot) + suffix + in.substr(dot);
}

bool ReadWord(FILE* f, std::string& word) {
  word.clear();
  int c;
  while ((c = getc(f)) != EOF && isspace(c)) {
  }
  while (c != EOF && !isspace(c)) {
    word += static_cast<char>(c);
    c = getc(f);
  }
  return !word.empty();
}

void FatalExit() {
  RemoveTempOutputs();  // MPI_Abort skips the exit handlers
  fflush(stdout);
  fflush(stderr);
  AbortJobOfSeveralRanks();
  exit(1);
}

void Fatal(const char* fmt, ...) {
  ProgressEnd();
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  FatalExit();
}

void ExitAll(int status) {
  fflush(stdout);
  fflush(stderr);
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) MPI_Finalize();
  exit(status);
}

void FatalAll(const char* fmt, ...) {
  ProgressEnd();
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  ExitAll(1);
}
