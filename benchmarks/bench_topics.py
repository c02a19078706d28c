"""Cost of event-bus topic matching and of building a record's real-time
topic.

Matching: the topic matcher (through the test module's matches(a, b), which
runs it and reports whether every pair of parts matched) on an exact topic
against another Topic of the same text, and on the template
"realtime.{ticker}.{dtype}" against concrete real-time topics, each against
`str ==` on the same texts and against the compiled regular expression of
the equivalent pattern, `pattern.fullmatch(text)`. Goal: at least 3× faster
than fullmatch.

TOPIC.push(record) on records whose topics are cached (the steady state of a
feed) against an f-string that builds the same text from the ticker and type
name; both sides through a one-argument lambda. Goal: at most 2.0.

Run from the checkout after building (it uses the build's staging tree, or
VANTORRA_STAGING):
    .venv/bin/python benchmarks/bench_topics.py
"""
import operator
import re
import sys

import benchkit
from orvane.capi.themelet import Topic
from vantorra.engine import topicloom

MATCH_GOAL = benchkit.faster(3)
PUSH_GOAL = benchkit.at_most(2.0)

TICKERS = ["AAPL", "MSFT", "600000.SH", "000001.SZ", "IF2406", "BTC-USDT", "ES", "7203.T"]
# Text re-split at "." would make a dotted ticker two parts: matching uses undotted ones.
MATCH_TICKERS = ["AAPL", "MSFT", "600000SH", "000001SZ", "IF2406", "BTC-USDT", "ES", "7203T"]
DTYPES = [31, 32, 40]
NAMES = {31: "TickDataLite", 32: "TickData", 40: "BarData"}
TS = 1_700_000_000.0


def texts():
    return [f"realtime.{ticker}.{NAMES[dtype]}" for ticker in MATCH_TICKERS for dtype in DTYPES]


def match_rows(topics_probe):
    matches = topics_probe.matches
    concrete = texts()
    # distinct objects of equal text on both sides, as a subscriber's topic and a message's
    exact_pairs = [(Topic(text), Topic("".join(text))) for text in concrete]
    str_pairs = [(text, "".join(text)) for text in concrete]
    exact_patterns = [(re.compile(re.escape(text)), "".join(text)) for text in concrete]
    template = Topic("realtime.{ticker}.{dtype}")
    template_pairs = [(template, Topic(text)) for text in concrete]
    any_pattern = re.compile(r"realtime\.([^.]+)\.([^.]+)").fullmatch
    assert all(matches(a, b) for a, b in exact_pairs + template_pairs)
    label = f"{len(concrete)} real-time topics"
    return [
        benchkit.compared(f"topic match, exact topic vs str ==, {label}", matches, exact_pairs, operator.eq, str_pairs),
        benchkit.compared(f"topic match, exact topic vs compiled re fullmatch, {label}", matches, exact_pairs,
                          re.Pattern.fullmatch, exact_patterns, MATCH_GOAL),
        benchkit.compared(f"topic match, realtime.{{ticker}}.{{dtype}} vs str ==, {label}", matches, template_pairs,
                          operator.eq, str_pairs),
        benchkit.compared(f"topic match, realtime.{{ticker}}.{{dtype}} vs compiled re fullmatch, {label}", matches,
                          template_pairs, any_pattern, [(text,) for text in concrete], MATCH_GOAL),
    ]


def push_row(datumcore_probe):
    records = [datumcore_probe.wrap(datumcore_probe.make_record(dtype, ticker, TS), 1)
               for ticker in TICKERS for dtype in DTYPES]
    push = topicloom.TOPIC.push
    for record in records:
        push(record)  # the cache holds every topic from here on
    fields = [(ticker, NAMES[dtype]) for ticker in TICKERS for dtype in DTYPES]
    label = f"{len(records)} records"
    return benchkit.compared(f"TOPIC.push(record), cached, vs f\"realtime.{{ticker}}.{{dtype}}\", {label}",
                             lambda record: push(record), [(record,) for record in records],
                             lambda ticker, dtype: f"realtime.{ticker}.{dtype}", fields, PUSH_GOAL)


def rows():
    try:
        from vantorra_testing import datumcore_probe, topics_probe
    except ImportError:
        print("bench_topics: the probe modules are not built; the topic rows are left out", file=sys.stderr)
        return []
    return [*match_rows(topics_probe), push_row(datumcore_probe)]


if __name__ == "__main__":
    benchkit.print_table(rows())
