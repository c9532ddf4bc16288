"""Per-level agreement and attribution of bench/ladder.py on hand-made ladders."""

import contextlib
import io
import os
import tempfile
import unittest

import ladder
import score


def clusters_text(levels):
    """A Clusters file: levels is [(level, [[positions], ...]), ...]."""
    lines = []
    for level, groups in levels:
        lines.append(f"{level} |" + "".join(" ".join(map(str, g)) + "|" for g in groups))
    return "\n".join(lines) + "\n"


class LadderTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, levels):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(clusters_text(levels))
        return path

    def test_reads_every_level(self):
        path = self.write("a.Clusters", [("0.010", [[0, 1], [2]]), ("0.012", [[0, 1, 2]])])
        got = ladder.read_ladder(path)
        self.assertEqual(list(got), ["0.010", "0.012"])
        self.assertEqual(got["0.010"], {0: 0, 1: 0, 2: 1})
        self.assertEqual(got["0.012"], {0: 0, 1: 0, 2: 0})

    def test_rejects_broken_files(self):
        cases = {
            "position twice": "0.010 |0 1|1|\n",
            "no bar after the level": "0.010 0 1|\n",
            "unclosed group": "0.010 |0 1|2\n",
            "empty file": "",
        }
        for what, text in cases.items():
            with self.subTest(what):
                path = os.path.join(self.dir, "bad.Clusters")
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(score.ScoreError):
                    ladder.read_ladder(path)

    def test_level_rows_count_pairs_on_each_side(self):
        # reference {0,1,2}{3}; run {0,1}{2,3}: the reference alone holds
        # (0,2) and (1,2), the run alone (2,3).
        ref = ladder.read_ladder(self.write("r", [("0.050", [[0, 1, 2], [3]])]))
        run = ladder.read_ladder(self.write("t", [("0.050", [[0, 1], [2, 3]])]))
        (level, n_ref, n_run, ari, only_ref, only_run), = ladder.level_rows(ref, run)
        self.assertEqual((level, n_ref, n_run, only_ref, only_run), ("0.050", 2, 2, 2, 1))
        self.assertAlmostEqual(ari, score.ari(ref["0.050"], run["0.050"]), places=12)

    def test_summary_flags_counts_more_than_one_percent_off(self):
        rows = [("0.010", 200, 202, 1.0, 0, 0),   # 1 %: within
                ("0.012", 200, 203, 0.9, 0, 0),   # 1.5 %: off
                ("0.015", 100, 98, 0.8, 0, 0)]    # -2 %: off
        text = ladder.summary(rows)
        self.assertIn("mean 0.900", text)
        self.assertIn("minimum 0.800 at 0.015", text)
        self.assertIn("at 2 levels (0.012, 0.015)", text)

    def test_attribution_of_variants(self):
        ref = ladder.read_ladder(self.write("r", [("0.090", [[0, 1, 2], [3]]),
                                                  ("0.100", [[0, 1, 2, 3]])]))
        run = ladder.read_ladder(self.write("t", [("0.090", [[0, 1], [2], [3]]),
                                                  ("0.100", [[0, 1], [2, 3]])]))
        # one variant is the reference itself, one the run, one mends the
        # first level and breaks a pair at the second
        mixed = ladder.read_ladder(self.write("m", [("0.090", [[0, 1, 2], [3]]),
                                                    ("0.100", [[0, 1, 2], [3]])]))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            ladder.attribute(ref, run, [ref, run, mixed], ["exact", "same", "mixed"],
                             ["0.090", "0.100"])
        lines = out.getvalue().splitlines()
        total = [c.strip() for c in lines[-1].strip("|").split("|")]
        # level 0.090: 2 disagreeing pairs, 0.100: 4
        self.assertEqual(total[1], "6")
        self.assertEqual(total[3:7], ["6 (100 %)", "0", "-", "100 %"])
        self.assertEqual(total[7:11], ["0 (0 %)", "0", "-", "0 %"])
        # mixed: mends both pairs at 0.090 and (0,2), (1,2) at 0.100, but
        # splits off 3 there, which the run had joined to 2 only
        first = [c.strip() for c in lines[2].strip("|").split("|")]
        self.assertEqual(first[11:13], ["2", "0"])
        self.assertEqual(total[11], "4 (67 %)")

    def test_level_range_and_mismatched_runs(self):
        ref = ladder.read_ladder(self.write("r", [("0.087", [[0], [1]]), ("0.090", [[0, 1]]),
                                                  ("0.092", [[0, 1]])]))
        self.assertEqual(ladder.level_range("0.088:0.092", ref), ["0.090", "0.092"])
        self.assertEqual(ladder.level_range("0.087", ref), ["0.087"])
        with self.assertRaises(score.ScoreError):
            ladder.level_range("0.2:0.3", ref)
        other = ladder.read_ladder(self.write("o", [("0.087", [[0], [1], [2]]),
                                                    ("0.090", [[0, 1, 2]]),
                                                    ("0.092", [[0, 1, 2]])]))
        with self.assertRaises(score.ScoreError):
            ladder.same_reads(ref, other, "o")
        fewer = ladder.read_ladder(self.write("f", [("0.087", [[0], [1]])]))
        with self.assertRaises(score.ScoreError):
            ladder.same_reads(ref, fewer, "f")


if __name__ == "__main__":
    unittest.main()
