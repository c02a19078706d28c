#!/usr/bin/env bash
# Makes benchmarks/peers/.venv-peers with the two comparison systems from the
# package index. Usage: benchmarks/peers/setup.sh [python]  (default: pyenv's 3.12.1)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python="${1:-${PEERS_PYTHON:-/root/.pyenv/versions/3.12.1/bin/python}}"
venv="$here/.venv-peers"

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet \
    "nautilus_trader==1.231.0" \
    "hftbacktest==2.4.4" \
    numpy numba
"$venv/bin/python" - <<'PY'
from importlib.metadata import version
for name in ("nautilus_trader", "hftbacktest", "numpy", "numba"):
    print(f"{name} {version(name)}")
PY
