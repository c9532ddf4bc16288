#!/usr/bin/env python3
"""A larger clustering input made of sequencing-error variants: all reads of
a FASTA file (default ../shared/data/v4_20k.fa with its .freq) with their
abundances, then error variants of randomly chosen original reads, each of
abundance 1, until the input holds --reads unique reads.

A variant is its parent with 1 to 3 random edits: substitutions mostly,
some single-base insertions and deletions. Every variant differs from every
original and from every other variant; its label is "<parent>_e<k>", the
k-th variant made. The output, FOLDER/<name>.fa and FOLDER/<name>.freq, has
the format of the shared files (one sequence line per record, "label count"
lines). The same seed gives the same files. Example:

    python3 bench/make_variants.py --reads 200000 --out /tmp/variants
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402

BASES = "ACGT"
# Chances of the edit kinds; the rest are substitutions.
INSERTION = 0.1
DELETION = 0.1


def mutate(seq, rng):
    """seq with 1 to 3 random edits at random positions."""
    s = list(seq)
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < INSERTION:
            s.insert(rng.randint(0, len(s)), rng.choice(BASES))
        elif kind < INSERTION + DELETION and len(s) > 1:
            del s[rng.randrange(len(s))]
        else:
            k = rng.randrange(len(s))
            s[k] = rng.choice(BASES.replace(s[k], ""))
    return "".join(s)


def make_variants(recs, n, seed):
    """recs ([label, sequence, abundance], unique sequences and labels)
    followed by n - len(recs) error variants of abundance 1."""
    if n < len(recs):
        raise benchrun.RunError(f"{n} reads asked for, fewer than the {len(recs)} originals")
    labels = {label for label, _, _ in recs}
    seen = {seq for _, seq, _ in recs}
    if len(labels) != len(recs) or len(seen) != len(recs):
        raise benchrun.RunError("the original reads must have unique labels and sequences")
    rng = random.Random(seed)
    out = [list(r) for r in recs]
    made = 0
    while len(out) < n:
        label, seq, _ = recs[rng.randrange(len(recs))]
        var = mutate(seq, rng)
        if var in seen:
            continue
        made += 1
        name = f"{label}_e{made}"
        if name in labels:
            raise benchrun.RunError(f"variant label {name} is an original label")
        seen.add(var)
        out.append([name, var, 1])
    return out


def write_records(recs, base):
    """base.fa and base.freq; returns their paths as benchrun.write_subset does."""
    with open(base + ".fa", "w") as fa, open(base + ".freq", "w") as fq:
        for label, seq, count in recs:
            fa.write(f">{label}\n{seq}\n")
            fq.write(f"{label} {count}\n")
    return {"fasta": base + ".fa", "freq": base + ".freq", "tax": None}


def variant_input(fasta, n, seed, folder):
    """Writes the n-read variant input of fasta (with its .freq when there is
    one) into folder; returns the paths."""
    freq = os.path.splitext(fasta)[0] + ".freq"
    recs = benchrun.read_records(fasta, freq if os.path.exists(freq) else None)
    name = f"{os.path.splitext(os.path.basename(fasta))[0]}_var{n}"
    return write_records(make_variants(recs, n, seed), os.path.join(folder, name))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--reads", type=int, required=True, help="unique reads in the output")
    p.add_argument("--out", required=True, help="folder for the output (made if missing)")
    p.add_argument("--fasta", default=benchrun.data_file("v4_20k.fa"))
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    try:
        os.makedirs(args.out, exist_ok=True)
        paths = variant_input(args.fasta, args.reads, args.seed, args.out)
    except (benchrun.RunError, OSError) as e:
        print(f"make_variants.py: {e}", file=sys.stderr)
        return 1
    print(paths["fasta"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
