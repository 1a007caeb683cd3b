"""read(filename) and decode(buffer): containers back into arrays."""

from __future__ import annotations

import array
import threading
from pathlib import Path

import numpy as np
import pytest
from conftest import HEADER_ERRORS, container_header, label_map
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import _pykorvane


def check_result(result: np.ndarray, expected: np.ndarray) -> None:
    assert result.dtype == np.uint8
    assert result.flags.c_contiguous and result.flags.writeable and result.flags.owndata
    assert np.array_equal(result, expected)


def test_golden_containers_decode(golden: tuple[np.ndarray, bytes], tmp_path: Path) -> None:
    mask, container = golden
    check_result(_pykorvane.decode(container), mask)
    path = tmp_path / "g.kvrn"
    path.write_bytes(container)
    check_result(_pykorvane.read(str(path)), mask)


@pytest.mark.parametrize(
    "wrap",
    [
        bytes,
        bytearray,
        memoryview,
        lambda b: np.frombuffer(b, np.uint8),
        lambda b: array.array("B", b),
    ],
    ids=["bytes", "bytearray", "memoryview", "ndarray", "array"],
)
def test_any_byte_buffer_decodes(mask: np.ndarray, wrap) -> None:  # type: ignore[no-untyped-def]
    check_result(_pykorvane.decode(wrap(_pykorvane.encode(mask))), mask)


def test_buffer_length_is_counted_in_bytes(mask: np.ndarray) -> None:
    as_words = np.frombuffer(_pykorvane.encode(mask), np.uint32)  # 20 + 8n is a multiple of 4
    check_result(_pykorvane.decode(as_words), mask)


def test_non_contiguous_buffers_decode_from_their_bytes(mask: np.ndarray) -> None:
    data = np.frombuffer(_pykorvane.encode(mask), np.uint8)
    spread = np.zeros(2 * len(data), np.uint8)
    spread[::2] = data
    check_result(_pykorvane.decode(spread[::2]), mask)


def test_results_are_independent(mask: np.ndarray) -> None:
    data = bytearray(_pykorvane.encode(mask))
    first, second = _pykorvane.decode(data), _pykorvane.decode(data)
    first[:] = 0
    assert np.array_equal(second, mask)
    assert bytes(data) == _pykorvane.encode(mask)


def container(header: bytes) -> bytes:
    return header + bytes(8)


@pytest.mark.parametrize(
    "data, error",
    [
        (b"", "missing"),
        (b"kvrn\x01" + bytes(14), "missing"),
        (b"kvrn\x01" + bytes(16), "aligned"),
        (b"xxxx\x01" + bytes(16), "aligned"),
        (container(b"nrvk\x01" + bytes(15)), "magic"),
        (container(b"kvrn\x02" + bytes(15)), "version"),
        (container(b"kvrn\x00" + bytes(15)), "version"),
    ],
)
def test_validation_messages(tmp_path: Path, data: bytes, error: str) -> None:
    with pytest.raises(ValueError) as raised:
        _pykorvane.decode(data)
    assert str(raised.value) == HEADER_ERRORS[error]
    path = tmp_path / "bad.kvrn"
    path.write_bytes(data)
    with pytest.raises(ValueError) as raised:
        _pykorvane.read(str(path))
    assert str(raised.value) == f"Error while reading file {path}: {HEADER_ERRORS[error]}"


def hand_made(
    symbol: int, count: int, line: int, palette: int, height: int, width: int, body: bytes
) -> bytes:
    header = container_header(height, width, palette=palette, widths=(symbol, count, line))
    return header + body + bytes(-len(body) % 8)


CORRUPT = {
    "index-beyond-palette": hand_made(1, 1, 1, 1, 1, 1, bytes([0, 0b111])),
    "first-row-short": hand_made(0, 2, 1, 1, 1, 3, bytes([0, 0b101])),
    "run-count-above-width": hand_made(0, 2, 3, 1, 1, 3, bytes([0, 0b100])),
    "width-above-64": hand_made(65, 1, 1, 1, 1, 1, bytes(8)),
    "rows-beyond-body": hand_made(0, 1, 1, 1, 1_000_000, 1, bytes([0, 3])),
    "huge-header-empty-body": hand_made(0, 8, 8, 1, 65536, 65536, b""),
}


@pytest.mark.parametrize("data", CORRUPT.values(), ids=CORRUPT.keys())
def test_inconsistent_bodies_are_refused(tmp_path: Path, data: bytes) -> None:
    with pytest.raises(ValueError, match="^Data is corrupt: "):
        _pykorvane.decode(data)
    path = tmp_path / "bad.kvrn"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=f"^Error while reading file {path}: Data is corrupt: "):
        _pykorvane.read(str(path))


@st.composite
def masks(draw: st.DrawFn) -> np.ndarray:
    shape = draw(hnp.array_shapes(min_dims=2, max_dims=2, min_side=0, max_side=70))
    alphabet = draw(st.sampled_from([1, 2, 3, 17, 256]))
    base = draw(hnp.arrays(np.uint8, shape, elements=st.integers(0, alphabet - 1)))
    # Repeat rows now and then, as real masks do, so diff rows get exercised.
    if shape[0] > 1 and draw(st.booleans()):
        keep = draw(hnp.arrays(np.bool_, shape[0] - 1))
        for r in np.flatnonzero(keep) + 1:
            base[r] = base[r - 1]
    return base


@settings(max_examples=300, deadline=None)
@given(masks())
def test_round_trip_property(mask: np.ndarray) -> None:
    data = _pykorvane.encode(mask)
    assert len(data) % 8 == 4
    check_result(_pykorvane.decode(data), mask)


@pytest.mark.parametrize("shape", [(1, 1), (1, 4000), (4000, 1), (513, 1031)])
def test_round_trip_shapes(tmp_path: Path, shape: tuple[int, int]) -> None:
    mask = label_map(*shape, seed=shape[0])
    path = str(tmp_path / "m.kvrn")
    _pykorvane.write(path, mask)
    check_result(_pykorvane.read(path), mask)


def test_threads_decode_and_encode_in_parallel() -> None:
    masks_by_thread = [label_map(600, 700, seed=s) for s in range(4)]
    errors: list[str] = []

    def work(mask: np.ndarray) -> None:
        for _ in range(5):
            if not np.array_equal(_pykorvane.decode(_pykorvane.encode(mask)), mask):
                errors.append("mismatch")

    threads = [threading.Thread(target=work, args=(m,)) for m in masks_by_thread]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
