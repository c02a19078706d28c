"""Cost of venuecal.unix_to_datetime(ts) against the standard library's
datetime.fromtimestamp(ts, tz), measured in one run. Goal: at most 1.5 times
the standard library's cost per call.

Run from the checkout after scripts/run-tests (it uses the build's staging
tree) or with the package installed:  .venv/bin/python benchmarks/bench_unix_to_datetime.py
"""
import datetime as dt
import os
import pathlib
import sys
import timeit

staging = pathlib.Path(os.environ.get("VANTORRA_STAGING",
                                      pathlib.Path(__file__).resolve().parents[1] / "build" / "release" / "python"))
if staging.is_dir():
    sys.path.insert(0, str(staging))

from vantorra.exchange_profile import venuecal  # noqa: E402

GOAL = 1.5
TIMESTAMPS = [1704155400.25 + 37.5 * i for i in range(1000)]


def per_call(function, repeat=7):
    loops = 200
    best = min(timeit.repeat(lambda: [function(ts) for ts in TIMESTAMPS], number=loops, repeat=repeat))
    return best / (loops * len(TIMESTAMPS))


def main():
    utc = dt.timezone.utc
    ours = per_call(venuecal.unix_to_datetime)
    standard = per_call(lambda ts: dt.datetime.fromtimestamp(ts, utc))
    ratio = ours / standard
    print(f"unix_to_datetime          {ours * 1e9:8.1f} ns/call")
    print(f"datetime.fromtimestamp    {standard * 1e9:8.1f} ns/call")
    print(f"ratio {ratio:.2f} (goal <= {GOAL})  {'met' if ratio <= GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
