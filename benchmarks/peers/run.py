"""Runs every runner REPEATS times, one process each, and prints the medians as
a Markdown table with the machine it ran on.

    python3 benchmarks/peers/run.py [--repeats 3] [--quotes 1000000]

The peers run in benchmarks/peers/.venv-peers (made by setup.sh); this system
and the plain loop in the project's .venv, from the build's staging tree.
"""
import argparse
import json
import os
import pathlib
import platform
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
PEERS_PY = HERE / ".venv-peers" / "bin" / "python"
PROJECT_PY = HERE.parents[1] / ".venv" / "bin" / "python"
THIS_SYSTEM = "this system (DirOvezeEx on Orvane)"

# (interpreter, runner and its arguments); a runner may print more than one line.
RUNS = (
    (PEERS_PY, ["run_nautilus.py"]),
    (PEERS_PY, ["run_nautilus.py", "--no-strategy"]),
    (PEERS_PY, ["run_hftbacktest.py", "roivec"]),
    (PEERS_PY, ["run_hftbacktest.py", "hashmap"]),
    (PROJECT_PY, ["run_plain.py"]),
    (PROJECT_PY, ["run_vantorra.py"]),
)
TIMES = ("loop_s", "total_s", "loop_qps", "total_qps", "peak_rss_mb")
COUNTS = ("orders", "fills", "cancels", "fill_price_sum")


def run_once(python, args, quotes):
    env = dict(os.environ, PEERS_QUOTES=str(quotes))
    done = subprocess.run([str(python), *args], cwd=HERE, env=env, capture_output=True, text=True)
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode or not lines:
        tail = (done.stderr.strip().splitlines() or ["no output"])[-1]
        print(f"  {' '.join(args)} failed: {tail}", file=sys.stderr)
        return []
    return lines


def medians(runs):
    """{system: {column: median}} from lists of result lines; counts that
    differ between repeats are shown as all the values seen."""
    by_system = {}
    for line in runs:
        by_system.setdefault(line["system"], []).append(line)
    table = {}
    for system, lines in by_system.items():
        row = {name: statistics.median(line[name] for line in lines) for name in TIMES}
        for name in COUNTS:
            seen = sorted({line[name] for line in lines})
            row[name] = seen[0] if len(seen) == 1 else "/".join(map(str, seen))
        row["python"] = lines[0]["python"]
        row["repeats"] = len(lines)
        table[system] = row
    return table


def rate(qps):
    return f"{qps / 1e6:.2f}M" if qps >= 1e6 else f"{qps / 1e3:.1f}k"


def markdown(table):
    ours = table.get(THIS_SYSTEM)
    head = ("| system | wall s, loop | wall s, start to result | quotes/s, loop "
            "| quotes/s, start to result | peak RSS | orders | fills | cancels | fill price sum "
            "| this system faster ×, loop / start to result |")
    lines = [head, "|" + "---|" * head.count(" |")]
    for system, row in table.items():
        if ours is None:
            ratio = "not measured yet"
        elif system == THIS_SYSTEM:
            ratio = "1 / 1"
        else:
            ratio = (f"{ours['loop_qps'] / row['loop_qps']:.2f} / "
                     f"{ours['total_qps'] / row['total_qps']:.2f}")
        lines.append(
            f"| {system} (py {row['python']}) | {row['loop_s']:.3f} | {row['total_s']:.3f} "
            f"| {rate(row['loop_qps'])} | {rate(row['total_qps'])} | {row['peak_rss_mb']:.0f} MB "
            f"| {row['orders']} | {row['fills']} | {row['cancels']} | {row['fill_price_sum']} "
            f"| {ratio} |")
    if ours is None:
        lines.append(f"| {THIS_SYSTEM} | not measured yet | | | | | | | | | |")
    return "\n".join(lines)


def machine():
    model = "unknown"
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        model = next(line.split(":", 1)[1].strip() for line in lscpu.splitlines()
                     if line.startswith("Model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--quotes", type=int, default=1_000_000)
    options = parser.parse_args()
    if not PEERS_PY.exists():
        sys.exit(f"{PEERS_PY} is missing: run {HERE / 'setup.sh'} first")
    results = []
    for python, args in RUNS:
        for repeat in range(options.repeats):
            print(f"  {' '.join(args)} #{repeat + 1}", file=sys.stderr, flush=True)
            results += run_once(python, args, options.quotes)
    print(f"{options.quotes:,} L1 quotes, medians of {options.repeats} processes each; "
          f"machine: {machine()}\n")
    print(markdown(medians(results)))


if __name__ == "__main__":
    main()
