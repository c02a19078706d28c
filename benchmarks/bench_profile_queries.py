"""Cost per call of the CN profile's calendar and time queries against the
corresponding calls of exchange_calendars' XSHG calendar, measured in one run
with the CN profile active:

    is_trading_day        is_session
    trading_days_between  sessions_distance
    nearest_trading_date  date_to_session
    trading_time_between  minutes_distance (minutes between two timestamps)

Prints each ratio (their cost / ours). Goal: at least 100 times faster per call.
trading_time_between is timed twice: with Unix timestamps, which it converts
with datetime.fromtimestamp(ts, tz) (alone about as costly as the rest of the
call several times over), and with the profile's own aware datetimes.

Run from the checkout after scripts/run-tests (it uses the build's staging
tree) or with the package installed:  .venv/bin/python benchmarks/bench_profile_queries.py
"""
import datetime as dt
import os
import pathlib
import random
import sys
import timeit

staging = pathlib.Path(os.environ.get("VANTORRA_STAGING",
                                      pathlib.Path(__file__).resolve().parents[1] / "build" / "release" / "python"))
if staging.is_dir():
    sys.path.insert(0, str(staging))

import exchange_calendars  # noqa: E402
import pandas as pd  # noqa: E402

from vantorra.exchange_profile import venuecal  # noqa: E402

GOAL = 100.0
CASES = 200
FIRST, LAST = dt.date(1999, 1, 1), dt.date(2026, 12, 31)
CN_OFFSET = dt.timedelta(hours=8)


def per_call(function, cases, repeat=5):
    """Best time per call of function(*case) over the cases."""
    loops = max(1, 20000 // len(cases))
    best = min(timeit.repeat(lambda: [function(*case) for case in cases], number=loops, repeat=repeat))
    return best / (loops * len(cases))


def main():
    rng = random.Random(20240108)
    calendar = exchange_calendars.get_calendar("XSHG", start=FIRST.isoformat(), end=LAST.isoformat())
    sessions = [ts.date() for ts in calendar.sessions]
    span = (LAST - FIRST).days
    days = [FIRST + dt.timedelta(days=rng.randrange(span)) for _ in range(CASES)]
    pairs = [tuple(sorted(rng.sample(sessions, 2))) for _ in range(CASES)]

    # 10:00 on one trading day to 14:00 on the same or a later one, in Unix seconds.
    def unix_at(day, hour):
        return (dt.datetime.combine(day, dt.time(hour)) - CN_OFFSET).replace(tzinfo=dt.timezone.utc).timestamp()

    instants = []
    for _ in range(CASES):
        i = rng.randrange(len(sessions) - 10)
        start, end = sessions[i], sessions[i + rng.randrange(10)]
        instants.append((unix_at(start, 10), unix_at(end, 14)))
    stamps = [(pd.Timestamp(a, unit="s", tz="UTC"), pd.Timestamp(b, unit="s", tz="UTC")) for a, b in instants]

    cn = venuecal.PROFILE_CN
    aware = [tuple(dt.datetime.fromtimestamp(ts, cn.time_zone) for ts in pair) for pair in instants]
    cn.activate()
    try:
        rows = [
            ("is_trading_day", per_call(cn.is_trading_day, [(d,) for d in days]),
             "is_session", per_call(calendar.is_session, [(d,) for d in days])),
            ("trading_days_between", per_call(cn.trading_days_between, pairs),
             "sessions_distance", per_call(calendar.sessions_distance, pairs)),
            ("nearest_trading_date", per_call(cn.nearest_trading_date, [(d, "next") for d in days]),
             "date_to_session", per_call(calendar.date_to_session, [(d, "next") for d in days])),
            ("trading_time_between", per_call(cn.trading_time_between, instants),
             "minutes_distance", per_call(calendar.minutes_distance, stamps)),
            ("  (aware datetimes)", per_call(cn.trading_time_between, aware),
             "minutes_distance", per_call(calendar.minutes_distance, stamps)),
        ]
    finally:
        venuecal.PROFILE_DEFAULT.activate()

    for ours_name, ours, theirs_name, theirs in rows:
        ratio = theirs / ours
        print(f"{ours_name:22s} {ours * 1e9:9.1f} ns/call   {theirs_name:18s} {theirs * 1e9:11.1f} ns/call   "
              f"ratio {ratio:7.1f} (goal >= {GOAL:.0f})  {'met' if ratio >= GOAL else 'NOT met'}")


if __name__ == "__main__":
    main()
