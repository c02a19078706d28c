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

import pytest  # noqa: E402


@pytest.fixture
def no_profile():
    """No active profile for the test: the profile library's pointer is null."""
    from vantorra_testing import venuecore_control

    previous = venuecore_control.set_active(None)
    yield
    venuecore_control.set_active(previous)


@pytest.fixture
def calendar_cache():
    """Installs a trade-calendar cache: calendar_cache([(y, m, d, type), ...]).
    The previous cache state (none, in the default profile) is restored after."""
    from vantorra_testing import venuecore_control

    saved = venuecore_control.cache_dates()
    yield venuecore_control.install_cache
    venuecore_control.install_cache(saved)
