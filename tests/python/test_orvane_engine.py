"""The event-bus stand-in's engine: EventHook and its C hook, Orvane's queue,
put and drain over exact and pattern hooks, Python handlers and C watchers,
full queues, re-entrant handlers, the consumer thread, and release of
everything the engine holds."""
import ctypes
import gc
import sys
import threading
import weakref

import pytest

from support import (MATCHER_WATCHER, WatcherFn, c_hook_of, object_at, payload_body, pointer, run_python,
                     set_watchers, topic_ptr, word)

from orvane.capi import runcore, signalet
from orvane.capi.runcore import Orvane, OrvaneEx
from orvane.capi.signalet import EventHook
from orvane.capi.themelet import Topic

SLOTS_OFFSET = 128


class Recorder:
    """A handler keeping the keywords of every call, tagged."""

    def __init__(self, log, tag):
        self.log, self.tag = log, tag

    def __call__(self, **kw):
        self.log.append((self.tag, kw))

    def method(self, **kw):
        self.log.append((self.tag, kw))


class Token:
    """Put into messages to see when they are released."""


@pytest.mark.parametrize("kwargs, error", [
    ({"capacity": 0}, ValueError), ({"capacity": -1}, ValueError), ({"capacity": 2**64}, OverflowError),
    ({"capacity": "3"}, TypeError), ({"capacity": 1.5}, TypeError), ({"capacity": None}, TypeError),
    ({"map_seed": -1}, OverflowError), ({"map_seed": 2**64}, OverflowError), ({"map_seed": "1"}, TypeError),
    ({"other": 1}, TypeError),
])
def test_engine_arguments_are_checked(kwargs, error):
    with pytest.raises(error):
        Orvane(**kwargs)


def test_engine_is_made_with_its_queue_and_maps():
    engine = Orvane(capacity=3, map_seed=7)
    queue = pointer(id(engine) + 24)
    assert [word(queue + offset) for offset in (0, 8, 16, 24, 32)] == [3, 0, 0, 0, 0]
    for map_offset in (32, 40):
        assert word(pointer(id(engine) + map_offset) + 56) == 7  # the seed each map hashes with
    assert object_at(id(engine) + 64) is None  # hook_arg
    assert (engine.capacity, engine.queue_count, engine.dropped, engine.active) == (3, 0, 0, False)
    assert OrvaneEx().capacity == 65536 and isinstance(OrvaneEx(), Orvane)
    empty = {"keys": [], "count": 0, "used": 0, "capacity": 0}
    assert engine.exact_map_info() == empty and engine.pattern_map_info() == empty
    assert engine.hook_for("a") is None and engine.hook_for("") is None
    with pytest.raises(TypeError):
        engine.hook_for(b"a")


def test_event_hook_is_complete_from_new_alone():
    topic, marker = Topic("a.{b}"), object()
    hook = EventHook.__new__(EventHook, topic, marker)
    c_hook = c_hook_of(hook)
    assert c_hook.topic == topic_ptr(topic)  # the hook's topic is the Topic's record
    assert (c_hook.watchers, c_hook.n_watchers) == (None, 0)
    assert hook.topic is topic and hook.handlers == () and hook.watchers == []
    assert object_at(id(hook) + 40) is marker and gc.is_tracked(hook)
    fn = WatcherFn(lambda payload, user: None)
    set_watchers(hook, [(MATCHER_WATCHER, fn, 5), (3, fn, None)])
    address_of_fn = ctypes.cast(fn, ctypes.c_void_p).value
    assert hook.watchers == [(12, address_of_fn, 5), (3, address_of_fn, 0)]
    del hook  # frees the array with free(): the sanitizer run checks it
    with pytest.raises(TypeError):
        EventHook.__new__(EventHook, "a.b", None)
    with pytest.raises(TypeError):
        EventHook(topic)
    assert signalet.EventHookEx.__basicsize__ == 96 and signalet.MessagePayload.__basicsize__ == 40


def test_put_builds_the_payload_and_queues_it():
    engine, topic, order = Orvane(capacity=4), Topic("orders.X"), Token()
    assert engine.put(topic, order=order) is True and engine.put(topic=topic) is True
    assert engine.queue_count == 2
    queue = pointer(id(engine) + 24)
    assert [word(queue + offset) for offset in (8, 16, 24)] == [0, 2, 2]  # head, tail, count
    first, second = pointer(queue + SLOTS_OFFSET), pointer(queue + SLOTS_OFFSET + 8)
    for payload in (first, second):
        assert pointer(payload) == payload + 32 and pointer(payload + 8) == topic_ptr(topic)
        assert word(payload + 16) == 0 and pointer(payload + 24) is not None
    assert payload_body(first) == (topic, (), {"order": order}, {"order": order, "topic": topic})
    assert payload_body(second) == (topic, (), {}, {"topic": topic})
    for args, kwargs in [((), {}), ((topic, 1), {}), ((topic,), {"topic": topic}), (("orders.X",), {})]:
        with pytest.raises(TypeError):
            engine.put(*args, **kwargs)
    assert engine.queue_count == 2


@pytest.mark.parametrize("pattern, topic, delivered", [
    ("a.{x}", "a.b", True),
    ("a.{x}", "a.b.c", False),
    ("a.{x}.c", "a.b.c", True),
    ("a.{x}", "b.b", False),
    ("{x}.{y}", "a.b", True),
    ("q.{k:a|b}", "q.b", True),
    ("q.{k:a|b}", "q.c", False),
    ("q.{k:~^x[0-9]}", "q.x5", True),
    ("q.{k:~^x[0-9]}", "q.y5", False),
    ("a.{x}", "a.{y}", False),  # two wildcards never match
    ("a.{x}", "a.{x}", True),   # the same text does
])
def test_pattern_hooks_are_matched_part_by_part(pattern, topic, delivered):
    engine, log = Orvane(capacity=2), []
    engine.register_handler(Topic(pattern), Recorder(log, "p"))
    engine.put(Topic(topic), n=1)
    assert engine.drain() == 1
    assert [tag for tag, _ in log] == (["p"] if delivered else [])


def test_drain_delivers_exact_then_pattern_hooks_in_filing_order():
    engine, log = Orvane(capacity=8), []
    pattern_b, exact, pattern_a = Topic("md.{ticker}.{dtype}"), Topic("md.X.Tick"), Topic("md.X.{dtype}")
    engine.register_handler(pattern_b, Recorder(log, "b1"))
    engine.register_handler(exact, Recorder(log, "e1"))
    engine.register_handler(pattern_a, Recorder(log, "a1"))
    engine.register_handler(exact, Recorder(log, "e2"))
    engine.register_handler(pattern_b, Recorder(log, "b2"))
    market_data, message_topic = Token(), Topic("md.X.Tick")
    engine.put(topic=message_topic, market_data=market_data)
    engine.put(Topic("md.Y.Tick"), market_data=market_data)
    assert engine.drain() == 2 and engine.queue_count == 0
    expected_kw = {"market_data": market_data, "topic": message_topic}
    assert log[:5] == [(tag, expected_kw) for tag in ("e1", "e2", "b1", "b2", "a1")]
    assert [tag for tag, _ in log[5:]] == ["b1", "b2"]
    assert engine.exact_map_info() == {"keys": ["md.X.Tick"], "count": 1, "used": 1, "capacity": 16}
    assert engine.pattern_map_info()["keys"] == ["md.{ticker}.{dtype}", "md.X.{dtype}"]
    hook = engine.hook_for("md.X.Tick")
    assert type(hook) is EventHook and [h.tag for h in hook.handlers] == ["e1", "e2"]
    assert hook.topic == exact and object_at(id(hook) + 40) is None  # made with the engine's hook_arg


def test_unregister_compares_handlers_with_equality():
    engine, log, topic = Orvane(capacity=4), [], Topic("t.a")
    subscriber = Recorder(log, "s")
    engine.register_handler(topic, subscriber.method)
    engine.register_handler(topic, subscriber.method)
    engine.register_handler(topic=Topic("t.a"), handler=Recorder(log, "other"))
    engine.unregister_handler(topic, subscriber.method)  # a new bound-method object, equal to the first
    hook = engine.hook_for("t.a")
    assert len(hook.handlers) == 2 and hook.handlers[0] == subscriber.method
    engine.unregister_handler(Topic("t.a"), subscriber.method)
    engine.unregister_handler(topic, subscriber.method)  # no longer there: nothing happens
    engine.unregister_handler(Topic("t.none"), subscriber.method)
    assert [h.tag for h in hook.handlers] == ["other"]
    engine.unregister_handler(topic, hook.handlers[0])
    # the emptied hook left the map, and the map's reference with it
    assert engine.hook_for("t.a") is None and engine.exact_map_info()["keys"] == []
    assert sys.getrefcount(hook) == 2
    with pytest.raises(TypeError):
        engine.register_handler("t.a", subscriber)
    with pytest.raises(TypeError):
        engine.unregister_handler(topic)


def test_a_hook_with_watchers_stays_filed_without_handlers():
    engine, topic = Orvane(capacity=2), Topic("w.{x}")
    engine.register_handler(topic, print)
    hook = engine.hook_for("w.{x}")
    fn = WatcherFn(lambda payload, user: None)
    set_watchers(hook, [(MATCHER_WATCHER, fn, None)])
    engine.unregister_handler(topic, print)
    assert engine.hook_for("w.{x}") is hook and hook.handlers == ()
    set_watchers(hook, [])
    engine.register_handler(topic, print)
    engine.unregister_handler(topic, print)
    assert engine.hook_for("w.{x}") is None


def test_watchers_get_the_payload_before_the_handlers():
    engine, log, topic = Orvane(capacity=4), [], Topic("w.a")
    engine.register_handler(topic, Recorder(log, "handler"))
    hook = engine.hook_for("w.a")

    def watch(tag):
        def call(payload, user):
            _, args, kwargs, topic_kwargs = payload_body(payload)
            log.append((tag, user, pointer(payload + 8) == topic_ptr(topic), args, kwargs, topic_kwargs))
        return WatcherFn(call)

    def unbind(payload, user):
        log.append(("unbind", user))
        set_watchers(hook, [])  # frees the array the engine is walking

    first, second, unbinder = watch("first"), watch("second"), WatcherFn(unbind)
    set_watchers(hook, [(MATCHER_WATCHER, first, 11), (4, first, 12), (MATCHER_WATCHER, unbinder, 13),
                        (MATCHER_WATCHER, second, 14)])
    engine.put(topic, order=1)
    engine.put(topic, order=2)
    assert engine.drain() == 2
    assert log == [
        ("first", 11, True, (), {"order": 1}, {"order": 1, "topic": topic}),
        ("unbind", 13),
        ("second", 14, True, (), {"order": 1}, {"order": 1, "topic": topic}),  # from the snapshot
        ("handler", {"order": 1, "topic": topic}),
        ("handler", {"order": 2, "topic": topic}),
    ]


def test_full_queue_drops_counts_and_releases():
    engine, topic = Orvane(capacity=1), Topic("f.a")
    kept, dropped = Token(), Token()
    before = sys.getrefcount(dropped)
    assert engine.put(topic, value=kept) is True
    assert [engine.put(topic, value=dropped) for _ in range(3)] == [False] * 3
    assert engine.dropped == 3 and engine.queue_count == 1
    assert sys.getrefcount(dropped) == before  # each refused message was released at once
    gone = weakref.ref(kept)
    del kept
    assert gone() is not None
    assert engine.drain() == 1 and gone() is None and engine.dropped == 3
    # the ring wraps: head and tail come back to slot 0 of a one-slot queue
    assert engine.put(topic) is True and engine.drain() == 1


def test_handlers_may_put_and_unregister_during_drain():
    engine, log = Orvane(capacity=8), []
    topic, again = Topic("r.a"), Topic("r.b")

    def once(**kw):
        log.append(("once", kw["n"]))
        engine.unregister_handler(topic, once)

    def chain(**kw):
        log.append(("chain", kw["n"]))
        if kw["n"] < 3:
            engine.put(again, n=kw["n"] + 1)

    engine.register_handler(topic, once)
    engine.register_handler(topic, chain)
    engine.register_handler(again, chain)
    engine.put(topic, n=1)
    engine.put(topic, n=10)
    assert engine.drain() == 4
    # `once` ran for the first message only, `chain` still ran after it from the snapshot
    assert log == [("once", 1), ("chain", 1), ("chain", 10), ("chain", 2), ("chain", 3)]


def test_a_failing_handler_ends_the_drain_after_releasing_its_message():
    engine, topic, failing_token = Orvane(capacity=4), Topic("x.a"), Token()
    seen = []

    def handler(**kw):
        seen.append(kw["n"])
        if kw["n"] == 1:
            raise KeyError("bad")

    engine.register_handler(topic, handler)
    engine.put(topic, n=1, token=failing_token)
    engine.put(topic, n=2)
    gone = weakref.ref(failing_token)
    del failing_token
    with pytest.raises(KeyError):
        engine.drain()
    assert gone() is None and engine.queue_count == 1
    assert engine.drain() == 1 and seen == [1, 2]


def test_release_of_the_engine_releases_messages_and_hooks():
    topic, token = Topic("d.a"), Token()
    handler = Recorder([], "h")
    engine = OrvaneEx()
    engine.register_handler(topic, handler)
    engine.register_handler(Topic("d.{x}"), handler)
    engine.put(topic, token=token)
    hook = engine.hook_for("d.a")
    message_gone, hook_refs = weakref.ref(token), sys.getrefcount(hook)
    del token, engine
    assert message_gone() is None and sys.getrefcount(hook) == hook_refs - 1
    assert sys.getrefcount(handler) == 3  # the local, the kept hook's list, the argument


def test_a_cycle_through_a_handler_is_collected():
    class Subscriber:
        def __init__(self):
            self.engine = Orvane(capacity=2)
            self.engine.register_handler(Topic("c.a"), self.on_message)
            self.engine.register_handler(Topic("c.{x}"), self.on_message)
            self.engine.put(Topic("c.a"), owner=self)

        def on_message(self, **kw):
            pass

    subscriber = Subscriber()
    gone = weakref.ref(subscriber)
    del subscriber
    gc.collect()
    assert gone() is None


def test_consumer_thread_under_eight_producers():
    engine, topic, done_topic = Orvane(capacity=64), Topic("load.a"), Topic("load.done")
    delivered, threads_seen, done = [], set(), threading.Event()
    producers, per_producer = 8, 500

    def handler(**kw):
        delivered.append((kw["producer"], kw["n"]))
        threads_seen.add(threading.get_ident())

    engine.register_handler(topic, handler)
    engine.register_handler(done_topic, lambda **kw: done.set())
    engine.start()
    engine.start()  # no second consumer
    assert engine.active is True
    results = [[] for _ in range(producers)]

    def produce(index):
        for n in range(per_producer):
            results[index].append(engine.put(topic, producer=index, n=n))

    workers = [threading.Thread(target=produce, args=(i,)) for i in range(producers)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    done_refused = 0
    while not engine.put(done_topic):  # FIFO: once this one is delivered, every earlier one is
        done_refused += 1
    assert done.wait(60)
    engine.stop()
    queued = sum(r.count(True) for r in results)
    assert len(delivered) == queued and engine.dropped == producers * per_producer - queued + done_refused
    for index in range(producers):  # each producer's messages arrive in its order, none twice
        sequence = [n for producer, n in delivered if producer == index]
        assert sequence == [n for n, ok in enumerate(results[index]) if ok]
    assert threading.get_ident() not in threads_seen and len(threads_seen) == 1
    assert engine.active is False and engine.queue_count == 0


def test_stop_releases_queued_messages_undelivered():
    engine, block, topic = Orvane(capacity=16), Topic("s.block"), Topic("s.a")
    entered, release, delivered = threading.Event(), threading.Event(), []
    engine.register_handler(block, lambda **kw: (entered.set(), release.wait(60)))
    engine.register_handler(topic, lambda **kw: delivered.append(kw))
    engine.start()
    engine.put(block)
    assert entered.wait(60)
    tokens = [Token() for _ in range(5)]
    assert all(engine.put(topic, token=token) for token in tokens)
    gone = [weakref.ref(token) for token in tokens]
    del tokens
    stopper = threading.Thread(target=engine.stop)
    stopper.start()
    while engine.active:  # stop has set the stop flag and waits for the consumer
        threading.Event().wait(0.001)
    release.set()
    stopper.join()
    assert delivered == [] and engine.queue_count == 0 and all(ref() is None for ref in gone)
    engine.put(topic, token=1)  # stopped: nothing consumes, drain still does
    assert engine.drain() == 1 and delivered == [{"token": 1, "topic": topic}]


def test_last_reference_dropped_on_the_consumer_thread():
    holder, finished, errors = [], threading.Event(), []

    class Handler:
        def __call__(self, **kw):
            try:
                holder[0].stop()
            except RuntimeError as error:
                errors.append(str(error))
            holder.clear()  # the consumer's own hold is the last one now

    handler = Handler()
    weakref.finalize(handler, finished.set)
    engine = Orvane(capacity=4)
    engine.register_handler(Topic("l.a"), handler)
    holder.append(engine)
    engine.start()
    engine.put(Topic("l.a"))
    del engine, handler
    assert finished.wait(60)  # the engine was released on its own thread, and its hooks with it
    assert errors == ["an engine cannot be stopped from its own consumer thread"]


def test_release_of_a_running_engine_stops_its_thread():
    engine, topic, tokens = Orvane(capacity=8), Topic("g.a"), [Token() for _ in range(3)]
    engine.start()
    assert all([engine.put(topic, token=token) for token in tokens])  # no handler: delivered to nobody
    gone = [weakref.ref(token) for token in tokens]
    del tokens, engine
    assert all(ref() is None for ref in gone)


@pytest.mark.parametrize("keep", ["", "import builtins; builtins.kept = engine"],
                         ids=["released at exit", "alive past exit"])
def test_interpreter_exit_with_a_busy_consumer(keep):
    result = run_python(f"""
        import time
        from orvane.capi.runcore import Orvane
        from orvane.capi.themelet import Topic
        engine, topic, seen = Orvane(capacity=4096), Topic("e.a"), []
        engine.register_handler(topic, lambda **kw: (seen.append(sum(range(200))), time.sleep(0)))
        for n in range(4000):
            engine.put(topic, n=n)
        engine.start()
        {keep}
        print("exiting")
    """)
    assert result.returncode == 0 and result.stdout == "exiting\n", result.stderr


def test_runcore_exports_the_engine_classes_only():
    assert [name for name in vars(runcore) if not name.startswith("__")] == ["Orvane", "OrvaneEx"]
    assert OrvaneEx.__base__ is Orvane and Orvane.__basicsize__ == 80 and OrvaneEx.__basicsize__ == 88
