#!/bin/sh
# Runs one clustering under ThreadSanitizer with several OpenMP threads:
# clang with its OpenMP runtime (libomp) and that runtime's TSan tool
# (libarcher), which tells the sanitizer about barriers, ordered sections,
# critical sections and tasks; GCC's runtime cannot be seen through.
# Reports from the MPI stack are suppressed (scripts/tsan.supp).
# Usage: scripts/tsan-openmp.sh [FASTA [FREQ]]   (default: the bundled example)
set -e
cd "$(dirname "$0")/.."
fa="${1:-examples/miseq_sam1.fa}"
freq="${2:-}"
[ -z "$freq" ] && [ -z "$1" ] && freq=examples/miseq_sam1.freq
archer=/usr/lib/llvm-14/lib/libarcher.so
build=build-tsan-omp
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarnwick >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
OMP_NUM_THREADS=4 OMP_TOOL_LIBRARIES="$archer" ARCHER_OPTIONS=verbose=1 \
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp ignore_noninstrumented_modules=1 exitcode=66" \
  "$build/tarnwick" -o "$out/run" ${freq:+-f "$freq"} "$fa" >"$out/log" 2>"$out/err" || {
  cat "$out/err"
  exit 1
}
grep -q "Archer detected OpenMP application with TSan" "$out/log" "$out/err" || {
  echo "the OpenMP runtime's TSan tool did not load ($archer)"
  exit 1
}
echo "No data race with 4 OpenMP threads on $fa"
