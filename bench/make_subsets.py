#!/usr/bin/env python3
"""Disjoint random subsets of a clustering input, for checking agreement with
exact average linkage on sets that tuned nothing: the reads of a FASTA file
(default ../shared/data/v4_20k.fa with its .freq) shuffled with --seed, then
--count subsets of --size reads each taken in turn from the shuffle, every
subset in the input's order with the reads' abundances. Writes
FOLDER/s<k>.fa and FOLDER/s<k>.freq (k from 1), one sequence line per record.
Example, then each subset against tarnwick-exact:

    python3 bench/make_subsets.py --out /tmp/subsets
    build/tarnwick-exact -f /tmp/subsets/s1.freq -o ex1 /tmp/subsets/s1.fa
    build/tarnwick -f /tmp/subsets/s1.freq -o tw1 /tmp/subsets/s1.fa
    python3 bench/ladder.py ex1.Clusters tw1.Clusters
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402
from make_variants import write_records  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--fasta", default=benchrun.data_file("v4_20k.fa"))
    p.add_argument("--freq", help="abundances (default: the FASTA's .freq)")
    p.add_argument("--size", type=int, default=6000, help="reads a subset [6000]")
    p.add_argument("--count", type=int, default=2, help="subsets [2]")
    p.add_argument("--seed", type=int, default=7, help="seed of the shuffle [7]")
    p.add_argument("--out", required=True, help="folder of the subsets")
    a = p.parse_args()
    freq = a.freq or os.path.splitext(a.fasta)[0] + ".freq"
    try:
        recs = benchrun.read_records(a.fasta, freq)
    except benchrun.RunError as e:
        sys.exit(f"make_subsets.py: {e}")
    if a.size < 1 or a.count < 1 or a.size * a.count > len(recs):
        sys.exit(f"{a.fasta}: {len(recs)} reads, not {a.count} subsets of {a.size}")
    order = list(range(len(recs)))
    random.Random(a.seed).shuffle(order)
    os.makedirs(a.out, exist_ok=True)
    for k in range(a.count):
        part = sorted(order[k * a.size:(k + 1) * a.size])
        paths = write_records([recs[i] for i in part], os.path.join(a.out, f"s{k + 1}"))
        print(f"{paths['fasta']}: {a.size} reads")


if __name__ == "__main__":
    main()
