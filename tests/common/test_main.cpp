// gtest entry point for every test executable: MPI is started once so that
// tests may call the MPI-IO reader and collectives on a single rank.
#include <gtest/gtest.h>
#include <mpi.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int rc = RUN_ALL_TESTS();
  MPI_Finalize();
  return rc;
}
