"""Cost of SessionDateTime.update(ts), which re-points one record in place,
against the standard library's datetime.fromtimestamp(ts) (naive, and with a
fixed UTC+8 zone), measured in one run and printed as ratios. Most steps stay
on the same day, as a stream of market data does.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_session_datetime.py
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

TIMESTAMPS = [1704155400.25 + 37.5 * i for i in range(1000)]  # about 10.4 hours, one day change


def per_call(function, repeat=7, loops=200):
    best = min(timeit.repeat(lambda: [function(ts) for ts in TIMESTAMPS], number=loops, repeat=repeat))
    return best / (loops * len(TIMESTAMPS))


def main():
    record = venuecal.SessionDateTime.from_unix(TIMESTAMPS[0])
    plus8 = dt.timezone(dt.timedelta(hours=8))
    ours = per_call(record.update)
    naive = per_call(dt.datetime.fromtimestamp)
    zoned = per_call(lambda ts: dt.datetime.fromtimestamp(ts, plus8))
    new_object = per_call(venuecal.SessionDateTime.from_unix)
    print(f"SessionDateTime.update          {ours * 1e9:8.1f} ns/call")
    print(f"SessionDateTime.from_unix       {new_object * 1e9:8.1f} ns/call")
    print(f"datetime.fromtimestamp(ts)      {naive * 1e9:8.1f} ns/call")
    print(f"datetime.fromtimestamp(ts, tz)  {zoned * 1e9:8.1f} ns/call")
    print(f"ratio update / fromtimestamp(ts)     {ours / naive:.2f}")
    print(f"ratio update / fromtimestamp(ts, tz) {ours / zoned:.2f}")


if __name__ == "__main__":
    main()
