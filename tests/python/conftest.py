"""Test set-up: import the package from the build's staging tree.

VANTORRA_STAGING names that tree (scripts/run-tests sets it); without it the
default build folder is used. TZ is pinned to UTC before anything imports the
extension modules, so naive datetimes have a known offset.
"""
import os
import pathlib
import sys
import time

os.environ["TZ"] = "UTC"
time.tzset()

ROOT = pathlib.Path(__file__).resolve().parents[2]
STAGING = pathlib.Path(os.environ.get("VANTORRA_STAGING", ROOT / "build" / "release" / "python"))
if str(STAGING) not in sys.path:
    sys.path.insert(0, str(STAGING))
