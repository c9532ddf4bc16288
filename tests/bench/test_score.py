"""Scores and readers of bench/score.py on hand-computed cases."""

import array
import contextlib
import io
import math
import os
import tempfile
import unittest

import score


def lab(seq):
    return {f"r{k}": v for k, v in enumerate(seq)}


def write_dist(path, count, pairs, cutoff=0.15):
    rec = array.array("i")
    for i, j, d in pairs:
        rec.extend([i, j])
        rec.frombytes(array.array("f", [d]).tobytes())
    head = array.array("i", [count]).tobytes() + array.array("f", [cutoff]).tobytes()
    with open(path, "wb") as f:
        f.write(score.DIST_TAG + head + rec.tobytes())


class TempDir(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class PartitionScores(unittest.TestCase):
    # (first, second, nmi, ari), worked out by hand
    CASES = [
        ("relabelled", [0, 0, 1, 1, 2], [5, 5, 7, 7, 9], 1.0, 1.0),
        # H(a) = ln 2, H(b) = ln 3, MI = 2/3 ln 2; pair index 2, expected 6*3/15
        ("split", [0, 0, 0, 1, 1, 1], [0, 0, 1, 1, 2, 2], 4 / 3 * math.log(2) / math.log(6),
         (2 - 1.2) / (4.5 - 1.2)),
        ("independent", [0, 0, 1, 1], [0, 1, 0, 1], 0.0, (0 - 4 / 6) / (2 - 4 / 6)),
        ("singletons vs one", [0, 1, 2, 3], [0, 0, 0, 0], 0.0, 0.0),
        ("both singletons", [0, 1, 2], [2, 1, 0], 1.0, 1.0),
        ("both one OTU", [4, 4, 4], [1, 1, 1], 1.0, 1.0),
    ]

    def test_hand_cases(self):
        for name, a, b, want_nmi, want_ari in self.CASES:
            with self.subTest(name):
                self.assertAlmostEqual(score.nmi(lab(a), lab(b)), want_nmi, places=12)
                self.assertAlmostEqual(score.ari(lab(a), lab(b)), want_ari, places=12)
                # both scores are symmetric
                self.assertAlmostEqual(score.nmi(lab(b), lab(a)), want_nmi, places=12)
                self.assertAlmostEqual(score.ari(lab(b), lab(a)), want_ari, places=12)

    def test_abundance_counts_copies(self):
        a, b = lab([0, 0, 1, 2, 2]), lab([0, 1, 1, 2, 3])
        w = {"r0": 3, "r1": 1, "r2": 2, "r3": 1, "r4": 4}
        copies_a, copies_b = {}, {}
        for item, n in w.items():
            for c in range(n):
                copies_a[item, c], copies_b[item, c] = a[item], b[item]
        self.assertAlmostEqual(score.nmi(a, b, w), score.nmi(copies_a, copies_b), places=12)
        self.assertAlmostEqual(score.ari(a, b, w), score.ari(copies_a, copies_b), places=12)
        # weights change the result: the unit is not silently the unique read
        self.assertNotAlmostEqual(score.ari(a, b, w), score.ari(a, b), places=3)
        # copies 2x r0: a = [0,0,0,1], b = [0,0,1,1]: index 1, expected 3*2/6, top 5/2
        self.assertAlmostEqual(score.ari(lab([0, 0, 1]), lab([0, 1, 1]), {"r0": 2, "r1": 1,
                                                                          "r2": 1}), 0.0)

    def test_different_reads_is_an_error(self):
        with self.assertRaisesRegex(score.ScoreError, "different reads"):
            score.nmi(lab([0, 0, 1]), lab([0, 0]))


class PairScore(TempDir):
    # reads A B C D = positions 0..3; OTUs {A,B} {C,D}
    OTUS = {"A": 0, "B": 0, "C": 1, "D": 1}
    LABELS = ["A", "B", "C", "D"]
    PAIRS = [(0, 1, 0.01), (0, 2, 0.02), (1, 2, 0.05), (2, 3, 0.02), (0, 3, 0.08), (1, 3, 0.09)]

    def dist(self, pairs, count=4, cutoff=0.15):
        path = os.path.join(self.dir, "d.bin")
        write_dist(path, count, pairs, cutoff)
        return score.read_dist(path)

    def test_hand_cases(self):
        # positives AB AC CD; together AB CD: TP 2 FN 1 FP 0 TN 3
        self.assertAlmostEqual(score.mcc(self.OTUS, self.LABELS, self.dist(self.PAIRS), 0.03),
                               6 / math.sqrt(2 * 3 * 3 * 4), places=6)
        # a pair at exactly the level is a positive (BC): TP 2 FN 2 FP 0 TN 2
        at_level = [p if p[:2] != (1, 2) else (1, 2, 0.03) for p in self.PAIRS]
        self.assertAlmostEqual(score.mcc(self.OTUS, self.LABELS, self.dist(at_level), 0.03), 0.5,
                               places=6)
        # pairs beyond the file's cutoff are negatives: AB and CD only, perfect
        self.assertAlmostEqual(
            score.mcc(self.OTUS, self.LABELS, self.dist([(0, 1, 0.0), (2, 3, 0.01)], cutoff=0.03),
                      0.03), 1.0, places=6)

    def test_abundance_counts_copies(self):
        w = {"A": 2, "B": 1, "C": 1, "D": 3}
        labels, otus, pos = [], {}, {}
        for x in self.LABELS:
            for c in range(w[x]):
                pos[x, c] = len(labels)
                labels.append(f"{x}{c}")
                otus[f"{x}{c}"] = self.OTUS[x]
        pairs = [(pos[x, c], pos[x, e], 0.0) for x in self.LABELS for c in range(w[x])
                 for e in range(c + 1, w[x])]
        pairs += [(pos[self.LABELS[i], c], pos[self.LABELS[j], e], d) for i, j, d in self.PAIRS
                  for c in range(w[self.LABELS[i]]) for e in range(w[self.LABELS[j]])]
        copies = score.mcc(otus, labels, self.dist(pairs, count=len(labels)), 0.03)
        weighted = score.mcc(self.OTUS, self.LABELS, self.dist(self.PAIRS), 0.03, w)
        self.assertAlmostEqual(weighted, copies, places=9)

    def test_errors(self):
        cases = [
            ("has 5 reads", self.OTUS, self.dist(self.PAIRS, count=5), 0.03),
            ("up to", self.OTUS, self.dist(self.PAIRS, cutoff=0.02), 0.03),
            ("does not cover", {"A": 0, "B": 0, "C": 1}, self.dist(self.PAIRS), 0.03),
        ]
        for msg, otus, dist, level in cases:
            with self.subTest(msg), self.assertRaisesRegex(score.ScoreError, msg):
                score.mcc(otus, self.LABELS, dist, level)
        bad = self.file("bad.bin", "TWDIST1\nxxxxxxxxyyyy")
        with self.assertRaisesRegex(score.ScoreError, "not a distance file"):
            score.read_dist(bad)


class Readers(TempDir):
    LABELS = ["a", "b", "c", "d"]

    def test_clusters_line_by_level(self):
        path = self.file("r.Clusters", "0.010 |0|1|2 3|\n0.012 |0 1|2 3|\n0.030 |0 1 2 3|\n")
        self.assertEqual(score.read_clusters(path, 0.012, self.LABELS),
                         {"a": 0, "b": 0, "c": 1, "d": 1})
        self.assertEqual(len(set(score.read_clusters(path, 0.03, self.LABELS).values())), 1)
        with self.assertRaisesRegex(score.ScoreError, "no line for level 0.050"):
            score.read_clusters(path, 0.05, self.LABELS)

    def test_clusters_not_a_partition(self):
        cases = [("in no OTU", "0.030 |0 1|2|\n"), ("in two OTUs", "0.030 |0 1|1 2 3|\n"),
                 ("outside", "0.030 |0 1|2 3 4|\n"), ("end with", "0.030 |0 1|2 3\n"),
                 ("no ' |'", "0.030 0 1 2 3\n")]
        for msg, text in cases:
            with self.subTest(msg), self.assertRaisesRegex(score.ScoreError, msg):
                score.read_clusters(self.file("x.Clusters", text), 0.03, self.LABELS)

    def test_uc(self):
        text = ("S\t0\t253\t*\t*\t*\t*\t*\ta;size=5\t*\n"
                "H\t0\t253\t99.2\t+\t0\t0\t253M\tb;size=2\ta;size=5\n"
                "S\t1\t250\t*\t*\t*\t*\t*\tc;size=1\t*\n"
                "C\t0\t2\t*\t*\t*\t*\t*\ta;size=5\t*\n"
                "C\t1\t1\t*\t*\t*\t*\t*\tc;size=1\t*\n")
        self.assertEqual(score.read_uc(self.file("v.uc", text)), {"a": 0, "b": 0, "c": 1})
        with self.assertRaisesRegex(score.ScoreError, "listed twice"):
            score.read_uc(self.file("w.uc", text + "H\t1\t250\t99\t+\t0\t0\t250M\tb\tc\n"))

    def test_mothur_list_takes_row_below(self):
        text = ("label\tnumOTUs\tOtu1\tOtu2\tOtu3\tOtu4\n"
                "unique\t4\ta\tb\tc\td\n"
                "0.004\t3\ta,b\tc\td\n"
                "0.01\t2\ta,b\tc,d\n")
        path = self.file("m.list", text)
        for level, otus in [(0.003, 4), (0.004, 3), (0.007, 3), (0.01, 2), (0.2, 2)]:
            with self.subTest(level=level):
                self.assertEqual(len(set(score.read_list(path, level).values())), otus)
        bad = self.file("b.list", "label\tnumOTUs\nunique\t3\ta\tb\n")
        with self.assertRaisesRegex(score.ScoreError, "header says 3"):
            score.read_list(bad, 0.03)

    def test_tax_genus_known_only(self):
        text = ("a\td__Bacteria;p__X;c__;o__;f__;g__Bacillus;s__Bacillus_subtilis\n"
                "b\td__Bacteria;p__;c__;o__;f__;g__;s__\n"
                "c\td__Archaea;p__;c__;o__;f__;g__Methanobrevibacter;s__\n")
        self.assertEqual(score.read_tax(self.file("t.tax", text)),
                         {"a": "Bacillus", "c": "Methanobrevibacter"})
        with self.assertRaisesRegex(score.ScoreError, "7 ranks"):
            score.read_tax(self.file("u.tax", "a\td__Bacteria;g__X\n"))


class CommandLine(TempDir):
    def run_main(self, argv):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = score.main(argv)
        return status, dict(line.split() for line in out.getvalue().splitlines())

    def test_genus_and_weights(self):
        fasta = self.file("r.fa", ">a\nACGT\n>b\nACGA\n>c\nTTTT\n>d\nTTTA\n")
        freq = self.file("r.freq", "a 3\nb 1\nc 1\nd 2\n")
        tax = self.file("r.tax", "a\td__B;p__;c__;o__;f__;g__G1;s__\n"
                        "b\td__B;p__;c__;o__;f__;g__G1;s__\n"
                        "c\td__B;p__;c__;o__;f__;g__G2;s__\n"
                        "d\td__B;p__;c__;o__;f__;g__;s__\n")
        clusters = self.file("r.Clusters", "0.030 |0 1|2 3|\n")
        status, got = self.run_main(["pair", "--fasta", fasta, f"tax:{tax}",
                                     f"clusters:{clusters}@0.03"])
        self.assertEqual(status, 0)
        self.assertEqual((got["reads"], got["nmi"], got["ari"]), ("3", "1.0000", "1.0000"))
        uc = self.file("r.uc", "S\t0\t4\t*\t*\t*\t*\t*\ta\t*\nH\t0\t4\t75\t+\t0\t0\t4M\tb\ta\n"
                       "H\t0\t4\t75\t+\t0\t0\t4M\tc\ta\nS\t1\t4\t*\t*\t*\t*\t*\td\t*\n")
        # copies: clusters [0,0,0,0,1,1,1], uc [0,0,0,0,0,1,1]: index 6+0+1, sa 6+3, sb 10+1
        status, got = self.run_main(["pair", "--fasta", fasta, "--freq", freq, "--weighted",
                                     f"clusters:{clusters}@0.03", f"uc:{uc}"])
        expected = (7 - 9 * 11 / 21) / (10 - 9 * 11 / 21)
        self.assertEqual(got["ari"], f"{expected:.4f}")

    def test_errors_exit_non_zero(self):
        fasta = self.file("r.fa", ">a\nACGT\n>b\nACGA\n")
        clusters = self.file("r.Clusters", "0.030 |0 1|\n")
        cases = [["pair", "--fasta", fasta, f"clusters:{clusters}", f"clusters:{clusters}@0.03"],
                 ["pair", "--fasta", fasta, "--weighted", f"clusters:{clusters}@0.03",
                  f"clusters:{clusters}@0.03"],
                 ["pair", "--fasta", fasta, f"bogus:{clusters}", f"clusters:{clusters}@0.03"],
                 ["count", f"uc:{self.dir}/missing.uc"]]
        for argv in cases:
            with self.subTest(argv[-2]), contextlib.redirect_stderr(io.StringIO()) as err:
                status, _ = self.run_main(argv)
                self.assertEqual(status, 1)
                self.assertIn("score.py:", err.getvalue())


if __name__ == "__main__":
    unittest.main()
