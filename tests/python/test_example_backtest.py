"""The example backtest (examples/cn_backtest.py) on a shortened day: what it
prints against the orders' and the trade reports' own records, the chart,
the text report without matplotlib, and the refused arguments; and the
README's opening example."""
import importlib
import pathlib
import re
import sys

import pytest

from vantorra.exchange_profile import venuecal

ROOT = pathlib.Path(__file__).resolve().parents[2]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
QUANTITY, SLICES = 30_000, 12
FILLED, CANCELED = 7, 9  # order states


@pytest.fixture(scope="module")
def example():
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        return importlib.import_module("cn_backtest")
    finally:
        sys.path.remove(str(ROOT / "examples"))


@pytest.fixture
def run(example, monkeypatch, capsys, cn_active):
    """Runs the example's main on a shortened day; returns (exit code, the
    printed lines, the run's records)."""
    results = []
    backtest = example.run_backtest
    monkeypatch.setattr(example, "run_backtest", lambda *args: results.append(backtest(*args)) or results[-1])

    def run(*extra):
        code = example.main(["--quantity", str(QUANTITY), "--slices", str(SLICES), "--records", "6000", *extra])
        return code, capsys.readouterr().out.splitlines(), results[-1]

    return run


def table_of(lines):
    """The printed table as {row name: text}."""
    rows = (re.fullmatch(r"  (\S.*?)\s{2,}(\S.*)", line) for line in lines)
    return {row[1]: row[2] for row in rows if row}


def test_printed_table_and_chart_agree_with_the_records(run, tmp_path):
    chart = tmp_path / "day.png"
    code, lines, result = run("--chart", str(chart))
    assert code == 0 and lines[0].startswith("Generated data: ")
    table, orders, fills = table_of(lines), result.orders, result.fills
    by_id = {order.order_id: order for order in orders}
    assert len(by_id) == len(orders) == SLICES and int(table["orders"]) == SLICES
    # Reports from the engine against the copies each order keeps of its trades.
    assert int(table["fills"]) == len(fills) == sum(len(order.trades) for order in orders) > 0
    filled = sum(order.filled_volume for order in orders)
    assert filled == pytest.approx(sum(fill.volume for fill in fills))
    assert table["filled quantity"] == f"{filled:.0f} of {QUANTITY}"
    assert float(table["average fill price"]) == pytest.approx(
        sum(order.filled_notional for order in orders) / filled, abs=5e-5)
    assert float(table["fees"]) == pytest.approx(sum(order.fee for order in orders), abs=5e-3)
    assert float(table["day's VWAP"]) == pytest.approx(result.vwap, abs=5e-5)
    for fill in fills:
        order = by_id[fill.order_id]
        assert fill.price <= order.limit_price and fill.timestamp >= order.timestamp
        # Filled in the continuous sessions only: not in the lunch break, not in an auction.
        clock = venuecal.PROFILE_CN.timestamp_to_datetime(fill.timestamp).time()
        assert venuecal.PROFILE_CN.resolve_session_phase(clock) is venuecal.SessionPhase.CONTINUOUS, clock
    # After the end of day nothing is working.
    assert all(order.order_state_int in (FILLED, CANCELED) and order.filled_volume <= order.volume
               for order in orders)
    assert lines[-1] == f"Chart: {chart}" and chart.read_bytes().startswith(PNG_SIGNATURE)


def test_without_matplotlib_the_text_report_and_a_note(run, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)  # import matplotlib raises ImportError
    chart = tmp_path / "day.png"
    code, lines, _ = run("--chart", str(chart))
    assert code == 0 and "fills" in table_of(lines)
    assert lines[-1] == "No chart: matplotlib is not installed." and not chart.exists()


@pytest.mark.parametrize("argv, text", [
    (["--quantity", "0"], "argument --quantity: must be a positive whole number, got 0"),
    (["--slices", "-3"], "argument --slices: must be a positive whole number, got -3"),
])
def test_refused_arguments(example, capsys, argv, text):
    with pytest.raises(SystemExit) as raised:
        example.main(argv)
    assert raised.value.code == 2 and text in capsys.readouterr().err


def test_readme_example_runs(capsys, cn_active):
    code = re.search(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.DOTALL)[1]
    exec(compile(code, "README.md", "exec"), {})
    assert capsys.readouterr().out == "300.0 [10.01]\n"
