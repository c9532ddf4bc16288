#include <malloc.h>

#include <cstdlib>

#include "driver/driver.h"

int main(int argc, char** argv) {
  // One allocator arena for all threads: the tables that threads make for
  // reads and clusters outlive the phase that made them, and space freed in
  // the arena of a thread could serve only that thread, while the clusters
  // that replace them are made by another (v4_20k at 15 threads: 86 -> 80
  // MB peak). A MALLOC_ARENA_MAX given in the environment is kept.
  if (!getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 1);
  return RunDriver(argc, argv);
}
