#!/bin/sh
# Installs the build packages that are missing, builds tarnwick (without the
# test suite) and clusters the bundled example (449 unique MiSeq V4 reads
# with their abundances) into out/.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF
cmake --build build -j"$(nproc)"
mkdir -p out
build/tarnwick -f examples/miseq_sam1.freq -o out/miseq_sam1 examples/miseq_sam1.fa
echo "Outputs:"
for ext in OTU Cluster_List Clusters tree; do
  echo "  $(pwd)/out/miseq_sam1.$ext"
done
