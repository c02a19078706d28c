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


class LogRecorder:
    """Stands in for venuecal's LOGGER: keeps the texts passed to info()."""

    def __init__(self):
        self.calls = []

    def info(self, message):
        self.calls.append(message)


@pytest.fixture
def logger_records(monkeypatch):
    """Swaps venuecal.LOGGER for a recorder for the test; yields its list of info() texts."""
    from vantorra.exchange_profile import venuecal

    recorder = LogRecorder()
    monkeypatch.setattr(venuecal, "LOGGER", recorder)
    yield recorder.calls


@pytest.fixture
def cn_active():
    """The CN profile is active for the test; DEFAULT is activated again after."""
    from vantorra.exchange_profile import venuecal

    venuecal.PROFILE_CN.activate()
    yield venuecal.PROFILE_CN
    venuecal.PROFILE_DEFAULT.activate()


@pytest.fixture
def cn_pointer():
    """The library's active pointer is set to the CN profile without activation
    (no cache is built); the previous pointer is restored after."""
    from vantorra_testing import venuecore_control

    previous = venuecore_control.set_active(venuecore_control.cn_address())
    yield
    venuecore_control.set_active(previous)

