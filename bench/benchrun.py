"""Running the clustering tools for the benchmark scripts: wall time and peak
resident memory through /usr/bin/time -v, tarnwick under mpirun with a
ranks x threads layout, the counters of tarnwick's final progress lines,
OTU counts per level, and input subsets. python3 standard library only."""

import contextlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _shared_data():
    """../shared/data beside the project, looked for in every folder above it
    (a worktree sits deeper than the main clone)."""
    d = os.path.dirname(ROOT)
    while True:
        path = os.path.join(d, "shared", "data")
        if os.path.isdir(path) or os.path.dirname(d) == d:
            return path
        d = os.path.dirname(d)


DATA = _shared_data()

FINISHED = re.compile(
    r"Node (\d+) Clustering Finished with ([\d.]+) secs NumCls (\d+) NumOL (\d+) AL (\d+) KM (\d+)")


class RunError(Exception):
    pass


def common_args(parser):
    """--threads, --bin and --work, alike in every benchmark script."""
    parser.add_argument("--threads", type=int, default=cores(),
                        help="threads per rank, T (default: all cores)")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build"),
                        help="folder of the built executables (default: build)")
    parser.add_argument("--work", help="folder for the outputs (default: a new temporary folder)")


def work_folder(args, prefix):
    work = args.work or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(work, exist_ok=True)
    print(f"Outputs in {work}", file=sys.stderr)
    return work


def data_file(name):
    return os.path.join(DATA, name)


def mpi_env(threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    return env


def timed(cmd, env=None, log=None, timeout=None):
    """Runs cmd under /usr/bin/time -v. Returns (stdout, wall seconds, peak
    resident MB of the largest process). A failed run raises RunError with
    its standard error; a run still going after timeout seconds is stopped
    and raises RunTimeout."""
    full = ["/usr/bin/time", "-v"] + cmd
    p = subprocess.Popen(full, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        stopped = False
    except subprocess.TimeoutExpired:
        out, err = _stop(p)
        stopped = True
    if log:
        with open(log, "w") as f:
            f.write(out)
            f.write(err)
    if stopped:
        try:
            wall, rss = parse_time(err, cmd[0])
        except RunError:
            wall, rss = timeout, None
        raise RunTimeout(f"{' '.join(cmd)} stopped after {timeout:.0f} s", out, wall, rss)
    if p.returncode != 0:
        raise RunError(f"{' '.join(cmd)} failed with status {p.returncode}:\n{err[-2000:]}")
    return (out,) + parse_time(err, cmd[0])


class RunTimeout(RunError):
    """A run stopped at its time limit: its output so far, wall seconds and
    peak resident MB (None when /usr/bin/time could not report it)."""

    def __init__(self, message, out, wall, rss):
        super().__init__(message)
        self.out, self.wall, self.rss = out, wall, rss


def _stop(p):
    """Ends the command under /usr/bin/time p: SIGTERM to the command, so
    that time still reports on it, then SIGKILL to the whole process group
    if it lingers. Returns (stdout, stderr)."""
    try:
        with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
            children = [int(x) for x in f.read().split()]
    except OSError:
        children = []
    for pid in children:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    try:
        return p.communicate(timeout=30 if children else 0)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(p.pid, signal.SIGKILL)
        return p.communicate()


def parse_time(text, what):
    """(wall seconds, peak resident MB) from the report of /usr/bin/time -v,
    whose clock reads h:mm:ss or m:ss.cc."""
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)$", text, re.M)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    if not wall or not rss:
        raise RunError(f"no timing lines from /usr/bin/time for {what}")
    h, m, s = wall.groups()
    return int(h or 0) * 3600 + int(m) * 60 + float(s), int(rss.group(1)) / 1024.0


def executable(bindir, name):
    path = os.path.join(bindir, name)
    if not os.access(path, os.X_OK):
        raise RunError(f"{path} not found: build the project first (cmake --build build)")
    return path


def run_tarnwick(bindir, fasta, freq, base, ranks, threads, timeout=None, options=()):
    """One tarnwick run, with the extra command-line options given. Returns
    a dict: wall, rss (MB, largest process), numal and numkmer (summed over
    ranks), otus (level text -> count). Raises RunTimeout when the run takes
    longer than timeout seconds."""
    cmd = [executable(bindir, "tarnwick")] + list(options)
    if freq:
        cmd += ["-f", freq]
    cmd += ["-o", base, fasta]
    if ranks > 1:
        # Open MPI binds each of one or two ranks to a single core, which
        # would put all threads of a rank on that core.
        cmd = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(ranks)] + cmd
    out, wall, rss = timed(cmd, mpi_env(threads), base + ".log", timeout)
    nodes = {int(m.group(1)): m for m in FINISHED.finditer(out)}
    if len(nodes) != ranks:
        raise RunError(f"{base}.log: {len(nodes)} 'Clustering Finished' lines for {ranks} ranks")
    return {
        "wall": wall,
        "rss": rss,
        "numal": sum(int(m.group(5)) for m in nodes.values()),
        "numkmer": sum(int(m.group(6)) for m in nodes.values()),
        "otus": read_otu_counts(base + ".OTU"),
    }


def run_exact(bindir, fasta, freq, base, threads, dist):
    cmd = [executable(bindir, "tarnwick-exact")]
    if freq:
        cmd += ["-f", freq]
    cmd += ["-d", dist, "-o", base, fasta]
    out, wall, rss = timed(cmd, mpi_env(threads), base + ".log")
    m = re.search(r"Exact (\d+) reads (\d+) alignments", out)
    if not m:
        raise RunError(f"{base}.log: no 'Exact ... alignments' line")
    return {"wall": wall, "rss": rss, "numal": int(m.group(2)),
            "otus": read_otu_counts(base + ".OTU")}


def read_otu_counts(path):
    """level text ("0.030") -> OTU count from an "OTU" file."""
    counts = {}
    with open(path) as f:
        for line in f:
            level, count = line.split()
            counts[level] = int(count)
    return counts


def ensure_vsearch():
    """Path of vsearch, installing the Debian package when it is missing."""
    path = shutil.which("vsearch")
    if path:
        return path
    print("vsearch not found: installing the Debian package vsearch", file=sys.stderr)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "vsearch"], check=True)
    path = shutil.which("vsearch")
    if not path:
        raise RunError("vsearch is still missing after apt-get install")
    return path


def read_records(fasta, freq=None):
    """[(label, sequence, abundance)] in file order (one sequence line or
    several per record); abundance 1 without a frequency file."""
    recs = []
    with open(fasta) as f:
        label, seq = None, []
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                if label is not None:
                    recs.append([label, "".join(seq), 1])
                label, seq = line[1:].split()[0], []
            elif line:
                seq.append(line)
        if label is not None:
            recs.append([label, "".join(seq), 1])
    if freq:
        with open(freq) as f:
            counts = [int(line.split()[1]) for line in f if line.strip()]
        if len(counts) != len(recs):
            raise RunError(f"{freq}: {len(counts)} records for {len(recs)} reads in {fasta}")
        for rec, count in zip(recs, counts):
            rec[2] = count
    return recs


def write_sized(recs, path):
    """A copy with ";size=N" on every label, for --sizein."""
    with open(path, "w") as f:
        for label, seq, count in recs:
            f.write(f">{label};size={count}\n{seq}\n")


def write_subset(recs, n, seed, base, tax=None):
    """A fixed-seed random sample of n records in file order: base.fa,
    base.freq and (from the .tax file tax) base.tax. Returns the paths."""
    keep = sorted(random.Random(seed).sample(range(len(recs)), n))
    with open(base + ".fa", "w") as fa, open(base + ".freq", "w") as fq:
        for k in keep:
            label, seq, count = recs[k]
            fa.write(f">{label}\n{seq}\n")
            fq.write(f"{label} {count}\n")
    paths = {"fasta": base + ".fa", "freq": base + ".freq", "tax": None}
    if tax:
        with open(tax) as f:
            lines = f.readlines()
        with open(base + ".tax", "w") as f:
            f.writelines(lines[k] for k in keep)
        paths["tax"] = base + ".tax"
    return paths


def machine():
    """One line on the host: CPU model, cores, memory."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            mem = int(f.readline().split()[1]) / 1024 / 1024
    except OSError:
        mem = 0
    return f"{model}, {cores()} cores, {mem:.0f} GB RAM"


def cores():
    """Cores this process may run on."""
    return len(os.sched_getaffinity(0))
