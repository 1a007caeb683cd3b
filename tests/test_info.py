"""info(filename): the header of a container file, checked but never decoded."""

from __future__ import annotations

import errno
import os
from pathlib import Path

import numpy as np
import pytest
from conftest import HEADER_ERRORS, container_header

import _pykorvane


def test_reports_header_fields_in_order(tmp_path: Path) -> None:
    path = str(tmp_path / "m.kvrn")
    _pykorvane.write(path, np.arange(15, dtype=np.uint8).reshape(3, 5) // 4)
    result = _pykorvane.info(path)
    assert type(result) is dict
    assert list(result) == [
        "symbol_bit_width",
        "count_bit_width",
        "unique_symbols_count",
        "line_count_bit_width",
        "shape",
    ]
    assert result["shape"] == (3, 5)
    assert result["unique_symbols_count"] == 4


def test_unsigned_fields_and_no_body_checks(tmp_path: Path) -> None:
    path = tmp_path / "h.kvrn"
    header = container_header(0xFFFFFFFF, 0x80000000, palette=0xFFFFFFFF, widths=(200, 7, 9))
    path.write_bytes(header + b"\xab" * 16)  # garbage body
    assert _pykorvane.info(str(path)) == {
        "symbol_bit_width": 200,
        "count_bit_width": 7,
        "unique_symbols_count": 0xFFFFFFFF,
        "line_count_bit_width": 9,
        "shape": (0xFFFFFFFF, 0x80000000),
    }


@pytest.mark.parametrize(
    "content, error",
    [
        (b"", "missing"),
        (container_header()[:19], "missing"),
        (container_header() + b"\0", "aligned"),
        (container_header(magic=b"xxxx") + bytes(7), "aligned"),  # length checked first
        (container_header(magic=b"nrvk") + bytes(8), "magic"),
        (container_header(version=2) + bytes(8), "version"),
        (container_header(version=0), "version"),
        (container_header(magic=b"kvrx", version=2), "magic"),
    ],
)
def test_validation_messages_name_the_file(tmp_path: Path, content: bytes, error: str) -> None:
    path = tmp_path / "bad.kvrn"
    path.write_bytes(content)
    expected = f"Error while reading file {path}: {HEADER_ERRORS[error]}"
    with pytest.raises(ValueError) as raised:
        _pykorvane.info(str(path))
    assert str(raised.value) == expected


def test_header_without_body_passes(tmp_path: Path) -> None:
    path = tmp_path / "h.kvrn"
    path.write_bytes(container_header(0, 0, palette=0, widths=(0, 0, 0)))
    assert _pykorvane.info(str(path))["shape"] == (0, 0)


@pytest.mark.parametrize(
    "make, exception, code",
    [
        (lambda d: d / "missing.kvrn", FileNotFoundError, errno.ENOENT),
        (lambda d: d, IsADirectoryError, errno.EISDIR),
        (lambda d: d / "no" / "such" / "dir.kvrn", FileNotFoundError, errno.ENOENT),
    ],
    ids=["missing", "directory", "missing-dir"],
)
@pytest.mark.parametrize("function", [_pykorvane.info, _pykorvane.read])
def test_unopenable_files_raise_os_errors(tmp_path: Path, make, exception, code, function) -> None:  # type: ignore[no-untyped-def]
    name = str(make(tmp_path))
    with pytest.raises(exception) as raised:
        function(name)
    assert raised.value.errno == code
    assert raised.value.filename == name
    assert raised.value.strerror == os.strerror(code)


def test_os_error_keeps_the_name_as_passed(tmp_path: Path) -> None:
    name = os.fsencode(str(tmp_path / "missing.kvrn"))
    with pytest.raises(FileNotFoundError) as raised:
        _pykorvane.info(name)
    assert raised.value.filename == name
