"""Cost of SessionTime.from_timestamp(ts), the wall-clock time of day of a
Unix timestamp under the active profile, against the standard library's way
to the same value, datetime.fromtimestamp(ts, UTC+8).time(), with CN active.
The standard library needs two calls, so both sides are timed through the
same wrapper, a one-argument lambda, on same-day quarter-second timestamps
and on random ones over five decades. The ratio is our cost over theirs; no
goal.

Also the absolute cost of a profile activation, CN and back to DEFAULT (each
rebinding PROFILE through its listener), per activation, with the logger
silenced. It does nothing a standard-library call does, so there is no peer;
goal: under 50 microseconds.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_session_time.py
"""
import datetime as dt

import benchkit
from vantorra.exchange_profile import venuecal

ACTIVATION_GOAL = benchkit.under_microseconds(50)
ROUND_TRIPS = 100


class QuietLogger:
    """Keeps the logging machinery out of the activation measurement."""

    def info(self, *args, **kwargs):
        pass


def activation_row():
    cn, default = venuecal.PROFILE_CN, venuecal.PROFILE_DEFAULT

    def round_trip():
        cn.activate()
        default.activate()

    saved_logger = venuecal.LOGGER
    venuecal.LOGGER = QuietLogger()
    try:
        row = benchkit.timed_alone("PROFILE_CN.activate() / PROFILE_DEFAULT.activate() round trip, per activation",
                                   round_trip, [()] * ROUND_TRIPS, ACTIVATION_GOAL, repeat=7)
    finally:
        venuecal.LOGGER = saved_logger
    row.ours /= 2  # two activations per round trip
    return row


def rows():
    from_timestamp = venuecal.SessionTime.from_timestamp
    fromtimestamp, plus8 = dt.datetime.fromtimestamp, benchkit.PLUS8
    result = []
    with benchkit.active(venuecal.PROFILE_CN):
        for label, timestamps in benchkit.TIMESTAMP_SETS:
            args = benchkit.singles(timestamps)
            result.append(benchkit.compared(
                f"SessionTime.from_timestamp, CN vs fromtimestamp(ts, UTC+8).time(), {label}",
                lambda ts: from_timestamp(ts), args, lambda ts: fromtimestamp(ts, plus8).time(), args))
    result.append(activation_row())
    return result


if __name__ == "__main__":
    benchkit.print_table(rows())
