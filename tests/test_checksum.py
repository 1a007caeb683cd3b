"""The integrity trailer: sealed containers, their readers, and checking a
container completely without decoding it."""

from __future__ import annotations

import textwrap
from pathlib import Path

import numpy as np
import pytest
from conftest import GOLDEN, SEALED_GOLDEN, container_header, label_map, run_python

import _pykorvane
import pykorvane

TAG = b"C32C"


def crc32c(data: bytes) -> int:
    """CRC-32C bit by bit, as its definition says: a reference independent of
    the compiled code."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def test_reference_crc_has_the_published_check_value() -> None:
    assert crc32c(b"123456789") == 0xE3069283


@pytest.mark.parametrize("name", sorted(SEALED_GOLDEN))
def test_sealed_containers_are_the_plain_ones_plus_a_trailer(name: str) -> None:
    entry = SEALED_GOLDEN[name]
    plain = entry.container[:-8]
    assert pykorvane.encode(entry.mask, checksum=True) == entry.container
    assert pykorvane.encode(entry.mask) == _pykorvane.encode(entry.mask) == plain
    assert entry.container[-8:] == crc32c(plain).to_bytes(4, "little") + TAG
    assert len(entry.container) % 8 == 4


@pytest.mark.parametrize("name", sorted(SEALED_GOLDEN))
def test_every_reader_takes_sealed_containers(tmp_path: Path, name: str) -> None:
    entry = SEALED_GOLDEN[name]
    path = tmp_path / "sealed.kvrn"
    pykorvane.write(path, entry.mask, checksum=True)
    assert path.read_bytes() == entry.container
    for decoded in (
        pykorvane.decode(entry.container, require_checksum=True),
        pykorvane.read(path, require_checksum=True),
        _pykorvane.decode(entry.container),
        _pykorvane.read(str(path)),
    ):
        np.testing.assert_array_equal(decoded, entry.mask)
    out = np.empty(entry.mask.shape, np.uint8)
    pykorvane.decode(entry.container, out=out, require_checksum=True)
    np.testing.assert_array_equal(out, entry.mask)
    assert pykorvane.verify(entry.container) is True
    assert pykorvane.verify(path, require_checksum=True) is True


def flips(data: bytes) -> list[bytes]:
    return [
        data[:i] + bytes([data[i] ^ (1 << bit)]) + data[i + 1 :]
        for i in range(len(data))
        for bit in range(8)
    ]


def test_with_a_required_checksum_every_single_bit_flip_is_refused() -> None:
    sealed = pykorvane.encode(label_map(12, 40, seed=3), checksum=True)
    for damaged in flips(sealed):
        with pytest.raises(ValueError):
            pykorvane.decode(damaged, require_checksum=True)
        with pytest.raises(ValueError):
            pykorvane.verify(damaged, require_checksum=True)


def wrong_decodes(containers: list[bytes], mask: np.ndarray) -> int:
    """How many of containers decode without error to something else than mask."""
    wrong = 0
    for data in containers:
        try:
            decoded = pykorvane.decode(data)
        except ValueError:
            continue
        wrong += decoded.shape != mask.shape or not np.array_equal(decoded, mask)
    return wrong


def test_a_checksum_catches_body_flips_even_when_not_required() -> None:
    mask = label_map(12, 40, seed=3)
    plain = pykorvane.encode(mask)
    sealed = pykorvane.encode(mask, checksum=True)
    body_flips = flips(plain)[20 * 8 :]
    # Without a checksum many flipped bits still make a consistent body.
    assert wrong_decodes(body_flips, mask) > len(body_flips) // 4
    # With one, only a flip that moves the end of the fields (so that the
    # trailer no longer follows them directly) can pass as unsealed; that is
    # what require_checksum is for.
    assert wrong_decodes([damaged + sealed[-8:] for damaged in body_flips], mask) <= 2


def test_a_torn_file_is_caught_only_when_a_checksum_is_required(tmp_path: Path) -> None:
    mask = label_map(40, 64, seed=5)
    sealed = pykorvane.encode(mask, checksum=True)
    torn = sealed[: len(sealed) // 2] + bytes(len(sealed) - len(sealed) // 2)
    path = tmp_path / "torn.kvrn"
    path.write_bytes(torn)
    for read in (
        lambda **k: pykorvane.decode(torn, **k),
        lambda **k: pykorvane.read(path, **k),
        lambda **k: pykorvane.verify(torn, **k),
    ):
        with pytest.raises(ValueError, match="Data (has no checksum|is corrupt)"):
            read(require_checksum=True)


def test_verify_says_whether_it_checked_a_checksum(tmp_path: Path) -> None:
    mask = label_map(30, 50, seed=1)
    assert pykorvane.verify(pykorvane.encode(mask)) is False
    assert pykorvane.verify(pykorvane.encode(mask, checksum=True)) is True
    with pytest.raises(ValueError, match="^Data has no checksum, but one is required.$"):
        pykorvane.verify(pykorvane.encode(mask), require_checksum=True)
    with pytest.raises(ValueError, match="^Data is corrupt: "):
        pykorvane.verify(pykorvane.encode(mask)[:-8])
    path = tmp_path / "bad.kvrn"
    path.write_bytes(pykorvane.encode(mask)[:-8])
    with pytest.raises(ValueError, match=f"^Error while reading file {path}: Data is corrupt: "):
        pykorvane.verify(path)


def test_verify_agrees_with_the_decoder_on_the_golden_containers() -> None:
    for entry in GOLDEN.values():
        assert pykorvane.verify(entry.container) is False


def huge_but_consistent() -> dict[str, bytes]:
    """Containers that are small and consistent but describe huge masks."""
    # 2**24 rows of 4096 columns: the first row one run, every later row a
    # repeat (a 1-bit run count of 0). About 2 MB of body for 64 GiB of mask.
    rows, width = 2**24, 4096
    bits = 8 + 1 + 13 + (rows - 1)
    fields = 0 | (1 << 8) | (width << 9)
    body = fields.to_bytes(3, "little") + bytes(-(-bits // 64) * 8 - 3)
    tall = container_header(rows, width, widths=(0, 13, 1)) + body
    # 2 x (2**31 - 1): one run of the largest length, then a repeat.
    wide_width = 2**31 - 1
    wide_fields = 0 | (1 << 8) | (wide_width << 9)
    wide = container_header(2, wide_width, widths=(0, 31, 1)) + wide_fields.to_bytes(8, "little")
    return {"tall": tall, "wide": wide}


def test_verify_needs_no_memory_of_the_masks_size(tmp_path: Path) -> None:
    containers = huge_but_consistent()
    assert len(containers["tall"]) < 2_200_000 and len(containers["wide"]) == 28
    paths = {}
    for name, data in containers.items():
        paths[name] = tmp_path / f"{name}.kvrn"
        paths[name].write_bytes(data)
    code = textwrap.dedent(f"""
        import resource
        import pykorvane
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))
        for path in {[str(p) for p in paths.values()]!r}:
            data = open(path, "rb").read()
            print(pykorvane.verify(path), pykorvane.verify(data))
    """)
    child = run_python(code)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.split() == ["False"] * 4


class TestCodecOption:
    numcodecs = pytest.importorskip("numcodecs")

    def test_numcodecs_config_names_the_option_only_when_on(self) -> None:
        from pykorvane.numcodecs import Korvane

        assert Korvane().get_config() == {"id": "korvane"}
        sealed = self.numcodecs.get_codec({"id": "korvane", "checksum": True})
        assert sealed == Korvane(checksum=True) != Korvane()
        assert eval(repr(sealed), {"Korvane": Korvane}) == sealed
        chunk = label_map(20, 30, seed=2)
        encoded = sealed.encode(chunk)
        assert encoded[-4:] == TAG
        np.testing.assert_array_equal(sealed.decode(encoded).reshape(chunk.shape), chunk)
        with pytest.raises(ValueError, match="no checksum"):
            sealed.decode(Korvane().encode(chunk))
        with pytest.raises(ValueError, match="no checksum"):
            sealed.decode(Korvane().encode(chunk), out=np.empty_like(chunk))

    def test_zarr_metadata_names_the_option_only_when_on(self, tmp_path: Path) -> None:
        zarr = pytest.importorskip("zarr", minversion="3.1")
        import json

        from pykorvane.zarr import KorvaneCodec

        volume = np.stack([label_map(16, 24, seed=s) for s in range(4)])
        for codec, expected in [
            (KorvaneCodec(), {"name": "korvane"}),
            (KorvaneCodec(checksum=True), {"name": "korvane", "configuration": {"checksum": True}}),
        ]:
            store = tmp_path / f"{codec.checksum}.zarr"
            array = zarr.create_array(
                store,
                shape=volume.shape,
                chunks=(2, 16, 24),
                dtype="uint8",
                serializer=codec,
                compressors=None,
            )
            array[:] = volume
            metadata = json.loads((store / "zarr.json").read_text())
            assert metadata["codecs"] == [expected]
            np.testing.assert_array_equal(zarr.open_array(store, mode="r")[:], volume)
        sealed_store = tmp_path / "True.zarr"
        chunk_file = sealed_store / "c" / "0" / "0" / "0"
        data = chunk_file.read_bytes()
        chunk_file.write_bytes(data[: len(data) // 2] + bytes(len(data) - len(data) // 2))
        with pytest.raises(ValueError):
            zarr.open_array(sealed_store, mode="r")[:]


def flip_bits(data: bytes, *bits: int) -> bytes:
    flipped = bytearray(data)
    for bit in bits:
        flipped[bit // 8] ^= 1 << (bit % 8)
    return bytes(flipped)


TAG_BIT = -32  # the tag is the last 4 bytes of a sealed container


@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda sealed: sealed + bytes(8), "data follows the checksum trailer"),
        (lambda sealed: sealed + sealed[-8:], "data follows the checksum trailer"),
        (
            lambda sealed: flip_bits(sealed, 8 * len(sealed) + TAG_BIT + 5),
            "the checksum trailer is damaged",
        ),
        (
            lambda sealed: flip_bits(sealed, 8 * len(sealed) - 1, 8 * len(sealed) + TAG_BIT),
            "the checksum trailer is damaged",
        ),
    ],
    ids=["zero-word-appended", "trailer-repeated", "one-tag-bit", "two-tag-bits"],
)
def test_damage_around_the_trailer_never_switches_the_checksum_off(
    tmp_path: Path, damage, message: str
) -> None:
    mask = label_map(30, 50, seed=2)
    sealed = pykorvane.encode(mask, checksum=True)
    # A palette bit: the body stays consistent but decodes to the wrong mask.
    damaged = damage(flip_bits(sealed, 20 * 8 + 9))
    path = tmp_path / "damaged.kvrn"
    path.write_bytes(damaged)
    expected = f"^Data is corrupt: {message}.$"
    for call in (
        lambda: pykorvane.decode(damaged),
        lambda: pykorvane.decode(damaged, out=np.empty_like(mask)),
        lambda: pykorvane.verify(damaged),
        lambda: pykorvane.counts(damaged),
        lambda: pykorvane.bboxes(damaged),
    ):
        with pytest.raises(ValueError, match=expected):
            call()
    with pytest.raises(ValueError, match=f"^Error while reading file {path}: Data is corrupt: "):
        pykorvane.read(path)
    # The fixed module ignores whatever follows the last field.
    assert _pykorvane.decode(damaged).shape == mask.shape


def test_a_word_far_from_the_tag_after_the_fields_means_nothing() -> None:
    mask = label_map(30, 50, seed=2)
    plain = pykorvane.encode(mask)
    for trailing in (bytes(8), b"\xff" * 8, bytes(4) + flip_bits(TAG, 0, 9, 17)):
        assert pykorvane.verify(plain + trailing) is False
        np.testing.assert_array_equal(pykorvane.decode(plain + trailing), mask)
