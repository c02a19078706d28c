"""What the Python benchmarks share: the import path of the build, the input
sets, one way of timing both sides of a comparison, and the table they print.

Both sides of every comparison are timed the same way: each function is
called bare (a bound method or builtin) on a pre-built list of argument
tuples through itertools.starmap, the results dropped as they come, with
the garbage collector off. The two sides run in turn, repeat after repeat
(see compared).
"""
import collections
import contextlib
import dataclasses
import datetime as dt
import gc
import itertools
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

# The build's staging tree (build/<flavour>/python) is imported first when it exists.
STAGING = pathlib.Path(os.environ.get("VANTORRA_STAGING",
                                      pathlib.Path(__file__).resolve().parents[1] / "build" / "release" / "python"))
if STAGING.is_dir():
    sys.path.insert(0, str(STAGING))

PLUS8 = dt.timezone(dt.timedelta(hours=8))

# The kind inputs: 1,000 quarter-second timestamps 37.5 s apart, all on
# 2024-01-02 (08:30 to 18:55 at UTC+8), as one day of market data.
SAME_DAY = [1704155400.25 + 37.5 * i for i in range(1000)]


def _random_timestamps(count, seed=20240108):
    """Microsecond timestamps spread evenly over 1990 to 2039 (UTC)."""
    rng = random.Random(seed)
    first = int(dt.datetime(1990, 1, 1, tzinfo=dt.timezone.utc).timestamp())
    last = int(dt.datetime(2040, 1, 1, tzinfo=dt.timezone.utc).timestamp())
    return [rng.randrange(first, last) + rng.randrange(1_000_000) / 1e6 for _ in range(count)]


SPREAD = _random_timestamps(1000)
TIMESTAMP_SETS = (("same-day ts", SAME_DAY), ("random ts", SPREAD))


def singles(values):
    return [(value,) for value in values]


@contextlib.contextmanager
def active(profile):
    """profile active inside the block, DEFAULT again after it."""
    from vantorra.exchange_profile import venuecal
    profile.activate()
    try:
        yield
    finally:
        venuecal.PROFILE_DEFAULT.activate()


# -- Rows and goals ------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Goal:
    """kind: "at_most" (ours / peer <= value), "faster" (peer / ours >= value)
    or "under" (our time per call < value seconds)."""
    kind: str
    value: float

    def text(self):
        if self.kind == "at_most":
            return f"≤ {self.value:.1f}"
        if self.kind == "faster":
            return f"≥ {self.value:g}× faster"
        return f"< {self.value * 1e6:g} µs"


def at_most(ratio):
    return Goal("at_most", ratio)


def faster(times):
    return Goal("faster", times)


def under_microseconds(microseconds):
    return Goal("under", microseconds * 1e-6)


@dataclasses.dataclass
class Row:
    """One line of the table: our and the peer's seconds per call (peer None
    when there is nothing to compare with) and our cost over the peer's,
    measured (cost_ratio) or else the quotient of the two figures. Rows
    whose goal is a speed-up show the ratio inverted, as "× faster"."""
    path: str
    ours: float
    peer: float | None = None
    goal: Goal | None = None
    cost_ratio: float | None = None

    def speedup_style(self):
        return self.goal is not None and self.goal.kind == "faster"

    def ratio(self):
        """The ratio as the table shows it, rounded, so that the mark agrees with the figure."""
        if self.peer is None:
            return None
        cost = self.cost_ratio if self.cost_ratio is not None else self.ours / self.peer
        if self.speedup_style():
            speedup = 1 / cost
            return round(speedup) if speedup >= 10 else round(speedup, 1)
        return round(cost, 2)

    def ratio_text(self):
        ratio = self.ratio()
        if ratio is None:
            return "—"
        return f"{ratio:g}× faster" if self.speedup_style() else f"{ratio:.2f}"

    def met(self):
        if self.goal is None:
            return None
        if self.goal.kind == "under":
            return self.ours < self.goal.value
        ratio = self.ratio()
        if ratio is None:
            return None
        return ratio <= self.goal.value if self.goal.kind == "at_most" else ratio >= self.goal.value


# -- Timing --------------------------------------------------------------------

def _consume(iterator, _deque=collections.deque):
    _deque(iterator, maxlen=0)


def _pass_time(function, args, number):
    starmap = itertools.starmap
    start = time.perf_counter()
    for _ in range(number):
        _consume(starmap(function, args))
    return time.perf_counter() - start


def _timed_repeats(sides, repeat, budget):
    """Per repeat, the seconds per call of each (function, args) side."""
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        numbers = []
        for function, args in sides:
            once = _pass_time(function, args, 1)  # also the warm-up
            numbers.append(max(1, int(budget / max(once, 1e-9))))
        return [[_pass_time(function, args, number) / (number * len(args))
                 for (function, args), number in zip(sides, numbers)]
                for _ in range(repeat)]
    finally:
        if gc_was_enabled:
            gc.enable()


def compared(path, ours, ours_args, peer, peer_args, goal=None, repeat=25, budget=0.008):
    """A row for ours(*a) against peer(*a), each over its argument tuples.

    Each side's figure is its best repeat. The ratio is the median of the
    ratios within each repeat: the machine's speed drifts, and two sides
    timed next to each other see the same speed."""
    repeats = _timed_repeats([(ours, ours_args), (peer, peer_args)], repeat, budget)
    ours_times, peer_times = zip(*repeats)
    return Row(path, min(ours_times), min(peer_times), goal,
               statistics.median(o / p for o, p in repeats))


def timed_alone(path, function, args, goal=None, repeat=25, budget=0.008):
    """A row for function(*a) over the argument tuples, with no peer: its best repeat."""
    return Row(path, min(times[0] for times in _timed_repeats([(function, args)], repeat, budget)), None, goal)


# -- Google Benchmark programs -------------------------------------------------

# Google Benchmark runs each case in short repetitions shuffled among the
# others, so that a busy machine slows every case alike, and each program
# runs in several processes: calloc's speed depends on where the heap's
# chunks lie, which differs from one start of the interpreter to the next
# (from 26 to 85 ns for 152 bytes). Every case counts its best repetition of
# all, so calloc is measured at its best; the ratio is of those best times.
GOOGLE_BENCHMARK_FLAGS = ("--benchmark_min_time=0.03", "--benchmark_repetitions=4",
                          "--benchmark_enable_random_interleaving=true")
PROCESSES = 8


def run_google_benchmark(binary, case_filter=None):
    """{run name: best CPU seconds per iteration} of the program's cases (those
    matching the regular expression case_filter when given), or None when the
    program is missing or fails."""
    if not binary.is_file():
        print(f"benchkit: {binary} is not built (Google Benchmark missing?); its rows are left out", file=sys.stderr)
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    flags = list(GOOGLE_BENCHMARK_FLAGS)
    if case_filter is not None:
        flags.append(f"--benchmark_filter={case_filter}")
    best = {}
    for _ in range(PROCESSES):
        # The programs print their own table on stdout; the figures come from the JSON file.
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            done = subprocess.run([str(binary), *flags, f"--benchmark_out={out.name}",
                                   "--benchmark_out_format=json"], capture_output=True, text=True)
            if done.returncode != 0:
                print(f"benchkit: {binary.name} failed ({done.returncode}):\n{done.stdout}{done.stderr}",
                      file=sys.stderr)
                return None
            with open(out.name) as written:
                results = json.load(written)
        for run in results["benchmarks"]:
            if run.get("run_type") == "iteration" and not run.get("error_occurred"):
                seconds = run["cpu_time"] * scale[run["time_unit"]]
                best[run["run_name"]] = min(seconds, best.get(run["run_name"], float("inf")))
    return best


# -- The table -----------------------------------------------------------------

def _duration(seconds):
    if seconds is None:
        return "—"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.2f} µs"
    return f"{seconds * 1e9:.1f} ns"


def format_table(rows):
    header = ("path", "this system", "peer", "ratio", "goal", "")
    lines = []
    for row in rows:
        met = row.met()
        lines.append((row.path, _duration(row.ours), _duration(row.peer), row.ratio_text(),
                      row.goal.text() if row.goal else "—", {True: "met", False: "MISSED", None: ""}[met]))
    widths = [max(len(line[i]) for line in [header, *lines]) for i in range(len(header))]
    right = {1, 2, 3}

    def render(cells):
        return "  ".join(cell.rjust(w) if i in right else cell.ljust(w)
                         for i, (cell, w) in enumerate(zip(cells, widths))).rstrip()

    return "\n".join([render(header), render(["-" * w for w in widths]), *(render(line) for line in lines)])


def print_table(rows):
    print(format_table(rows))
