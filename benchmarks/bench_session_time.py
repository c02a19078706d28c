"""Cost of SessionTime.from_timestamp(ts) and of one profile activation round
trip (PROFILE_CN.activate() then PROFILE_DEFAULT.activate(), each rebinding
PROFILE through its listener), against constructing a datetime.time, measured
in one run and printed as ratios.

Run from the checkout after scripts/run-tests (it uses the build's staging
tree) or with the package installed:  .venv/bin/python benchmarks/bench_session_time.py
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

TIMESTAMPS = [1704155400.25 + 37.5 * i for i in range(1000)]


class QuietLogger:
    """Keeps the logging machinery out of the activation measurement."""

    def info(self, message):
        pass


def per_call(body, calls_per_run, repeat=7, loops=200):
    best = min(timeit.repeat(body, number=loops, repeat=repeat))
    return best / (loops * calls_per_run)


def main():
    from_timestamp = venuecal.SessionTime.from_timestamp
    time = dt.time
    cn, default = venuecal.PROFILE_CN, venuecal.PROFILE_DEFAULT

    def activate_round_trip():
        for _ in range(100):
            cn.activate()
            default.activate()

    standard = per_call(lambda: [time(9, 30, 0, 250000) for _ in TIMESTAMPS], len(TIMESTAMPS))
    ours = per_call(lambda: [from_timestamp(ts) for ts in TIMESTAMPS], len(TIMESTAMPS))
    saved_logger = venuecal.LOGGER
    venuecal.LOGGER = QuietLogger()
    try:
        round_trip = per_call(activate_round_trip, 100, loops=20)
    finally:
        venuecal.LOGGER = saved_logger

    print(f"datetime.time(...)                    {standard * 1e9:9.1f} ns/call")
    print(f"SessionTime.from_timestamp(ts)        {ours * 1e9:9.1f} ns/call   ratio {ours / standard:6.2f}")
    print(f"CN.activate() + DEFAULT.activate()    {round_trip * 1e9:9.1f} ns/call   ratio {round_trip / standard:6.2f}")


if __name__ == "__main__":
    main()
