"""The metadata section: colours, names, spacing and a free mapping stored
after the body, read back from the container's end, ignored by the pixel
readers, and refused whole when damaged."""

from __future__ import annotations

import os
import pickle
import struct
import threading
from pathlib import Path
from typing import Any

import numpy as np
import pytest
from test_checksum import crc32c

import _pykorvane
import pykorvane

METADATA = {
    "colors": {0: (0, 0, 0), 7: (255, 128, 0, 200)},
    "names": {0: "background", 7: "nucleus", 9: "unused"},
    "spacing": {"y": (0.25, "um"), "x": (0.5, "um")},
    "extra": {"source": "scan 4", "tags": [1, 2], "ok": True},
}


def mask_of(dtype: str) -> np.ndarray:
    mask = np.zeros((40, 33), dtype)
    mask[5:20, 3:30] = 7
    mask[22:, :9] = 3
    return mask


# Every version: 8-bit (1), wider (2) and compact (3).
KINDS = [("uint8", False), ("uint16", False), ("int64", False), ("uint8", True), ("int32", True)]


@pytest.mark.parametrize("sealed", [False, True], ids=["unsealed", "sealed"])
@pytest.mark.parametrize(("dtype", "compact"), KINDS)
def test_round_trips_in_every_version(dtype: str, compact: bool, sealed: bool, tmp_path) -> None:
    mask = mask_of(dtype)
    data = pykorvane.encode(mask, checksum=sealed, compact=compact, metadata=METADATA)
    plain = pykorvane.encode(mask, checksum=sealed, compact=compact)
    assert pykorvane.metadata(data) == METADATA
    assert pykorvane.metadata(plain) is None
    assert pykorvane.header(data).metadata and not pykorvane.header(plain).metadata
    assert pykorvane.verify(data, require_checksum=sealed) is sealed
    np.testing.assert_array_equal(pykorvane.decode(data, require_checksum=sealed), mask)
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, mask, checksum=sealed, compact=compact, metadata=METADATA)
    assert path.read_bytes() == data
    assert pykorvane.metadata(path) == METADATA
    assert pykorvane.metadata(str(path)) == METADATA
    assert pykorvane.header(path) == pykorvane.header(data)
    np.testing.assert_array_equal(pykorvane.read(path, require_checksum=sealed), mask)


@pytest.mark.parametrize("sealed", [False, True])
def test_the_fixed_module_decodes_it_unchanged(sealed: bool, tmp_path) -> None:
    mask = mask_of("uint8")
    data = pykorvane.encode(mask, checksum=sealed, metadata=METADATA)
    np.testing.assert_array_equal(_pykorvane.decode(data), mask)
    path = tmp_path / "m.kvrn"
    pykorvane.write(path, mask, checksum=sealed, metadata=METADATA, fsync=False)
    assert path.read_bytes() == data
    np.testing.assert_array_equal(_pykorvane.read(str(path)), mask)


def test_the_header_flag_takes_part_in_equality_and_pickling() -> None:
    header = pykorvane.header(pykorvane.encode(mask_of("uint8"), metadata={}))
    assert header.metadata and "metadata=True" in repr(header)
    assert pickle.loads(pickle.dumps(header)) == header
    assert header != pykorvane.header(pykorvane.encode(mask_of("uint8")))


def test_is_read_without_the_body() -> None:
    data = bytearray(pykorvane.encode(mask_of("uint8"), metadata=METADATA))
    data[28:36] = b"\xff" * 8  # the palette and first runs: no longer decodable
    with pytest.raises(ValueError, match="Data is corrupt"):
        pykorvane.decode(bytes(data))
    assert pykorvane.metadata(bytes(data)) == METADATA
    assert pykorvane.header(bytes(data)).metadata


def test_is_read_from_a_fifo(tmp_path) -> None:
    data = pykorvane.encode(mask_of("uint16"), checksum=True, metadata=METADATA)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)

    def feed() -> None:
        with open(fifo, "wb") as stream:
            stream.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    assert pykorvane.metadata(fifo) == METADATA
    writer.join(timeout=10)


def test_queries_regions_and_threads_ignore_it() -> None:
    mask = mask_of("uint16")
    data = pykorvane.encode(mask, checksum=True, metadata=METADATA)
    plain = pykorvane.encode(mask, checksum=True)
    np.testing.assert_array_equal(pykorvane.labels(data), pykorvane.labels(plain))
    for query in (pykorvane.value_counts, pykorvane.bboxes):
        np.testing.assert_equal(query(data, require_checksum=True), query(plain))
    np.testing.assert_array_equal(pykorvane.decode(data, region=(3, 2, 30, 20)), mask[3:30, 2:20])
    np.testing.assert_array_equal(pykorvane.decode(data, threads=4), mask)
    eight = pykorvane.encode(mask_of("uint8"), checksum=True, metadata=METADATA)
    np.testing.assert_array_equal(
        pykorvane.counts(eight, require_checksum=True),
        pykorvane.counts(pykorvane.encode(mask_of("uint8"))),
    )


@pytest.mark.parametrize(
    ("dtype", "given", "stored"),
    [
        ("int8", -1, 255),  # int8 masks decode to uint8
        ("bool", True, 1),
        ("int16", -32768, -32768),
        ("uint64", 2**64 - 1, 2**64 - 1),
        ("int64", -(2**63), -(2**63)),
        ("uint8", np.uint8(200), 200),
    ],
)
def test_values_come_back_as_the_decoded_masks_integers(
    dtype: str, given: Any, stored: int
) -> None:
    data = pykorvane.encode(np.zeros((2, 2), dtype), metadata={"names": {given: "a"}})
    names = pykorvane.metadata(data)["names"]
    assert names == {stored: "a"} and type(next(iter(names))) is int


@pytest.mark.parametrize(
    ("metadata", "error", "match"),
    [
        ([("colors", {})], TypeError, "metadata must be a mapping"),
        ({"colours": {}}, ValueError, r"unknown keys \['colours'\]"),
        ({"names": {256: "x"}}, ValueError, "key 256 is not a value of the mask's type uint8"),
        ({"names": {-1: "x"}}, ValueError, "key -1 is not a value"),
        ({"names": {"1": "x"}}, TypeError, "keys must be integers"),
        ({"names": {1.0: "x"}}, TypeError, "keys must be integers"),
        ({"names": {1: 5}}, TypeError, "name of 1 must be a str"),
        ({"names": {1: "\ud800"}}, ValueError, "not valid Unicode"),
        ({"names": [(1, "x")]}, TypeError, "must be a mapping"),
        ({"colors": {1: (1, 2)}}, ValueError, "3 or 4 ints from 0 to 255"),
        ({"colors": {1: (1, 2, 256)}}, ValueError, "3 or 4 ints from 0 to 255"),
        ({"colors": {1: (1, 2, 3.0)}}, ValueError, "3 or 4 ints from 0 to 255"),
        ({"colors": {1: "red"}}, TypeError, "sequence of 3 or 4 ints"),
        ({"spacing": {"y": (1.0, "um")}}, ValueError, '"y" and "x"'),
        ({"spacing": {"y": (0, "um"), "x": (1, "um")}}, ValueError, "positive and finite"),
        ({"spacing": {"y": (float("nan"), "um"), "x": (1, "um")}}, ValueError, "positive"),
        ({"spacing": {"y": (1, 2), "x": (1, "um")}}, TypeError, "unit"),
        ({"extra": {1: "x"}}, TypeError, "str keys"),
        ({"extra": {"x": object()}}, ValueError, "cannot be stored as JSON"),
        ({"extra": {"x": float("inf")}}, ValueError, "cannot be stored as JSON"),
    ],
)
def test_refuses_what_it_cannot_store(metadata: Any, error: type, match: str, tmp_path) -> None:
    with pytest.raises(error, match=match):
        pykorvane.encode(mask_of("uint8"), metadata=metadata)
    path = tmp_path / "kept.kvrn"
    path.write_bytes(b"old")
    with pytest.raises(error, match=match):
        pykorvane.write(path, mask_of("uint8"), metadata=metadata)
    assert path.read_bytes() == b"old"


def test_the_mask_is_refused_before_its_metadata() -> None:
    with pytest.raises(ValueError, match="must be 2-D"):
        pykorvane.encode(np.zeros(3, np.uint8), metadata={"names": {999: "x"}})


def test_the_size_limit() -> None:
    mask = mask_of("uint8")
    # The JSON around the string takes 29 bytes.
    fits = {"extra": {"t": "x" * (pykorvane.MAX_METADATA_BYTES - 29)}}
    assert pykorvane.metadata(pykorvane.encode(mask, metadata=fits)) == fits
    over = {"extra": {"t": "x" * (pykorvane.MAX_METADATA_BYTES - 28)}}
    with pytest.raises(ValueError, match=r"^Metadata of 16777217 bytes is above the limit"):
        pykorvane.encode(mask, metadata=over)


def with_section(plain: bytes, content: bytes, *, sealed: bool = False) -> bytes:
    """``plain`` with a section holding ``content`` built by hand, as the
    format describes it, and the checksum trailer if ``sealed``."""
    padding = b"\0" * (-len(content) % 8)
    data = plain + struct.pack("<I", len(content)) + b"META" + content + padding
    data += struct.pack("<I", len(content)) + b"ATEM"
    if sealed:
        data += struct.pack("<I", crc32c(data)) + b"C32C"
    return data


@pytest.mark.parametrize(("dtype", "compact"), KINDS)
def test_the_layout_is_as_documented(dtype: str, compact: bool) -> None:
    plain = pykorvane.encode(mask_of(dtype), compact=compact)
    for sealed in (False, True):
        data = pykorvane.encode(
            mask_of(dtype), compact=compact, checksum=sealed, metadata={"names": {7: "n"}}
        )
        assert data == with_section(plain, b'{"format":1,"names":{"7":"n"}}', sealed=sealed)


@pytest.mark.parametrize(
    ("content", "match"),
    [
        (b'{"format":1,"names":{"7":"\xff"}}', "not UTF-8 JSON"),
        (b'{"format":1,', "not UTF-8 JSON"),
        (b"", "not UTF-8 JSON"),
        (b"[1]", "has no format"),
        (b'{"names":{}}', "has no format"),
        (b'{"format":1,"names":{"7":"a","7":"b"}}', "repeats a key"),
        (b'{"format":1,"names":{"07":"a"}}', "key '07' is not a value of uint8"),
        (b'{"format":1,"names":{"256":"a"}}', "key '256' is not a value of uint8"),
        (b'{"format":1,"names":{"x":"a"}}', "key 'x' is not a value"),
        (b'{"format":1,"names":{"7":1}}', "\"names\" of '7' is not valid"),
        (b'{"format":1,"colors":{"7":[1,2]}}', "\"colors\" of '7' is not valid"),
        (b'{"format":1,"colors":{"7":[1,2,true]}}', "\"colors\" of '7' is not valid"),
        (b'{"format":1,"spacing":{"y":[1,"um"]}}', '"spacing" is not valid'),
        (b'{"format":1,"extra":[]}', '"extra" is not an object'),
    ],
)
def test_damaged_content_is_refused(content: bytes, match: str) -> None:
    data = with_section(pykorvane.encode(mask_of("uint8")), content)
    with pytest.raises(ValueError, match=f"^Data is corrupt: .*{match}"):
        pykorvane.metadata(data)


def test_a_later_format_is_refused_and_unknown_keys_ignored() -> None:
    plain = pykorvane.encode(mask_of("uint8"))
    with pytest.raises(ValueError, match="format 2, which this version of korvane does not read"):
        pykorvane.metadata(with_section(plain, b'{"format":2}'))
    added = with_section(plain, b'{"format":1,"later":{},"names":{"3":"c"}}')
    assert pykorvane.metadata(added) == {"names": {3: "c"}}


def flip(data: bytes, offset: int, bits: int) -> bytes:
    damaged = bytearray(data)
    damaged[offset] ^= bits
    return bytes(damaged)


# A sealed container's last words: its section's content {"format":1,"extra":{}}
# (23 bytes and one of padding) from -40, the footer from -16, the trailer from -8.
@pytest.mark.parametrize(("dtype", "compact"), KINDS)
@pytest.mark.parametrize(
    ("where", "bits", "match"),
    [
        (-12, 0x01, "the metadata section's footer is damaged"),
        (-16, 0x01, "the metadata section's footer disagrees with its head"),
        (-48 + 4, 0x02, "the metadata section's footer disagrees with its head"),
        (-1, 0x40, "the checksum trailer is damaged"),
        (-20, 0x01, "the checksum does not match the contents"),
    ],
    ids=["footer-tag", "footer-length", "head-tag", "trailer-tag", "content"],
)
def test_damage_is_refused_never_half_read(
    dtype: str, compact: bool, where: int, bits: int, match: str, tmp_path: Path
) -> None:
    data = pykorvane.encode(mask_of(dtype), checksum=True, compact=compact, metadata={"extra": {}})
    damaged = flip(data, where, bits)
    path = tmp_path / "damaged.kvrn"
    path.write_bytes(damaged)
    readers = [pykorvane.verify, pykorvane.value_counts]
    if match != "the checksum does not match the contents":  # what the end alone shows
        readers += [pykorvane.metadata, pykorvane.header]
    for source in (damaged, path):
        for reader in readers:
            with pytest.raises(ValueError, match=f"Data is corrupt: {match}"):
                reader(source)
    for decoder, source in ((pykorvane.decode, damaged), (pykorvane.read, path)):
        with pytest.raises(ValueError, match=f"Data is corrupt: {match}"):
            decoder(source)
    if dtype == "uint8" and not compact:
        np.testing.assert_array_equal(_pykorvane.decode(damaged), mask_of(dtype))


def test_a_section_cut_short_is_refused() -> None:
    data = pykorvane.encode(mask_of("uint8"), metadata={"extra": {}})
    with pytest.raises(ValueError, match="reaches past the end of the container"):
        pykorvane.decode(data[:-8])
    compact = pykorvane.encode(mask_of("uint8"), compact=True, metadata={"extra": {}})
    with pytest.raises(ValueError, match="reaches past the end of the container"):
        pykorvane.metadata(compact[:-8])


@pytest.mark.parametrize(("dtype", "compact"), KINDS)
def test_no_single_flipped_bit_of_a_sealed_container_goes_unnoticed(
    dtype: str, compact: bool
) -> None:
    data = pykorvane.encode(
        mask_of(dtype), checksum=True, compact=compact, metadata={"names": {3: "c"}}
    )
    for offset in range(len(data)):
        damaged = flip(data, offset, 1 << offset % 8)
        with pytest.raises(ValueError):
            pykorvane.verify(damaged)


@pytest.mark.parametrize(("dtype", "compact"), KINDS)
def test_a_mask_without_pixels_carries_it_after_its_bare_header(dtype: str, compact: bool) -> None:
    for sealed in (False, True):
        data = pykorvane.encode(
            np.zeros((0, 5), dtype), checksum=sealed, compact=compact, metadata=METADATA
        )
        assert pykorvane.metadata(data) == METADATA
        assert pykorvane.verify(data, require_checksum=sealed) is sealed
        assert pykorvane.decode(data).shape == (0, 5)
