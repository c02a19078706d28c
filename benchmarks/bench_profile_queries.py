"""Cost per call of the CN profile's calendar and time queries against the
corresponding calls of exchange_calendars' XSHG calendar, with the CN profile
active and both sides called bare on the same pre-built arguments:

    is_trading_day        is_session
    trading_days_between  sessions_distance
    nearest_trading_date  date_to_session
    trading_time_between  minutes_distance

The date queries run twice, on datetime.date and on pandas.Timestamp
arguments (the calendar library's own type), both sides given the same
ones, on random days and trading days of 1999 to 2026.

trading_time_between runs on pairs of instants inside trading sessions:
"same-day" pairs (10:00 on a trading day to 14:00 on it or one of the next
nine) and random pairs anywhere in 1999 to 2026. It is given Unix timestamps
and, apart, the profile's own aware datetimes; minutes_distance is given
UTC pandas.Timestamps of the same instants, and also the same aware datetimes.

Each ratio is their cost over ours (how many times faster we are). Goal: at
least 100 times faster per call, for every row.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING) or with the package installed:
    .venv/bin/python benchmarks/bench_profile_queries.py
"""
import datetime as dt
import random

import benchkit
import exchange_calendars
import pandas as pd
from vantorra.exchange_profile import venuecal

GOAL = benchkit.faster(100)
CASES = 200
FIRST, LAST = dt.date(1999, 1, 1), dt.date(2026, 12, 31)
# Continuous trading: 09:30 to 11:30 and 13:00 to the closing call auction at 14:57.
WINDOWS = ((dt.time(9, 30), 7200), (dt.time(13, 0), 6900))


def unix_at(day, clock, seconds=0.0):
    return dt.datetime.combine(day, clock, tzinfo=benchkit.PLUS8).timestamp() + seconds


def same_day_instants(rng, sessions):
    """10:00 on one trading day to 14:00 on it or one of the next nine."""
    pairs = []
    for _ in range(CASES):
        i = rng.randrange(len(sessions) - 10)
        pairs.append((unix_at(sessions[i], dt.time(10)), unix_at(sessions[i + rng.randrange(10)], dt.time(14))))
    return pairs


def random_instants(rng, sessions):
    """Two microsecond instants inside trading sessions anywhere in the span, in order."""
    def instant():
        opening, length = rng.choice(WINDOWS)
        second = rng.randrange(1, length - 1) + rng.randrange(1_000_000) / 1e6
        return unix_at(rng.choice(sessions), opening, second)

    return [tuple(sorted((instant(), instant()))) for _ in range(CASES)]


def rows():
    rng = random.Random(20240108)
    calendar = exchange_calendars.get_calendar("XSHG", start=FIRST.isoformat(), end=LAST.isoformat())
    sessions = [ts.date() for ts in calendar.sessions]
    span = (LAST - FIRST).days
    days = [FIRST + dt.timedelta(days=rng.randrange(span)) for _ in range(CASES)]
    pairs = [tuple(sorted(rng.sample(sessions, 2))) for _ in range(CASES)]
    date_inputs = {
        "datetime.date": ([(d,) for d in days], pairs),
        "pandas.Timestamp": ([(pd.Timestamp(d),) for d in days],
                             [(pd.Timestamp(a), pd.Timestamp(b)) for a, b in pairs]),
    }
    instant_sets = (("same-day pairs", same_day_instants(rng, sessions)),
                    ("random pairs", random_instants(rng, sessions)))

    cn = venuecal.PROFILE_CN
    result = []

    def row(path, ours_call, ours_args, peer_call, peer_args):
        result.append(benchkit.compared(path, ours_call, ours_args, peer_call, peer_args, GOAL))

    with benchkit.active(cn):
        for kind, (single_days, day_pairs) in date_inputs.items():
            row(f"is_trading_day vs is_session, {kind}",
                cn.is_trading_day, single_days, calendar.is_session, single_days)
            row(f"trading_days_between vs sessions_distance, {kind}",
                cn.trading_days_between, day_pairs, calendar.sessions_distance, day_pairs)
            nearest = [(*d, "next") for d in single_days]
            row(f"nearest_trading_date vs date_to_session, {kind}",
                cn.nearest_trading_date, nearest, calendar.date_to_session, nearest)
        for label, instants in instant_sets:
            aware = [tuple(dt.datetime.fromtimestamp(ts, cn.time_zone) for ts in pair) for pair in instants]
            stamps = [tuple(pd.Timestamp(t.astimezone(dt.timezone.utc)) for t in pair) for pair in aware]
            row(f"trading_time_between(Unix ts) vs minutes_distance(pandas.Timestamp), {label}",
                cn.trading_time_between, instants, calendar.minutes_distance, stamps)
            row(f"trading_time_between(datetime) vs minutes_distance(pandas.Timestamp), {label}",
                cn.trading_time_between, aware, calendar.minutes_distance, stamps)
            row(f"trading_time_between(datetime) vs minutes_distance(datetime), {label}",
                cn.trading_time_between, aware, calendar.minutes_distance, aware)
    return result


if __name__ == "__main__":
    benchkit.print_table(rows())
