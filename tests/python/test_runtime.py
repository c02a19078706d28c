"""The shared module runtime, through its test-only probe module: version
warning, class and capsule imports, argument texts, override dispatch and
pickling refusal."""
import pickle
import sys
import traceback
import types
import warnings

import pytest

from vantorra_testing import runtime_probe as probe

SIZE_TEXT = ("fake_mod.Thing size changed, may indicate binary incompatibility. "
             "Expected {} from C header, got {} from PyObject")


def test_version_message_text():
    assert probe.version_message(3, 13, "vantorra.x", 3, 12) == (
        "compile time Python version 3.13 of module 'vantorra.x' does not match runtime version 3.12")


def test_version_mismatch_warns_and_a_filter_makes_it_fatal():
    probe.check_version("m", 3, 13, 3, 13)  # equal: silent
    with pytest.warns(RuntimeWarning, match="does not match runtime version 3.12"):
        probe.check_version("m", 3, 13, 3, 12)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            probe.check_version("m", 3, 13, 3, 12)


@pytest.fixture
def fake_module(monkeypatch):
    module = types.ModuleType("fake_mod")

    class Thing:
        pass

    Thing.__module__ = "fake_mod"
    module.Thing = Thing
    module.not_a_type = 3
    module.__capi__ = {"var": probe.make_capsule("int *"), "fn": probe.make_capsule("int (double)"),
                       "odd": 7}
    monkeypatch.setitem(sys.modules, "fake_mod", module)
    return module


def test_class_size_checks(fake_module):
    size = fake_module.Thing.__basicsize__
    assert probe.import_type("fake_mod", "Thing", size, "exact", False) is fake_module.Thing
    assert probe.import_type("fake_mod", "Thing", size + 8, "ignore", False) is fake_module.Thing
    # smaller than compiled for: refused, whatever the mode
    for mode in ("warn", "exact"):
        with pytest.raises(ValueError) as error:
            probe.import_type("fake_mod", "Thing", size + 8, mode, False)
        assert str(error.value) == SIZE_TEXT.format(size + 8, size)
    # larger: a warning for a class that is only read ...
    with pytest.warns(RuntimeWarning) as record:
        probe.import_type("fake_mod", "Thing", size - 8, "warn", False)
    assert str(record[0].message) == SIZE_TEXT.format(size - 8, size)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            probe.import_type("fake_mod", "Thing", size - 8, "warn", False)
    # ... and a failure for a base class, whose fields the subclass would overlap
    with pytest.raises(ValueError):
        probe.import_type("fake_mod", "Thing", size - 8, "exact", False)


def test_class_import_failures(fake_module):
    with pytest.raises(TypeError, match=r"^fake_mod.not_a_type is not a type object$"):
        probe.import_type("fake_mod", "not_a_type", 0, "ignore", False)
    with pytest.raises(TypeError, match="^invalid vtable found for imported type$"):
        probe.import_type("fake_mod", "Thing", 0, "ignore", True)
    with pytest.raises(AttributeError):
        probe.import_type("fake_mod", "Missing", 0, "ignore", False)
    with pytest.raises(ModuleNotFoundError):
        probe.import_type("no_such_module_here", "Thing", 0, "ignore", False)
    # a class carrying its method table passes
    table = probe.Overridable.__dict__["__vtable__"]
    assert type(table).__name__ == "PyCapsule"
    assert probe.import_type("vantorra_testing.runtime_probe", "Overridable", 16, "ignore", True) is probe.Overridable


def test_capsule_imports(fake_module):
    assert probe.import_capsule("fake_mod", "var", "int *", "variable") != 0
    assert probe.import_capsule("vantorra_testing.runtime_probe", "dummy_variable", "int", "variable") != 0
    cases = [
        ("missing", "int *", "variable", ImportError, "fake_mod does not export expected C variable missing"),
        ("missing", "int (double)", "function", ImportError, "fake_mod does not export expected C function missing"),
        ("fn", "int (float)", "function", TypeError,
         "C function fake_mod.fn has wrong signature (expected int (float), got int (double))"),
        ("odd", "int *", "variable", TypeError,
         "C variable fake_mod.odd has wrong signature (expected int *, got )"),
    ]
    for name, declaration, kind, exception, text in cases:
        with pytest.raises(exception) as error:
            probe.import_capsule("fake_mod", name, declaration, kind)
        assert str(error.value) == text
    del fake_module.__capi__
    with pytest.raises(ImportError, match="does not export expected C variable var"):
        probe.import_capsule("fake_mod", "var", "int *", "variable")


class _NoMemoryKey:
    """A class-dict key that collides with the method-table key and runs out
    of memory when compared with it."""

    def __hash__(self):
        return hash("__vtable__")

    def __eq__(self, other):
        raise MemoryError


def test_import_lookups_keep_a_memory_error(fake_module):
    def no_memory(name):
        raise MemoryError

    fake_module.__getattr__ = no_memory  # every missing attribute runs out of memory
    del fake_module.__capi__
    with pytest.warns(RuntimeWarning, match="non-string key"):
        fake_module.Tricky = type("Tricky", (), {_NoMemoryKey(): None})
    for lookup in [
        lambda: probe.import_capsule("fake_mod", "var", "int *", "variable"),  # the capsule table
        lambda: probe.import_type("fake_mod", "Tricky", 0, "ignore", True),  # the method table
        lambda: probe.import_type("fake_mod", "Missing", 0, "ignore", False),
        lambda: probe.import_name("fake_mod", "missing"),
    ]:
        with pytest.raises(MemoryError):
            lookup()


def test_import_from(fake_module, monkeypatch):
    assert probe.import_name("fake_mod", "Thing") is fake_module.Thing
    sub = types.ModuleType("fake_mod.sub")
    monkeypatch.setitem(sys.modules, "fake_mod.sub", sub)
    assert probe.import_name("fake_mod", "sub") is sub
    with pytest.raises(ImportError, match="^cannot import name nothing$"):
        probe.import_name("fake_mod", "nothing")


@pytest.mark.parametrize("call, text", [
    (lambda: probe.params(), "params() takes at least 1 positional argument (0 given)"),
    (lambda: probe.params(1, 2, 3), "params() takes at most 2 positional arguments (3 given)"),
    (lambda: probe.params(1, c=1, e=2), "params() got an unexpected keyword argument 'e'"),
    (lambda: probe.params(1, a=2, c=1), "params() got multiple values for keyword argument 'a'"),
    (lambda: probe.params(1), "params() needs keyword-only argument c"),
    (lambda: probe.one(), "one() takes exactly 1 positional argument (0 given)"),
    (lambda: probe.one(1, 2), "one() takes exactly 1 positional argument (2 given)"),
    (lambda: probe.typed("x"), "Argument 'value' has incorrect type (expected int, got str)"),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == text


def test_arguments_by_position_and_keyword():
    assert probe.params(1, c=3) == (1, None, 3, None)
    assert probe.params(b=2, a=1, d=4, c=3) == (1, 2, 3, 4)
    assert probe.one(x=5) == 5
    assert probe.typed(None) is None and probe.typed(7) == 7


@pytest.mark.parametrize("args, kwargs, text", [
    ((), None, "params() takes at least 1 positional argument (0 given)"),
    ((1, 2, 3), {"c": 1}, "params() takes at most 2 positional arguments (3 given)"),
    ((1,), {"c": 1, "e": 2}, "params() got an unexpected keyword argument 'e'"),
    ((1,), {"c": 1, 7: 2}, "params() keywords must be strings"),
    ((1,), {"a": 2, "c": 1}, "params() got multiple values for keyword argument 'a'"),
    ((1,), {}, "params() needs keyword-only argument c"),
])
def test_tuple_and_dict_arguments_give_the_vectorcall_errors(args, kwargs, text):
    with pytest.raises(TypeError) as error:
        probe.sort_params(args, kwargs, False)
    assert str(error.value) == text


def test_keywords_naming_no_parameter_kept_as_extras():
    c_built = "".join(["c"])  # not interned: found by its text
    assert probe.keep_params(1, c=3, z=4, d=5) == (1, None, 3, 5, {"z": 4})
    assert probe.keep_params(b=2, a=1, **{c_built: 3}) == (1, 2, 3, None, None)
    assert probe.sort_params((1,), {"c": 3, "e": 5, 7: 8}, True) == (1, None, 3, None, {"e": 5, 7: 8})
    assert probe.sort_params((1, 2), {"c": 3}, True) == (1, 2, 3, None, None)
    # Kept extras change none of the other errors.
    for call, text in [
        (lambda: probe.keep_params(1, 2, 3, c=1), "params() takes at most 2 positional arguments (3 given)"),
        (lambda: probe.keep_params(1, a=2, c=1), "params() got multiple values for keyword argument 'a'"),
        (lambda: probe.keep_params(1, z=1), "params() needs keyword-only argument c"),
        (lambda: probe.sort_params((1,), {7: 1}, True), "params() needs keyword-only argument c"),
    ]:
        with pytest.raises(TypeError) as error:
            call()
        assert str(error.value) == text


def test_override_dispatch():
    class Replaced(probe.Overridable):
        def describe(self):
            return "replaced+" + super().describe()

    class Wrong(probe.Overridable):
        def describe(self):
            return 3

    class Plain(probe.Overridable):
        pass

    # through the C table the replacement runs; from Python, super() reaches the C code
    assert probe.call_through_table(Replaced()) == "replaced+own"
    assert Replaced().describe() == "replaced+own"
    assert probe.call_through_table(probe.Overridable()) == "own"
    assert probe.call_through_table(Plain()) == "own"
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        probe.call_through_table(Wrong())


def _raise(error):
    raise error


@pytest.mark.parametrize("replacement, error, text", [
    (lambda self: _raise(KeyError("from the replacement")), KeyError, "from the replacement"),
    (property(lambda self: _raise(LookupError("from the lookup"))), LookupError, "from the lookup"),
    (lambda self: None, TypeError, "^Expected str, got NoneType$"),  # None is refused unless the entry allows it
])
def test_override_dispatch_failures(replacement, error, text):
    failing = type("Failing", (probe.Overridable,), {"describe": replacement})
    with pytest.raises(error, match=text):
        probe.call_through_table(failing())


def test_pickling_refused():
    with pytest.raises(TypeError, match="^no default __reduce__ due to non-trivial __cinit__$"):
        pickle.dumps(probe.Overridable())


def test_failed_load_gains_init_traceback_entry():
    with pytest.raises(RuntimeError) as error:
        probe.fail_loading()
    names = [frame.name for frame in traceback.extract_tb(error.value.__traceback__)]
    assert "init vantorra_testing.runtime_probe" in names


def test_assertion_flag_follows_optimize():
    assert probe.assertions_enabled is (sys.flags.optimize == 0)


def test_every_module_exports_only_its_entry():
    import pathlib
    import shutil
    import subprocess

    if shutil.which("nm") is None:
        pytest.skip("nm is not installed")
    staging = pathlib.Path(probe.__file__).resolve().parents[1]
    modules = [path for path in staging.rglob("*.so") if not path.name.startswith("lib")]
    assert modules
    for path in modules:
        listing = subprocess.run(["nm", "-D", "--defined-only", str(path)], capture_output=True, text=True,
                                 check=True).stdout
        symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
        ours = [name for name in symbols if not name.startswith("__odr_asan")]
        assert ours == ["PyInit_" + path.name.split(".")[0]], path
