"""Damaged mask files of every input format, the same on every run.

Each file is a sound PNG, TIFF, BigTIFF, .npy or .kvrn file with one seeded
damage (bytes changed, a cut, bytes let in, a field set to an extreme), or
one of the damages that readers are known to trip over in their own ways: a
Deflate strip or PNG stream that does not inflate (behind valid checksums),
a .npy header that does not parse, a TIFF whose dimensions are text.

    python tests/damaged_inputs.py FOLDER [COUNT]

writes them to FOLDER; the tests call write_damaged_inputs.
"""

from __future__ import annotations

import io
import random
import struct
import sys
import zlib
from pathlib import Path
from typing import Callable

import numpy as np
import tifffile
from PIL import Image

import pykorvane

SEED = 27
#: Damaged files made from each sound file by the seeded damages.
DEFAULT_PER_SOUND_FILE = 24


def _labels(height: int, width: int, dtype: type = np.uint8) -> np.ndarray:
    rows, cols = np.mgrid[0:height, 0:width]
    return ((rows // 5 + cols // 7) % 9 * 3 + (rows * cols) % 2).astype(dtype)


def _png(mask: np.ndarray, mode: str = "") -> bytes:
    image = Image.fromarray(mask)
    if mode:
        image = image.convert(mode)
    stream = io.BytesIO()
    image.save(stream, format="PNG")
    return stream.getvalue()


def _tiff(mask: np.ndarray, **options: object) -> bytes:
    stream = io.BytesIO()
    tifffile.imwrite(stream, mask, photometric="minisblack", **options)  # type: ignore[arg-type]
    return stream.getvalue()


def _npy(mask: np.ndarray, version: tuple[int, int]) -> bytes:
    stream = io.BytesIO()
    np.lib.format.write_array(stream, mask, version=version)
    return stream.getvalue()


def sound_files() -> dict[str, bytes]:
    """One sound file of each kind, by a name whose suffix is its format's."""
    mask = _labels(40, 56)
    wide = _labels(40, 56, np.uint16) * 999
    return {
        "grey.png": _png(mask),
        "wide.png": _png(wide),
        "palette.png": _png(mask, "P"),
        "deflate.tif": _tiff(mask, compression="zlib", rowsperstrip=8),
        "plain.tif": _tiff(wide.astype(np.uint32)),
        "big.tif": _tiff(wide, compression="zlib", rowsperstrip=8, bigtiff=True),
        "v1.npy": _npy(mask, (1, 0)),
        "fortran.npy": _npy(np.asfortranarray(wide.astype(">u2")), (2, 0)),
        "plain.kvrn": pykorvane.encode(mask),
        "wide.kvrn": pykorvane.encode(wide.astype(np.int32) - 7000, checksum=True),
    }


# --- seeded damages -------------------------------------------------------


def _changed_bytes(data: bytes, rng: random.Random) -> bytes:
    damaged = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        damaged[rng.randrange(len(damaged))] = rng.randrange(256)
    return bytes(damaged)


def _cut(data: bytes, rng: random.Random) -> bytes:
    return data[: rng.randrange(len(data))]


def _let_in(data: bytes, rng: random.Random) -> bytes:
    at = rng.randrange(len(data))
    return data[:at] + bytes(rng.randrange(256) for _ in range(rng.randint(1, 16))) + data[at:]


def _extreme_field(data: bytes, rng: random.Random) -> bytes:
    """A word of the first 64 bytes, where the headers are, set to all ones
    or a large power of two."""
    at = rng.randrange(min(len(data), 64) - 3)
    word = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\x00\x00\x01\x00"])
    return data[:at] + word + data[at + 4 :]


def _png_chunks_rechecked(data: bytes, rng: random.Random) -> bytes:
    """Bytes of one chunk changed and its CRC made right again, so that the
    damage reaches the chunk's reader (zlib for the pixels)."""
    chunks, at = [], 8
    while at + 12 <= len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        chunks.append((at, length))
        at += 12 + length
    start, length = rng.choice([chunk for chunk in chunks if chunk[1]] or chunks)
    body = bytearray(data[start + 4 : start + 8 + length])  # type and data
    for _ in range(rng.randint(1, 4)):
        body[4 + rng.randrange(max(length, 1))] = rng.randrange(256)
    crc = struct.pack(">I", zlib.crc32(bytes(body)) & 0xFFFFFFFF)
    end = start + 12 + length
    return data[: start + 4] + bytes(body) + crc + data[end:]


def _strip_damaged(data: bytes, rng: random.Random) -> bytes:
    """Bytes changed inside one of a TIFF's strips."""
    with tifffile.TiffFile(io.BytesIO(data)) as tiff:
        page = tiff.pages.first
        strips = [
            (offset, count)
            for offset, count in zip(page.dataoffsets, page.databytecounts)
            if count > 2
        ]
    offset, count = rng.choice(strips)
    damaged = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        damaged[offset + 2 + rng.randrange(count - 2)] = rng.randrange(256)
    return bytes(damaged)


Damage = Callable[[bytes, random.Random], bytes]
_EVERY_FORMAT: list[Damage] = [_changed_bytes, _cut, _let_in, _extreme_field]
_OWN_DAMAGES: dict[str, list[Damage]] = {
    ".png": [_png_chunks_rechecked] * 3,
    ".tif": [_strip_damaged] * 3,
}


# --- damages by hand -------------------------------------------------------


def _npy_with_header(header: str, version: tuple[int, int] = (1, 0), body: bytes = b"") -> bytes:
    text = header.encode("latin1")
    text += b" " * (-(len(text) + 11) % 64) + b"\n"
    size = struct.pack("<H" if version == (1, 0) else "<I", len(text))
    return b"\x93NUMPY" + bytes(version) + size + text + body


def _tiff_with_text_width() -> bytes:
    """A TIFF whose ImageWidth tag is of type ASCII: its value is bytes."""
    data = bytearray(_tiff(_labels(4, 6)))
    (first,) = struct.unpack("<I", data[4:8])
    (count,) = struct.unpack("<H", data[first : first + 2])
    for entry in range(first + 2, first + 2 + 12 * count, 12):
        tag, _ = struct.unpack("<HH", data[entry : entry + 4])
        if tag == 256:  # ImageWidth
            data[entry + 2 : entry + 12] = struct.pack("<HI", 2, 4) + b"12\0\0"
    return bytes(data)


def hand_made() -> dict[str, bytes]:
    """Damages that readers are known to trip over, by a name that says which."""
    sound_npy = "{'descr': '|u1', 'fortran_order': False, 'shape': (4, 6), }"
    return {
        "npy-python2-long.npy": _npy_with_header(sound_npy.replace("6)", "6L)"), body=bytes(24)),
        "npy-unclosed.npy": _npy_with_header(
            "{'descr': '|u1', 'fortran_order': False, 'shape': (4"
        ),
        "npy-not-literal.npy": _npy_with_header("{'descr': '|u1', 'shape': shape(4, 6)}"),
        "npy-huge-shape.npy": _npy_with_header(sound_npy.replace("(4, 6)", "(10**400, 6)")),
        "npy-overflowing-shape.npy": _npy_with_header(
            sound_npy.replace("(4, 6)", f"({2**62}, {2**62})")
        ),
        "npy-terabytes.npy": _npy_with_header(
            sound_npy.replace("|u1", "<u8").replace("(4, 6)", f"({2**20}, {2**20})")
        ),
        "npy-negative-shape.npy": _npy_with_header(sound_npy.replace("(4, 6)", "(-4, 6)")),
        "npy-empty-type.npy": _npy_with_header(sound_npy.replace("|u1", "|V0")),
        "npy-fields.npy": _npy_with_header(sound_npy.replace("'|u1'", "[('a', '<u2')]")),
        "npy-header-past-end.npy": b"\x93NUMPY\x02\x00\xff\xff\xff\xff{",
        "npy-version-9.npy": _npy_with_header(sound_npy, version=(9, 0)),
        "tiff-text-width.tif": _tiff_with_text_width(),
        "png-empty.png": b"\x89PNG\r\n\x1a\n",
        "kvrn-header-only.kvrn": pykorvane.encode(_labels(4, 6))[:20],
    }


def damaged_inputs(
    per_sound_file: int = DEFAULT_PER_SOUND_FILE, seed: int = SEED
) -> dict[str, bytes]:
    """Every damaged file, by a name unique among them whose suffix is its format's."""
    rng = random.Random(seed)
    files = dict(hand_made())
    for name, data in sound_files().items():
        stem, suffix = name.rsplit(".", 1)
        damages = _EVERY_FORMAT + _OWN_DAMAGES.get(f".{suffix}", [])
        for index in range(per_sound_file):
            damage = rng.choice(damages)
            files[f"{stem}-{index:03d}-{damage.__name__.strip('_')}.{suffix}"] = damage(data, rng)
    return files


def write_damaged_inputs(
    folder: Path, per_sound_file: int = DEFAULT_PER_SOUND_FILE, seed: int = SEED
) -> list[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for name, data in sorted(damaged_inputs(per_sound_file, seed).items()):
        (folder / name).write_bytes(data)
        paths.append(folder / name)
    return paths


if __name__ == "__main__":
    count = int(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_PER_SOUND_FILE
    print(len(write_damaged_inputs(Path(sys.argv[1]), count)), "files")
