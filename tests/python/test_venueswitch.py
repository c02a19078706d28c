"""venueswitch: re-exports venuecal's PROFILE object after checking venuecal's
classes and profile variables, loads venuecal itself, and loads only once."""

import pytest

from support import execute_into_fresh_module, run_python

from vantorra.exchange_profile import venuecal as vc
from vantorra.exchange_profile import venueswitch as vs


def test_public_surface_is_the_profile_object():
    assert [n for n in dir(vs) if not n.startswith("_")] == ["PROFILE"]
    assert vs.PROFILE is vc.PROFILE
    assert vs.__name__ == "vantorra.exchange_profile.venueswitch"


def test_follows_a_profile_switch(cn_active):
    assert vs.PROFILE is vc.PROFILE and vs.PROFILE.profile_id == cn_active.profile_id == "CN"


def test_loads_venuecal_first():
    result = run_python("""
        import sys
        import vantorra.exchange_profile.venueswitch as vs
        venuecal = sys.modules["vantorra.exchange_profile.venuecal"]
        print(vs.PROFILE is venuecal.PROFILE)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"


@pytest.mark.parametrize("replacement, options, text", [
    ("class Replacement:\n    pass", (),
     "ValueError: vantorra.exchange_profile.venuecal.SessionTime size changed, may indicate binary "
     "incompatibility. Expected 40 from C header, got 16 from PyObject"),
    ("class Replacement(venuecal.SessionTime):\n    __slots__ = ('extra',)", ("-W", "error::RuntimeWarning"),
     "RuntimeWarning: vantorra.exchange_profile.venuecal.SessionTime size changed, may indicate binary "
     "incompatibility. Expected 40 from C header, got 48 from PyObject"),
    ("class Replacement(venuecal.SessionTime):\n    pass", (), "TypeError: invalid vtable found for imported type"),
], ids=["smaller", "larger-as-error", "no-method-table"])
def test_import_checks_venuecal_classes(replacement, options, text):
    result = run_python(f"""
import traceback
from vantorra.exchange_profile import venuecal
{replacement}
venuecal.SessionTime = Replacement
try:
    import vantorra.exchange_profile.venueswitch
except Exception as error:
    print(f"{{type(error).__name__}}: {{error}}")
    print("init vantorra.exchange_profile.venueswitch" in [f.name for f in traceback.extract_tb(error.__traceback__)])
""", *options)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [text, "True"]


def test_missing_profile_attribute():
    result = run_python("""
        from vantorra.exchange_profile import venuecal
        del venuecal.PROFILE
        try:
            import vantorra.exchange_profile.venueswitch
        except ImportError as error:
            print(error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "cannot import name PROFILE"


def test_second_execution_is_refused():
    """Executing the module definition into a fresh module object is refused."""
    with pytest.raises(ImportError) as error:
        execute_into_fresh_module(vs)
    assert str(error.value) == (
        "Module 'venueswitch' has already been imported. Re-initialisation is not supported.")
