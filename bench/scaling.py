#!/usr/bin/env python3
"""How tarnwick's run time grows with the input and how it spreads over ranks
and threads.

Size: fixed-seed random subsets (file order kept) of 2k, 5k, 10k and 20k
reads of ../shared/data/v4_20k.fa with their abundances, each clustered with
one rank and all cores as threads: wall time, peak resident memory,
alignments and k-mer comparisons per size, and the exponents of their
least-squares fits ~ N^a. With --variants 50000,100000,... the series goes
on with inputs larger than the file: the whole file plus error variants of
its reads, each of abundance 1 (bench/make_variants.py), written into the
work folder. A point that takes longer than --timeout seconds is stopped
and ends the series.

Layout: the largest input with 1 x T, 2 x T/2 and 4 x T/4 ranks x threads
(T: all cores; mpirun --oversubscribe), and 1 x 1 as the serial baseline:
speed-up against 1 x T and against 1 x 1, and parallel efficiency
(speed-up against 1 x 1 divided by the cores used).

Ceiling (--ceiling): what the machine itself allows T threads. The banded
read-read alignment benchmark (build/bench/bench_needle, all in the first
cache level, no shared data) runs alone and then as T copies at once; the
copies' summed throughput against the lone run is the best speed-up any
compute-bound program gets from T threads here (shared cores, a lower clock
with every core busy). A speed-up of the layout table near it is the
machine's limit, not the program's.

Wall times are the best of --repeat runs. Run from the project root after
building: python3 bench/scaling.py
"""

import argparse
import csv
import io
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrun  # noqa: E402
import make_variants  # noqa: E402


def best_run(args, paths, base, ranks, threads):
    runs = [benchrun.run_tarnwick(args.bin, paths["fasta"], paths["freq"], base, ranks, threads,
                                  args.timeout)
            for _ in range(args.repeat)]
    return min(runs, key=lambda r: r["wall"])


def kernel_ns(bench, data, copies):
    """Nanoseconds an alignment of each of `copies` concurrent runs of the
    read-read alignment benchmark."""
    cmd = [bench, "--benchmark_filter=BM_ReadRead/set:0$", "--benchmark_min_time=3s",
           "--benchmark_format=csv", data]
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
             for _ in range(copies)]
    times = []
    for proc in procs:
        out, _ = proc.communicate()
        rows = [r for r in csv.reader(io.StringIO(out)) if r and r[0].startswith("BM_")]
        if proc.returncode != 0 or not rows:
            raise benchrun.RunError(f"{bench} gave no timing (exit {proc.returncode})")
        times.append(float(rows[0][2]))  # real time an iteration
    return times


def ceiling(args):
    bench = benchrun.executable(os.path.join(args.bin, "bench"), "bench_needle")
    data = os.path.dirname(args.fasta)
    alone = kernel_ns(bench, data, 1)[0]
    together = kernel_ns(bench, data, args.threads)
    again = kernel_ns(bench, data, 1)[0]
    base = min(alone, again)
    total = sum(base / t for t in together)
    print(f"\n### Ceiling: {args.threads} copies of the alignment benchmark at once\n")
    print(f"One copy alone {alone:.0f} and {again:.0f} ns an alignment; {args.threads} at once "
          f"{min(together):.0f} to {max(together):.0f} ns. Their summed throughput is "
          f"{total:.2f}x one copy's: the most any compute-bound program gains from "
          f"{args.threads} threads on this machine ({total / args.threads:.0%} of "
          f"{args.threads}).")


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
    p.add_argument("--variants", default="",
                   help="comma-separated sizes of variant inputs to run after the subsets")
    p.add_argument("--variant-seed", type=int, default=1)
    p.add_argument("--timeout", type=float, help="seconds after which a run is stopped")
    p.add_argument("--no-serial", action="store_true", help="skip the 1 x 1 baseline")
    p.add_argument("--no-layout", action="store_true", help="skip the ranks x threads runs")
    p.add_argument("--ceiling", action="store_true",
                   help="only measure the speed-up the machine allows T compute-bound threads")
    benchrun.common_args(p)
    args = p.parse_args()
    if args.ceiling:
        try:
            ceiling(args)
        except (benchrun.RunError, OSError) as e:
            print(f"scaling.py: {e}", file=sys.stderr)
            return 1
        return 0
    work = benchrun.work_folder(args, "tarnwick-scaling-")
    try:
        freq = os.path.splitext(args.fasta)[0] + ".freq"
        freq = freq if os.path.exists(freq) else None
        recs = benchrun.read_records(args.fasta, freq)
        sizes = [int(x) for x in args.sizes.split(",")]
        if max(sizes) > len(recs):
            raise benchrun.RunError(f"{args.fasta} has {len(recs)} reads, fewer than {max(sizes)}")
        variants = [int(x) for x in args.variants.split(",") if x]
        T = args.threads
        print(f"\n### Scaling on {os.path.basename(args.fasta)} subsets"
              f"{' and variant inputs' if variants else ''}, 1 rank x {T} threads\n")
        print(f"Machine: {benchrun.machine()}.\n")
        print("| input | reads | wall s | peak RSS MB | alignments | alignments per read |"
              " k-mer comparisons | k-mer comparisons per read | load before |")
        print("|---|---|---|---|---|---|---|---|---|")
        points, subsets = [], {}
        series = [("subset", n) for n in sizes] + [("variants", n) for n in variants]
        for kind, n in series:
            if kind == "variants":
                paths = make_variants.variant_input(args.fasta, n, args.variant_seed, work)
            elif n == len(recs):
                paths = subsets[n] = {"fasta": args.fasta, "freq": freq}
            else:
                paths = benchrun.write_subset(recs, n, n, os.path.join(work, f"sub{n}"))
                subsets[n] = paths
            load = os.getloadavg()[0]
            try:
                r = best_run(args, paths, os.path.join(work, f"{kind}{n}"), 1, T)
            except benchrun.RunTimeout as e:
                rss = f"{e.rss:.0f}" if e.rss else "-"
                last = e.out.strip().splitlines()[-1] if e.out.strip() else "no output"
                print(f"| {kind} | {n} | stopped at {e.wall:.0f} | {rss} | - | - | - | - |"
                      f" {load:.1f} |\n\nStopped after {args.timeout:.0f} s; last line: {last}")
                break
            points.append((kind, n, r))
            print(f"| {kind} | {n} | {r['wall']:.1f} | {r['rss']:.0f} | {r['numal']} |"
                  f" {r['numal'] / n:.1f} | {r['numkmer']} | {r['numkmer'] / n:.0f} | {load:.1f} |")
            sys.stdout.flush()
        fits = [("subsets", [p for p in points if p[0] == "subset"])]
        if variants:
            # The whole file is the variant series' input without variants.
            fits.append(("whole file and variant inputs",
                         [p for p in points if p[0] == "variants" or p[1] == len(recs)]))
            fits.append(("all points", points))
        print()
        for name, pts in fits:
            if len(pts) > 1:
                ns = [p[1] for p in pts]
                exps = ", ".join(f"{what} ~ N^{slope(ns, [p[2][key] for p in pts]):.2f}"
                                 for what, key in [("wall time", "wall"), ("peak RSS", "rss"),
                                                   ("alignments", "numal"),
                                                   ("k-mer comparisons", "numkmer")])
                print(f"Fitted exponents over {name} ({min(ns)} to {max(ns)} reads): {exps}.")
        n = max(sizes)
        done = {p[1]: p[2] for p in points if p[0] == "subset"}
        if args.no_layout or n not in done:
            return 0
        layouts = [(1, T), (2, T // 2), (4, T // 4)]
        if not args.no_serial:
            layouts.append((1, 1))
        times = {(1, T): (done[n]["wall"], done[n]["numal"])}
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
