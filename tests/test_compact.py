"""Compact containers (version 3): every reader takes them as it takes the
others, their header and trailer follow the container's rules, and older
readers refuse them at their version check.

The body's bytes belong to the compact coder; nothing here depends on them
beyond their length being whole words.
"""

from __future__ import annotations

import contextlib
import io
import json
import os
import pickle
import struct
import threading

import numpy as np
import pytest
from conftest import HEADER_ERRORS

import _pykorvane
import pykorvane
from pykorvane import _native, _streams
from pykorvane.cli import main

HEADER_SIZE = 28
DTYPES = ["bool", "uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64"]


def sample(dtype: str, shape: tuple[int, int] = (37, 29)) -> np.ndarray:
    """Blobs and stripes, with each type's extremes among the values."""
    rows, columns = np.indices(shape)
    labels = (rows // 5) * 3 + (columns // 7) + ((rows + columns) % 11 == 0)
    kind = np.dtype(dtype)
    if kind == np.bool_:
        return (labels % 2).astype(bool)
    info = np.iinfo(kind)
    extremes = np.array([info.min, info.max, 0, 1], dtype=kind)
    mask = (labels % 13).astype(kind)
    mask[labels % 5 == 0] = extremes[(labels % 4)[labels % 5 == 0]]
    return mask


def fields(container: bytes) -> dict[str, int]:
    magic, version, w0, w1, w2, palette, height, width, code = struct.unpack_from(
        "<4sBBBBIIIB", container
    )
    body_words = int.from_bytes(container[21:28], "little")
    return {
        "version": version,
        "widths": (w0, w1, w2),
        "palette": palette,
        "shape": (height, width),
        "code": code,
        "body_words": body_words,
    }


@pytest.mark.parametrize("dtype", DTYPES)
def test_round_trips_every_dtype_through_every_decoder(dtype: str, tmp_path) -> None:
    mask = sample(dtype)
    data = pykorvane.encode(mask, compact=True)
    want = mask
    assert len(data) % 8 == 4
    for threads in (1, 4):
        decoded = pykorvane.decode(data, threads=threads)
        assert decoded.dtype == np.dtype(dtype)
        np.testing.assert_array_equal(decoded, want)
    out = np.full(mask.shape, 7, dtype=np.dtype(dtype))
    assert pykorvane.decode(data, out=out) is out
    np.testing.assert_array_equal(out, want)
    path = tmp_path / "mask.kvrn"
    pykorvane.write(path, mask, compact=True)
    assert path.read_bytes() == data
    np.testing.assert_array_equal(pykorvane.read(path, threads=3), want)
    region = (3, 5, 30, 17)
    for source, read in ((data, pykorvane.decode), (path, pykorvane.read)):
        np.testing.assert_array_equal(read(source, region=region), want[3:30, 5:17])
        target = np.empty((27, 12), dtype=np.dtype(dtype))
        read(source, region=region, out=target)
        np.testing.assert_array_equal(target, want[3:30, 5:17])


@pytest.mark.parametrize("dtype", DTYPES)
def test_queries_answer_as_for_the_other_versions(dtype: str) -> None:
    mask = sample(dtype)
    compact = pykorvane.encode(mask, compact=True)
    plain = pykorvane.encode(mask)
    np.testing.assert_array_equal(pykorvane.labels(compact), pykorvane.labels(plain))
    for left, right in zip(pykorvane.value_counts(compact), pykorvane.value_counts(plain)):
        np.testing.assert_array_equal(left, right)
    assert pykorvane.bboxes(compact) == pykorvane.bboxes(plain)
    if dtype == "uint8":
        np.testing.assert_array_equal(pykorvane.counts(compact), pykorvane.counts(plain))
    assert pykorvane.verify(compact) is False
    assert pykorvane.verify(pykorvane.encode(mask, compact=True, checksum=True)) is True


def test_header_and_info_report_the_shape_type_and_palette(tmp_path) -> None:
    mask = sample("int32", (6, 9))
    data = pykorvane.encode(mask, compact=True)
    stored = fields(data)
    assert stored["version"] == 3
    assert stored["widths"] == (0, 0, 0)
    assert stored["palette"] == len(np.unique(mask))
    assert stored["shape"] == (6, 9)
    assert stored["code"] == 0x82
    assert HEADER_SIZE + 8 * stored["body_words"] == len(data)
    header = pykorvane.header(data)
    assert header == pykorvane.Header(
        0, 0, stored["palette"], 0, 6, 9, value_type="int32", compact=True
    )
    assert header != pykorvane.header(pykorvane.encode(mask))
    assert header.compact and "compact=True" in repr(header)
    assert pickle.loads(pickle.dumps(header)) == header
    assert not pykorvane.header(pykorvane.encode(mask)).compact
    path = tmp_path / "m.kvrn"
    path.write_bytes(data)
    info = pykorvane.info(path)
    assert info["compact"] is True and info["value_type"] == "int32"
    assert info["shape"] == (6, 9) and info["unique_symbols_count"] == stored["palette"]
    pykorvane.write(path, mask)
    assert pykorvane.info(path)["compact"] is False


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (4, 0)])
def test_masks_without_pixels_are_a_bare_header(shape: tuple[int, int]) -> None:
    data = pykorvane.encode(np.zeros(shape, np.uint16), compact=True)
    assert len(data) == HEADER_SIZE
    assert fields(data)["body_words"] == 0 and fields(data)["palette"] == 0
    decoded = pykorvane.decode(data)
    assert decoded.shape == shape and decoded.dtype == np.uint16
    sealed = pykorvane.encode(np.zeros(shape, np.uint16), compact=True, checksum=True)
    assert len(sealed) == HEADER_SIZE + 8 and pykorvane.verify(sealed)


@pytest.mark.parametrize("value_type", [0x00, 0x03])
def test_a_header_of_no_columns_and_endless_rows_is_answered_without_its_rows(
    value_type: int,
) -> None:
    # 2^32 - 1 rows of no columns: nothing to decode, and nothing walked.
    data = (
        b"kvrn\x03\x00\x00\x00"
        + struct.pack("<III", 0, 0xFFFFFFFF, 0)
        + bytes([value_type])
        + bytes(7)
    )
    assert pykorvane.decode(data).shape == (0xFFFFFFFF, 0)
    assert pykorvane.verify(data) is False
    assert len(pykorvane.labels(data)) == 0
    values, counts = pykorvane.value_counts(data)
    assert len(values) == len(counts) == 0
    assert pykorvane.bboxes(data) == {}


def test_a_one_pixel_mask_and_a_single_row() -> None:
    for mask in (np.array([[9]], np.uint8), np.arange(1000, dtype=np.uint64)[None, :] * 77):
        data = pykorvane.encode(mask, compact=True)
        np.testing.assert_array_equal(pykorvane.decode(data), mask)


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_container_is_the_same_for_every_thread_count(threads: int) -> None:
    mask = sample("uint32", (300, 200))
    assert pykorvane.encode(mask, compact=True, threads=threads) == pykorvane.encode(
        mask, compact=True
    )


class TestOlderReaders:
    DATA = pykorvane.encode(sample("uint8"), compact=True)

    def test_the_minimal_module_refuses_it_as_a_different_version(self, tmp_path) -> None:
        path = tmp_path / "compact.kvrn"
        path.write_bytes(self.DATA)
        for call, argument in (
            (_pykorvane.decode, self.DATA),
            (_pykorvane.read, str(path)),
            (_pykorvane.info, str(path)),
        ):
            with pytest.raises(ValueError, match=HEADER_ERRORS["version"]):
                call(argument)

    @pytest.mark.parametrize("dtype", DTYPES)
    def test_every_container_passes_the_length_rule(self, dtype: str) -> None:
        for checksum in (False, True):
            data = pykorvane.encode(sample(dtype), compact=True, checksum=checksum)
            assert (len(data) - 20) % 8 == 0


class TestDamage:
    MASK = sample("uint16")
    DATA = pykorvane.encode(MASK, compact=True)
    SEALED = pykorvane.encode(MASK, compact=True, checksum=True)

    @staticmethod
    def with_byte(data: bytes, offset: int, value: int) -> bytes:
        changed = bytearray(data)
        changed[offset] = value
        return bytes(changed)

    @staticmethod
    def with_body_words(data: bytes, words: int) -> bytes:
        return data[:21] + words.to_bytes(7, "little") + data[28:]

    @pytest.mark.parametrize(
        ("offset", "value", "message"),
        [
            (20, 0x04, "value type code 0x04 is unknown"),
            # Reserved in the one table, but no version stores them yet.
            (20, 0x84, "value type code 0x84 is unknown"),
            (20, 0x41, "value type code 0x41 is unknown"),
            (5, 1, "reserved header bytes 5 to 7 are not zero"),
            (7, 2, "reserved header bytes 5 to 7 are not zero"),
        ],
    )
    def test_header_word_and_reserved_bytes(self, offset: int, value: int, message: str) -> None:
        damaged = self.with_byte(self.DATA, offset, value)
        for call in (pykorvane.decode, pykorvane.header, pykorvane.verify, pykorvane.labels):
            with pytest.raises(ValueError, match=message):
                call(damaged)

    def test_a_header_cut_before_its_word_is_missing(self, tmp_path) -> None:
        path = tmp_path / "short.kvrn"
        path.write_bytes(self.DATA[:20])
        for call, source in ((pykorvane.decode, self.DATA[:20]), (pykorvane.read, path)):
            with pytest.raises(ValueError, match=HEADER_ERRORS["missing"]):
                call(source)

    @pytest.mark.parametrize("data_name", ["DATA", "SEALED"])
    def test_a_body_longer_than_the_container_is_corrupt(self, data_name: str, tmp_path) -> None:
        data = getattr(self, data_name)
        words = fields(self.DATA)["body_words"]
        path = tmp_path / "long.kvrn"
        for damaged in (self.with_body_words(data, words + 2), self.DATA[:-8]):
            path.write_bytes(damaged)
            for call, source in ((pykorvane.decode, damaged), (pykorvane.read, path)):
                with pytest.raises(ValueError, match="Data is corrupt: the header records a body"):
                    call(source)

    def test_the_palette_count_must_fit_the_pixels(self) -> None:
        damaged = self.DATA[:8] + struct.pack("<I", self.MASK.size + 1) + self.DATA[12:]
        with pytest.raises(ValueError, match="Data is corrupt: the palette has"):
            pykorvane.header(damaged)

    @pytest.mark.parametrize(
        ("damage", "message"),
        [
            (lambda d: d[:-1] + bytes([d[-1] ^ 0x01]), "the checksum trailer is damaged"),
            (lambda d: d + bytes(8), "data follows the checksum trailer"),
            (lambda d: d[:-8] + bytes([d[-8] ^ 0x10]) + d[-7:], "the checksum does not match"),
            # Whether the body's coder or the checksum finds it first.
            (lambda d: d[:40] + bytes([d[40] ^ 0x10]) + d[41:], "Data is corrupt: "),
        ],
        ids=["tag", "appended", "crc", "body"],
    )
    def test_the_trailer_follows_the_container_rules(self, damage, message: str) -> None:
        damaged = damage(self.SEALED)
        for call in (pykorvane.decode, pykorvane.verify, pykorvane.value_counts):
            with pytest.raises(ValueError, match=message):
                call(damaged)

    def test_unsealed_words_after_the_body_mean_nothing(self) -> None:
        extended = self.DATA + bytes(8) + b"anything"
        np.testing.assert_array_equal(pykorvane.decode(extended), self.MASK)
        with pytest.raises(ValueError, match="Data has no checksum, but one is required."):
            pykorvane.decode(extended, require_checksum=True)
        assert pykorvane.decode(self.SEALED, require_checksum=True).dtype == np.uint16

    def test_the_pixel_limit_applies(self) -> None:
        with pytest.raises(pykorvane.DecompressionBombError):
            pykorvane.decode(self.DATA, max_pixels=self.MASK.size - 1)
        with pytest.raises(pykorvane.DecompressionBombError):
            pykorvane.bboxes(self.DATA, max_pixels=10)


def test_readers_stop_at_the_recorded_body() -> None:
    data = pykorvane.encode(sample("uint8"), compact=True, checksum=True)
    # After the body: room for the largest metadata section, the trailer and one more word.
    bound = len(data) - 8 + 16 + 16 + pykorvane.MAX_METADATA_BYTES
    assert _native._read_bound(data[:HEADER_SIZE]) == bound
    stream = io.BytesIO(data + b"\0" * (bound - len(data) + 1000))
    assert _streams.read_container(stream) == data + b"\0" * (bound - len(data))


def test_files_and_fifos_are_read_as_far_as_the_body(tmp_path) -> None:
    mask = sample("int64")
    data = pykorvane.encode(mask, compact=True)
    path = tmp_path / "padded.kvrn"
    path.write_bytes(data + bytes(1 << 16))
    np.testing.assert_array_equal(pykorvane.read(path), mask)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)

    def feed() -> None:
        # More than a pipe holds: the reader must stop and close it.
        with contextlib.suppress(BrokenPipeError), open(fifo, "wb") as stream:
            stream.write(data + bytes(1 << 22))

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    np.testing.assert_array_equal(pykorvane.read(fifo), mask)
    writer.join()


def test_numcodecs_codec_stores_compact_only_when_on() -> None:
    codec_module = pytest.importorskip("pykorvane.numcodecs")
    plain = codec_module.Korvane()
    compact = codec_module.Korvane(compact=True)
    assert plain.get_config() == {"id": "korvane"}
    assert compact.get_config() == {"id": "korvane", "compact": True}
    assert codec_module.Korvane.from_config(compact.get_config()).compact
    assert repr(codec_module.Korvane(checksum=True, compact=True)) == (
        "Korvane(checksum=True, compact=True)"
    )
    chunk = sample("int16", (16, 24))
    encoded = compact.encode(chunk)
    assert pykorvane.header(encoded).compact
    np.testing.assert_array_equal(plain.decode(encoded), chunk.reshape(-1))
    with pytest.raises(TypeError, match="compact option must be true or false"):
        codec_module.Korvane(compact="false")


def test_zarr_codec_stores_compact_only_when_on() -> None:
    zarr_codec = pytest.importorskip("pykorvane.zarr")
    zarr = pytest.importorskip("zarr")
    codec = zarr_codec.KorvaneCodec(compact=True)
    assert codec.to_dict() == {"name": "korvane", "configuration": {"compact": True}}
    assert zarr_codec.KorvaneCodec().to_dict() == {"name": "korvane"}
    assert zarr_codec.KorvaneCodec.from_dict(codec.to_dict()) == codec
    mask = sample("uint32", (40, 30))
    array = zarr.create_array(
        store={}, shape=mask.shape, chunks=(16, 16), dtype=mask.dtype, serializer=codec
    )
    array[...] = mask
    np.testing.assert_array_equal(array[...], mask)


@pytest.mark.parametrize("command", ["encode", "convert"])
def test_cli_writes_compact_containers(command: str, tmp_path, capsys) -> None:
    mask = sample("uint16", (12, 10))
    source = tmp_path / "in" / "mask.npy"
    source.parent.mkdir()
    np.save(source, mask)
    if command == "encode":
        target = tmp_path / "mask.kvrn"
        assert main(["encode", str(source), str(target), "--compact"]) == 0
    else:
        target = tmp_path / "out" / "mask.kvrn"
        arguments = ["convert", str(source.parent), str(target.parent), "--to", "kvrn"]
        assert main([*arguments, "--compact", "--quiet"]) == 0
    assert pykorvane.header(target).compact
    np.testing.assert_array_equal(pykorvane.read(target), mask)
    capsys.readouterr()
    assert main(["info", "--json", str(target)]) == 0
    assert json.loads(capsys.readouterr().out)[0]["compact"] is True
    assert main(["info", str(target)]) == 0
    assert "compact" in capsys.readouterr().out
