"""Masks of 16-, 32- and 64-bit values: round trips, queries and refusals."""

from __future__ import annotations

import pickle
from pathlib import Path

import numpy as np
import pytest
from conftest import HEADER_ERRORS, label_map

import _pykorvane
import pykorvane

WIDE_TYPES = [np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]


def wide_masks(dtype: type) -> dict[str, np.ndarray]:
    info = np.iinfo(dtype)
    rng = np.random.default_rng(3)
    labels = label_map(48, 70).astype(dtype) * 997 + (info.min if info.min < 0 else 0)
    many = np.arange(2 * (2**16 + 1), dtype=np.uint64).reshape(2, -1)
    many[1] = many[0, ::-1]
    return {
        "extremes": np.array([[info.min, info.max, 0], [0, info.max, info.min]], dtype),
        "one value": np.full((9, 13), info.max, dtype),
        "label map": labels,
        "all distinct": (info.max - np.arange(40 * 30, dtype=np.uint64).astype(dtype)).reshape(
            40, 30
        ),
        "row": rng.integers(info.min, info.max, (1, 500), dtype=dtype, endpoint=True),
        "column": rng.integers(info.min, info.max, (500, 1), dtype=dtype, endpoint=True),
        "2^16 + 1 values": (many % (info.max // 2 + 1)).astype(dtype)
        if dtype != np.int16 and dtype != np.uint16
        else labels,
    }


CASES = [(dtype, name) for dtype in WIDE_TYPES for name in wide_masks(dtype)]


@pytest.mark.parametrize("dtype, name", CASES, ids=[f"{np.dtype(d).name}-{n}" for d, n in CASES])
def test_round_trip_and_queries(dtype: type, name: str, tmp_path: Path) -> None:
    mask = wide_masks(dtype)[name]
    container = pykorvane.encode(mask, checksum=True)
    assert container[4] == 2 and len(container) % 8 == 4
    decoded = pykorvane.decode(container)
    assert decoded.dtype == dtype
    np.testing.assert_array_equal(decoded, mask)

    path = tmp_path / "wide.kvrn"
    pykorvane.write(path, np.asfortranarray(mask))
    out = np.empty(mask.shape, dtype)
    assert pykorvane.read(path, out=out) is out
    np.testing.assert_array_equal(out, mask)
    assert pykorvane.verify(container) is True
    assert pykorvane.header(path).value_type == np.dtype(dtype).name
    assert pykorvane.info(path)["value_type"] == np.dtype(dtype).name

    values, counts = np.unique(mask, return_counts=True)
    got_values, got_counts = pykorvane.value_counts(container)
    assert got_values.dtype == dtype and got_counts.dtype == np.int64
    np.testing.assert_array_equal(got_values, values)
    np.testing.assert_array_equal(got_counts, counts)
    np.testing.assert_array_equal(pykorvane.labels(path), values)
    if name != "2^16 + 1 values":
        boxes = pykorvane.bboxes(container)
        assert list(boxes) == values.tolist()
        for value, (top, left, bottom, right) in boxes.items():
            rows, cols = np.nonzero(mask == value)
            assert (top, left, bottom, right) == (
                rows.min(),
                cols.min(),
                rows.max() + 1,
                cols.max() + 1,
            )


@pytest.mark.parametrize("dtype", WIDE_TYPES)
def test_region_is_the_decoded_mask_sliced(dtype: type, tmp_path: Path) -> None:
    mask = wide_masks(dtype)["label map"]
    container = pykorvane.encode(mask)
    path = tmp_path / "wide.kvrn"
    path.write_bytes(container)
    for top, left, bottom, right in [
        (0, 0, 48, 70),
        (5, 7, 6, 60),
        (30, 0, 48, 1),
        (47, 69, 48, 70),
    ]:
        expected = mask[top:bottom, left:right]
        got = pykorvane.decode(container, region=(top, left, bottom, right))
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, expected)
        out = np.empty(expected.shape, dtype)
        assert pykorvane.read(path, out=out, region=(top, left, bottom, right)) is out
        np.testing.assert_array_equal(out, expected)
    with pytest.raises(ValueError, match="out must have the dtype"):
        pykorvane.decode(container, out=np.empty((1, 1), np.uint8), region=(0, 0, 1, 1))


def test_uint8_masks_keep_version_one() -> None:
    mask = label_map()
    container = pykorvane.encode(mask)
    assert container == _pykorvane.encode(mask)
    assert pykorvane.header(container).value_type == "uint8"
    values, counts = pykorvane.value_counts(container)
    assert values.dtype == np.uint8
    np.testing.assert_array_equal(counts, np.bincount(mask.ravel())[values])


@pytest.mark.parametrize(
    "mask",
    [
        # An "ignore" label of -1 around labels, with both ends of the type.
        np.where(label_map() % 7 == 0, -1, (label_map() % 5).astype(np.int8)),
        np.array([[-128, 127, -1, 0], [0, -128, 127, 5]], np.int8),
        label_map() % 3 == 0,
    ],
    ids=["int8 ignore label", "int8 extremes", "bool"],
)
@pytest.mark.parametrize("compact", [False, True], ids=["version 2", "compact"])
def test_int8_and_bool_masks_keep_their_type(mask: np.ndarray, compact: bool) -> None:
    container = pykorvane.encode(mask, compact=compact)
    header = pykorvane.header(container)
    assert (header.value_type, header.compact) == (str(mask.dtype), compact)
    for threads in (1, 3):
        decoded = pykorvane.decode(container, threads=threads)
        assert decoded.dtype == mask.dtype
        np.testing.assert_array_equal(decoded, mask)
    np.testing.assert_array_equal(pykorvane.decode(container, region=(1, 1, 2, 3)), mask[1:2, 1:3])
    values, counts = np.unique(mask, return_counts=True)  # in signed order
    labels = pykorvane.labels(container)
    assert labels.dtype == mask.dtype
    np.testing.assert_array_equal(labels, values)
    got_values, got_counts = pykorvane.value_counts(container)
    np.testing.assert_array_equal(got_values, values)
    np.testing.assert_array_equal(got_counts, counts)
    boxes = pykorvane.bboxes(container)
    assert list(boxes) == [int(value) for value in values]
    rows, columns = np.nonzero(mask == values[0])
    assert boxes[int(values[0])] == (rows.min(), columns.min(), rows.max() + 1, columns.max() + 1)
    with pytest.raises(ValueError, match="use value_counts"):
        pykorvane.counts(container)
    with pytest.raises(ValueError, match=f"^{HEADER_ERRORS['version']}$"):
        _pykorvane.decode(container)


def test_true_is_stored_as_one_whatever_byte_held_it() -> None:
    mask = np.array([[0, 1, 2, 255]], np.uint8).view(np.bool_)
    decoded = pykorvane.decode(pykorvane.encode(mask))
    np.testing.assert_array_equal(decoded.view(np.uint8), [[0, 1, 1, 1]])


def test_header_tells_the_value_type_and_stays_a_value() -> None:
    header = pykorvane.header(pykorvane.encode(np.array([[-1, 300]], np.int16)))
    assert header.value_type == "int16"
    assert eval(repr(header), {"Header": pykorvane.Header}) == header
    assert pickle.loads(pickle.dumps(header)) == header
    assert header != pykorvane.header(pykorvane.encode(np.array([[-1, 300]], np.int32)))
    with pytest.raises(ValueError, match="value_type must be bool, uint8, int8, uint16"):
        pykorvane.Header(0, 1, 1, 1, 1, 1, value_type="float32")


def test_fixed_module_refuses_version_two(tmp_path: Path) -> None:
    container = pykorvane.encode(np.array([[1, 70000]], np.uint32))
    with pytest.raises(ValueError, match=f"^{HEADER_ERRORS['version']}$"):
        _pykorvane.decode(container)
    path = tmp_path / "wide.kvrn"
    path.write_bytes(container)
    for read in (_pykorvane.read, _pykorvane.info):
        with pytest.raises(ValueError, match=f"{HEADER_ERRORS['version']}$"):
            read(str(path))


@pytest.mark.parametrize(
    "mask, message",
    [
        (np.zeros((2, 2), np.float64), "mask must hold integers of at most 8 bytes.*got float64"),
        (np.zeros((2, 2), np.float32), "got float32"),
        (np.zeros((2, 2), np.complex64), "got complex64"),
        (np.zeros((2, 2), np.dtype(">u2")), "native byte order, got byte-swapped uint16"),
        (np.zeros((2, 2), "V16"), "got void128"),
    ],
    ids=["float64", "float32", "complex", "big-endian", "16-byte items"],
)
def test_masks_that_are_not_integers_are_refused(mask: np.ndarray, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        pykorvane.encode(mask)


def test_counts_points_wide_masks_to_value_counts() -> None:
    container = pykorvane.encode(np.array([[300]], np.uint16))
    with pytest.raises(ValueError, match="holds uint16 values: use value_counts"):
        pykorvane.counts(container)


def test_out_must_have_the_masks_dtype() -> None:
    container = pykorvane.encode(np.array([[1, 2]], np.int32))
    with pytest.raises(ValueError, match="out must have the dtype int32 of the mask, got uint32"):
        pykorvane.decode(container, out=np.empty((1, 2), np.uint32))


@pytest.mark.parametrize(
    "offset, value, message",
    [
        (20, 0x04, "value type code 0x04 is unknown"),
        (20, 0x00, "value type code 0x00 is unknown"),
        (25, 0x01, "reserved header bytes 21 to 27 are not zero"),
    ],
)
def test_damaged_header_word_is_refused(offset: int, value: int, message: str) -> None:
    container = bytearray(pykorvane.encode(np.array([[5, 6]], np.int64)))
    container[offset] = value
    for call in (pykorvane.decode, pykorvane.header, pykorvane.verify, pykorvane.labels):
        with pytest.raises(ValueError, match=message):
            call(bytes(container))


def test_damaged_bodies_are_refused_or_caught_by_the_checksum() -> None:
    mask = wide_masks(np.int32)["label map"]
    container = pykorvane.encode(mask, checksum=True)
    for at in range(28, len(container)):
        damaged = bytearray(container)
        damaged[at] ^= 0x10
        with pytest.raises(ValueError, match="corrupt"):
            pykorvane.decode(bytes(damaged))
    # A version-2 header cut to 20 bytes.
    with pytest.raises(ValueError, match=HEADER_ERRORS["missing"]):
        pykorvane.decode(container[:20])
