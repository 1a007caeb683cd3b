"""The numcodecs codec and the Zarr v3 codec, judged by those libraries'
own expectations: registry lookup, config round trip, equality, pickling,
and arrays of any dimensionality read back unchanged."""

from __future__ import annotations

import array
import json
import pickle

import numpy as np
import pytest
from conftest import container_header

numcodecs = pytest.importorskip("numcodecs")

import pykorvane  # noqa: E402
from pykorvane.numcodecs import Korvane  # noqa: E402

VOLUME = (np.indices((6, 20, 30)).sum(axis=0) // 7 % 5).astype(np.uint8)
#: Labels beyond one byte, at both ends of a signed range.
WIDE_VOLUME = (VOLUME.astype(np.int64) * 20_011 - 30_000).astype(np.int32)


def _claiming_width(container: bytes, width: int) -> bytes:
    """The container with its header's width field replaced."""
    return container[:16] + width.to_bytes(4, "little") + container[20:]


@pytest.mark.parametrize(
    "chunk",
    [
        VOLUME[0, 0],
        VOLUME[0],
        VOLUME,
        VOLUME[..., None],
        VOLUME.astype(bool),
        VOLUME.view(np.int8),
        np.asfortranarray(VOLUME),
        VOLUME[:, ::2, ::3],
        WIDE_VOLUME.astype(np.uint16) + 3,
        WIDE_VOLUME.astype(np.int16),
        np.asfortranarray(WIDE_VOLUME),
        WIDE_VOLUME.astype(np.int64) << 32,
    ],
    ids=["1-D", "2-D", "3-D", "4-D", "bool", "int8", "fortran", "strided"]
    + ["uint16", "int16", "int32-fortran", "int64"],
)
def test_numcodecs_round_trips_every_source_and_target(chunk: np.ndarray) -> None:
    """What numcodecs asks of a codec: a chunk given as any buffer encodes,
    any buffer of the encoding decodes, into a new buffer or into out, and
    the bytes come back in the chunk's memory order."""
    from numcodecs.compat import ensure_ndarray

    codec = Korvane()
    order = "F" if chunk.flags.f_contiguous and not chunk.flags.c_contiguous else "C"

    def assert_is_chunk(result: object) -> None:
        values = ensure_ndarray(result).view(chunk.dtype).reshape(chunk.shape, order=order)
        np.testing.assert_array_equal(values, chunk)

    raw = chunk.tobytes(order="A")
    for source in (chunk, raw, bytearray(raw), array.array("b", raw)):
        encoded = codec.encode(source)
        for data in (encoded, bytearray(encoded), np.frombuffer(encoded, np.uint8)):
            assert_is_chunk(codec.decode(data))
    for out in (np.empty_like(chunk), bytearray(chunk.nbytes)):
        codec.decode(encoded, out=out)
        assert_is_chunk(out)


def test_numcodecs_finds_it_by_id_and_round_trips_its_config() -> None:
    codec = numcodecs.get_codec({"id": "korvane"})
    assert isinstance(codec, Korvane) and codec.get_config() == {"id": "korvane"}
    assert numcodecs.get_codec(json.loads(json.dumps(codec.get_config()))) == codec
    assert pickle.loads(pickle.dumps(codec)) == codec
    assert eval(repr(codec), {"Korvane": Korvane}) == codec


#: Configurations no version writes: each must be refused, never read as
#: some other setting.
BAD_OPTIONS = [
    ({"checksum": "false"}, TypeError),
    ({"checksum": 0}, TypeError),
    ({"checksum": None}, TypeError),
    ({"checksum": True, "level": 3}, ValueError),
    ({"chcksum": True}, ValueError),
    # Threads belong to the machine that reads a store, not to its metadata.
    ({"threads": 2}, ValueError),
]


@pytest.fixture
def threads_seen(monkeypatch) -> list[object]:
    """The threads of every encode and decode call made through the package."""
    import pykorvane

    seen: list[object] = []

    def spy_on(original):  # type: ignore[no-untyped-def]
        def spy(*args, **kwargs):  # type: ignore[no-untyped-def]
            seen.append(kwargs.get("threads", "not given"))
            return original(*args, **kwargs)

        return spy

    for name in ("encode", "decode"):
        monkeypatch.setattr(pykorvane, name, spy_on(getattr(pykorvane, name)))
    return seen


@pytest.mark.parametrize(("options", "error"), BAD_OPTIONS)
def test_numcodecs_config_refuses_wrong_types_and_unknown_keys(options, error) -> None:
    with pytest.raises(error):
        numcodecs.get_codec({"id": "korvane", **options})
    with pytest.raises(error):
        Korvane.from_config(options)


@pytest.mark.parametrize("options", [{}, {"checksum": False}, {"checksum": True}])
def test_numcodecs_config_takes_booleans(options) -> None:
    codec = numcodecs.get_codec({"id": "korvane", **options})
    assert codec.checksum is options.get("checksum", False)


def test_numcodecs_gives_each_chunk_one_thread(threads_seen) -> None:
    codec = Korvane(checksum=True)
    encoded = codec.encode(VOLUME)
    codec.decode(encoded)
    codec.decode(encoded, out=np.zeros_like(VOLUME))
    codec.decode(encoded, out=np.zeros((6, 20, 60), np.uint8)[:, :, ::2])  # copied
    assert threads_seen == [1, 1, 1, 1]


def test_numcodecs_decodes_straight_into_out() -> None:
    encoded = Korvane().encode(VOLUME)
    out = np.zeros_like(VOLUME)
    assert Korvane().decode(encoded, out=out) is out
    np.testing.assert_array_equal(out, VOLUME)
    strided = np.zeros((6, 20, 60), np.uint8)[:, :, ::2]  # no in-place view: copied
    Korvane().decode(encoded, out=strided)
    np.testing.assert_array_equal(strided, VOLUME)
    with pytest.raises(ValueError):
        Korvane().decode(encoded, out=np.zeros(VOLUME.size + 1, np.uint8))


def test_numcodecs_compares_out_with_the_header_before_decoding() -> None:
    import resource

    # 28 bytes claiming 2 x (2**31 - 1) pixels: 4 GiB if it were decoded first.
    bomb = container_header(2, 2**31 - 1) + bytes(8)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(ValueError, match="out holds 4096 bytes, but the chunk decodes to"):
        Korvane().decode(bomb, out=np.empty(4096, np.uint8))
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 64 << 10  # KiB


@pytest.mark.parametrize(
    ("shape", "folded"),
    [
        ((8, 512, 512, 1), (4096, 512)),
        ((512, 1), (1, 512)),
        ((4, 1, 6), (4, 6)),
        ((1, 1), (1, 1)),
        ((), (1, 1)),
        ((0, 5, 1), (0, 5)),
    ],
)
def test_trailing_unit_axes_are_dropped_before_folding(shape, folded) -> None:
    from pykorvane._folding import folded_shape

    assert folded_shape(shape) == folded


def test_channel_axis_does_not_turn_chunks_into_columns() -> None:
    slab = np.repeat(VOLUME[:1, :1, :], 512, axis=1)[..., None]  # (1, 512, 30, 1)
    assert len(Korvane().encode(slab)) == len(Korvane().encode(slab[..., 0]))


def test_numcodecs_reads_chunks_folded_another_way() -> None:
    column = Korvane().encode(np.ascontiguousarray(VOLUME.reshape(-1, 1)))
    np.testing.assert_array_equal(Korvane().decode(column).reshape(VOLUME.shape), VOLUME)
    out = np.zeros_like(VOLUME)
    Korvane().decode(column, out=out)
    np.testing.assert_array_equal(out, VOLUME)


def test_numcodecs_decodes_wide_chunks_into_out_of_their_bytes() -> None:
    wide = WIDE_VOLUME.astype(np.uint16)
    encoded = Korvane().encode(wide)
    out = np.zeros_like(wide)
    assert Korvane().decode(encoded, out=out) is out
    np.testing.assert_array_equal(out, wide)
    as_bytes = np.zeros(wide.nbytes + 1, np.uint8)[1:]  # not on a 2-byte boundary: copied
    Korvane().decode(encoded, out=as_bytes)
    np.testing.assert_array_equal(as_bytes.view(np.uint16).reshape(wide.shape), wide)
    with pytest.raises(ValueError, match="decodes to 120 x 30 uint16 values = 7200 bytes"):
        Korvane().decode(encoded, out=np.zeros(wide.size, np.uint8))


@pytest.mark.parametrize(
    ("chunk", "error"),
    [
        (VOLUME.astype(np.float32), "integers of 1, 2, 4 or 8 bytes.*float32"),
        (VOLUME.astype(np.complex64), "integers of 1, 2, 4 or 8 bytes.*complex64"),
        (WIDE_VOLUME.astype(">u2"), "host's byte order, got >u2"),
    ],
)
def test_numcodecs_refuses_what_it_cannot_store(chunk, error) -> None:
    with pytest.raises(ValueError, match=error):
        Korvane().encode(chunk)


class TestZarr:
    @pytest.fixture(autouse=True)
    def _zarr(self) -> None:
        self.zarr = pytest.importorskip("zarr", minversion="3.1")

    def create(self, store, **options):
        from pykorvane.zarr import KorvaneCodec

        settings = dict(shape=VOLUME.shape, chunks=(2, 8, 16), dtype="uint8", fill_value=0)
        settings.update(options)
        return self.zarr.create_array(
            store, serializer=KorvaneCodec(), compressors=None, **settings
        )

    def test_codec_is_found_by_name_and_round_trips(self) -> None:
        from zarr.registry import get_codec_class

        from pykorvane.zarr import KorvaneCodec

        codec = KorvaneCodec()
        assert get_codec_class("korvane") is KorvaneCodec
        assert KorvaneCodec.from_dict(json.loads(json.dumps(codec.to_dict()))) == codec
        assert pickle.loads(pickle.dumps(codec)) == codec and hash(codec) == hash(KorvaneCodec())

    @pytest.mark.parametrize(("options", "error"), BAD_OPTIONS)
    def test_config_refuses_wrong_types_and_unknown_keys(self, options, error) -> None:
        from pykorvane.zarr import KorvaneCodec

        with pytest.raises(error):
            KorvaneCodec.from_dict({"name": "korvane", "configuration": options})

    def test_each_chunk_gets_one_thread(self, tmp_path, threads_seen) -> None:
        from pykorvane.zarr import chunk_counts

        array = self.create(tmp_path / "v.zarr")
        array[:] = VOLUME
        np.testing.assert_array_equal(array[:], VOLUME)
        chunk_counts(array, (0, 2, 1))  # an edge chunk, decoded
        assert threads_seen and set(threads_seen) == {1}

    @pytest.mark.parametrize("coords", [(5, 5), (-1, 0), (0, 2), (0,), (0, 0, 0)])
    def test_chunk_counts_refuses_chunks_outside_the_grid(self, tmp_path, coords) -> None:
        from pykorvane.zarr import chunk_counts

        array = self.create(tmp_path / "v.zarr", shape=(10, 10), chunks=(5, 5))
        array[:] = VOLUME[0, :10, :10]
        assert chunk_counts(array, (1, 1)).sum() == 25
        with pytest.raises(IndexError):
            chunk_counts(array, coords)

    @pytest.mark.parametrize("dtype", ["uint8", "int8", "bool"])
    def test_array_reopened_from_disk_reads_back(self, tmp_path, dtype) -> None:
        source = VOLUME.astype(dtype) if dtype != "int8" else VOLUME.view(np.int8)
        self.create(tmp_path / "v.zarr", dtype=dtype)[:] = source
        metadata = json.loads((tmp_path / "v.zarr" / "zarr.json").read_text())
        assert metadata["codecs"] == [{"name": "korvane"}]
        # The metadata holds the dtype, so 1-byte chunks stay version 1.
        chunks = [path for path in (tmp_path / "v.zarr" / "c").rglob("*") if path.is_file()]
        assert chunks and all(path.read_bytes()[4] == 1 for path in chunks)
        reopened = self.zarr.open_array(tmp_path / "v.zarr", mode="r")
        np.testing.assert_array_equal(reopened[:], source)
        np.testing.assert_array_equal(reopened[1:5, 3:17, 7], source[1:5, 3:17, 7])

    def test_partial_edge_chunks_and_unwritten_chunks(self, tmp_path) -> None:
        array = self.create(tmp_path / "v.zarr", fill_value=9)
        array[0:2, 0:8, 0:16] = VOLUME[0:2, 0:8, 0:16]
        array[4:6, 16:20, 16:30] = VOLUME[4:6, 16:20, 16:30]  # a ragged edge chunk
        expected = np.full(VOLUME.shape, 9, np.uint8)
        expected[0:2, 0:8, 0:16] = VOLUME[0:2, 0:8, 0:16]
        expected[4:6, 16:20, 16:30] = VOLUME[4:6, 16:20, 16:30]
        np.testing.assert_array_equal(array[:], expected)

    @pytest.mark.parametrize("dtype", ["uint16", "int16", "uint32", "int64"])
    def test_wide_arrays_read_back_and_count_their_chunks(self, tmp_path, dtype) -> None:
        from pykorvane.zarr import chunk_counts

        source = (WIDE_VOLUME.astype(np.int64) + 30_000).astype(dtype)
        if np.dtype(dtype).kind == "i":
            source -= 30_000  # negative values keep their sign
        array = self.create(tmp_path / "v.zarr", dtype=dtype, fill_value=7)
        array[:4] = source[:4]
        array[4:, 16:] = source[4:, 16:]  # a ragged edge chunk
        expected = np.full_like(source, 7)
        expected[:4], expected[4:, 16:] = source[:4], source[4:, 16:]
        reopened = self.zarr.open_array(tmp_path / "v.zarr", mode="r")
        np.testing.assert_array_equal(reopened[:], expected)
        assert reopened.dtype == dtype
        for coords in [(0, 0, 0), (2, 2, 1), (2, 0, 0)]:  # stored, ragged, never written
            region = tuple(slice(i * c, (i + 1) * c) for i, c in zip(coords, array.chunks))
            values, counts = chunk_counts(reopened, coords)
            want_values, want_counts = np.unique(expected[region], return_counts=True)
            assert values.dtype == dtype and counts.dtype == np.int64
            np.testing.assert_array_equal(values, want_values)
            np.testing.assert_array_equal(counts, want_counts)

    @pytest.mark.parametrize(
        ("dtype", "container"),
        [
            ("uint8", pykorvane.encode(np.zeros((1024, 1024), np.uint8))),
            ("uint16", pykorvane.encode(np.full((16, 8), -1, np.int64))),
            ("uint16", pykorvane.encode(np.ones((16, 8), np.uint8))),
            ("uint64", _claiming_width(pykorvane.encode(np.zeros((1, 1), np.uint64)), 2**27)),
        ],
        ids=["another shape", "int64 in uint16", "8-bit in uint16", "1 x 2^27 in 44 bytes"],
    )
    def test_containers_that_are_not_their_chunk_are_refused(
        self, tmp_path, dtype, container
    ) -> None:
        from pykorvane.zarr import chunk_counts

        array = self.create(tmp_path / "v.zarr", shape=(4, 8, 12), chunks=(2, 8, 8), dtype=dtype)
        array[:] = 1
        for coords in [(0, 0, 0), (1, 0, 1)]:  # a whole chunk, counted; a ragged one, decoded
            key = array.metadata.encode_chunk_key(coords)
            (tmp_path / "v.zarr" / key).write_bytes(container)
            region = tuple(slice(i * c, (i + 1) * c) for i, c in zip(coords, array.chunks))
            with pytest.raises(ValueError, match="chunk container holds"):
                chunk_counts(array, coords)
            with pytest.raises(ValueError, match="chunk container holds"):
                array[region]

    def test_zarr_v2_stores_wide_chunks_through_numcodecs(self, tmp_path) -> None:
        source = WIDE_VOLUME.astype(np.uint16)
        array = self.zarr.create_array(
            tmp_path / "v2.zarr", shape=source.shape, chunks=(2, 8, 16), dtype="uint16",
            zarr_format=2, compressors=Korvane(), fill_value=0,
        )  # fmt: skip
        array[:] = source
        reopened = self.zarr.open_array(tmp_path / "v2.zarr", mode="r")
        np.testing.assert_array_equal(reopened[:], source)

    @pytest.mark.parametrize("zarr_format", [2, 3])
    def test_a_chunk_above_the_pixel_limit_reads_back(self, tmp_path, zarr_format) -> None:
        """Zarr v2 decodes without out or shape, v3 into the chunk's own
        shape: with default settings, every chunk the codecs wrote reads
        back, whole or sliced."""
        from pykorvane.zarr import KorvaneCodec

        side = 13_400  # 179,560,000 pixels, above pykorvane.DEFAULT_MAX_PIXELS
        assert side * side > pykorvane.MAX_PIXELS
        codecs = (
            {"compressors": Korvane()}
            if zarr_format == 2
            else {"serializer": KorvaneCodec(), "compressors": None}
        )
        array = self.zarr.create_array(
            tmp_path / "s.zarr", shape=(side, side), chunks=(side, side), dtype="uint8",
            zarr_format=zarr_format, fill_value=0, **codecs,
        )  # fmt: skip
        mask = np.zeros((side, side), np.uint8)
        mask[6000:6100, -50:] = 3
        array[:] = mask
        del mask
        reopened = self.zarr.open_array(tmp_path / "s.zarr", mode="r")
        np.testing.assert_array_equal(
            reopened[6098:6103, -52:-47], [[0, 0, 3, 3, 3]] * 2 + [[0] * 5] * 3
        )
        assert np.count_nonzero(reopened[:]) == 100 * 50

    @pytest.mark.parametrize("dtype", ["float32", "complex64"])
    def test_refuses_what_is_not_integer(self, tmp_path, dtype) -> None:
        with pytest.raises(ValueError, match="integers of 1, 2, 4 or 8 bytes.*" + dtype):
            self.create(tmp_path / "v.zarr", dtype=dtype)

    def test_wide_chunk_of_another_type_is_an_error(self, tmp_path) -> None:
        import pykorvane

        array = self.create(tmp_path / "v.zarr", dtype="uint16")
        array[:] = WIDE_VOLUME.astype(np.uint16)
        (tmp_path / "v.zarr" / "c" / "0" / "0" / "0").write_bytes(
            pykorvane.encode(np.zeros((16, 16), np.int16))
        )
        with pytest.raises(ValueError, match="holds int16 values, not the uint16"):
            self.zarr.open_array(tmp_path / "v.zarr", mode="r")[:]

    def test_chunk_of_another_shape_is_an_error(self, tmp_path) -> None:
        import pykorvane

        array = self.create(tmp_path / "v.zarr")
        array[:] = VOLUME
        (tmp_path / "v.zarr" / "c" / "0" / "0" / "0").write_bytes(
            pykorvane.encode(np.zeros((3, 3), np.uint8))
        )
        with pytest.raises(ValueError, match="holds 3 x 3 pixels, not the 256"):
            self.zarr.open_array(tmp_path / "v.zarr", mode="r")[:]

    def test_chunks_folded_the_old_way_stay_readable(self, tmp_path) -> None:
        import pykorvane

        array = self.create(tmp_path / "v.zarr", shape=(2, 8, 16, 1), chunks=(2, 8, 16, 1))
        array[:] = VOLUME[:2, :8, :16, None]
        # Written before trailing unit axes were dropped: one pixel per row.
        column = VOLUME[:2, :8, :16].reshape(-1, 1)
        (tmp_path / "v.zarr" / "c" / "0" / "0" / "0" / "0").write_bytes(pykorvane.encode(column))
        reopened = self.zarr.open_array(tmp_path / "v.zarr", mode="r")
        np.testing.assert_array_equal(reopened[:], VOLUME[:2, :8, :16, None])
