#!/usr/bin/env python3
"""Agreement of clusterings over the whole ladder of levels, and which runs
mend the disagreements of another (python3 standard library only).

All runs are "Clusters" files over the same FASTA file (tarnwick's or
tarnwick-exact's), with the same levels. The unit is the unique read.

  ladder.py REF RUN
      one row per level: OTUs of REF and RUN, the OTU count difference,
      the adjusted Rand index of RUN against REF, and the pairs of reads
      that only REF puts into one OTU ("REF only") or only RUN does
      ("RUN only"); then the mean and minimum ARI and the levels whose OTU
      counts differ by more than 1 %.

  ladder.py REF RUN VARIANT... [--levels 0.087:0.107]
      attribution: for each level in the range, the pairs on which RUN and
      REF disagree, and for each VARIANT (a run of the same input with one
      cause taken away, e.g. another build or other options) how many of
      those pairs it brings into agreement, how many new disagreements it
      makes, its ARI and the share of RUN's ARI loss (1 - ARI) it closes;
      then the same summed over the levels of the range.

Example, the reference against a run:
  build/tarnwick-exact -f v4_2k.freq -o ex v4_2k.fa
  OMP_NUM_THREADS=1 build/tarnwick -f v4_2k.freq -o tw v4_2k.fa
  python3 bench/ladder.py ex.Clusters tw.Clusters
"""

import argparse
import os
import sys
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402


def read_ladder(path):
    """{level text: {FASTA position: OTU number}} for every line of a
    Clusters file, levels in file order."""
    out = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            head, sep, rest = line.rstrip("\n").partition(" |")
            groups = rest.split("|")
            if not sep or groups[-1] != "":
                raise score.ScoreError(f"{path}:{n}: not a Clusters line")
            labels = {}
            for otu, group in enumerate(groups[:-1]):
                for tok in group.split(" "):
                    pos = int(tok)
                    if pos in labels:
                        raise score.ScoreError(f"{path}:{n}: position {pos} in two OTUs")
                    labels[pos] = otu
            out[score.level_key(head)] = labels
    if not out:
        raise score.ScoreError(f"{path}: no levels")
    return out


def same_reads(ref, run, what):
    if ref.keys() != run.keys():
        raise score.ScoreError(f"{what}: the levels differ from the reference's")
    for level in ref:
        if ref[level].keys() != run[level].keys():
            raise score.ScoreError(f"{what}: other reads than the reference's at {level}")


def together(labels):
    """The pairs (a, b), a < b, of reads in one OTU."""
    groups = defaultdict(list)
    for pos, otu in labels.items():
        groups[otu].append(pos)
    out = set()
    for members in groups.values():
        members.sort()
        for i, a in enumerate(members):
            for b in members[i + 1:]:
                out.add((a, b))
    return out


def otu_count(labels):
    return len(set(labels.values()))


def level_rows(ref, run):
    """Per level: (level, OTUs ref, OTUs run, ARI, pairs only in ref, pairs
    only in run)."""
    rows = []
    for level in ref:
        a, b = ref[level], run[level]
        ta, tb = together(a), together(b)
        rows.append((level, otu_count(a), otu_count(b), score.ari(a, b), len(ta - tb),
                     len(tb - ta)))
    return rows


def summary(rows):
    aris = [r[3] for r in rows]
    worst = min(rows, key=lambda r: r[3])
    off = [r[0] for r in rows if abs(r[2] - r[1]) > 0.01 * r[1]]
    return (f"ARI over {len(rows)} levels: mean {sum(aris) / len(aris):.3f}, minimum "
            f"{worst[3]:.3f} at {worst[0]}; OTU counts more than 1 % off at "
            f"{len(off)} levels" + (f" ({', '.join(off)})" if off else ""))


def bar(ari, width=20):
    """The ARI as a bar of # over the range 0.5..1 (empty at 0.5 or below)."""
    return "#" * max(0, min(width, round((ari - 0.5) / 0.5 * width)))


def print_levels(rows, ref_name, run_name):
    print(f"| level | OTUs {run_name} | OTUs {ref_name} | OTUs +/- | ARI | ARI 0.5..1 "
          f"| {ref_name} only pairs | {run_name} only pairs |")
    print("|---|---|---|---|---|---|---|---|")
    for level, na, nb, a, only_a, only_b in rows:
        print(f"| {level} | {nb} | {na} | {(nb - na) / na * 100:+.1f} % | {a:.3f} | `{bar(a):<20}` "
              f"| {only_a} | {only_b} |")
    print()
    print(summary(rows))


def attribute(ref, run, variants, names, levels):
    """Prints, per level and summed, what each variant mends of run's
    disagreement with ref."""
    head = ["level", "disagreeing pairs", "ARI"]
    for name in names:
        head += [f"{name}: mended", "new", "ARI", "loss closed"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    total_bad, total_loss = 0, 0.0
    total = [[0, 0, 0.0] for _ in variants]
    for level in levels:
        ta = together(ref[level])
        bad = ta ^ together(run[level])
        a = score.ari(ref[level], run[level])
        total_bad += len(bad)
        total_loss += 1.0 - a
        row = [level, str(len(bad)), f"{a:.3f}"]
        for k, var in enumerate(variants):
            vbad = ta ^ together(var[level])
            v = score.ari(ref[level], var[level])
            mended, new = len(bad - vbad), len(vbad - bad)
            closed = (v - a) / (1.0 - a) if a < 1.0 else 0.0
            total[k][0] += mended
            total[k][1] += new
            total[k][2] += v - a
            row += [str(mended), str(new), f"{v:.3f}", f"{closed * 100:.0f} %"]
        print("| " + " | ".join(row) + " |")
    row = [f"{levels[0]}..{levels[-1]}", str(total_bad), "-"]
    for mended, new, gain in total:
        closed = gain / total_loss if total_loss > 0 else 0.0
        row += [f"{mended} ({mended / max(1, total_bad) * 100:.0f} %)", str(new), "-",
                f"{closed * 100:.0f} %"]
    print("| " + " | ".join(row) + " |")


def level_range(text, ref):
    lo, sep, hi = text.partition(":")
    lo = float(lo)
    hi = float(hi) if sep else lo
    chosen = [x for x in ref if lo - 1e-9 <= float(x) <= hi + 1e-9]
    if not chosen:
        raise score.ScoreError(f"--levels {text}: no level of the reference in that range")
    return chosen


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("ref", help="Clusters file of the reference (e.g. tarnwick-exact)")
    p.add_argument("run", help="Clusters file of the run to judge")
    p.add_argument("variants", nargs="*", help="Clusters files of variant runs")
    p.add_argument("--levels", default="0.087:0.107",
                   help="levels of the attribution, LOW:HIGH (default 0.087:0.107)")
    args = p.parse_args(argv)
    try:
        ref, run = read_ladder(args.ref), read_ladder(args.run)
        same_reads(ref, run, args.run)
        if not args.variants:
            print_levels(level_rows(ref, run), "ref", "run")
            return 0
        variants = [read_ladder(v) for v in args.variants]
        for path, var in zip(args.variants, variants):
            same_reads(ref, var, path)
        names = [os.path.splitext(os.path.basename(v))[0] for v in args.variants]
        attribute(ref, run, variants, names, level_range(args.levels, ref))
    except (score.ScoreError, OSError, ValueError) as e:
        print(f"ladder.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
