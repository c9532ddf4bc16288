#!/bin/sh
# Regenerates the shipped k-rate tables data/krate/<class><k>.krate (k = 3..8)
# from one calibration FASTA per length class and prints the held-out report.
# Usage: tools/make-krate-tables.sh [build-dir] [calibration-dir]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
calib=${2:-$root/../shared/data/calib}
mkdir -p "$root/data/krate"
for class in l50k l100k l200k l400k fulk; do
  "$build/tarnwick-krate" "$calib/$class.fa" "$root/data/krate/$class"
done
