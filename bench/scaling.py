#!/usr/bin/env python3
"""How tarnwick's run time grows with the input and how it spreads over ranks
and threads.

Size: fixed-seed random subsets (file order kept) of 2k, 5k, 10k and 20k
reads of ../shared/data/v4_20k.fa with their abundances, each clustered with
one rank and all cores as threads: wall time and alignments per size, and
the exponents a and b of the least-squares fits time ~ N^a, alignments ~ N^b.

Layout: the largest input with 1 x T, 2 x T/2 and 4 x T/4 ranks x threads
(T: all cores; mpirun --oversubscribe), and 1 x 1 as the serial baseline:
speed-up against 1 x T and against 1 x 1, and parallel efficiency
(speed-up against 1 x 1 divided by the cores used).

Wall times are the best of --repeat runs. Run from the project root after
building: python3 bench/scaling.py
"""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402


def best_run(args, paths, base, ranks, threads):
    runs = [benchrun.run_tarnwick(args.bin, paths["fasta"], paths["freq"], base, ranks, threads)
            for _ in range(args.repeat)]
    return min(runs, key=lambda r: r["wall"])


def slope(xs, ys):
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mx, my = sum(lx) / len(lx), sum(ly) / len(ly)
    return sum((a - mx) * (b - my) for a, b in zip(lx, ly)) / sum((a - mx) ** 2 for a in lx)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--fasta", default=benchrun.data_file("v4_20k.fa"))
    p.add_argument("--sizes", default="2000,5000,10000,20000")
    p.add_argument("--repeat", type=int, default=1, help="runs per point; the fastest counts")
    p.add_argument("--no-serial", action="store_true", help="skip the 1 x 1 baseline")
    benchrun.common_args(p)
    args = p.parse_args()
    work = benchrun.work_folder(args, "tarnwick-scaling-")
    try:
        freq = os.path.splitext(args.fasta)[0] + ".freq"
        freq = freq if os.path.exists(freq) else None
        recs = benchrun.read_records(args.fasta, freq)
        sizes = [int(x) for x in args.sizes.split(",")]
        if max(sizes) > len(recs):
            raise benchrun.RunError(f"{args.fasta} has {len(recs)} reads, fewer than {max(sizes)}")
        T = args.threads
        print(f"\n### Scaling on {os.path.basename(args.fasta)} subsets, 1 rank x {T} threads\n")
        print(f"Machine: {benchrun.machine()}.\n")
        print("| reads | wall s | alignments | alignments per read | k-mer comparisons |")
        print("|---|---|---|---|---|")
        walls, als, subsets = [], [], {}
        for n in sizes:
            if n == len(recs):
                subsets[n] = {"fasta": args.fasta, "freq": freq}
            else:
                subsets[n] = benchrun.write_subset(recs, n, n, os.path.join(work, f"sub{n}"))
            r = best_run(args, subsets[n], os.path.join(work, f"size{n}"), 1, T)
            walls.append(r["wall"])
            als.append(r["numal"])
            print(f"| {n} | {r['wall']:.1f} | {r['numal']} | {r['numal'] / n:.1f} |"
                  f" {r['numkmer']} |")
            sys.stdout.flush()
        if len(sizes) > 1:
            print(f"\nFitted exponents: wall time ~ N^{slope(sizes, walls):.2f}, "
                  f"alignments ~ N^{slope(sizes, als):.2f}.")

        n = max(sizes)
        layouts = [(1, T), (2, T // 2), (4, T // 4)]
        if not args.no_serial:
            layouts.append((1, 1))
        times = {(1, T): (walls[sizes.index(n)], als[sizes.index(n)])}
        for ranks, threads in layouts:
            if threads >= 1 and (ranks, threads) not in times:
                r = best_run(args, subsets[n], os.path.join(work, f"layout{ranks}x{threads}"),
                             ranks, threads)
                times[ranks, threads] = r["wall"], r["numal"]
        serial = times.get((1, 1), (None,))[0]
        print(f"\n### Ranks x threads on {n} reads (mpirun --oversubscribe)\n")
        print(f"| ranks x threads | cores | wall s | alignments | speed-up vs 1x{T} |"
              " speed-up vs 1x1 | efficiency |")
        print("|---|---|---|---|---|---|---|")
        for (ranks, threads), (wall, numal) in times.items():
            cores = ranks * threads
            vs_serial = f"{serial / wall:.2f}" if serial else "-"
            eff = f"{serial / wall / cores:.2f}" if serial else "-"
            print(f"| {ranks}x{threads} | {cores} | {wall:.1f} | {numal} |"
                  f" {times[1, T][0] / wall:.2f} | {vs_serial} | {eff} |")
    except (benchrun.RunError, OSError) as e:
        print(f"scaling.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
