"""write(filename, mask) and encode(mask): masks into containers."""

from __future__ import annotations

import errno
from pathlib import Path

import numpy as np
import pytest

import _pykorvane


def test_golden_containers(golden: tuple[np.ndarray, bytes], tmp_path: Path) -> None:
    mask, container = golden
    assert _pykorvane.encode(mask) == container
    path = tmp_path / "g.kvrn"
    _pykorvane.write(str(path), mask)
    assert path.read_bytes() == container


def test_full_palette_row() -> None:
    data = _pykorvane.encode(np.arange(256, dtype=np.uint8)[None, :])
    assert len(data) == 20 + 552
    assert data[5:12] == bytes([8, 1, 9, 0, 1, 0, 0])


def test_write_replaces_longer_files(tmp_path: Path, mask: np.ndarray) -> None:
    path = tmp_path / "m.kvrn"
    path.write_bytes(b"\xff" * 100_000)
    _pykorvane.write(str(path), mask)
    assert path.read_bytes() == _pykorvane.encode(mask)
    assert len(path.read_bytes()) % 8 == 4


@pytest.mark.parametrize(
    "bad",
    [np.zeros(5, np.uint8), b"abc", np.zeros((2, 2, 2), np.uint8), np.zeros((), np.uint8)],
    ids=["1d", "bytes", "3d", "0d"],
)
def test_mask_must_be_2d_and_files_stay_untouched(tmp_path: Path, bad: object) -> None:
    with pytest.raises(ValueError, match="^Mask must be 2D$"):
        _pykorvane.encode(bad)
    existing = tmp_path / "existing.kvrn"
    existing.write_bytes(b"old contents")
    missing = tmp_path / "missing.kvrn"
    for path in (existing, missing):
        with pytest.raises(ValueError, match="^Mask must be 2D$"):
            _pykorvane.write(str(path), bad)
    assert existing.read_bytes() == b"old contents"
    assert not missing.exists()


@pytest.mark.parametrize("dtype", [np.int16, np.int32, np.float64])
def test_wider_items_are_refused_naming_the_size(tmp_path: Path, dtype: type) -> None:
    mask = np.zeros((3, 3), dtype)
    size = np.dtype(dtype).itemsize
    with pytest.raises(ValueError, match=f"items of {size} bytes"):
        _pykorvane.encode(mask)
    with pytest.raises(ValueError, match=f"items of {size} bytes"):
        _pykorvane.write(str(tmp_path / "x.kvrn"), mask)
    assert not (tmp_path / "x.kvrn").exists()


@pytest.mark.parametrize(
    "view",
    [
        lambda m: m.T,
        lambda m: np.asfortranarray(m),
        lambda m: m[::2, ::3],
        lambda m: m[::-1, ::-1],
        lambda m: m[5:40, 7:60],
        lambda m: m.view(np.int8),
        lambda m: m > 100,
        lambda m: np.frombuffer(m.tobytes(), np.uint8).reshape(m.shape),  # read-only
        lambda m: memoryview(m.tobytes()).cast("B", m.shape),
    ],
    ids=[
        "transposed",
        "fortran",
        "stepped",
        "reversed",
        "window",
        "int8",
        "bool",
        "readonly",
        "memoryview",
    ],
)
def test_any_byte_layout_encodes_its_logical_contents(mask: np.ndarray, view) -> None:  # type: ignore[no-untyped-def]
    source = view(mask)
    expected = np.ascontiguousarray(np.asarray(source)).view(np.uint8)
    data = _pykorvane.encode(source)
    assert data == _pykorvane.encode(expected)
    assert np.array_equal(_pykorvane.decode(data), expected)


@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (5, 0)])
def test_empty_masks_round_trip(shape: tuple[int, int], tmp_path: Path) -> None:
    data = _pykorvane.encode(np.zeros(shape, np.uint8))
    assert len(data) == 20
    assert data[5:12] == bytes(7)
    decoded = _pykorvane.decode(data)
    assert decoded.shape == shape and decoded.dtype == np.uint8
    path = str(tmp_path / "e.kvrn")
    _pykorvane.write(path, np.zeros(shape, np.uint8))
    assert _pykorvane.read(path).shape == shape


def test_masks_beyond_the_format_are_refused() -> None:
    wide = np.lib.stride_tricks.as_strided(np.zeros(1, np.uint8), shape=(1, 2**31), strides=(0, 0))
    with pytest.raises(ValueError, match="width 2147483648"):
        _pykorvane.encode(wide)


@pytest.mark.parametrize(
    "make, exception, code",
    [
        (lambda d: d / "no" / "dir.kvrn", FileNotFoundError, errno.ENOENT),
        (lambda d: d, IsADirectoryError, errno.EISDIR),
        (lambda d: Path("/dev/full"), OSError, errno.ENOSPC),
    ],
    ids=["missing-dir", "directory", "disk-full"],
)
def test_write_failures_raise(tmp_path: Path, mask: np.ndarray, make, exception, code) -> None:  # type: ignore[no-untyped-def]
    name = str(make(tmp_path))
    with pytest.raises(exception) as raised:
        _pykorvane.write(name, mask)
    assert raised.value.errno == code
    assert raised.value.filename == name
