// The parallel FASTA reader: every rank reads the whole file through
// collective MPI-IO calls, one block at a time, and parses it.
#include "driver/fastaread.h"

#include <mpi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "base/util.h"

namespace {

std::string MpiError(int rc) {
  char text[MPI_MAX_ERROR_STRING];
  int len = 0;
  MPI_Error_string(rc, text, &len);
  return std::string(text, static_cast<size_t>(len));
}

}  // namespace

int MPI_READ_FASTA(const char* path, char**& labels, char**& seqs) {
  // MPI-IO opens a folder and then reads garbage from it.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    FatalAll("Cannot open FASTA file %s: it is a folder\n", path);
  if (IsGzipInput(path)) return ReadGzipFasta(path, labels, seqs);
  MPI_File fh;
  int rc = MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_RDONLY, MPI_INFO_NULL, &fh);
  if (rc != MPI_SUCCESS) FatalAll("Cannot open FASTA file %s: %s\n", path, MpiError(rc).c_str());
  MPI_File_set_view(fh, 0, MPI_CHAR, MPI_CHAR, "native", MPI_INFO_NULL);
  MPI_Offset size = 0;
  MPI_File_get_size(fh, &size);

  FastaParser parser;
  char* block = static_cast<char*>(Malloc(kFastaBlock));
  MPI_Offset done = 0;
  while (done < size) {
    rc = MPI_File_read_all(fh, block, kFastaBlock, MPI_CHAR, MPI_STATUS_IGNORE);
    if (rc != MPI_SUCCESS) Fatal("Cannot read FASTA file %s: %s\n", path, MpiError(rc).c_str());
    // The valid length comes from the file size: some MPI-IO layers report
    // a full count for the short last block.
    const int got = static_cast<int>(std::min<MPI_Offset>(size - done, kFastaBlock));
    if (done == 0 && block[0] != '>') {
      MPI_File_close(&fh);
      FatalAll("Invalid file format, expected '>' to start FASTA label\n");
    }
    parser.Feed(block, static_cast<size_t>(got));
    done += got;
  }
  free(block);
  MPI_File_close(&fh);
  parser.Finish();
  int n = parser.Count();
  parser.Release(labels, seqs);
  return n;
}
