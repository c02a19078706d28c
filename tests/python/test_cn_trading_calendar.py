"""The CN profile's trading days against the XSHG calendar of exchange_calendars,
over every day of the years the profile's holiday table covers (1999 to 2026):
the profile's own calendar callback, and, with CN active (its activation fills
the calendar cache), the trading-day queries that follow the active cache.
Outside the table's years, from the exchange's first session (1990-12-19) to
2099-12-31, every weekday is a trading day.

Skipped when exchange_calendars is not installed."""
import bisect
from datetime import date, timedelta

import pytest

from vantorra.exchange_profile import venuecal as vc

xcals = pytest.importorskip("exchange_calendars")

FIRST, LAST = date(1999, 1, 1), date(2026, 12, 31)
SPAN_FIRST, SPAN_LAST = date(1990, 12, 19), date(2099, 12, 31)


def days_from(first, last):
    return [first + timedelta(days=n) for n in range((last - first).days + 1)]


def weekdays(first, last):
    return [d for d in days_from(first, last) if d.weekday() < 5]


DAYS = days_from(FIRST, LAST)


@pytest.fixture(scope="module")
def xshg():
    return xcals.get_calendar("XSHG", start=FIRST.isoformat(), end=LAST.isoformat())


@pytest.fixture(scope="module")
def sessions(xshg):
    return [ts.date() for ts in xshg.sessions]


def outcome(call):
    """The call's result, or None when it raises ValueError (no such trading day)."""
    try:
        return call()
    except ValueError:
        return None


def test_own_calendar_callback_gives_the_sessions(sessions):
    assert vc.PROFILE.profile_id == "DEFAULT"  # the callback is CN's own, whichever profile is active
    assert vc.PROFILE_CN.trade_calendar(FIRST, LAST).to_list() == sessions


@pytest.fixture(scope="module")
def whole_calendar(sessions):
    """Every trading day the CN calendar knows: the sessions in the table's years,
    every weekday in the rest of its span."""
    return weekdays(SPAN_FIRST, FIRST - timedelta(days=1)) + sessions + weekdays(LAST + timedelta(days=1), SPAN_LAST)


def test_active_cn_calendar_agrees_on_every_day(cn_active, xshg, sessions, whole_calendar):
    cn = vc.PROFILE_CN
    assert cn.trade_calendar_cache.to_list() == whole_calendar
    first, last = sessions[0], sessions[-1]
    mismatches = []
    for day in DAYS:
        later = bisect.bisect_right(whole_calendar, day)  # trading days after `day` start here
        earlier = bisect.bisect_left(whole_calendar, day) - 1  # the last trading day before `day`
        pairs = {
            "after": (cn.trading_days_after(day, 1), whole_calendar[later]),
            "before": (cn.trading_days_before(day, 1), whole_calendar[earlier]),
        }
        if day >= first:  # the XSHG calendar asked for starts at the first session of 1999
            pairs["is_trading_day"] = (cn.is_trading_day(day), xshg.is_session(day))
            pairs["next"] = (cn.nearest_trading_date(day, "next"), xshg.date_to_session(day, "next").date())
            pairs["previous"] = (cn.nearest_trading_date(day, "previous"),
                                 xshg.date_to_session(day, "previous").date())
            # sessions_distance counts both ends; a count of steps counts one.
            pairs["between"] = (cn.trading_days_between(first, day), xshg.sessions_distance(first, day) - 1)
        else:
            pairs["is_trading_day"] = (cn.is_trading_day(day), False)
            pairs["next"] = (cn.nearest_trading_date(day, "next"), first)
            pairs["previous"] = (cn.nearest_trading_date(day, "previous"), whole_calendar[earlier])
        for name, (ours, theirs) in pairs.items():
            if ours != theirs:
                mismatches.append((day, name, ours, theirs))
    assert mismatches == []
    assert cn.trading_days_between(first, last) == len(sessions) - 1


# Days around the edges of the holiday table and of the calendar's span.
EDGE_DAYS = (days_from(date(1990, 12, 10), date(1991, 1, 8)) + days_from(date(1998, 12, 24), date(1999, 1, 8))
             + days_from(date(2026, 12, 24), date(2027, 1, 8)) + days_from(date(2039, 12, 30), date(2040, 1, 5))
             + days_from(date(2099, 12, 20), date(2100, 1, 6)))


def test_edges_follow_the_weekday_rule_outside_the_table(cn_active, whole_calendar):
    """Every query agrees with the calendar's own list around the table's and the
    span's edges, and inside the span with the day type; outside the table that
    list is the weekday rule. Past the span the lookups clamp to its ends."""
    cn = vc.PROFILE_CN
    known = set(whole_calendar)
    last = len(whole_calendar) - 1

    def lookup(day):  # the last trading day on or before `day`, clamped to the first
        return max(bisect.bisect_right(whole_calendar, day) - 1, 0)

    mismatches = []
    for day in EDGE_DAYS:
        i = lookup(day)
        found = whole_calendar[i]
        if found == day:
            before, previous, following = whole_calendar[max(i - 1, 0)], day, day
        elif found < day:
            before, previous = found, found
            following = whole_calendar[i + 1] if i < last else None
        else:  # before the span
            before, previous, following = whole_calendar[0], None, whole_calendar[0]
        expected = {
            "is_trading_day": day in known,
            "after": whole_calendar[min(i + 1, last)] if found <= day else whole_calendar[0],
            "before": before,
            "previous": previous,
            "next": following,
            "between": i if day >= SPAN_FIRST else 0,
        }
        ours = {
            "is_trading_day": cn.is_trading_day(day),
            "after": cn.trading_days_after(day, 1),
            "before": cn.trading_days_before(day, 1),
            "previous": outcome(lambda: cn.nearest_trading_date(day, "previous")),
            "next": outcome(lambda: cn.nearest_trading_date(day, "next")),
            "between": cn.trading_days_between(min(SPAN_FIRST, day), day),
        }
        day_type_trades = vc.SessionDate(day.year, day.month, day.day).session_type != vc.SessionType.NON_TRADING
        if SPAN_FIRST <= day <= SPAN_LAST:
            expected["session_type"], ours["session_type"] = day in known, day_type_trades
        else:
            expected["session_type"], ours["session_type"] = day.weekday() < 5, day_type_trades
        mismatches += [(day, name, ours[name], expected[name]) for name in ours if ours[name] != expected[name]]
    assert mismatches == []
    assert whole_calendar[0] == SPAN_FIRST and whole_calendar[-1] == SPAN_LAST


@pytest.mark.parametrize("start, end", [
    (date(1990, 12, 10), date(1991, 1, 8)),
    (date(1998, 12, 24), date(1999, 1, 8)),
    (date(2026, 12, 24), date(2027, 1, 8)),
    (date(2099, 12, 20), date(2099, 12, 31)),
])
def test_trade_calendar_at_the_edges(cn_active, whole_calendar, start, end):
    # The profile's own calendar follows the day type, also before the span.
    expected = [d for d in days_from(start, end) if d in set(whole_calendar) or (d < SPAN_FIRST and d.weekday() < 5)]
    assert vc.PROFILE_CN.trade_calendar(start, end).to_list() == expected
