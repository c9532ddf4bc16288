// The input reader: every rank reads a regular file through collective
// MPI-IO calls, one block at a time; a stream (standard input, a pipe) is
// read by rank 0 and its blocks are broadcast. Every rank decodes and parses
// the same bytes.
#include "driver/fastaread.h"

#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/util.h"

namespace {

std::string MpiError(int rc) {
  char text[MPI_MAX_ERROR_STRING];
  int len = 0;
  MPI_Error_string(rc, text, &len);
  return std::string(text, static_cast<size_t>(len));
}

enum InputKind { kRefused, kRegular, kStream };

bool IsStdin(const char* path) { return strcmp(path, "-") == 0; }

// Rank 0: how the input is read; a stream is opened here (fd), since no
// other rank may take bytes from it. A refused input has its message printed.
int Classify(const char* path, int* fd) {
  if (IsStdin(path)) {
    *fd = 0;
    return kStream;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    // mpirun does not hand its descriptors (<(...)) to the ranks; it does
    // forward standard input to rank 0.
    fprintf(stderr, "Cannot open FASTA file %s: %s%s\n", path, strerror(errno),
            IsStreamInput(path)
                ? " (under mpirun, pipe the input into standard input and name it -)"
                : "");
    return kRefused;
  }
  // MPI-IO opens a folder and then reads garbage from it.
  if (S_ISDIR(st.st_mode)) {
    fprintf(stderr, "Cannot open FASTA file %s: it is a folder\n", path);
    return kRefused;
  }
  *fd = open(path, O_RDONLY);
  if (*fd < 0) {
    fprintf(stderr, "Cannot open FASTA file %s: %s\n", path, strerror(errno));
    return kRefused;
  }
  if (!S_ISREG(st.st_mode)) return kStream;
  // Opened only for the reason of a refusal: MPI-IO reads the file.
  close(*fd);
  *fd = -1;
  return kRegular;
}

void Decode(InputDecoder& dec, const char* block, size_t n) {
  if (!dec.Feed(block, n)) FatalAll("%s", dec.Error().c_str());
}

void ReadCollective(const char* path, InputDecoder& dec) {
  MPI_File fh;
  int rc = MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh);
  if (rc != MPI_SUCCESS) FatalAll("Cannot open FASTA file %s: %s\n", path, MpiError(rc).c_str());
  MPI_File_set_view(fh, 0, MPI_CHAR, MPI_CHAR, "native", MPI_INFO_NULL);
  MPI_Offset size = 0;
  MPI_File_get_size(fh, &size);
  char* block = static_cast<char*>(Malloc(kFastaBlock));
  for (MPI_Offset done = 0; done < size;) {
    rc = MPI_File_read_all(fh, block, kFastaBlock, MPI_CHAR, MPI_STATUS_IGNORE);
    if (rc != MPI_SUCCESS) Fatal("Cannot read FASTA file %s: %s\n", path, MpiError(rc).c_str());
    // The valid length comes from the file size: some MPI-IO layers report
    // a full count for the short last block.
    const int got = static_cast<int>(std::min<MPI_Offset>(size - done, kFastaBlock));
    if (!dec.Feed(block, static_cast<size_t>(got))) {
      MPI_File_close(&fh);
      FatalAll("%s", dec.Error().c_str());
    }
    done += got;
  }
  free(block);
  MPI_File_close(&fh);
}

// Rank 0 reads the stream and broadcasts each block with its length (0 at
// the end, -1 with the errno after a failed read).
void ReadStream(const char* path, int fd, int myrank, InputDecoder& dec) {
  char* block = static_cast<char*>(Malloc(kFastaBlock));
  for (;;) {
    int64_t head[2] = {0, 0};
    if (myrank == 0) {
      ssize_t n;
      do {
        n = read(fd, block, kFastaBlock);
      } while (n < 0 && errno == EINTR);
      head[0] = n;
      head[1] = n < 0 ? errno : 0;
    }
    MPI_Bcast(head, 2, MPI_INT64_T, 0, MPI_COMM_WORLD);
    if (head[0] < 0)
      FatalAll("Cannot read FASTA file %s: %s\n", path, strerror(static_cast<int>(head[1])));
    if (head[0] == 0) break;
    MPI_Bcast(block, static_cast<int>(head[0]), MPI_CHAR, 0, MPI_COMM_WORLD);
    Decode(dec, block, static_cast<size_t>(head[0]));
  }
  free(block);
  if (myrank == 0 && fd != 0) close(fd);
}

}  // namespace

bool IsStreamInput(const char* path) {
  // Also when standard input is redirected from a file: /dev/stdin and the
  // descriptor links name no place for outputs.
  const std::string p = path;
  if (IsStdin(path) || p == "/dev/stdin" || p.rfind("/dev/fd/", 0) == 0 ||
      (p.rfind("/proc/", 0) == 0 && p.find("/fd/") != std::string::npos))
    return true;
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int MPI_READ_FASTA(const char* path, char**& labels, char**& seqs) {
  int myrank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &myrank);
  int fd = -1;
  int kind = myrank == 0 ? Classify(path, &fd) : kRefused;
  MPI_Bcast(&kind, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (kind == kRefused) ExitAll(1);

  FastaParser parser;
  InputDecoder dec(parser, IsStdin(path) ? "(standard input)" : path);
  if (kind == kRegular)
    ReadCollective(path, dec);
  else
    ReadStream(path, fd, myrank, dec);
  if (!dec.Finish()) FatalAll("%s", dec.Error().c_str());
  const int n = parser.Count();
  parser.Release(labels, seqs);
  return n;
}
