"""Helpers of the benchmark scripts whose faults would skew every figure
silently: the /usr/bin/time report and the input subsets."""

import os
import sys
import tempfile
import unittest

import benchrun


class TimeReport(unittest.TestCase):
    def test_clock_forms(self):
        for clock, seconds in [("0:01.44", 1.44), ("12:03.50", 723.5), ("1:02:03", 3723.0)]:
            with self.subTest(clock):
                text = (f"\tElapsed (wall clock) time (h:mm:ss or m:ss): {clock}\n"
                        "\tAverage resident set size (kbytes): 0\n"
                        "\tMaximum resident set size (kbytes): 20480\n")
                wall, mb = benchrun.parse_time(text, "x")
                self.assertAlmostEqual(wall, seconds)
                self.assertEqual(mb, 20.0)
        with self.assertRaisesRegex(benchrun.RunError, "no timing lines"):
            benchrun.parse_time("Command terminated by signal 9\n", "x")


class TimeLimit(unittest.TestCase):
    def test_stopped_run_leaves_no_process_and_keeps_its_output(self):
        code = "import os, time; print(os.getpid(), flush=True); time.sleep(120)"
        with self.assertRaisesRegex(benchrun.RunTimeout, "stopped after 1 s") as cm:
            benchrun.timed([sys.executable, "-c", code], timeout=1)
        pid = int(cm.exception.out.split()[0])
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        self.assertGreater(cm.exception.rss, 0)

    def test_run_within_its_limit_and_failed_run(self):
        out, wall, mb = benchrun.timed([sys.executable, "-c", "print('done')"], timeout=60)
        self.assertEqual((out, wall >= 0, mb > 0), ("done\n", True, True))
        with self.assertRaisesRegex(benchrun.RunError, "failed with status 3"):
            benchrun.timed([sys.executable, "-c", "raise SystemExit(3)"], timeout=60)


class Subsets(unittest.TestCase):
    def test_subset_keeps_records_together_in_file_order(self):
        with tempfile.TemporaryDirectory() as d:
            fa, fq, tax = (os.path.join(d, n) for n in ("a.fa", "a.freq", "a.tax"))
            with open(fa, "w") as f:
                f.write("".join(f">s{k}\nAC\nG{'T' * k}\n" for k in range(20)))
            with open(fq, "w") as f:
                f.write("".join(f"s{k} {100 + k}\n" for k in range(20)))
            with open(tax, "w") as f:
                f.write("".join(f"s{k}\td__B;p__;c__;o__;f__;g__G{k};s__\n" for k in range(20)))
            recs = benchrun.read_records(fa, fq)
            self.assertEqual(recs[3], ["s3", "ACGTTT", 103])
            paths = benchrun.write_subset(recs, 7, 1, os.path.join(d, "sub"), tax)
            again = benchrun.write_subset(recs, 7, 1, os.path.join(d, "again"), tax)
            sub = benchrun.read_records(paths["fasta"], paths["freq"])
            self.assertEqual(sub, benchrun.read_records(again["fasta"], again["freq"]))
            self.assertEqual(len(sub), 7)
            ks = [int(label[1:]) for label, _, _ in sub]
            self.assertEqual(ks, sorted(ks))
            for (label, seq, count), k in zip(sub, ks):
                self.assertEqual((seq, count), ("ACG" + "T" * k, 100 + k))
            with open(paths["tax"]) as f:
                self.assertEqual([line.split("\t")[0] for line in f], [x[0] for x in sub])
            with open(fq, "a") as f:
                f.write("s20 5\n")
            with self.assertRaisesRegex(benchrun.RunError, "21 records for 20 reads"):
                benchrun.read_records(fa, fq)


if __name__ == "__main__":
    unittest.main()
