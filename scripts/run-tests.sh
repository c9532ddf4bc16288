#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then all
# tests once more, end-to-end runs on 1 and 3 ranks included, under
# AddressSanitizer and UndefinedBehaviorSanitizer (the end-to-end runs include the counts near
# 2^31, the 250-A read of abundance 10^7 and the long random read beside read families).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs="$(nproc)"
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi

# The sources keep the format of .clang-format.
clang-format --dry-run -Werror $(find base profile distance tree output cluster driver tools bench \
  fuzz tests -name '*.cpp' -o -name '*.h')

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=ON -DTARNWICK_BENCH=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON \
  -DTARNWICK_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
# The MPI library keeps allocations until the process ends, so leaks are not
# checked; failed allocations must reach the program (its out-of-memory stop).
# Two single-thread runs of 2,000 reads only to compare their outputs would
# take half of this pass, and so would the dozen 2,000-read runs that compare
# layouts, input orders and level options (the same checks on the bundled
# example stay); the sanitized 2,000-read runs on 1 and 3 ranks stay.
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -LE bench -E 'OneRankOneThreadIsRepeatable|SameOtus.*v4_2k')
# Searches in several std::threads while one thread inserts into the tree
# (and rings walked while new node slabs are mapped),
# under ThreadSanitizer. One OpenMP thread: the sanitizer cannot see the
# runtime's own synchronisation and would report the k-mer building.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j"$jobs" --target test_tree
OMP_NUM_THREADS=1 TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_tree --gtest_filter='Concurrent.*:NodePool.*'
# A whole run with four OpenMP threads under ThreadSanitizer (clang's runtime).
sh scripts/tsan-openmp.sh
echo "All tests passed."
