"""The simulated exchange bound to the stand-in event engine (the C path):
what binding files in the engine's maps and hooks, orders and market data
arriving as messages, fills published as report and order messages, the
message payload, bad messages, full queues, unbind, the lifetimes of the
engine and the exchange, foreign handlers on the exchange's keys, and
handlers that re-enter the exchange while messages are delivered."""
import contextlib
import ctypes
import gc
import logging
import math
import sys
import types
import weakref

import pytest

from support import MATCHER_WATCHER, CPayload, WatcherFn, added_watcher, payload_body, topic_ptr

from orvane.capi import runcore, signalet
from vantorra.backtest.crossdesk import DirOvezeEx
from vantorra.base.datumcore import datumcore, execrec, orderkit
from vantorra.engine.topicloom import TOPIC

TS = 1700000000.5
LONG, SHORT = execrec.TransactionDirection.DIRECTION_LONG, execrec.TransactionDirection.DIRECTION_SHORT
TICKER = "AAPL"
LAUNCH_KEY, CANCEL_KEY, REALTIME_KEY = "launch_order.AAPL", "cancel_order.AAPL", "realtime.AAPL.{dtype}"
KEYS = [LAUNCH_KEY, CANCEL_KEY, REALTIME_KEY]
DROP_TEXT = "Event queue full: dropping trade reports and order updates of AAPL"


def instruction(order_id=1, volume=10, limit=100.0, side=LONG):
    return orderkit.TradeInstruction(TICKER, TS, side, volume, limit, order_id=order_id)


def trade(price=99.0, volume=2, side=SHORT):
    return execrec.TransactionData(TICKER, TS + 1, price, volume, side)


def launch(engine, order):
    assert engine.put(TOPIC.launch_order(ticker=TICKER), order=order)


def cancel(engine, order):
    assert engine.put(TOPIC.cancel_order(ticker=TICKER), order=order)


def feed(engine, market_data):
    assert engine.put(TOPIC.push(market_data), market_data=market_data)


def exchange(engine, cls=DirOvezeEx):
    desk = cls(TICKER, orvane=engine, topic_set=TOPIC, seed=1, slippery_rate=0)
    desk.register()
    return desk


@pytest.fixture
def bus():
    """A bound exchange on an engine whose Python handlers record, in order,
    every order and report message: events holds (kind, object) pairs."""
    engine = runcore.Orvane(capacity=16)
    events = []
    engine.register_handler(topic=TOPIC.on_order, handler=lambda **kw: events.append(("order", kw["order"])))
    engine.register_handler(topic=TOPIC.on_report, handler=lambda **kw: events.append(("report", kw["report"])))
    return types.SimpleNamespace(engine=engine, desk=exchange(engine), events=events)


def watcher_tuples(engine):
    return [engine.hook_for(key).watchers for key in KEYS]


@pytest.fixture
def vantorra_log():
    """Every record logged on the "vantorra" logger during the test."""
    records = []
    handler = logging.Handler(logging.DEBUG)
    handler.emit = records.append
    logger = logging.getLogger("vantorra")
    logger.addHandler(handler)
    previous = logger.level
    logger.setLevel(logging.DEBUG)
    yield records
    logger.removeHandler(handler)
    logger.setLevel(previous)


def messages(records, level):
    return [record.getMessage() for record in records if record.levelno == level]


# -- binding state ------------------------------------------------------------


def test_bind_files_the_three_hooks_with_one_watcher_each(bus):
    engine = bus.engine
    exact, pattern = engine.exact_map_info(), engine.pattern_map_info()
    assert {LAUNCH_KEY, CANCEL_KEY} <= set(exact["keys"]) and REALTIME_KEY not in exact["keys"]
    assert REALTIME_KEY in pattern["keys"] and LAUNCH_KEY not in pattern["keys"]
    hooks = [engine.hook_for(key) for key in KEYS]
    assert all(type(hook) is signalet.EventHook for hook in hooks)
    assert [str(hook.topic) for hook in hooks] == KEYS
    watchers = watcher_tuples(engine)
    assert [len(w) for w in watchers] == [1, 1, 1] and {w[0][0] for w in watchers} == {MATCHER_WATCHER}
    assert len({w[0][1:] for w in watchers}) == 1  # one function, one matcher
    # Registering again rebinds: the same keys, one watcher each.
    bus.desk.register()
    assert engine.exact_map_info()["count"] == exact["count"]
    assert engine.pattern_map_info()["count"] == pattern["count"]
    assert watcher_tuples(engine) == watchers


# -- orders and market data by message ------------------------------------------


@pytest.mark.parametrize("limit", [100.0, math.nan])
def test_launch_by_message(bus, vantorra_log, limit):
    order = instruction(limit=limit)
    launch(bus.engine, order)
    bus.engine.drain()
    assert bus.engine.queue_count == 0
    assert order.order_state_int == 5 and bus.desk.working == {order.order_id: order}
    assert len(bus.events) == 1 and bus.events[0][0] == "order" and bus.events[0][1] is order
    assert messages(vantorra_log, logging.WARNING) == []


def test_fill_by_message_publishes_the_report_then_the_order(bus):
    order = instruction()
    launch(bus.engine, order)
    bus.engine.drain()
    feed(bus.engine, trade(99.0, 2))
    bus.engine.drain()
    assert [kind for kind, _ in bus.events] == ["order", "report", "order"]
    report = bus.events[1][1]
    assert type(report) is orderkit.TradeReport and bus.events[2][1] is order
    assert (report.price, report.volume, report.order_id) == (99.0, 2.0, order.order_id)
    assert list(order.trades) == [report.trade_id]
    assert report.data_addr not in {copy.data_addr for copy in order.trades.values()}
    assert order.filled_volume == 2 and order.order_state_int == 6
    # A cancel message ends it, published as an order update.
    cancel(bus.engine, order)
    bus.engine.drain()
    assert order.order_state_int == 9 and bus.events[3] == ("order", order) and bus.desk.working == {}
    assert bus.desk.history == {order.order_id: order}


class RecordingDesk(DirOvezeEx):
    calls = None

    def on_order(self, order, **kw):
        self.calls.append(("order", order))

    def on_report(self, report, **kw):
        self.calls.append(("report", report))


def test_a_bound_exchange_publishes_without_its_python_methods():
    engine = runcore.Orvane(capacity=16)
    kinds = []
    engine.register_handler(topic=TOPIC.on_order, handler=lambda **kw: kinds.append("order"))
    engine.register_handler(topic=TOPIC.on_report, handler=lambda **kw: kinds.append("report"))
    desk = exchange(engine, RecordingDesk)
    desk.calls = []
    by_message, by_method = instruction(1), instruction(2)
    launch(engine, by_message)
    engine.drain()
    desk.launch_order(by_method)
    desk(market_data=trade(99.0, 1))
    feed(engine, trade(99.0, 1))
    cancel(engine, by_message)
    assert engine.drain() > 0
    assert by_message.order_state_int == 9 and by_method.filled_volume == 2
    # Two launches, two fills of each order, one cancel: all published by the matcher.
    assert (kinds.count("order"), kinds.count("report")) == (7, 4)
    assert desk.calls == []


def test_relaunch_from_history_by_message_is_accepted(bus, vantorra_log):
    order = instruction(volume=2)
    launch(bus.engine, order)
    feed(bus.engine, trade(99.0, 2))
    bus.engine.drain()
    assert order.order_state_int == 7 and bus.desk.history == {order.order_id: order}
    launch(bus.engine, order)
    bus.engine.drain()
    assert order.order_state_int == 5 and bus.desk.working == {order.order_id: order}
    assert messages(vantorra_log, logging.WARNING) == []


# -- the message payload ----------------------------------------------------------


@contextlib.contextmanager
def watching(hook, seen):
    """Records each payload given to `hook`'s watchers as (payload fields,
    the four body objects)."""
    def record(address, user):
        payload = CPayload.from_address(address)
        seen.append(((payload.data - address, payload.topic, payload.reserved, bool(payload.release)),
                     payload_body(address)))

    callback = WatcherFn(record)
    with added_watcher(hook, ctypes.cast(callback, ctypes.c_void_p).value, 0):
        yield


def test_report_payload_holds_the_report_and_its_topic(bus):
    seen, received = [], []
    bus.engine.register_handler(topic=TOPIC.on_report, handler=lambda **kw: received.append(sorted(kw)))
    order = instruction()
    launch(bus.engine, order)
    with watching(bus.engine.hook_for("on_report"), seen):
        feed(bus.engine, trade(99.0, 2))
        bus.engine.drain()
    assert received == [["report", "topic"]]
    assert len(seen) == 1
    fields, (topic, args, kwargs, topic_kwargs) = seen[0]
    assert fields == (32, topic_ptr(TOPIC.on_report), 0, True)
    assert topic is TOPIC.on_report and args == ()
    assert list(kwargs) == ["report"] and type(kwargs["report"]) is orderkit.TradeReport
    assert topic_kwargs == {"report": kwargs["report"], "topic": TOPIC.on_report}
    assert topic_kwargs is not kwargs


# -- bad messages -------------------------------------------------------------------


class Pretender:
    """Anything with an integer data_addr."""

    def __init__(self, address):
        self.data_addr = address


@contextlib.contextmanager
def swapped_header(obj, address):
    """The record object reads `address` as its record for the block."""
    slot = ctypes.c_void_p.from_address(id(obj) + 48)
    saved = slot.value
    slot.value = address
    try:
        yield obj
    finally:
        slot.value = saved


def bad_messages(working, keep):
    """(topic kind, keywords) of messages the exchange must ignore; `keep`
    holds the records whose addresses the pretenders carry."""
    flow = execrec.OrderData(TICKER, TS + 1, 99.0, 5, 0)
    keep += [instruction(7), trade(1.0, 5)]
    return [
        ("launch", {"order": object()}), ("launch", {"order": Pretender(12345)}),
        ("launch", {"order": Pretender(keep[-2].data_addr)}), ("launch", {"order": flow}),
        ("launch", {}), ("launch", {"market_data": instruction(8)}), ("launch", {"order": None}),
        ("cancel", {"order": object()}), ("cancel", {"order": Pretender(12345)}),
        ("cancel", {"order": Pretender(working.data_addr)}), ("cancel", {"order": flow}),
        ("cancel", {"order": working.order_id}),
        ("realtime", {"market_data": object()}), ("realtime", {"market_data": Pretender(keep[-1].data_addr)}),
        ("realtime", {"market_data": None}), ("realtime", {"order": trade(1.0, 5)}), ("realtime", {}),
    ]


TOPICS = {
    "launch": lambda: TOPIC.launch_order(ticker=TICKER),
    "cancel": lambda: TOPIC.cancel_order(ticker=TICKER),
    "realtime": lambda: TOPIC.realtime(ticker=TICKER, dtype="TransactionData"),
}


def assert_untouched(desk, working):
    assert desk.working == {working.order_id: working}
    assert working.order_state_int == 5 and working.filled_volume == 0 and working.trades == {}
    assert desk.last_price is None


def test_bad_messages_are_ignored_without_an_error(bus):
    working = instruction(1)
    launch(bus.engine, working)
    bus.engine.drain()
    keep = []
    for kind, keywords in bad_messages(working, keep):
        assert bus.engine.put(TOPICS[kind](), **keywords)
        bus.engine.drain()
        assert_untouched(bus.desk, working)
    # Instructions whose record is not an instruction's, or missing.
    stranger, other = instruction(9), trade()
    for address in (other.data_addr, None):
        with swapped_header(stranger, address):
            for put in (launch, cancel):
                put(bus.engine, stranger)
                bus.engine.drain()
            with swapped_header(working, address):
                cancel(bus.engine, working)
                bus.engine.drain()
        assert stranger.order_state_int == 4
        assert_untouched(bus.desk, working)
    assert [kind for kind, _ in bus.events] == ["order"]


def call_watcher(hook, topic, kwargs, data=True, topic_given=True):
    """Calls the exchange's watcher on `hook` directly with a payload whose
    body keywords are `kwargs` (any object)."""
    (_, fn, user), = hook.watchers
    keep = (topic, (), kwargs, {})
    body = (ctypes.c_void_p * 4)(*map(id, keep))
    payload = CPayload(ctypes.addressof(body) if data else None, topic_ptr(topic) if topic_given else None, 0, None)
    ctypes.PYFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)(fn)(ctypes.addressof(payload), user)


def test_watcher_ignores_payloads_it_cannot_read(bus):
    hook, topic = bus.engine.hook_for(LAUNCH_KEY), TOPIC.launch_order(ticker=TICKER)
    order = instruction()
    cases = [
        (["order", order], {}), ((("order", order),), {}), (None, {}),
        ({"order": order}, {"data": False}), ({"order": order}, {"topic_given": False}),
    ]
    for kwargs, payload_fields in cases:
        call_watcher(hook, topic, kwargs, **payload_fields)
        assert order.order_state_int == 4 and bus.desk.working == {}
    # The same call with a readable payload launches.
    call_watcher(hook, topic, {"order": order})
    assert order.order_state_int == 5 and bus.desk.working == {order.order_id: order}


# -- full queues ---------------------------------------------------------------------


def test_full_queue_drops_counts_and_logs_once_per_burst(vantorra_log):
    engine = runcore.Orvane(capacity=1)
    desk = exchange(engine)
    assert engine.put(TOPIC.eod, note="held")
    first, second = instruction(1, volume=1), instruction(2, volume=1)
    counts = [sys.getrefcount(first), sys.getrefcount(TOPIC.on_order), sys.getrefcount(TOPIC.on_report)]
    desk.launch_order(first)
    desk(market_data=trade(99.0, 1))
    assert first.order_state_int == 7 and first.filled_volume == 1 and len(first.trades) == 1
    assert desk.history == {first.order_id: first} and desk.working == {}
    assert engine.queue_count == 1 and engine.dropped == 3  # the launch's order update, the report, the fill's
    assert [sys.getrefcount(first) - 1, sys.getrefcount(TOPIC.on_order),
            sys.getrefcount(TOPIC.on_report)] == counts  # history holds the order; no payload is left
    assert messages(vantorra_log, logging.ERROR) == [DROP_TEXT]
    # A message stored ends the burst: the next drop is logged again.
    assert engine.drain() == 1
    desk.launch_order(second)
    assert engine.queue_count == 1
    desk(market_data=trade(99.0, 1))
    assert second.order_state_int == 7 and engine.dropped == 5
    assert messages(vantorra_log, logging.ERROR) == [DROP_TEXT, DROP_TEXT]


# -- unbind and lifetimes --------------------------------------------------------------


def test_unbind_takes_out_keys_and_watchers_and_register_binds_again(bus):
    engine, desk = bus.engine, bus.desk
    order = instruction()
    launch(engine, order)
    engine.drain()
    exact, pattern = engine.exact_map_info(), engine.pattern_map_info()
    hooks = [engine.hook_for(key) for key in KEYS]
    desk.unregister()
    exact_after, pattern_after = engine.exact_map_info(), engine.pattern_map_info()
    assert (exact_after["count"], exact_after["used"]) == (exact["count"] - 2, exact["used"])
    assert (pattern_after["count"], pattern_after["used"]) == (pattern["count"] - 1, pattern["used"])
    assert not set(KEYS) & set(exact_after["keys"] + pattern_after["keys"])
    assert [engine.hook_for(key) for key in KEYS] == [None] * 3
    assert [hook.watchers for hook in hooks] == [[], [], []]
    feed(engine, trade(99.0, 2))
    engine.drain()
    assert order.filled_volume == 0 and bus.events == [("order", order)]
    desk.register()
    assert [len(w) for w in watcher_tuples(engine)] == [1, 1, 1]
    feed(engine, trade(99.0, 2))
    engine.drain()
    assert order.filled_volume == 2 and [kind for kind, _ in bus.events] == ["order", "report", "order"]


def test_exchange_dying_while_bound_unbinds():
    engine = runcore.Orvane(capacity=16)
    desk = exchange(engine)
    order = instruction()
    count = sys.getrefcount(order)
    launch(engine, order)
    engine.drain()
    exact = engine.exact_map_info()["count"]
    hooks = [engine.hook_for(key) for key in KEYS]
    del desk
    gc.collect()
    assert engine.exact_map_info()["count"] == exact - 2 and engine.hook_for(REALTIME_KEY) is None
    assert [hook.watchers for hook in hooks] == [[], [], []]
    assert sys.getrefcount(order) == count
    launch(engine, instruction(2))
    feed(engine, trade(99.0, 2))
    assert engine.drain() == 2
    assert order.filled_volume == 0


def test_engine_dropped_before_the_exchange():
    engine = runcore.Orvane(capacity=16)
    desk = exchange(engine)
    order = instruction()
    desk.orvane = None
    del engine
    gc.collect()
    # The binding keeps the engine: fills still publish into its queue.
    desk.launch_order(order)
    desk(market_data=trade(99.0, 2))
    assert order.filled_volume == 2
    desk.register(orvane=runcore.Orvane(capacity=4))  # unbinds from the first engine
    del desk
    gc.collect()


@pytest.mark.parametrize("watcher", ["its own", "another exchange's"])
def test_a_failed_bind_undoes_what_it_did(watcher):
    """A matcher's watcher left on the real-time hook makes binding fail after
    it filed the launch and cancel hooks (and, when the watcher is its own,
    watched them)."""
    engine = runcore.Orvane(capacity=16)
    engine.register_handler(topic=TOPIC.realtime(ticker=TICKER), handler=lambda **kw: None)
    strategy_hook = engine.hook_for(REALTIME_KEY)
    desk = exchange(engine)
    (own,) = strategy_hook.watchers
    desk.unregister()
    exact = engine.exact_map_info()
    counts = [sys.getrefcount(strategy_hook), sys.getrefcount(engine), sys.getrefcount(TOPIC.on_order)]
    user = own[2] if watcher == "its own" else own[2] + 64  # never called: the bind is refused
    with added_watcher(strategy_hook, own[1], user):
        with pytest.raises(RuntimeError, match="error code -6"):
            desk.register()
        assert strategy_hook.watchers == [(MATCHER_WATCHER, own[1], user)]
    after = engine.exact_map_info()
    assert (after["keys"], after["count"]) == (exact["keys"], exact["count"])
    assert engine.hook_for(LAUNCH_KEY) is None and engine.hook_for(REALTIME_KEY) is strategy_hook
    gc.collect()
    assert [sys.getrefcount(strategy_hook), sys.getrefcount(engine), sys.getrefcount(TOPIC.on_order)] == counts
    desk.register()
    assert [len(w) for w in watcher_tuples(engine)] == [1, 1, 1]


def test_one_bound_exchange_per_instrument_and_engine(bus):
    """A second exchange on the bound ticker and engine is refused and changes
    nothing; the first keeps filling, and the second binds once it is gone."""
    engine, first = bus.engine, bus.desk
    exact, pattern, watchers = engine.exact_map_info(), engine.pattern_map_info(), watcher_tuples(engine)
    hooks = [engine.hook_for(key) for key in KEYS]
    second = DirOvezeEx(TICKER, orvane=engine, topic_set=TOPIC, seed=1, slippery_rate=0)
    counts = [sys.getrefcount(obj) for obj in (*hooks, engine, TOPIC.on_order)]
    with pytest.raises(RuntimeError, match="error code -6"):
        second.register()
    assert (engine.exact_map_info(), engine.pattern_map_info()) == (exact, pattern)
    assert watcher_tuples(engine) == watchers
    assert [sys.getrefcount(obj) for obj in (*hooks, engine, TOPIC.on_order)] == counts
    order = instruction()
    launch(engine, order)
    feed(engine, trade(99.0, 2))
    engine.drain()
    assert order.filled_volume == 2 and first.working == {order.order_id: order} and second.working == {}
    second.unregister()  # never bound: nothing to undo
    assert watcher_tuples(engine) == watchers
    first.unregister()
    second.register()
    assert [len(w) for w in watcher_tuples(engine)] == [1, 1, 1] and watcher_tuples(engine) != watchers
    feed(engine, trade(99.0, 3))
    engine.drain()
    assert order.filled_volume == 2  # the first is no longer bound


class Fake:
    """A stand-in put in place of a record class."""
    __slots__ = ()


def test_bus_objects_are_read_only_through_the_classes_loaded(monkeypatch):
    """Record classes replaced in their modules before binding do not widen
    what the exchange reads: messages carrying the replacement are ignored."""
    engine = runcore.Orvane(capacity=16)
    working = instruction(1)
    monkeypatch.setattr(orderkit, "TradeInstruction", Fake)
    monkeypatch.setattr(datumcore, "MarketData", Fake)
    desk = exchange(engine)
    launch(engine, working)
    engine.drain()
    for kind, keywords in [("launch", {"order": Fake()}), ("cancel", {"order": Fake()}),
                           ("realtime", {"market_data": Fake()})]:
        assert engine.put(TOPICS[kind](), **keywords)
        engine.drain()
        assert_untouched(desk, working)


def test_a_strategy_holding_a_bound_exchange_is_collected():
    """The cycle strategy -> exchange -> engine -> report hook -> strategy."""
    class Strategy:
        def on_report(self, **kw):
            pass

    engine = runcore.Orvane(capacity=16)
    strategy = Strategy()
    strategy.desk = exchange(engine)
    engine.register_handler(topic=TOPIC.on_report, handler=strategy.on_report)
    strategy.desk.launch_order(instruction())  # an order update left queued
    gone = weakref.ref(strategy)
    del strategy, engine
    gc.collect()
    assert gone() is None


# -- foreign handlers on the exchange's keys ------------------------------------------


def test_strategies_on_the_exchange_keys_keep_receiving():
    """One subscribed to the real-time key before binding, one to the cancel
    key while bound: both hear every message before, during and after."""
    engine = runcore.Orvane(capacity=16)
    seen, cancels = [], []
    engine.register_handler(topic=TOPIC.realtime(ticker=TICKER), handler=lambda **kw: seen.append(kw["market_data"]))
    strategy_hook = engine.hook_for(REALTIME_KEY)
    ticks = [trade(99.0, 1) for _ in range(4)]
    feed(engine, ticks[0])
    engine.drain()
    desk = exchange(engine)
    assert engine.hook_for(REALTIME_KEY) is strategy_hook and len(strategy_hook.handlers) == 1
    assert [w[0] for w in strategy_hook.watchers] == [MATCHER_WATCHER]
    engine.register_handler(topic=TOPIC.cancel_order(ticker=TICKER), handler=lambda **kw: cancels.append(kw["order"]))
    cancel_hook = engine.hook_for(CANCEL_KEY)
    filled, cancelled = instruction(1, volume=1), instruction(2, limit=90.0)
    launch(engine, filled)
    launch(engine, cancelled)
    feed(engine, ticks[1])
    cancel(engine, cancelled)
    engine.drain()
    assert (filled.order_state_int, cancelled.order_state_int) == (7, 9)
    desk.unregister()
    assert engine.hook_for(REALTIME_KEY) is strategy_hook and strategy_hook.watchers == []
    assert engine.hook_for(CANCEL_KEY) is cancel_hook and cancel_hook.watchers == [] and cancel_hook.handlers
    feed(engine, ticks[2])
    cancel(engine, filled)
    engine.drain()
    desk.register()
    del desk
    gc.collect()
    assert engine.hook_for(REALTIME_KEY) is strategy_hook and strategy_hook.watchers == []
    feed(engine, ticks[3])
    engine.drain()
    assert [id(tick) for tick in seen] == [id(tick) for tick in ticks]
    assert [id(order) for order in cancels] == [id(cancelled), id(filled)]


# -- handlers that re-enter the exchange ------------------------------------------------


def cancel_the_others(holder):
    holder["desk"].cancel_order(order_id=2)
    holder["desk"].cancel_order(order_id=3)


REENTRY = {
    "cancel others": cancel_the_others,
    "end of day": lambda holder: holder["desk"].eod(),
    "clear": lambda holder: holder["desk"].clear(),
    "unregister": lambda holder: holder["desk"].unregister(),
    "drop the exchange": lambda holder: holder.pop("desk"),
}


def reentry_outcome(holder, orders):
    """What the exchange looks like once the action ran: the states of the
    three orders and the working ids (None once the exchange is gone)."""
    desk = holder.get("desk")
    return [o.order_state_int for o in orders], (sorted(desk.working) if desk is not None else None)


EXPECTED = {  # the first order fills at 99 (volume 1); the others, limits at 90, do not
    "cancel others": ([7, 9, 9], []),
    "end of day": ([7, 9, 9], []),
    "clear": ([7, 5, 5], []),
    "unregister": ([7, 5, 5], [2, 3]),
    "drop the exchange": ([7, 5, 5], None),
}


@pytest.mark.parametrize("action", list(REENTRY))
@pytest.mark.parametrize("during", ["report delivery", "drop logging"])
def test_handlers_reentering_the_exchange(action, during):
    """The action runs from an engine handler of the fill's report, or from
    a log handler while the fill's report is dropped (inside the fill)."""
    engine = runcore.Orvane(capacity=16 if during == "report delivery" else 1)
    holder = {"desk": exchange(engine)}
    orders = [instruction(1, volume=1), instruction(2, limit=90.0), instruction(3, limit=90.0)]
    for order in orders:
        holder["desk"].launch_order(order)
        engine.drain()
    ran = []

    def act(*_, **__):
        if not ran:
            ran.append(True)
            REENTRY[action](holder)

    logger = logging.getLogger("vantorra")
    handler = logging.Handler(logging.ERROR)
    handler.emit = act
    if during == "report delivery":
        engine.register_handler(topic=TOPIC.on_report, handler=act)
        feed(engine, trade(99.0, 1))
    else:
        logger.addHandler(handler)
        assert engine.put(TOPIC.eod, note="held")
    try:
        if during == "drop logging":
            holder["desk"](market_data=trade(99.0, 1))
        engine.drain()
    finally:
        logger.removeHandler(handler)
    gc.collect()
    assert ran == [True]
    assert reentry_outcome(holder, orders) == EXPECTED[action]
    # Later messages reach the exchange only while it is bound.
    fourth = instruction(4, volume=1)
    launch(engine, fourth)
    engine.drain()
    feed(engine, trade(80.0, 5))
    engine.drain()
    assert fourth.order_state_int == (4 if action in ("unregister", "drop the exchange") else 7)
    assert reentry_outcome(holder, orders)[0] == EXPECTED[action][0]
