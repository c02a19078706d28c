"""The CN profile's trading days against the XSHG calendar of exchange_calendars,
over every day of the years the profile's holiday table covers (1999 to 2026):
the profile's own calendar callback, and, with CN active (its activation fills
the calendar cache), the trading-day queries that follow the active cache.

Skipped when exchange_calendars is not installed."""
import bisect
from datetime import date, timedelta

import pytest

from vantorra.exchange_profile import venuecal as vc

xcals = pytest.importorskip("exchange_calendars")

FIRST, LAST = date(1999, 1, 1), date(2026, 12, 31)
DAYS = [FIRST + timedelta(days=n) for n in range((LAST - FIRST).days + 1)]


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


def test_active_cn_calendar_agrees_on_every_day(cn_active, xshg, sessions):
    cn = vc.PROFILE_CN
    assert cn.trade_calendar_cache.to_list() == sessions
    first, last = sessions[0], sessions[-1]
    mismatches = []
    for day in DAYS:
        later = bisect.bisect_right(sessions, day)  # sessions after `day` start here
        earlier = bisect.bisect_left(sessions, day) - 1  # the last session before `day`
        pairs = {
            # Both step counts clamp to the calendar's ends.
            "after": (cn.trading_days_after(day, 1), sessions[min(later, len(sessions) - 1)]),
            "before": (cn.trading_days_before(day, 1), sessions[max(earlier, 0)]),
        }
        if day < first:  # the days before the first session are outside the XSHG calendar's bounds
            pairs["is_trading_day"] = (cn.is_trading_day(day), False)
            pairs["previous"] = (outcome(lambda: cn.nearest_trading_date(day, "previous")), None)
            pairs["next"] = (cn.nearest_trading_date(day, "next"), first)
        else:
            pairs["is_trading_day"] = (cn.is_trading_day(day), xshg.is_session(day))
            pairs["previous"] = (cn.nearest_trading_date(day, "previous"), xshg.date_to_session(day, "previous").date())
            pairs["next"] = (cn.nearest_trading_date(day, "next"), xshg.date_to_session(day, "next").date())
            # sessions_distance counts both ends; a count of steps counts one.
            pairs["between"] = (cn.trading_days_between(first, day), xshg.sessions_distance(first, day) - 1)
        for name, (ours, theirs) in pairs.items():
            if ours != theirs:
                mismatches.append((day, name, ours, theirs))
    assert mismatches == []
    assert cn.trading_days_between(first, last) == len(sessions) - 1
