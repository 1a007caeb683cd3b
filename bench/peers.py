"""The codecs under comparison, behind one small interface.

Each adapter turns a C-ordered 2-D uint8 mask into an encoded object and back.
A codec whose package is not installed is left out with a note rather than
failing the run. Codecs with thread pools of their own are pinned to one
thread so that every figure is per call on one core; parallel calls are the
thread-scaling measurement's business.
"""

from __future__ import annotations

import importlib
import io
import threading
from dataclasses import dataclass, replace
from typing import Any, Callable, Optional

import numpy as np
from numpy.typing import NDArray

MaskArray = NDArray[np.uint8]
Shape = tuple[int, int]

# Levels chosen to show each library's range: its fast end, its default and
# its strongest setting where that is still used in practice.
ZSTD_LEVELS = (1, 3, 19)
PNG_EXPLICIT_LEVEL = 1
# Blosc's own default level for its containers; compress() would take 1.
BLOSC_LEVEL = 5
SUBJECT = "pykorvane"
COPY = "numpy copy"
# The fastest general-purpose compressors, which a mask codec must beat.
FAST_PEERS = ("blosc2 lz4", "lz4 frame", "zstd 1")
# pycocotools stores height and width as two 32-bit integers beside the counts.
COCO_SIZE_FIELD_BYTES = 8


@dataclass(frozen=True)
class Codec:
    name: str
    encode: Callable[[MaskArray], Any]
    decode: Callable[[Any, Shape], MaskArray]
    size: Callable[[Any], int]
    decode_into: Optional[Callable[[Any, MaskArray], None]] = None
    binary_only: bool = False
    reference: bool = False  # the memory-copy limit, not a peer
    family: str = ""  # the factory that made it, so a probe can rebuild it alone

    def applies_to(self, mask: MaskArray) -> bool:
        return not self.binary_only or bool(mask.max(initial=0) <= 1)


def buffer_size(encoded: Any) -> int:
    return memoryview(encoded).nbytes


def bytes_to_mask(data: Any, shape: Shape) -> MaskArray:
    return np.frombuffer(data, dtype=np.uint8).reshape(shape)


def numpy_copy() -> list[Codec]:
    def copy_into(encoded: MaskArray, out: MaskArray) -> None:
        np.copyto(out, encoded)

    return [
        Codec(
            COPY,
            lambda mask: mask.copy(),
            lambda encoded, _: encoded.copy(),
            buffer_size,
            copy_into,
            reference=True,
        )
    ]


def pykorvane_codecs() -> list[Codec]:
    import pykorvane

    def decode_into(data: Any, out: MaskArray) -> None:
        pykorvane.decode(data, out=out)

    return [
        Codec(
            SUBJECT,
            pykorvane.encode,
            lambda data, _: pykorvane.decode(data),
            buffer_size,
            decode_into,
        )
    ]


def opencv_png() -> list[Codec]:
    import cv2

    cv2.setNumThreads(1)

    def encoder(params: list[int]) -> Callable[[MaskArray], Any]:
        def encode(mask: MaskArray) -> Any:
            ok, data = cv2.imencode(".png", mask, params)
            if not ok:
                raise RuntimeError("OpenCV refused to encode a PNG")
            return data

        return encode

    def decode(data: Any, _: Shape) -> MaskArray:
        decoded = cv2.imdecode(data, cv2.IMREAD_UNCHANGED)
        if decoded is None:
            raise RuntimeError("OpenCV could not decode its own PNG")
        return np.asarray(decoded, dtype=np.uint8)

    return [
        Codec("PNG OpenCV default", encoder([]), decode, buffer_size),
        Codec(
            f"PNG OpenCV level {PNG_EXPLICIT_LEVEL}",
            encoder([cv2.IMWRITE_PNG_COMPRESSION, PNG_EXPLICIT_LEVEL]),
            decode,
            buffer_size,
        ),
    ]


def pillow_png() -> list[Codec]:
    from PIL import Image

    def encode(mask: MaskArray) -> bytes:
        stream = io.BytesIO()
        Image.fromarray(mask).save(stream, format="PNG")
        return stream.getvalue()

    def decode(data: bytes, _: Shape) -> MaskArray:
        with Image.open(io.BytesIO(data)) as image:
            return np.asarray(image)

    return [Codec("PNG Pillow", encode, decode, buffer_size)]


def zstd_codecs() -> list[Codec]:
    import zstandard

    # Compressor and decompressor objects may not be shared between threads.
    local = threading.local()

    def compressor(level: int) -> Any:
        cached = getattr(local, f"level{level}", None)
        if cached is None:
            cached = zstandard.ZstdCompressor(level=level)
            setattr(local, f"level{level}", cached)
        return cached

    def decompressor() -> Any:
        if not hasattr(local, "decompressor"):
            local.decompressor = zstandard.ZstdDecompressor()
        return local.decompressor

    def codec(level: int) -> Codec:
        return Codec(
            f"zstd {level}",
            lambda mask: compressor(level).compress(mask),
            lambda data, shape: bytes_to_mask(decompressor().decompress(data), shape),
            buffer_size,
        )

    return [codec(level) for level in ZSTD_LEVELS]


def lz4_codecs() -> list[Codec]:
    import lz4.frame

    return [
        Codec(
            "lz4 frame",
            lz4.frame.compress,
            lambda data, shape: bytes_to_mask(lz4.frame.decompress(data), shape),
            buffer_size,
        )
    ]


def blosc2_codecs() -> list[Codec]:
    import blosc2

    blosc2.set_nthreads(1)

    def codec(name: str, inner: Any, bit_filter: Any) -> Codec:
        def encode(mask: MaskArray) -> Any:
            return blosc2.compress(
                mask, typesize=1, clevel=BLOSC_LEVEL, filter=bit_filter, codec=inner
            )

        def decode_into(data: Any, out: MaskArray) -> None:
            blosc2.decompress(data, dst=out)

        return Codec(
            name,
            encode,
            lambda data, shape: bytes_to_mask(blosc2.decompress(data), shape),
            buffer_size,
            decode_into,
        )

    # With one-byte items, byte shuffling is the identity; bit shuffling
    # groups equal bit planes, which suits masks of few classes.
    return [
        codec("blosc2 lz4", blosc2.Codec.LZ4, blosc2.Filter.NOFILTER),
        codec("blosc2 lz4 bitshuffle", blosc2.Codec.LZ4, blosc2.Filter.BITSHUFFLE),
        codec("blosc2 zstd", blosc2.Codec.ZSTD, blosc2.Filter.NOFILTER),
        codec("blosc2 zstd bitshuffle", blosc2.Codec.ZSTD, blosc2.Filter.BITSHUFFLE),
    ]


def coco_rle() -> list[Codec]:
    from pycocotools import mask as coco_mask

    def encode(mask: MaskArray) -> dict[str, Any]:
        # The counts run down columns, so the library takes Fortran order;
        # the conversion is part of what a caller with a NumPy mask pays.
        encoded: dict[str, Any] = coco_mask.encode(np.asfortranarray(mask))
        return encoded

    def decode(rle: dict[str, Any], _: Shape) -> MaskArray:
        decoded: MaskArray = coco_mask.decode(rle)
        return decoded

    def size(rle: dict[str, Any]) -> int:
        return len(rle["counts"]) + COCO_SIZE_FIELD_BYTES

    return [Codec("pycocotools RLE", encode, decode, size, binary_only=True)]


# Adapter factory and the module it needs, in the order the tables list them.
FACTORIES: list[tuple[str, Callable[[], list[Codec]]]] = [
    ("numpy", numpy_copy),
    ("pykorvane", pykorvane_codecs),
    ("cv2", opencv_png),
    ("PIL", pillow_png),
    ("zstandard", zstd_codecs),
    ("lz4", lz4_codecs),
    ("blosc2", blosc2_codecs),
    ("pycocotools", coco_rle),
]


def available_codecs(wanted: Optional[list[str]]) -> tuple[list[Codec], list[str]]:
    """Every codec whose package imports, restricted to names containing one
    of `wanted` (case-insensitive) if given, and notes on what was skipped."""
    codecs: list[Codec] = []
    notes: list[str] = []
    for module, factory in FACTORIES:
        try:
            importlib.import_module(module)
        except ImportError as error:
            notes.append(f"skipped {factory.__name__}: {module} is not installed ({error})")
            continue
        codecs.extend(replace(codec, family=factory.__name__) for codec in factory())
    if wanted:
        keep = [w.lower() for w in wanted]
        codecs = [c for c in codecs if c.reference or any(w in c.name.lower() for w in keep)]
    return codecs, notes


def rebuild_codec(family: str, name: str) -> Codec:
    """The codec `name` from the factory `family` only, importing nothing else."""
    factory = dict((f.__name__, f) for _, f in FACTORIES)[family]
    for codec in factory():
        if codec.name == name:
            return codec
    raise KeyError(f"{family} makes no codec named {name!r}")
