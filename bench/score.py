#!/usr/bin/env python3
"""Quality scores of OTU clusterings (python3 standard library only).

A labeling maps read labels (FASTA labels) to OTU names. Readers:
  clusters  a tarnwick "Clusters" file: one line per level, "0.030 |4 9|2|",
            groups of 0-based FASTA positions; positions become labels
            through the FASTA file.
  uc        a vsearch --uc file (S and H records; ";size=N" annotations on
            labels are dropped).
  list      a mothur .list file: "label numOTUs otu..." rows, members joined
            by commas; a level between two rows takes the row below it.
  tax       a .tax file "label<TAB>d__;p__;c__;o__;f__;g__;s__": the genus;
            reads of unknown genus ("g__") are left out.

Scores compare two labelings over the same reads. The unit is the unique
read; with abundance weights every read counts as many times as its
abundance (a read of abundance w is w identical copies in one OTU).
  nmi  mutual information over the arithmetic mean of the two entropies
  ari  adjusted Rand index
  mcc  Matthews correlation coefficient of the pairs of reads against the
       pairwise distances: a pair within the level (d <= level) is a
       positive, a pair in one OTU a predicted positive.

Distance file (written by tarnwick-exact -d): little-endian binary, the
8-byte tag b"TWDIST1\\n", int32 read count, float32 cutoff, then one record
(int32 i, int32 j, float32 d) per pair i < j of FASTA positions with
d <= cutoff. Pairs absent from the file are farther apart than the cutoff.

Command line:
  score.py pair --fasta F [--freq Q] [--weighted] A B
  score.py mcc --fasta F --dist D --level L [--freq Q] [--weighted] A
  score.py count A
where A and B are KIND:PATH or KIND:PATH@LEVEL (levels for clusters and
list files). Prints one line "key value" per score; with A = tax:..., B is
restricted to the reads of known genus.
"""

import argparse
import array
import math
import sys
from collections import Counter, defaultdict

DIST_TAG = b"TWDIST1\n"


class ScoreError(Exception):
    pass


# ---------------------------------------------------------------- readers


def read_fasta_labels(path):
    """Labels of a FASTA file in file order (the text after '>' up to the
    first white space)."""
    labels = []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                fields = line[1:].split()
                if not fields:
                    raise ScoreError(f"{path}: record {len(labels)} has an empty label")
                labels.append(fields[0])
    if len(set(labels)) != len(labels):
        raise ScoreError(f"{path}: labels are not unique")
    return labels


def read_freq(path):
    """label -> abundance from "label count" lines."""
    freq = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 2 or not fields[1].isdigit():
                raise ScoreError(f"{path}:{n}: expected 'label count', got {line.rstrip()!r}")
            freq[fields[0]] = int(fields[1])
    return freq


def level_key(level):
    return f"{float(level):.3f}"


def read_clusters(path, level, labels):
    """Labeling of a tarnwick "Clusters" file at the line printed as level
    (three decimals). Checks that the groups partition all FASTA positions."""
    want = level_key(level)
    with open(path) as f:
        for n, line in enumerate(f, 1):
            head, sep, rest = line.rstrip("\n").partition(" |")
            if not sep:
                raise ScoreError(f"{path}:{n}: no ' |' after the level")
            if level_key(head) != want:
                continue
            groups = rest.split("|")
            if groups[-1] != "":
                raise ScoreError(f"{path}:{n}: line does not end with '|'")
            out = {}
            for otu, group in enumerate(groups[:-1]):
                for tok in group.split(" "):
                    pos = int(tok)
                    if not 0 <= pos < len(labels):
                        raise ScoreError(f"{path}:{n}: position {pos} outside the FASTA file")
                    if labels[pos] in out:
                        raise ScoreError(f"{path}:{n}: position {pos} in two OTUs")
                    out[labels[pos]] = otu
            if len(out) != len(labels):
                raise ScoreError(
                    f"{path}:{n}: {len(labels) - len(out)} of {len(labels)} reads in no OTU")
            return out
    raise ScoreError(f"{path}: no line for level {want}")


def strip_size(label):
    return label.split(";", 1)[0]


def read_uc(path):
    """Labeling of a vsearch --uc file: every S and H record names a read
    and its cluster number."""
    out = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if fields[0] not in ("S", "H"):
                continue
            if len(fields) < 9:
                raise ScoreError(f"{path}:{n}: {len(fields)} fields, expected 10")
            label = strip_size(fields[8])
            if label in out:
                raise ScoreError(f"{path}:{n}: read {label} listed twice")
            out[label] = int(fields[1])
    return out


def read_list(path, level):
    """Labeling of a mothur .list file at level: the row with the largest
    distance label not above level ("unique" counts as 0)."""
    best, best_dist = None, -1.0
    with open(path) as f:
        for n, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "label":
                continue
            dist = 0.0 if fields[0] == "unique" else float(fields[0])
            if len(fields) != 2 + int(fields[1]):
                raise ScoreError(f"{path}:{n}: {len(fields) - 2} OTUs, header says {fields[1]}")
            if dist <= float(level) + 1e-9 and dist > best_dist:
                best, best_dist = fields[2:], dist
    if best is None:
        raise ScoreError(f"{path}: no row at or below level {level}")
    out = {}
    for otu, members in enumerate(best):
        for label in members.split(","):
            if label in out:
                raise ScoreError(f"{path}: read {label} in two OTUs")
            out[label] = otu
    return out


def read_tax(path):
    """label -> genus name for the reads whose genus is known."""
    out = {}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            if not line.strip():
                continue
            label, sep, lineage = line.rstrip("\n").partition("\t")
            ranks = lineage.split(";")
            if not sep or len(ranks) != 7 or not ranks[5].startswith("g__"):
                raise ScoreError(f"{path}:{n}: expected 'label<TAB>' and 7 ranks with g__ sixth")
            if ranks[5] != "g__":
                out[label] = ranks[5][3:]
    return out


def read_dist(path):
    """(read count, cutoff, i array, j array, d array) of a distance file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != DIST_TAG or len(data) < 16 or (len(data) - 16) % 12:
        raise ScoreError(f"{path}: not a distance file (tag or size wrong)")
    head = array.array("i", data[8:12])
    cut = array.array("f", data[12:16])
    rec = array.array("i", data[16:])
    if sys.byteorder != "little":
        head.byteswap()
        cut.byteswap()
        rec.byteswap()
    dist = array.array("f", rec[2::3].tobytes())
    return head[0], cut[0], rec[0::3], rec[1::3], dist


def read_labeling(source, labels=None):
    """Reads KIND:PATH[@LEVEL]."""
    kind, sep, rest = source.partition(":")
    if not sep:
        raise ScoreError(f"{source}: expected KIND:PATH")
    path, _, level = rest.partition("@")
    if kind in ("clusters", "list") and not level:
        raise ScoreError(f"{source}: {kind} needs @LEVEL")
    if kind == "clusters":
        if labels is None:
            raise ScoreError(f"{source}: clusters files need --fasta")
        return read_clusters(path, float(level), labels)
    if kind == "list":
        return read_list(path, float(level))
    if kind == "uc":
        return read_uc(path)
    if kind == "tax":
        return read_tax(path)
    raise ScoreError(f"{source}: unknown kind {kind} (clusters, uc, list, tax)")


# ---------------------------------------------------------------- scores


def pairs2(x):
    return x * (x - 1) / 2


def _table(a, b, weights):
    if a.keys() != b.keys():
        missing = len(a.keys() ^ b.keys())
        raise ScoreError(f"labelings cover different reads ({missing} reads in only one)")
    cells, rows, cols = defaultdict(float), defaultdict(float), defaultdict(float)
    total = 0.0
    for item, u in a.items():
        w = 1.0 if weights is None else float(weights[item])
        v = b[item]
        cells[u, v] += w
        rows[u] += w
        cols[v] += w
        total += w
    return cells, rows, cols, total


def _entropy(sizes, total):
    return -sum(s / total * math.log(s / total) for s in sizes if s > 0)


def nmi(a, b, weights=None):
    """Normalised mutual information (arithmetic mean of the entropies); 1
    when both labelings are one OTU each."""
    cells, rows, cols, n = _table(a, b, weights)
    ha, hb = _entropy(rows.values(), n), _entropy(cols.values(), n)
    if ha == 0.0 and hb == 0.0:
        return 1.0
    mi = sum(c / n * math.log(c * n / (rows[u] * cols[v])) for (u, v), c in cells.items() if c > 0)
    return max(0.0, mi / ((ha + hb) / 2))


def ari(a, b, weights=None):
    """Adjusted Rand index; 1 when the labelings agree on every pair in a
    case where chance agreement is certain (both all singletons or both one
    OTU)."""
    cells, rows, cols, n = _table(a, b, weights)
    index = sum(pairs2(c) for c in cells.values())
    sa = sum(pairs2(s) for s in rows.values())
    sb = sum(pairs2(s) for s in cols.values())
    expected = sa * sb / pairs2(n) if n > 1 else 0.0
    top = (sa + sb) / 2
    if top == expected:
        return 1.0
    return (index - expected) / (top - expected)


def mcc(otus, labels, dist, level, weights=None):
    """Matthews correlation coefficient of the labeling otus (label -> OTU)
    against the distance file contents dist (from read_dist) at level.
    labels are the FASTA labels in file order (the positions of dist)."""
    count, cutoff, ii, jj, dd = dist
    if count != len(labels):
        raise ScoreError(f"distance file has {count} reads, FASTA file {len(labels)}")
    if cutoff < array.array("f", [level])[0]:
        raise ScoreError(f"distance file holds pairs up to {cutoff}, level {level} is above it")
    if otus.keys() != set(labels):
        raise ScoreError("clustering does not cover the reads of the FASTA file")
    w = [1.0 if weights is None else float(weights[x]) for x in labels]
    otu = [otus[x] for x in labels]
    size = defaultdict(float)
    for k in range(count):
        size[otu[k]] += w[k]
    total = sum(w)
    self_pairs = sum(pairs2(x) for x in w)  # copies of one read: close and together
    pos = tp = self_pairs
    level32 = array.array("f", [level])[0]  # distances and levels are single precision
    for i, j, d in zip(ii, jj, dd):
        if d <= level32:
            pw = w[i] * w[j]
            pos += pw
            if otu[i] == otu[j]:
                tp += pw
    together = sum(pairs2(s) for s in size.values())
    fn = pos - tp
    fp = together - tp
    tn = pairs2(total) - tp - fn - fp
    den = math.sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
    return 0.0 if den == 0 else (tp * tn - fp * fn) / den


# ---------------------------------------------------------------- command line


def _weights(args, labels):
    if not args.weighted:
        return None
    if not args.freq:
        raise ScoreError("--weighted needs --freq")
    freq = read_freq(args.freq)
    missing = [x for x in labels if x not in freq]
    if missing:
        raise ScoreError(f"{args.freq}: no abundance for {len(missing)} reads, {missing[0]} first")
    return {x: freq[x] for x in labels}


def main(argv=None):
    p = argparse.ArgumentParser(description="Quality scores of OTU clusterings.")
    sub = p.add_subparsers(dest="cmd", required=True)
    for name in ("pair", "mcc", "count"):
        s = sub.add_parser(name)
        s.add_argument("first")
        if name == "pair":
            s.add_argument("second")
        if name != "count":
            s.add_argument("--fasta", required=True)
            s.add_argument("--freq")
            s.add_argument("--weighted", action="store_true",
                           help="count every read by its abundance")
        if name == "count":
            s.add_argument("--fasta")
        if name == "mcc":
            s.add_argument("--dist", required=True)
            s.add_argument("--level", type=float, required=True)
    args = p.parse_args(argv)
    try:
        labels = read_fasta_labels(args.fasta) if args.fasta else None
        first = read_labeling(args.first, labels)
        if args.cmd == "count":
            print(f"otus {len(set(first.values()))}")
            return 0
        weights = _weights(args, labels)
        if args.cmd == "mcc":
            print(f"mcc {mcc(first, labels, read_dist(args.dist), args.level, weights):.4f}")
            return 0
        second = read_labeling(args.second, labels)
        if args.first.startswith("tax:"):
            second = {x: v for x, v in second.items() if x in first}
        print(f"reads {len(first)}")
        print(f"nmi {nmi(first, second, weights):.4f}")
        print(f"ari {ari(first, second, weights):.4f}")
    except (ScoreError, OSError, ValueError, KeyError) as e:
        print(f"score.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
