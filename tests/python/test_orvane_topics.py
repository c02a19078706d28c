"""The event-bus stand-in's topic side and the topic matcher: Topic texts and
their parts, format and calling, the classes and capsules other modules
import, and part-by-part matching with patterns run through `re`."""
import ctypes
import re

import pytest

from support import AP_MAGIC

from orvane.capi import hookmesh, runcore, signalet, themelet
from orvane.capi.themelet import Topic
from vantorra_testing import runtime_probe
from vantorra_testing import topics_probe as probe

CLASSES = [
    (themelet, "TopicPart", 40), (themelet, "TopicPartExact", 40), (themelet, "TopicPartAny", 40),
    (themelet, "TopicPartRange", 40), (themelet, "TopicPartPattern", 40), (themelet, "TopicMatchResult", 40),
    (themelet, "Topic", 40),
    (signalet, "MessagePayload", 40), (signalet, "EventHook", 64), (signalet, "EventHookEx", 96),
    (runcore, "Orvane", 80), (runcore, "OrvaneEx", 88),
    (hookmesh, "EventHookMap", 96), (hookmesh, "OrvaneEx", 80),
]

CAPSULES = [
    (themelet, "TOPIC_ALLOCATOR", "allocator_protocol *", "variable"),
    (themelet, "get_internal_map", "PyObject *(void)", "function"),
    (themelet, "get_internal_topic", "PyObject *(PyObject *)", "function"),
    (signalet, "EMPTY_ARGS", "PyObject *", "variable"),
    (signalet, "EMPTY_KWARGS", "PyObject *", "variable"),
    (signalet, "TOPIC_FIELD_NAME", "PyObject *", "variable"),
    (signalet, "c_hook_enter", "int (PyObject *)", "function"),
    (signalet, "c_hook_exit", "int (PyObject *)", "function"),
    (hookmesh, "C_ORVANE", "struct evt_engine *", "variable"),
    (hookmesh, "ORVANE", "PyObject *", "variable"),
]


@pytest.mark.parametrize("module, name, size", CLASSES)
def test_classes_pass_the_importers_size_check(module, name, size):
    cls = runtime_probe.import_type(module.__name__, name, size, "exact", False)
    assert cls.__basicsize__ == size and cls is getattr(module, name)


@pytest.mark.parametrize("module, name, declaration, kind", CAPSULES)
def test_capsules(module, name, declaration, kind):
    assert runtime_probe.import_capsule(module.__name__, name, declaration, kind)


def capsule_object(module, name):
    address = runtime_probe.import_capsule(module.__name__, name, "PyObject *", "variable")
    return ctypes.cast(address, ctypes.POINTER(ctypes.py_object))[0]


def test_payload_constants_and_default_engine():
    assert capsule_object(signalet, "EMPTY_ARGS") == ()
    assert capsule_object(signalet, "EMPTY_KWARGS") == {}
    assert capsule_object(signalet, "TOPIC_FIELD_NAME") == "topic"
    assert capsule_object(hookmesh, "ORVANE") is None
    address = runtime_probe.import_capsule(themelet.__name__, "TOPIC_ALLOCATOR", "allocator_protocol *", "variable")
    descriptor = ctypes.c_void_p.from_address(address).value
    # topics come from a heap allocator of themelet's own, unlocked
    assert [ctypes.c_uint8.from_address(descriptor + offset).value for offset in (32, 33, 34)] == [0, 0, 1]
    topic = Topic("x")
    header = ctypes.c_void_p.from_address(id(topic) + 24).value - 96
    assert ctypes.c_void_p.from_address(header + 16).value == ctypes.c_void_p.from_address(descriptor + 16).value
    assert ctypes.c_uint64.from_address(header + 48).value == AP_MAGIC


def test_engine_is_made_without_arguments_and_not_started():
    engine = runcore.OrvaneEx()
    assert isinstance(engine, runcore.Orvane) and engine.active is False
    fields = [ctypes.c_void_p.from_address(id(engine) + offset).value for offset in (24, 32, 40)]
    assert None not in fields  # engine_ptr, exact_hook_map, pattern_hook_map: made with the engine
    assert ctypes.cast(id(engine) + 64, ctypes.POINTER(ctypes.py_object))[0] is None  # hook_arg
    with pytest.raises(TypeError):
        runcore.OrvaneEx(1)


def test_topic_text_and_fields():
    template = Topic("realtime.{ticker}.{dtype}")
    assert str(template) == "realtime.{ticker}.{dtype}" and template.is_exact is False
    filled = template.format(ticker="AAPL", dtype="BarData")
    assert str(filled) == "realtime.AAPL.BarData" and filled.is_exact is True
    assert filled is not template and type(filled) is Topic
    # calling the topic is format; unfilled fields stay wildcards, with the braces in the key
    partial = template(ticker="X")
    assert str(partial) == "realtime.X.{dtype}" and partial.is_exact is False
    assert str(partial(dtype=5, other="ignored")) == "realtime.X.5"
    assert str(template.format()) == str(template)
    assert Topic("eod").is_exact is True
    # equality and hash by text
    assert filled == Topic("realtime.AAPL.BarData") and filled != template
    assert hash(filled) == hash(Topic("realtime.AAPL.BarData"))
    assert {filled: 1}[Topic("realtime.AAPL.BarData")] == 1
    assert (filled == "realtime.AAPL.BarData") is False
    assert "{name:a|b}" in themelet.__doc__ and "{name:~regex}" in themelet.__doc__


def test_dotted_value_stays_one_part():
    filled = Topic("realtime.{ticker}.{dtype}").format(ticker="600000.SH", dtype="TickData")
    assert str(filled) == "realtime.600000.SH.TickData"
    nodes = probe.match(Topic("realtime.{ticker}.{dtype}"), filled)
    assert [(m, literal) for m, _, _, literal in nodes] == [(1, "realtime"), (1, "600000.SH"), (1, "TickData")]
    # re-parsing the text gives four parts
    assert len(probe.match(Topic("realtime.{ticker}.{dtype}"), Topic(str(filled)))) == 4


@pytest.mark.parametrize("text, reason", [
    ("", "empty topic"), ("a..b", "empty part"), (".a", "empty part"), ("a.", "empty part"),
    ("a{b", "stray brace"), ("{a}b", "stray brace"), ("a}", "stray brace"), ("{x:a{b}", "stray brace"),
    ("{}", "a field needs a name"), ("{:x}", "a field needs a name"), ("{a{b}", "a field needs a name"),
    ("{x:~}", "empty pattern"), ("{x:a||b}", "empty range option"), ("{x:a|}", "empty range option"),
    ("a\0b", "embedded NUL character"),
])
def test_refused_texts(text, reason):
    with pytest.raises(ValueError, match=re.escape(f"invalid topic {text!r}: {reason}")):
        Topic(text)


def test_refused_arguments():
    for bad in (None, 5, b"eod"):
        with pytest.raises(TypeError):
            Topic(bad)
    with pytest.raises(TypeError):
        Topic()
    with pytest.raises(UnicodeEncodeError):
        Topic("realtime.\udcff")
    template = Topic("realtime.{ticker}")
    with pytest.raises(TypeError, match=re.escape("format() takes exactly 0 positional arguments (1 given)")):
        template.format("X")
    with pytest.raises(ValueError, match=re.escape("field 'ticker' cannot be filled with '': empty text")):
        template(ticker="")
    with pytest.raises(ValueError, match="embedded NUL character"):
        template(ticker="a\0b")
    with pytest.raises(UnicodeEncodeError):
        template(ticker="\udcff")


def test_long_topics_and_huge_parts():
    ticker = "T" * 700
    filled = Topic("realtime.{ticker}.{dtype}").format(ticker=ticker, dtype="D" * 300)
    assert str(filled) == f"realtime.{ticker}.{'D' * 300}"
    options = "|".join(f"o{i}" for i in range(5000))
    ranged = Topic("x.{pick:" + options + "}")
    assert probe.match(ranged, Topic("x.o4999"))[-1][::3] == (1, "o4999")
    assert probe.match(ranged, Topic("x.o5000"))[-1][0] == 0
    assert str(Topic("p.{r:~" + "a" * 100_000 + "}")).startswith("p.{r:~aaa")


# (a, b, [(matched, literal), ...] or None); literal None for pattern matches and unmatched nodes
MATCHES = [
    ("x.{p}.{q}", "x.{p}.{q}", [(1, "x.{p}.{q}")]),
    ("x.{p}.{q}", "x.y.z", [(1, "x"), (1, "y"), (1, "z")]),
    ("x.y.z", "x.{p}.{q}", [(1, "x"), (1, "y"), (1, "z")]),
    ("x.{p}.{q}", "x.y.z.w", [(1, "x"), (1, "y"), (1, "z"), (0, None)]),
    ("x.{p}.{q}", "x.y", [(1, "x"), (1, "y"), (0, None)]),
    ("x.y", "x.w", [(1, "x"), (0, None)]),
    ("{p}.y", "{q}.y", [(0, None)]),
    ("{p:a|b}", "b", [(1, "b")]),
    ("b", "{p:a|b}", [(1, "b")]),
    ("{p:a|b}", "c", [(0, None)]),
    ("{p:}", "a", [(0, None)]),
    ("{p:a|b}.{q}", "{q}.y", [(0, None)]),
    (r"{p:~\d+}", "ab12", [(1, None)]),
    (r"{p:~^\d+$}", "ab12", [(0, None)]),
    (r"ab12", r"{p:~\d}", [(1, None)]),
    ("{p:~(}", "ab12", [(0, None)]),
    ("{p:~é}", "café", [(1, None)]),
    ("{p:~caf}.{q:a|b}.z", "café.b.z", [(1, None), (1, "b"), (1, "z")]),
    ("{p:~x}", "{q:~x}", [(0, None)]),
]


@pytest.mark.parametrize("a, b, expected", MATCHES)
def test_match_table(a, b, expected):
    nodes = probe.match(Topic(a), Topic(b))
    assert [(matched, literal) for matched, _, _, literal in nodes] == expected


def test_unknown_part_of_the_shorter_topic_is_null():
    assert [n[1:3] for n in probe.match(Topic("x.{p}"), Topic("x.y.z"))][-1] == (False, True)
    assert [n[1:3] for n in probe.match(Topic("x.{p}.{q}"), Topic("x.y"))][-1] == (True, False)


def test_failed_pattern_leaves_no_error_and_keeps_a_pending_one():
    nodes, pending = probe.match_with_pending_error(Topic("{p:~(}"), Topic("ab"))
    assert nodes == [(0, True, True, None)]
    assert type(pending) is ValueError and str(pending) == "pending"
    nodes, pending = probe.match_with_pending_error(Topic(r"{p:~\d}"), Topic("a1"))
    assert nodes == [(1, True, True, None)] and str(pending) == "pending"


def test_each_pattern_is_compiled_through_re(monkeypatch):
    calls = []
    compile_ = re.compile
    monkeypatch.setattr(re, "compile", lambda pattern, *a: calls.append(pattern) or compile_(pattern, *a))
    probe.match(Topic(r"{p:~\d}.{q:~b}"), Topic("a1.b"))
    probe.match(Topic(r"{p:~\d}"), Topic("a1"))
    assert calls == [r"\d", "b", r"\d"]
