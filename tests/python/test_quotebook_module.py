"""The quotebook module's load: its classes and names, the docstrings of
its methods, the refusal of a second initialisation, and a failed load that
leaves datumcore's hooks as they were."""
import importlib

import pytest

from vantorra.base.datumcore import execrec
from vantorra.base.datumcore import quotebook as q
from support import execute_into_fresh_module, run_python


def test_classes_and_names():
    for cls in (q.TickDataLite, q.OrderBook, q.TickData):
        assert cls.__module__ == "vantorra.base.datumcore.quotebook" and "__vtable__" in cls.__dict__
        type("Sub", (cls,), {})
    assert q.TransactionDirection is execrec.TransactionDirection
    assert q.TransactionOffset is execrec.TransactionOffset
    assert q.OrderBook.from_bytes.__self__ is q.OrderBook and q.OrderBook.from_buffer.__self__ is q.OrderBook


@pytest.mark.parametrize("method, doc", [
    (q.OrderBook.at_price, "OrderBook.at_price(self, double price) -> tuple"),
    (q.OrderBook.at_level, "OrderBook.at_level(self, Py_ssize_t idx) -> tuple"),
    (q.OrderBook.from_buffer, "OrderBook.from_buffer(cls, const unsigned char[:] buffer)"),
    (q.OrderBook.from_bytes, "OrderBook.from_bytes(cls, bytes data)"),
    (q.TickData.parse, "TickData.parse(self, dict kwargs) -> void"),
    (q.TickData.lite, "TickData.lite(self, bool copy=True) -> TickDataLite"),
    (q.TickData.__copy__, "TickData.__copy__(self)"),
])
def test_docstrings(method, doc):
    assert method.__doc__ == doc


def test_second_initialisation_is_refused():
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(q)
    assert str(error.value) == "Module 'quotebook' has already been imported. Re-initialisation is not supported."
    assert importlib.import_module("vantorra.base.datumcore.quotebook") is q


def test_a_failed_load_leaves_the_hooks_unset():
    result = run_python("""
        import sys, traceback, types
        from vantorra_testing import datumcore_probe as probe
        stub = types.ModuleType("vantorra.base.datumcore.execrec")
        stub.TransactionDirection = int
        sys.modules[stub.__name__] = stub
        try:
            from vantorra.base.datumcore import quotebook
        except ImportError as error:
            text = "".join(traceback.format_exception(error))
            print("init vantorra.base.datumcore.quotebook" in text, "TransactionOffset" in str(error))
        hooks = [probe.swap_hook(name, 0) for name in ("tick_lite_from_header", "tick_from_header")]
        print(hooks)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True True", "[0, 0]"]
