"""CallAuction and SessionBreak: refused construction, the views of a profile's
auction and break records, pickling refusal, and objects without a record."""
import pickle

import pytest

from vantorra.exchange_profile import venuecal as vc

CA, SB = vc.CallAuction, vc.SessionBreak
NOT_PICKLABLE = "self.header cannot be converted to a Python object for pickling"


def test_class_shape():
    assert CA.__basicsize__ == SB.__basicsize__ == 32
    assert (CA.__doc__, SB.__doc__) == ("CallAuction()", "SessionBreak()")
    assert isinstance(CA.__dict__["__vtable__"], type(vc.__capi__["PROFILE"]))
    b = vc.PROFILE_CN.session_breaks[0]
    with pytest.raises(AttributeError):
        b.foo = 1
    with pytest.raises(AttributeError):
        b.break_start_ts = 0.0


class Sub(CA):
    pass


@pytest.mark.parametrize("make, error, text", [
    (lambda: CA(), NotImplementedError, "CallAuction should not be initialized from python interface."),
    (lambda: SB(), NotImplementedError, "SessionBreak should not be initialized from python interface."),
    (lambda: Sub(), NotImplementedError, "Sub should not be initialized from python interface."),
    (lambda: SB(1), TypeError, "__init__() takes exactly 0 positional arguments (1 given)"),
    (lambda: CA(x=1), TypeError, "__init__() got an unexpected keyword argument 'x'"),
])
def test_construction_refused(make, error, text):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == text


def test_cn_break():
    b = vc.PROFILE_CN.session_breaks[0]
    assert type(b) is SB
    assert (b.break_start_ts, b.break_end_ts, b.break_length_seconds) == (41400.0, 46800.0, 5400.0)
    assert repr(b.break_start) == "<SessionTime>(11:30:00)" and repr(b.break_end) == "<SessionTime>(13:00:00)"
    assert b.next_break is None


def test_next_break_walk_matches_the_tuple():
    for profile in (vc.PROFILE_CN, vc.PROFILE_DEFAULT):
        walked = []
        b = profile.session_breaks[0] if profile.session_breaks else None
        while b is not None:
            walked.append(b.break_start_ts)
            b = b.next_break
        assert walked == [x.break_start_ts for x in profile.session_breaks]


def test_cn_auctions():
    a = vc.PROFILE_CN.open_call_auction
    assert type(a) is CA
    assert a.auction_start is not a.auction_start
    assert (a.auction_start.hour, a.auction_start.minute) == (9, 15)
    assert (repr(a.uncross), repr(a.auction_end)) == ("<SessionTime>(09:25:00)", "<SessionTime>(09:30:00)")
    assert [type(x) for x in (a.active, a.no_cancel, a.frozen)] == [vc.SessionTimeRange] * 3
    assert repr(a.active) == "<SessionTimeRange>(elapsed_seconds=300.000, start=09:15:00, end=09:20:00)"
    close = vc.PROFILE_CN.close_call_auction
    assert close.frozen is None and close.active is None
    assert isinstance(close.no_cancel, vc.SessionTimeRange)


def test_default_profile_has_neither():
    assert vc.PROFILE_DEFAULT.open_call_auction is None and vc.PROFILE_DEFAULT.close_call_auction is None
    assert vc.PROFILE_DEFAULT.session_breaks == ()


def test_views_survive_a_rebind(cn_active):
    b = vc.PROFILE.session_breaks[0]
    vc.PROFILE_DEFAULT.activate()
    assert vc.PROFILE.session_breaks == () and b.break_start_ts == 41400.0


@pytest.mark.parametrize("obj", [lambda: vc.PROFILE_CN.session_breaks[0], lambda: vc.PROFILE_CN.open_call_auction])
def test_pickling_refused(obj):
    for refuse in (pickle.dumps, lambda o: o.__setstate__(None), lambda o: o.__reduce__()):
        with pytest.raises(TypeError) as error:
            refuse(obj())
        assert str(error.value) == NOT_PICKLABLE


def test_objects_without_a_record_refuse():
    class Skips(SB):
        def __init__(self):
            pass

    auction = CA.__new__(CA)
    for name in ("auction_start", "auction_end", "uncross", "active", "no_cancel", "frozen"):
        with pytest.raises(ValueError, match="CallAuction has no record"):
            getattr(auction, name)
    for b in (SB.__new__(SB), Skips()):
        for name in ("break_start", "break_end", "break_start_ts", "break_end_ts", "break_length_seconds",
                     "next_break"):
            with pytest.raises(ValueError, match="SessionBreak has no record"):
                getattr(b, name)
