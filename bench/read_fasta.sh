#!/bin/sh
# Times the FASTA reader on 1,000,000 reads of 250 bases (about 270 MB,
# written to /tmp once and kept), beside a plain block-by-block read of the
# same file. Usage: bench/read_fasta.sh [build folder]
set -e
cd "$(dirname "$0")/.."
build="${1:-build}"
fasta=/tmp/tarnwick-bench-1M.fa
if [ ! -s "$fasta" ]; then
  python3 - "$fasta" <<'PY'
import random, sys
random.seed(1)
with open(sys.argv[1], "w") as f:
    for i in range(1000000):
        seq = "".join(random.choice("ACGT") for _ in range(250))
        f.write(f">read_{i};size={random.randint(1, 100)}\n{seq}\n")
PY
fi
cmake --build "$build" --target bench_fasta -j"$(nproc)"
echo "$(du -m "$fasta" | cut -f1) MB in $fasta"
TARNWICK_BENCH_FASTA="$fasta" "$build/bench/bench_fasta"
