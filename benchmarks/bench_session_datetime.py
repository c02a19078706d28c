"""Cost of making a SessionDateTime from a Unix timestamp, and of re-pointing
one in place, against the standard library's datetime.fromtimestamp(ts, tz)
with tz = UTC+8, every call bare on the same timestamps:

    SessionDateTime.from_unix(ts)  DEFAULT and CN active   goal: ratio <= 1.0
    record.update(ts)              DEFAULT and CN active   no goal

Each on same-day quarter-second timestamps and on random ones over five
decades, where update cannot keep the date part of the previous call.
Ratios are our cost over the standard library's.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_session_datetime.py
"""
import datetime as dt

import benchkit
from vantorra.exchange_profile import venuecal

FROM_UNIX_GOAL = benchkit.at_most(1.0)


def rows():
    from_unix = venuecal.SessionDateTime.from_unix
    record = from_unix(benchkit.SAME_DAY[0])
    calls = [("SessionDateTime.from_unix", from_unix, FROM_UNIX_GOAL),
             ("SessionDateTime.update", record.update, None)]
    result = []
    for name, ours_call, goal in calls:
        for profile_name, profile in (("DEFAULT", venuecal.PROFILE_DEFAULT), ("CN", venuecal.PROFILE_CN)):
            with benchkit.active(profile):
                for label, timestamps in benchkit.TIMESTAMP_SETS:
                    result.append(benchkit.compared(
                        f"{name}, {profile_name} vs fromtimestamp(ts, UTC+8), {label}",
                        ours_call, benchkit.singles(timestamps),
                        dt.datetime.fromtimestamp, [(ts, benchkit.PLUS8) for ts in timestamps], goal))
    return result


if __name__ == "__main__":
    benchkit.print_table(rows())
