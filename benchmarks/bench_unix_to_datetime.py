"""Cost of venuecal.unix_to_datetime(ts) against the standard library's
datetime.fromtimestamp, both called bare on the same timestamps, result kind
against result kind:

    CN active       aware datetime   datetime.fromtimestamp(ts, UTC+8)
    DEFAULT active  naive datetime   datetime.fromtimestamp(ts) (local time)

Each on same-day quarter-second timestamps and on random ones over five
decades. Goal: at most 1.5 times the standard library's cost per call.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_unix_to_datetime.py
"""
import datetime as dt

import benchkit
from vantorra.exchange_profile import venuecal

GOAL = benchkit.at_most(1.5)


def rows():
    result = []
    with benchkit.active(venuecal.PROFILE_CN):
        for label, timestamps in benchkit.TIMESTAMP_SETS:
            result.append(benchkit.compared(
                f"unix_to_datetime, CN (aware) vs fromtimestamp(ts, UTC+8), {label}",
                venuecal.unix_to_datetime, benchkit.singles(timestamps),
                dt.datetime.fromtimestamp, [(ts, benchkit.PLUS8) for ts in timestamps], GOAL))
    for label, timestamps in benchkit.TIMESTAMP_SETS:
        args = benchkit.singles(timestamps)
        result.append(benchkit.compared(
            f"unix_to_datetime, DEFAULT (naive) vs fromtimestamp(ts), {label}",
            venuecal.unix_to_datetime, args, dt.datetime.fromtimestamp, args, GOAL))
    return result


if __name__ == "__main__":
    benchkit.print_table(rows())
