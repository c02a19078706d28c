"""trading_time_between against a reference that follows its steps literally:
datetime.fromtimestamp for numbers, the profile's own session checks, the
Python comparison of the arguments as passed, then the day count and the
break-adjusted clocks. Thousands of random pairs cover the argument kinds the
method computes without making datetimes and the kinds it hands to the general
conversion, with and without assertions."""
import bisect
import datetime as dt
import math
import os
import pathlib
import random
import subprocess
import sys

import pytest

if __name__ == "__main__":  # the assertions-off run in a subprocess
    sys.path.insert(0, os.environ["VANTORRA_STAGING"])

from vantorra.exchange_profile import venuecal  # noqa: E402
from vantorra_testing import venuecore_control  # noqa: E402

PAIRS = 1500
FIRST_SECOND = -62135596800   # 0001-01-01 00:00:00 UTC
LAST_SECOND = 253402300799    # 9999-12-31 23:59:59 UTC
CN_ZONE = venuecal.PROFILE_CN.time_zone
OTHER_ZONES = [dt.timezone(dt.timedelta(hours=8)), dt.timezone.utc, dt.timezone(dt.timedelta(hours=-5))]


class Float(float):
    pass


class Int(int):
    pass


class DateTime(dt.datetime):
    pass


def clock_seconds(t):
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + (t.microsecond * 1000) / 1e9


def cached_days():
    """The active trade-calendar cache as dates, or None without one."""
    cache = venuecore_control.cache_dates()
    return None if cache is None else [dt.date(y, m, d) for y, m, d, _ in cache]


def days_between(keys, start, end):
    a, b = start.date(), end.date()
    if (a.year, a.month, a.day) == (b.year, b.month, b.day):
        return 0
    if keys is None:
        return b.toordinal() - a.toordinal()

    def lookup(day):
        if not keys:
            return -1
        return max(0, min(bisect.bisect_right(keys, day) - 1, len(keys) - 1))

    i, j = lookup(a), lookup(b)
    return 0 if i < 0 or j < 0 else j - i


def reference(profile, start, end, asserting, keys):
    converted = []
    for given in (start, end):
        if isinstance(given, (int, float)):
            value = dt.datetime.fromtimestamp(given, tz=profile.time_zone)
            in_session = not asserting or profile.is_market_session(float(given))
        else:
            value = given
            in_session = not asserting or profile.is_market_session(given.time())
        if not in_session:
            raise AssertionError(str(given) + " not in trading session")
        converted.append(value)
    if asserting and not start <= end:
        raise AssertionError("The end_time=" + repr(end) + " must not prior to the start_time=" + repr(start))
    s, e = converted
    return (days_between(keys, s, e) * profile.session_length_seconds
            + (profile.break_adjusted(clock_seconds(e)) - profile.break_adjusted(clock_seconds(s))))


def outcome(call):
    try:
        return ("value", call())
    except Exception as error:  # noqa: BLE001 - the kind and text are compared
        return (type(error), str(error))


def same(a, b):
    if a[0] == "value" == b[0] and isinstance(a[1], float) and math.isnan(a[1]) and math.isnan(b[1]):
        return True
    return a == b


def random_operand(rng, anchor):
    """One argument near `anchor` (Unix seconds), of a random kind."""
    kind = rng.randrange(16)
    offset = rng.choice([0, 1, 2, 5, 30, 400]) * 86400 + rng.uniform(-6, 6) * 3600
    ts = anchor + offset
    if kind <= 4:
        return ts                                            # any fraction
    if kind == 5:
        return math.floor(ts) + rng.choice([0.5e-6, 1.5e-6, 2.5e-6, 0.9999995, 0.0000005, 0.4999995])
    if kind == 6:
        return int(ts)
    if kind == 7:
        return rng.choice([True, False, Int(int(ts)), Float(ts), 2 ** 70, -(2 ** 70)])
    if kind == 8:
        return rng.choice([math.nan, math.inf, -math.inf, -0.0, 1.0000005, -1.0000005, -0.5, 0.5e-6, 1e300])
    if kind == 9:   # near the first and last representable seconds
        edge = rng.choice([FIRST_SECOND, LAST_SECOND, LAST_SECOND - 8 * 3600, FIRST_SECOND - 8 * 3600])
        value = edge + rng.randrange(-3, 4) + rng.choice([0, 0.25, 0.9999996, -0.0000004])
        return int(value) if rng.random() < 0.3 else float(value)
    if kind == 10:
        return -rng.uniform(0, 3e9)                          # before 1970
    zone = CN_ZONE if kind <= 12 else rng.choice(OTHER_ZONES + [None])
    moment = dt.datetime.fromtimestamp(ts, tz=CN_ZONE)
    moment = moment.replace(tzinfo=zone, fold=rng.randrange(2))
    return DateTime(*moment.timetuple()[:6], moment.microsecond, tzinfo=zone) if kind == 15 else moment


def random_pairs(seed):
    rng = random.Random(seed)
    pairs = []
    for _ in range(PAIRS):
        # Weekday mornings and afternoons in Shanghai, 1999 to 2026.
        day = dt.datetime(1999, 1, 4, tzinfo=CN_ZONE) + dt.timedelta(days=rng.randrange(10000))
        anchor = day.replace(hour=rng.choice([9, 10, 11, 13, 14])).timestamp()
        start = random_operand(rng, anchor)
        end = random_operand(rng, anchor) if rng.random() < 0.8 else start
        pairs.append((start, end))
        if rng.random() < 0.1:   # mixed int and float of one instant
            pairs.append((int(anchor), float(anchor) + rng.choice([0.0, 0.5, -0.5])))
    return pairs


def mismatches(asserting, seed):
    """Differences between the method and the reference for both profiles."""
    found = []
    keys = cached_days()
    for start, end in random_pairs(seed):
        for profile in (venuecal.PROFILE_CN, venuecal.PROFILE_DEFAULT):
            ours = outcome(lambda: profile.trading_time_between(start, end))
            theirs = outcome(lambda: reference(profile, start, end, asserting, keys))
            if not same(ours, theirs):
                found.append((profile.profile_id, start, end, ours, theirs))
    return found


def check_everywhere(asserting):
    """Under DEFAULT, CN (with its calendar) and DEFAULT with a small cache."""
    found = []
    found += mismatches(asserting, seed=1)
    venuecal.PROFILE_CN.activate()
    try:
        found += mismatches(asserting, seed=2)
    finally:
        venuecal.PROFILE_DEFAULT.activate()
    saved = venuecore_control.cache_dates()
    venuecore_control.install_cache([(2010, 1, d, 1) for d in (4, 5, 6, 7, 8, 11, 12)])
    try:
        found += mismatches(asserting, seed=3)
    finally:
        venuecore_control.install_cache(saved)
    return found


def test_every_kind_of_pair_matches_the_reference():
    found = check_everywhere(asserting=True)
    assert found == []


def test_reference_reaches_the_results_and_each_failure():
    # Guards the test itself: the random pairs reach results and each failure.
    kinds = {outcome(lambda: reference(venuecal.PROFILE_CN, s, e, True, None))[0] for s, e in random_pairs(1)}
    assert {"value", AssertionError, ValueError, OverflowError, TypeError} <= kinds


def test_half_microsecond_fractions_round_to_even():
    cn = venuecal.PROFILE_CN
    venuecal.PROFILE_CN.activate()
    try:
        base = dt.datetime(2024, 1, 8, 10, tzinfo=CN_ZONE).timestamp()
        for fraction in (0.5e-6, 1.5e-6, 2.5e-6, 0.9999995):
            expected = reference(cn, base, base + fraction, True, cached_days())
            assert cn.trading_time_between(base, base + fraction) == expected
    finally:
        venuecal.PROFILE_DEFAULT.activate()


@pytest.mark.parametrize("options, zone", [
    (["-O"], "UTC"),
    # The machine at CN's offset: CN's numbers convert through the local zone.
    ([], "CST-8"),
    # UTC+0 with summer time: DEFAULT converts through a local zone with shifts
    # (while the machine shows UTC+0 at the time of the run).
    ([], "AAA0BBB-1,M3.2.0/6:00,M11.1.0/7:30"),
])
def test_in_other_runs(options, zone):
    """Without assertions, and with the machine in other zones."""
    root = pathlib.Path(__file__)
    staging = os.environ.get("VANTORRA_STAGING", str(root.parents[2] / "build" / "release" / "python"))
    env = dict(os.environ, TZ=zone, VANTORRA_STAGING=staging)
    run = subprocess.run([sys.executable, *options, str(root)], env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr


if __name__ == "__main__":
    import time

    time.tzset()
    differences = check_everywhere(asserting=not sys.flags.optimize)
    if differences:
        print(differences[:5])
        sys.exit(1)
