"""The error-variant inputs of bench/make_variants.py: a duplicate read or an
edit count outside 1..3 would change what the growth figures measure."""

import os
import random
import tempfile
import unittest

import benchrun
import make_variants


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
    return row[-1]


class Variants(unittest.TestCase):
    def setUp(self):
        rng = random.Random(7)
        # Short and repetitive reads make many edits collide or undo each other.
        self.recs = [["tiny", "ACGT", 9], ["poly", "AAAAAAAACCCCCCCC", 4]]
        self.recs += [[f"r{k}", "".join(rng.choice("ACGT") for _ in range(40)), 3 + k % 2]
                      for k in range(30)]

    def test_variants_are_new_reads_within_three_edits_of_their_parent(self):
        out = make_variants.make_variants(self.recs, 600, 5)
        self.assertEqual(len(out), 600)
        self.assertEqual(out[:len(self.recs)], self.recs)
        self.assertEqual(len({seq for _, seq, _ in out}), 600)
        self.assertEqual(len({label for label, _, _ in out}), 600)
        parents = {label: seq for label, seq, _ in self.recs}
        distances = set()
        for label, seq, count in out[len(self.recs):]:
            self.assertEqual(count, 1)
            parent = label.rsplit("_e", 1)[0]
            distances.add(edit_distance(parents[parent], seq))
            self.assertTrue(set(seq) <= set("ACGT"), seq)
        self.assertEqual(distances, {1, 2, 3})

    def test_same_seed_same_reads_and_smaller_inputs_are_prefixes(self):
        big = make_variants.make_variants(self.recs, 300, 5)
        self.assertEqual(big, make_variants.make_variants(self.recs, 300, 5))
        self.assertEqual(make_variants.make_variants(self.recs, 100, 5), big[:100])
        self.assertNotEqual(make_variants.make_variants(self.recs, 300, 6), big)

    def test_files_read_back_and_too_few_reads_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            fa = os.path.join(d, "in.fa")
            make_variants.write_records(self.recs, os.path.join(d, "in"))
            paths = make_variants.variant_input(fa, 50, 5, d)
            self.assertEqual(os.path.basename(paths["fasta"]), "in_var50.fa")
            self.assertEqual(benchrun.read_records(paths["fasta"], paths["freq"]),
                             make_variants.make_variants(self.recs, 50, 5))
            with self.assertRaisesRegex(benchrun.RunError, "fewer than the 32 originals"):
                make_variants.variant_input(fa, 31, 5, d)


if __name__ == "__main__":
    unittest.main()
