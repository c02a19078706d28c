"""is_auction_session of times and datetimes against the datetime module's own
conversions, datetime.combine(date.today(), t).timestamp() and x.timestamp(),
in fresh interpreters under machine zones chosen so that a wrong fold, gap or
offset moves an instant across the CN closing auction (14:57 to 15:00 at UTC+8,
06:57 to 07:00 UTC)."""
import pytest

from support import run_python

# Standard time UTC+0 with summer time UTC+1: spring forward at 06:00 (a gap
# 06:00-07:00 local on 2024-03-10), fall back at 07:30 summer time (06:30-07:30
# local twice on 2024-11-03), so the two readings of local 06:58 fall on either
# side of the auction's start.
SHIFTING = "AAA0BBB-1,M3.2.0/6:00,M11.1.0/7:30"

CHECK = """
import datetime as dt
from vantorra.exchange_profile import venuecal as vc

class Zone(dt.tzinfo):  # a zone of its own kind: the datetime module is asked
    def utcoffset(self, d):
        return dt.timedelta(hours=1)

    def dst(self, d):
        return None

class Stamped(dt.datetime):  # its own timestamp() must be the one used
    def timestamp(self):
        return 1704092220.0  # 2024-01-01 06:57:00 UTC, in the auction

zones = [None, dt.timezone.utc, dt.timezone(dt.timedelta(hours=8)), dt.timezone(dt.timedelta(hours=-5)), Zone()]
vc.PROFILE_CN.activate()
cn = vc.PROFILE
wrong = []
for day in (dt.date(2024, 3, 10), dt.date(2024, 11, 3), dt.date(2024, 1, 1), dt.date(1969, 12, 31)):
    for minute in range(5 * 60 + 50, 8 * 60 + 10):
        for second in (0, 59):
            for fold in (0, 1):
                for zone in zones:
                    x = dt.datetime(day.year, day.month, day.day, minute // 60, minute % 60, second, 999999,
                                    tzinfo=zone, fold=fold)
                    if cn.is_auction_session(x) != cn.is_auction_session(x.timestamp()):
                        wrong.append(x)
for minute in range(0, 24 * 60, 7):
    for fold in (0, 1):
        for zone in zones:
            t = dt.time(minute // 60, minute % 60, 30, tzinfo=zone, fold=fold)
            reference = dt.datetime.combine(dt.date.today(), t).timestamp()
            if cn.is_auction_session(t) != cn.is_auction_session(reference):
                wrong.append(t)
stamped = Stamped(2024, 1, 1, 12)
assert cn.is_auction_session(stamped) is True, "the subclass's timestamp() is used"
assert wrong == [], wrong[:5]

print("ok")
"""


@pytest.mark.parametrize("zone", ["UTC", SHIFTING, "CST-8"])
def test_instants_match_the_datetime_module(zone):
    run = run_python(CHECK, TZ=zone)
    assert run.returncode == 0 and run.stdout.startswith("ok"), run.stdout + run.stderr
