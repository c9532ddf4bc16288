#!/usr/bin/env python3
"""Which quantile of the k-rate statistic gives the best trade-off between
agreement with the exact clustering and work.

For each quantile q (default 0.80, 0.90, 0.95, 0.99) the k = 5 table of the
l200k class is rebuilt with tarnwick-krate -q q from ../shared/data/calib/
l200k.fa into a folder of its own beside a copy of tarnwick (which looks for
its tables beside itself; the other tables are the shipped ones). Then, per
table: tarnwick on v4_2k, scored against tarnwick-exact by NMI at 0.01, 0.03
and 0.05, and tarnwick on v4_20k for alignments and wall time. Prints one
markdown table. Run from the project root after building:
python3 bench/krate_quantiles.py
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402
import score  # noqa: E402

LEVELS = [0.01, 0.03, 0.05]


def table_folder(args, q, work):
    """A folder with a copy of tarnwick, the shipped tables and an l200k5
    table made with quantile q."""
    folder = os.path.join(work, f"q{q}")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(benchrun.executable(args.bin, "tarnwick"), folder)
    for table in glob.glob(os.path.join(args.bin, "*.krate")):
        shutil.copy2(table, folder)
    subprocess.run([benchrun.executable(args.bin, "tarnwick-krate"), "-k", "5", "-q", str(q),
                    args.calib, os.path.join(folder, "l200k")],
                   check=True, stdout=subprocess.DEVNULL)
    return folder


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--quantiles", default="0.80,0.90,0.95,0.99")
    p.add_argument("--small", default=benchrun.data_file("v4_2k.fa"))
    p.add_argument("--large", default=benchrun.data_file("v4_20k.fa"))
    p.add_argument("--calib", default=benchrun.data_file("calib/l200k.fa"))
    benchrun.common_args(p)
    args = p.parse_args()
    work = benchrun.work_folder(args, "tarnwick-krate-q-")
    try:
        small_freq = os.path.splitext(args.small)[0] + ".freq"
        large_freq = os.path.splitext(args.large)[0] + ".freq"
        labels = score.read_fasta_labels(args.small)
        base = os.path.join(work, "exact")
        benchrun.run_exact(args.bin, args.small, small_freq, base, args.threads, base + ".dist")
        exact = {x: score.read_clusters(base + ".Clusters", x, labels) for x in LEVELS}
        print(f"\n### k-rate quantile for l200k, k = 5 ({benchrun.machine()}; 1 rank x "
              f"{args.threads} threads)\n")
        sname, lname = (os.path.splitext(os.path.basename(x))[0] for x in (args.small, args.large))
        print(f"| quantile | NMI vs exact 0.01 | 0.03 | 0.05 | {sname} OTUs 0.03 (exact "
              f"{len(set(exact[0.03].values()))}) | {sname} alignments | {lname} alignments |"
              f" {lname} wall s |")
        print("|---|---|---|---|---|---|---|---|")
        for q in args.quantiles.split(","):
            folder = table_folder(args, q, work)
            small = benchrun.run_tarnwick(folder, args.small, small_freq,
                                          os.path.join(folder, "small"), 1, args.threads)
            nmis = [score.nmi(exact[x], score.read_clusters(os.path.join(folder, "small.Clusters"),
                                                            x, labels)) for x in LEVELS]
            large = benchrun.run_tarnwick(folder, args.large, large_freq,
                                          os.path.join(folder, "large"), 1, args.threads)
            print(f"| {q} | " + " | ".join(f"{x:.4f}" for x in nmis) +
                  f" | {small['otus']['0.030']} | {small['numal']} | {large['numal']} |"
                  f" {large['wall']:.1f} |")
            sys.stdout.flush()
    except (benchrun.RunError, score.ScoreError, OSError, subprocess.CalledProcessError) as e:
        print(f"krate_quantiles.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
