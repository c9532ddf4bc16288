#!/usr/bin/env python3
"""Speed and quality of tarnwick against its exact reference and vsearch.

For each FASTA file (default: v4_2k and v4_20k of ../shared/data), with the
frequency, taxonomy and mothur .list files found beside it by name
(X.freq, X.tax, refs/X.mothur_an.list), runs
  tarnwick        with --ranks x --threads,
  tarnwick-exact  when the file has at most --exact-max reads (its distance
                  file gives the pairs for the Matthews coefficient),
  vsearch         --cluster_size --sizein at --id 0.99 0.97 0.95 0.90 on a
                  sized copy with the same number of threads (the Debian
                  package is installed when missing),
and prints one markdown table per file: wall time and peak memory from
/usr/bin/time -v, alignments, OTU counts at 0.01/0.03/0.05/0.10 (vsearch:
identity 0.99/0.97/0.95/0.90), and at 0.03 (vsearch 0.97) NMI and adjusted
Rand index against the genus labels and against tarnwick-exact, and the
Matthews correlation coefficient against the exact distances. Scores count
unique reads (--weighted: every read by its abundance). With tarnwick-exact, a
second table gives every level of the ladder: OTU counts of both, the ARI of
tarnwick against exact (with a bar) and the read pairs only one side puts
together (bench/ladder.py, unique reads). With --full-linkage, tarnwick also
runs with --no-full-linkage and with --full-linkage (its larger sample): a row
and a ladder table each.

Run from the project root after building: python3 bench/compare.py
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402
import ladder  # noqa: E402
import score  # noqa: E402

LEVELS = ["0.010", "0.030", "0.050", "0.100"]
IDENTITIES = ["0.99", "0.97", "0.95", "0.90"]


def beside(fasta, suffix):
    path = os.path.splitext(fasta)[0] + suffix
    return path if os.path.exists(path) else None


def mothur_list(fasta):
    stem = os.path.splitext(os.path.basename(fasta))[0]
    path = os.path.join(os.path.dirname(fasta), "refs", stem + ".mothur_an.list")
    return path if os.path.exists(path) else None


class Scorer:
    """Quality of each clustering at 0.03 against genus, exact and the
    exact distances, over the reads of one FASTA file."""

    def __init__(self, fasta, freq, tax, weighted):
        self.labels = score.read_fasta_labels(fasta)
        self.weights = None
        if weighted:
            if not freq:
                raise score.ScoreError(f"--weighted: no frequency file beside {fasta}")
            counts = score.read_freq(freq)
            self.weights = {x: counts[x] for x in self.labels}
        self.genus = score.read_tax(tax) if tax else None
        self.exact = None
        self.dist = None

    def set_exact(self, clusters, dist):
        self.exact = score.read_clusters(clusters, 0.03, self.labels)
        self.dist = score.read_dist(dist)

    def row(self, otus):
        out = []
        if self.genus:
            known = {x: v for x, v in otus.items() if x in self.genus}
            out += [score.nmi(self.genus, known, self.weights),
                    score.ari(self.genus, known, self.weights)]
        else:
            out += [None, None]
        if self.exact:
            out += [score.nmi(self.exact, otus, self.weights),
                    score.ari(self.exact, otus, self.weights),
                    score.mcc(otus, self.labels, self.dist, 0.03, self.weights)]
        else:
            out += [None, None, None]
        return out


def fmt(x, pattern):
    return "-" if x is None else format(x, pattern)


def compare(fasta, args, work):
    freq, tax, ref = beside(fasta, ".freq"), beside(fasta, ".tax"), mothur_list(fasta)
    recs = benchrun.read_records(fasta, freq)
    stem = os.path.splitext(os.path.basename(fasta))[0]
    base = os.path.join(work, stem)
    scorer = Scorer(fasta, freq, tax, args.weighted)
    labels = scorer.labels
    rows = []

    exact = None
    if len(recs) <= args.exact_max:
        exact = benchrun.run_exact(args.bin, fasta, freq, base + "_exact", args.threads,
                                   base + "_exact.dist")
        scorer.set_exact(base + "_exact.Clusters", base + "_exact.dist")

    runs = [("tarnwick", "_tw", [])]
    if args.full_linkage:
        runs.append(("tarnwick --no-full-linkage", "_five", ["--no-full-linkage"]))
        runs.append(("tarnwick --full-linkage", "_full", ["--full-linkage"]))
    for name, suffix, options in runs:
        tw = benchrun.run_tarnwick(args.bin, fasta, freq, base + suffix, args.ranks,
                                   args.threads, options=options)
        rows.append([name, f"{args.ranks}x{args.threads}", str(len(tw["otus"])),
                     f"{tw['wall']:.1f}", f"{tw['rss']:.0f}", str(tw["numal"]),
                     "/".join(str(tw["otus"].get(x, "-")) for x in LEVELS)]
                    + scorer.row(score.read_clusters(base + suffix + ".Clusters", 0.03, labels)))
    if exact:
        rows.append(["tarnwick-exact", f"1x{args.threads}", str(len(exact["otus"])),
                     f"{exact['wall']:.1f}", f"{exact['rss']:.0f}", str(exact["numal"]),
                     "/".join(str(exact["otus"].get(x, "-")) for x in LEVELS)]
                    + scorer.row(scorer.exact))

    vsearch = benchrun.ensure_vsearch()
    benchrun.write_sized(recs, base + "_sized.fa")
    wall, rss, counts, at97 = {}, 0.0, [], None
    for ident in IDENTITIES:
        uc = f"{base}_vs{ident}.uc"
        _, wall[ident], peak = benchrun.timed(
            [vsearch, "--cluster_size", base + "_sized.fa", "--id", ident, "--sizein",
             "--threads", str(args.ranks * args.threads), "--uc", uc, "--quiet"],
            log=f"{base}_vs{ident}.log")
        rss = max(rss, peak)
        otus = score.read_uc(uc)
        counts.append(str(len(set(otus.values()))))
        if ident == "0.97":
            at97 = otus
    rows.append(["vsearch --cluster_size", f"1x{args.ranks * args.threads}",
                 f"{len(IDENTITIES)} runs", f"{sum(wall.values()):.1f} ({wall['0.97']:.1f})",
                 f"{rss:.0f}", "-", "/".join(counts)] + scorer.row(at97))

    if ref:
        listed = [score.read_list(ref, float(x)) for x in LEVELS]
        rows.append(["mothur average neighbour (refs/)", "-", "-", "-", "-", "-",
                     "/".join(str(len(set(m.values()))) for m in listed)]
                    + scorer.row(listed[1]))

    total = sum(r[2] for r in recs)
    unit = "abundance-weighted reads" if args.weighted else "unique reads"
    genus = len(scorer.genus) if scorer.genus else 0
    print(f"\n### {os.path.basename(fasta)}: {len(recs)} unique reads, {total} in all\n")
    print(f"Layout ranks x threads; peak MB of the largest process; wall s of vsearch: four runs "
          f"(0.97 alone). Quality at 0.03 (vsearch --id 0.97) over {unit}; genus: the "
          f"{genus} reads of known genus. Machine: {benchrun.machine()}.\n")
    head = ["tool", "layout", "levels", "wall s", "peak MB", "alignments",
            "OTUs 0.01/0.03/0.05/0.10", "NMI genus", "ARI genus", "NMI exact", "ARI exact",
            "MCC exact"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for r in rows:
        print("| " + " | ".join(r[:7] + [fmt(x, ".3f") for x in r[7:]]) + " |")
    if exact:
        for name, suffix, _ in runs:
            print(f"\nEvery level of {name} ({args.ranks}x{args.threads}) against "
                  f"tarnwick-exact, over unique reads; pairs: read pairs in one OTU of one "
                  f"side only.\n")
            ladder.print_levels(
                ladder.level_rows(ladder.read_ladder(base + "_exact.Clusters"),
                                  ladder.read_ladder(base + suffix + ".Clusters")), "exact",
                "tarnwick")
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("fasta", nargs="*",
                   default=[benchrun.data_file("v4_2k.fa"), benchrun.data_file("v4_20k.fa")])
    p.add_argument("--ranks", type=int, default=1)
    p.add_argument("--exact-max", type=int, default=5000,
                   help="run tarnwick-exact up to this many reads")
    p.add_argument("--weighted", action="store_true", help="score reads by their abundance")
    p.add_argument("--full-linkage", action="store_true",
                   help="also run tarnwick with --no-full-linkage and --full-linkage")
    benchrun.common_args(p)
    args = p.parse_args()
    work = benchrun.work_folder(args, "tarnwick-compare-")
    try:
        for fasta in args.fasta:
            compare(fasta, args, work)
    except (benchrun.RunError, score.ScoreError, OSError) as e:
        print(f"compare.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
