"""labels, counts and bboxes: answers from the runs that match NumPy's from the pixels."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from conftest import container_header, label_map, run_python

import pykorvane
from pykorvane import _synthetic


def boxes_from_pixels(mask: np.ndarray) -> dict[int, tuple[int, int, int, int]]:
    boxes = {}
    for value in np.unique(mask):
        rows, cols = np.nonzero(mask == value)
        boxes[int(value)] = (rows.min(), cols.min(), rows.max() + 1, cols.max() + 1)
    return boxes


def changing_rows(height: int = 40, width: int = 33) -> np.ndarray:
    """Values that leave and come back, rows that repeat, one all-new row."""
    mask = np.repeat(np.arange(width, dtype=np.uint8)[None] % 5, height, axis=0)
    mask[10:13, 4:9] = 7
    mask[20] = 9
    mask[30:, ::3] = 5
    return mask


MASKS = {
    "1x1": np.array([[4]], np.uint8),
    "single value": np.full((17, 9), 200, np.uint8),
    "all 256 values": np.arange(256, dtype=np.uint8).reshape(16, 16),
    "column": (np.arange(300) % 3 == 0).astype(np.uint8)[:, None],
    "row": (np.arange(300) // 7 % 4).astype(np.uint8)[None, :],
    "changing rows": changing_rows(),
    "label map": label_map(),
    "noise": np.random.default_rng(7).integers(0, 256, (64, 80), dtype=np.uint8),
    "semantic": _synthetic.semantic_scene(96, 128, seed=1),
    "instances": _synthetic.instance_map(96, 128, seed=2),
    "text page": _synthetic.text_page(128, 96, seed=3),
    "vessels": _synthetic.vessel_tree(96, 96, seed=4),
}


@pytest.fixture(params=sorted(MASKS))
def mask(request: pytest.FixtureRequest) -> np.ndarray:
    return MASKS[request.param]


def test_queries_match_numpy(mask: np.ndarray) -> None:
    data = pykorvane.encode(mask)
    np.testing.assert_array_equal(pykorvane.labels(data), np.unique(mask))
    counts = pykorvane.counts(data)
    assert counts.dtype == np.int64
    np.testing.assert_array_equal(counts, np.bincount(mask.ravel(), minlength=256))
    assert pykorvane.bboxes(data) == boxes_from_pixels(mask)


@pytest.mark.parametrize("shape", [(0, 5), (3, 0), (0, 0)])
def test_queries_of_empty_masks(shape: tuple[int, int]) -> None:
    data = pykorvane.encode(np.zeros(shape, np.uint8))
    assert pykorvane.labels(data).size == 0
    assert not pykorvane.counts(data).any() and pykorvane.counts(data).shape == (256,)
    assert pykorvane.bboxes(data) == {}


def test_sources_follow_the_path_or_container_rule(tmp_path: Path) -> None:
    mask = changing_rows()
    pykorvane.write(tmp_path / "m.kvrn", mask)
    data = pykorvane.encode(mask)
    expected = np.bincount(mask.ravel(), minlength=256)
    for source in (
        tmp_path / "m.kvrn",
        str(tmp_path / "m.kvrn"),
        data,
        bytearray(data),
        memoryview(data),
        np.frombuffer(data, np.uint8),
    ):
        np.testing.assert_array_equal(pykorvane.counts(source), expected)
        np.testing.assert_array_equal(pykorvane.labels(source), np.unique(mask))
    with pytest.raises(FileNotFoundError):
        pykorvane.counts(str(tmp_path / "missing.kvrn"))


def test_damaged_containers_fail_as_decode_does(tmp_path: Path) -> None:
    cut = pykorvane.encode(label_map())[:-8]
    with pytest.raises(ValueError) as decoding:
        pykorvane.decode(cut)
    for query in (pykorvane.counts, pykorvane.bboxes):
        with pytest.raises(ValueError) as answered:
            query(cut)
        assert str(answered.value) == str(decoding.value)
    (tmp_path / "cut.kvrn").write_bytes(cut)
    with pytest.raises(ValueError, match="^Error while reading file .*cut.kvrn: Data is corrupt"):
        pykorvane.counts(tmp_path / "cut.kvrn")


def test_checksums_are_checked_when_present() -> None:
    mask = label_map()
    sealed = bytearray(pykorvane.encode(mask, checksum=True))
    sealed[-9] ^= 0x40  # a flip in the padding: only the checksum sees it
    pykorvane.decode(bytes(sealed[:-8]))  # still a valid plain container
    for query in (pykorvane.counts, pykorvane.bboxes):
        with pytest.raises(ValueError, match="checksum"):
            query(bytes(sealed))
        with pytest.raises(ValueError, match="checksum"):
            query(pykorvane.encode(mask), require_checksum=True)
    pykorvane.labels(bytes(sealed))  # reads the palette only


def test_pixel_limit_applies_to_counts_not_labels() -> None:
    data = pykorvane.encode(label_map())
    with pytest.raises(pykorvane.DecompressionBombError):
        pykorvane.counts(data, max_pixels=100)
    with pytest.raises(pykorvane.DecompressionBombError):
        pykorvane.bboxes(data, max_pixels=100)
    assert pykorvane.counts(data, max_pixels=None).sum() == label_map().size
    np.testing.assert_array_equal(pykorvane.labels(data), np.unique(label_map()))


#: A row of 128 MiB in a container of a few bytes: what a query would hold.
WIDE_ROW = (1, 1 << 27)


@pytest.mark.parametrize(
    ("query", "dtype"),
    [
        (pykorvane.counts, np.uint8),
        (pykorvane.value_counts, np.uint8),
        (pykorvane.value_counts, np.uint16),
        (pykorvane.bboxes, np.uint8),
        (pykorvane.bboxes, np.uint16),
    ],
)
def test_queries_are_bounded_by_their_row_not_the_pixels(query, dtype) -> None:
    import resource

    # np.zeros is backed by untouched pages, so the encoder reads without
    # the test holding the row.
    data = pykorvane.encode(np.zeros(WIDE_ROW, dtype))
    row_bytes = WIDE_ROW[1] * np.dtype(dtype).itemsize
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(
        pykorvane.DecompressionBombError, match=f"= {row_bytes} bytes.*max_row_bytes"
    ):
        query(data)
    with pytest.raises(pykorvane.DecompressionBombError):
        query(data, max_row_bytes=row_bytes - 1)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 16 << 10  # KiB
    assert query(data, max_row_bytes=row_bytes) is not None
    assert query(data, max_row_bytes=None) is not None


def test_queries_take_masks_beyond_the_pixel_limit_by_default() -> None:
    height, width = 13_400, 13_400  # 179,560,000 pixels
    assert height * width > pykorvane.DEFAULT_MAX_PIXELS
    data = pykorvane.encode(np.zeros((height, width), np.uint8))
    assert pykorvane.counts(data)[0] == height * width
    assert pykorvane.bboxes(data) == {0: (0, 0, height, width)}
    with pytest.raises(pykorvane.DecompressionBombError):
        pykorvane.value_counts(data, max_pixels=pykorvane.DEFAULT_MAX_PIXELS)


@pytest.mark.parametrize(
    ("limit", "error"), [("64", TypeError), (-1, ValueError), (1.5, TypeError)]
)
def test_row_limit_is_checked_as_a_limit(limit, error) -> None:
    with pytest.raises(error, match="max_row_bytes"):
        pykorvane.counts(pykorvane.encode(label_map()), max_row_bytes=limit)


def test_labels_list_a_palette_as_a_sorted_set() -> None:
    data = bytearray(pykorvane.encode(np.array([[3, 9, 3, 250]], np.uint8)))
    assert list(pykorvane.labels(bytes(data))) == [3, 9, 250]
    data[20], data[21] = 250, 9  # another writer's unsorted palette
    assert list(pykorvane.labels(bytes(data))) == [9, 250]


def test_tall_column_counts_match() -> None:
    column = np.zeros((1 << 20, 1), np.uint8)
    column[::3] = 1
    np.testing.assert_array_equal(
        pykorvane.counts(pykorvane.encode(column)), np.bincount(column.ravel(), minlength=256)
    )


WIDE_TYPES = [np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64]


def wide_query_masks(dtype: type) -> dict[str, np.ndarray]:
    """Labels spread over the type's whole range, in shapes whose box sides
    run far past the number of labels."""
    info = np.iinfo(dtype)
    rng = np.random.default_rng(11)
    cells = rng.integers(info.min, info.max, (12, 20), dtype=dtype, endpoint=True)
    cells[0, :3] = info.min, info.max, 0
    far_apart = np.full((1, 3000), info.max, dtype)
    far_apart[0, 2990:] = info.min
    return {
        "cells": np.kron(cells, np.ones((5, 7), dtype)),
        "far apart": far_apart,
        "column": far_apart.T.copy(),
        "one value": np.full((3, 2), info.min, dtype),
    }


WIDE_CASES = [(dtype, name) for dtype in WIDE_TYPES for name in wide_query_masks(dtype)]


@pytest.mark.parametrize(
    "dtype, name", WIDE_CASES, ids=[f"{np.dtype(d).name}-{n}" for d, n in WIDE_CASES]
)
def test_wide_answers_are_plain_ints_matching_numpy(dtype: type, name: str) -> None:
    mask = wide_query_masks(dtype)[name]
    data = pykorvane.encode(mask)
    values, counts = np.unique(mask, return_counts=True)
    got_values, got_counts = pykorvane.value_counts(data)
    np.testing.assert_array_equal(got_values, values)
    np.testing.assert_array_equal(got_counts, counts)
    boxes = pykorvane.bboxes(data)
    assert list(boxes) == values.tolist()
    assert boxes == boxes_from_pixels(mask)
    for value, box in boxes.items():
        assert type(value) is int and type(box) is tuple
        assert all(type(side) is int for side in box)


def test_wide_answers_are_the_same_with_the_scalar_kernels() -> None:
    """Every runnable set gives NumPy's answers: the one in use here, and the
    scalar set in a child that forces it."""
    code = """
        import os
        os.environ["KORVANE_KERNELS"] = "scalar"
        import sys
        sys.path.insert(0, sys.argv[1])
        import numpy as np
        import pykorvane
        from test_queries import WIDE_TYPES, boxes_from_pixels, wide_query_masks
        assert pykorvane.simd == "scalar"
        for dtype in WIDE_TYPES:
            for name, mask in wide_query_masks(dtype).items():
                data = pykorvane.encode(mask)
                values, counts = np.unique(mask, return_counts=True)
                got_values, got_counts = pykorvane.value_counts(data)
                assert np.array_equal(got_values, values) and np.array_equal(got_counts, counts)
                assert pykorvane.bboxes(data) == boxes_from_pixels(mask), (dtype, name)
        print("same")
    """
    child = run_python(code, Path(__file__).parent)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "same"


# Bodies no writer stores but every reader accepts, written field by field:
# (height, width, row 0 as (palette index, length) runs, later rows as
# (skip, palette index, length) changed runs). The palette is as long as
# the indices need, and every entry shows in the pixels, so labels match
# too.
ODD_BODIES = {
    "empty run at the end of row 0": (1, 3, [(0, 1), (1, 2), (0, 0)], []),
    "empty run at the start of row 0": (2, 3, [(2, 0), (0, 1), (1, 2)], [[(2, 2, 1)]]),
    "a value first seen below": (2, 3, [(0, 1), (1, 2), (2, 0)], [[(1, 2, 1)]]),
    "rows of no runs": (5, 2, [(0, 1), (1, 1)], [[], [], [(0, 2, 1)], []]),
    "empty changed runs": (
        3,
        4,
        [(0, 4)],
        [[(0, 1, 0), (2, 2, 0), (1, 1, 1)], [(0, 2, 1), (3, 0, 0)]],
    ),
    "runs written over themselves": (3, 3, [(0, 2), (1, 1)], [[(0, 0, 2), (0, 2, 1)], [(2, 2, 1)]]),
}

#: Up to three values per type, ascending in its order, far apart in its
#: range.
ODD_VALUES = {
    np.uint8: [3, 77, 250],
    np.int16: [-32768, -1, 300],
    np.uint32: [0, 70000, 2**32 - 1],
    np.int64: [-(2**63), 5, 2**63 - 1],
}

TYPE_CODES = {np.int16: 0x81, np.uint32: 0x02, np.int64: 0x83}


def odd_palette_size(name: str) -> int:
    _, _, first_row, later_rows = ODD_BODIES[name]
    indices = [index for index, _ in first_row]
    indices += [index for runs in later_rows for _, index, _ in runs]
    return max(indices) + 1


def odd_container(dtype: type, name: str) -> bytes:
    height, width, first_row, later_rows = ODD_BODIES[name]
    palette = ODD_VALUES[dtype][: odd_palette_size(name)]
    symbol_bits = (len(palette) - 1).bit_length()
    count_bits = width.bit_length()
    line_bits = max(len(first_row), *map(len, later_rows), 1).bit_length()
    entry_bits = 8 * np.dtype(dtype).itemsize
    fields = [(value & (1 << entry_bits) - 1, entry_bits) for value in palette]
    fields.append((len(first_row), line_bits))
    for index, length in first_row:
        fields += [(index, symbol_bits), (length, count_bits)]
    for runs in later_rows:
        fields.append((len(runs), line_bits))
        for skip, index, length in runs:
            fields += [(skip, count_bits), (index, symbol_bits), (length, count_bits)]
    body, bits = 0, 0
    for value, size in fields:
        body, bits = body | value << bits, bits + size
    widths = (symbol_bits, count_bits, line_bits)
    version = 1 if dtype is np.uint8 else 2
    header = container_header(height, width, palette=len(palette), widths=widths, version=version)
    if version == 2:
        header += bytes([TYPE_CODES[dtype]]).ljust(8, b"\0")
    return header + body.to_bytes(-(-bits // 64) * 8, "little")


ODD_CASES = [(dtype, name) for dtype in ODD_VALUES for name in ODD_BODIES]


@pytest.mark.parametrize(
    "dtype, name", ODD_CASES, ids=[f"{np.dtype(d).name}-{n}" for d, n in ODD_CASES]
)
def test_odd_bodies_answer_as_their_pixels(dtype: type, name: str) -> None:
    data = odd_container(dtype, name)
    mask = pykorvane.decode(data)
    assert mask.dtype == dtype and mask.shape == ODD_BODIES[name][:2]
    values, counts = np.unique(mask, return_counts=True)
    assert values.tolist() == ODD_VALUES[dtype][: odd_palette_size(name)]
    np.testing.assert_array_equal(pykorvane.labels(data), values)
    got_values, got_counts = pykorvane.value_counts(data)
    np.testing.assert_array_equal(got_values, values)
    np.testing.assert_array_equal(got_counts, counts)
    if dtype is np.uint8:
        np.testing.assert_array_equal(
            pykorvane.counts(data), np.bincount(mask.ravel(), minlength=256)
        )
    assert pykorvane.bboxes(data) == boxes_from_pixels(mask)
