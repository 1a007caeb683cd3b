"""The numcodecs codec held to numcodecs' own shared checks, for every
dtype the package stores, with encodings stored under tests/data so that a
change of the format that breaks old stores is caught."""

from __future__ import annotations

import shutil
from pathlib import Path

import numpy as np
import pytest

numcodecs = pytest.importorskip("numcodecs")
common = pytest.importorskip("numcodecs.tests.common")

import pykorvane  # noqa: E402
from pykorvane.numcodecs import Korvane  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "data" / "fixture"

CODECS = [Korvane(), Korvane(checksum=True)]


def _labels(dtype: str, shape: tuple[int, ...], order: str = "C") -> np.ndarray:
    """Label-like values of ``dtype`` reaching both ends of its range."""
    rng = np.random.default_rng(sum(map(ord, dtype)) + len(shape))
    info = np.iinfo(dtype) if dtype != "bool" else None
    size = int(np.prod(shape))
    if info is None:
        flat = rng.integers(0, 2, size).astype(bool)
    else:
        choices = np.array([info.min, info.max, 0, 1, 7, info.max // 3], dtype=dtype)
        flat = np.repeat(rng.choice(choices, size // 10 + 1), 10)[:size]
    return np.asarray(flat.reshape(shape), order=order)


DTYPES = ["uint8", "int8", "bool", "uint16", "int16", "uint32", "int32", "uint64", "int64"]

#: Every dtype, 1-D to 3-D, C and Fortran order; the order is fixed, since
#: the stored encodings are numbered by it.
ARRAYS = [
    _labels(dtype, shape, order)
    for dtype in DTYPES
    for shape, order in [((1000,), "C"), ((100, 10), "F"), ((10, 10, 10), "C")]
]


@pytest.mark.parametrize("codec", CODECS, ids=repr)
@pytest.mark.parametrize("array", ARRAYS, ids=lambda a: f"{a.dtype}-{a.ndim}d")
def test_encode_decode(array: np.ndarray, codec: Korvane) -> None:
    common.check_encode_decode(array, codec)


@pytest.mark.parametrize("array", ARRAYS, ids=lambda a: f"{a.dtype}-{a.ndim}d")
def test_encode_decode_array(array: np.ndarray) -> None:
    common.check_encode_decode_array(array, Korvane())


@pytest.mark.parametrize("codec", [*CODECS, Korvane(max_pixels=10**6)], ids=repr)
def test_config(codec: Korvane) -> None:
    common.check_config(codec)


@pytest.mark.parametrize(
    "stmt",
    [
        "Korvane()",
        "Korvane(checksum=True)",
        "Korvane(max_pixels=1000)",
        "Korvane(checksum=True, max_pixels=1000)",
    ],
)
def test_repr(stmt: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(common, "Korvane", Korvane, raising=False)  # where check_repr evaluates
    common.check_repr(stmt)


def test_backwards_compatibility(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    """Decodes the stored encodings of every array by every codec. numcodecs'
    check writes whatever is missing, so it runs on a copy and the stored
    set is checked to be complete first: a missing file would otherwise
    be made now and compared with itself."""
    stored = FIXTURES / Korvane.codec_id
    for i in range(len(ARRAYS)):
        assert (stored / f"array.{i:02d}.npy").is_file()
        for j in range(len(CODECS)):
            assert (stored / f"codec.{j:02d}" / f"encoded.{i:02d}.dat").is_file()
    shutil.copytree(FIXTURES, tmp_path / "fixture")
    monkeypatch.chdir(tmp_path)
    common.check_backwards_compatibility(Korvane.codec_id, ARRAYS, CODECS)


@pytest.mark.parametrize("codec", CODECS, ids=repr)
def test_object_buffers_are_type_errors(codec: Korvane) -> None:
    common.check_err_decode_object_buffer(codec)
    common.check_err_encode_object_buffer(codec)


def test_decode_without_out_has_no_pixel_limit_unless_given() -> None:
    """Zarr v2 gives the codec no shape to bound a chunk by: every chunk
    it wrote reads back, and a limit is the codec object's own."""
    height, width = 13_400, 13_400  # above pykorvane.DEFAULT_MAX_PIXELS
    mask = np.zeros((height, width), np.uint8)
    mask[-1, -1] = 9
    encoded = Korvane().encode(mask)
    decoded = Korvane().decode(encoded)
    assert decoded.size == height * width and decoded[-1] == 9
    limited = Korvane(max_pixels=height * width - 1)
    assert limited.get_config() == {"id": "korvane"}
    with pytest.raises(pykorvane.DecompressionBombError):
        limited.decode(encoded)
    out = np.empty(height * width, np.uint8)  # out bounds it instead
    assert limited.decode(encoded, out=out) is out and out[-1] == 9


@pytest.mark.parametrize(
    ("limit", "error"), [(-1, ValueError), ("9", TypeError), (True, TypeError)]
)
def test_max_pixels_is_checked_when_the_codec_is_made(limit: object, error: type) -> None:
    with pytest.raises(error, match="max_pixels"):
        Korvane(max_pixels=limit)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="unknown keys 'max_pixels'"):
        numcodecs.get_codec({"id": "korvane", "max_pixels": 5})
