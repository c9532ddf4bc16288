#!/bin/sh
# Builds the libFuzzer targets (clang, in build-fuzz/) and runs all of them
# side by side for SECONDS each. Corpora grow in build-fuzz/corpus/<target>,
# seeded from fuzz/seeds and fuzz/corpus-regress; inputs that break a check
# land in build-fuzz/findings/<target> (emptied at the start). Copy those into
# fuzz/corpus-regress/<target>/ once the fault is mended: the test suite
# replays that folder.
# Usage: fuzz/run.sh SECONDS [extra libFuzzer options]
set -e
cd "$(dirname "$0")/.."
secs="${1:?usage: fuzz/run.sh SECONDS [libFuzzer options]}"
shift
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF \
  -DTARNWICK_BENCH=OFF >/dev/null
targets="fasta freq krate profile"
cmake --build "$build" -j"$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done) >/dev/null

start=$(date +%s)
pids=""
for t in $targets; do
  rm -rf "$build/findings/$t"
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  cp -r fuzz/seeds/$t/. "$build/corpus/$t/"
  [ -d fuzz/corpus-regress/$t ] && cp -r fuzz/corpus-regress/$t/. "$build/corpus/$t/"
  # The loaders print their own lines for every input; only the fuzzer's
  # report is kept.
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 \
    -close_fd_mask=3 -rss_limit_mb=2048 -artifact_prefix="$build/findings/$t/" "$@" \
    "$build/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
  pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
elapsed=$(($(date +%s) - start))
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log")
  found=$(ls "$build/findings/$t" | wc -l)
  echo "fuzz_$t: ${runs:-?} executions in ${elapsed} s, $found finding(s) in $build/findings/$t"
done
exit $status
