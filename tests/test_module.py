"""The module's fixed Python surface: names, docstrings, argument kinds, Header."""

from __future__ import annotations

import os
import re
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import run_child, run_python

import _pykorvane

DOCS = {
    "write": "write(filename: str, mask: Buffer) -> None\n\nWrite mask to file\n",
    "encode": "encode(mask: Buffer) -> bytes\n\nEncodes mask into bytes object\n",
    "read": "read(filename: str) -> numpy.ndarray[numpy.uint8]\n\nRead mask from file\n",
    "decode": "decode(buffer: Buffer) -> numpy.ndarray[numpy.uint8]\n\nDecodes mask from buffer\n",
    "info": "info(filename: str) -> dict\n\nRead mask header from file\n",
}
HEADER_PROPERTIES = [
    "symbol_bit_width",
    "count_bit_width",
    "unique_symbols_count",
    "line_count_bit_width",
    "mask_height",
    "mask_width",
]


def test_module_docstring_and_names_in_order() -> None:
    assert _pykorvane.__doc__ == "Korvane module"
    own = [name for name in vars(_pykorvane) if not name.startswith("__")]
    assert own == ["write", "encode", "read", "decode", "info", "Header"]


@pytest.mark.parametrize("name", sorted(DOCS))
def test_rendered_docstrings(name: str) -> None:
    function = getattr(_pykorvane, name)
    assert function.__doc__ == DOCS[name]
    assert function.__name__ == name
    assert function.__module__ == "_pykorvane"


def test_header_class() -> None:
    header = _pykorvane.Header
    assert header.__module__ == "_pykorvane"
    assert header.__doc__ is None
    assert [n for n in vars(header) if n in HEADER_PROPERTIES] == HEADER_PROPERTIES
    for name in HEADER_PROPERTIES:
        prop = getattr(header, name)
        assert prop.__doc__ == ""
        assert prop.fget.__doc__ == "(self: _pykorvane.Header) -> int\n"
        with pytest.raises(TypeError):
            prop.fget(None)
    with pytest.raises(TypeError, match=r"^_pykorvane\.Header: No constructor defined!$"):
        header()


def test_incompatible_call_message() -> None:
    with pytest.raises(TypeError) as error:
        _pykorvane.read(5)
    assert str(error.value) == (
        "read(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (filename: str) -> numpy.ndarray[numpy.uint8]\n\nInvoked with: 5"
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda: _pykorvane.read(None),
        lambda: _pykorvane.read(Path("x.kvrn")),
        lambda: _pykorvane.info("\udcff"),
        lambda: _pykorvane.decode("kvrn"),
        lambda: _pykorvane.encode([[1, 2], [3, 4]]),
        lambda: _pykorvane.write(path="x", mask=np.zeros((1, 1), np.uint8)),
        lambda: _pykorvane.encode(np.zeros((1, 1), np.uint8), np.zeros((1, 1), np.uint8)),
        lambda: _pykorvane.write("x"),
    ],
    ids=["none", "pathlike", "surrogate", "str-buffer", "list", "bad-keyword", "extra", "missing"],
)
def test_calls_that_do_not_fit_raise_type_error(call) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


def test_keyword_and_positional_calls_agree(tmp_path: Path, mask: np.ndarray) -> None:
    expected = _pykorvane.encode(mask)
    assert _pykorvane.encode(mask=mask) == expected
    for i, call in enumerate(
        [
            lambda p: _pykorvane.write(p, mask),
            lambda p: _pykorvane.write(filename=p, mask=mask),
            lambda p: _pykorvane.write(mask=mask, filename=p),
        ]
    ):
        path = str(tmp_path / f"{i}.kvrn")
        call(path)
        assert Path(path).read_bytes() == expected
        assert np.array_equal(_pykorvane.read(filename=path), mask)
        assert _pykorvane.info(filename=path)["shape"] == mask.shape
    assert np.array_equal(_pykorvane.decode(buffer=expected), mask)


@pytest.mark.parametrize("kind", [str, os.fsencode, lambda p: bytearray(os.fsencode(p))])
def test_file_names_as_str_bytes_bytearray(tmp_path: Path, mask: np.ndarray, kind) -> None:  # type: ignore[no-untyped-def]
    name = kind(str(tmp_path / "m.kvrn"))
    _pykorvane.write(name, mask)
    assert np.array_equal(_pykorvane.read(name), mask)
    assert _pykorvane.info(name)["shape"] == mask.shape


def test_numpy_is_needed_only_for_result_arrays(tmp_path: Path) -> None:
    result = run_python(
        f"""
        import sys
        sys.modules["numpy"] = None  # make any import of numpy fail
        import _pykorvane
        mask = memoryview(bytes([1, 1, 2, 3, 3, 3])).cast("B", (2, 3))
        data = _pykorvane.encode(mask)
        path = {str(tmp_path / "m.kvrn")!r}
        _pykorvane.write(path, mask)
        assert _pykorvane.info(path)["shape"] == (2, 3)
        try:
            _pykorvane.read({str(tmp_path / "missing.kvrn")!r})
        except FileNotFoundError:
            pass
        try:
            _pykorvane.decode(b"x" * 19)
        except ValueError:
            pass
        try:
            _pykorvane.decode(data)
        except ImportError:
            print("import error on first array")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "import error on first array"


def test_refuses_other_interpreter_versions(tmp_path: Path) -> None:
    """The build checks at import that it runs under the interpreter it was built for."""
    other = next(
        (
            p
            for p in sorted(Path(sys.base_prefix).parent.glob("3.*/bin/python3.*"))
            if re.fullmatch(r"python3\.\d+", p.name)
            and p.name != f"python{sys.version_info[0]}.{sys.version_info[1]}"
        ),
        None,
    )
    if other is None:
        pytest.skip("no other CPython installed beside this one")
    target = tmp_path / "_pykorvane.so"
    target.write_bytes(Path(_pykorvane.__file__).read_bytes())
    code = (
        "import importlib.util, sys\n"
        f"found = importlib.util.spec_from_file_location('_pykorvane', {str(target)!r})\n"
        "try:\n"
        "    importlib.util.module_from_spec(found)\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    result = run_child("-c", code, interpreter=other)
    if "undefined symbol" in result.stdout:
        pytest.skip(f"{other.name} cannot even load this build's symbols")
    compiled = f"{sys.version_info[0]}.{sys.version_info[1]}"
    assert result.stdout.startswith(
        f"Python version mismatch: module was compiled for Python {compiled}, "
        "but the interpreter version is incompatible: "
    ), result.stdout + result.stderr
