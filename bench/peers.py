"""The codecs under comparison, behind one small interface.

Each adapter turns a C-ordered 2-D uint8 mask into an encoded object and back;
the label codecs further down take masks of every integer type the package
stores.
A codec whose package is not installed is left out with a note rather than
failing the run. Codecs with thread pools of their own are pinned to one
thread so that every figure is per call on one core; parallel calls are the
thread-scaling measurement's business.
"""

from __future__ import annotations

import importlib
import io
import sys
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


# Label codecs: masks of every integer type the package stores, 8-bit and
# wide, for the comparison of sizes (bench/compact.py). Each takes a
# C-ordered 2-D array and gives back a new array of the same type.

LabelArray = NDArray[np.integer]
#: The strongest settings of the size peers, and the fast end of zstd.
STRONG_ZSTD_LEVEL = 19
FAST_ZSTD_LEVEL = 1
LZMA_PRESET = 9
#: crackle's Markov model over this many crack codes.
CRACKLE_MARKOV_ORDER = 3
JPEG_XL_EFFORTS = (1, 7, 9)
#: WebP at its strongest: method 6 and quality 100 ask the lossless
#: encoder for its slowest search.
WEBP_METHOD = 6
WEBP_QUALITY = 100
GRAY16_MAX = 2**16 - 1
#: Image codecs take values beyond 16 bits as the bytes of each value in
#: 8-bit colour channels, as COCO's panoptic PNGs store their ids.
COLOUR_CHANNELS = (3, 4)
#: Formats that lose the colour of fully transparent pixels take no alpha.
OPAQUE_CHANNELS = 3
# The channel order below is the bytes' order in memory.
LITTLE_ENDIAN = sys.byteorder == "little"


@dataclass(frozen=True)
class LabelCodec:
    """A lossless codec of integer label maps. `decode` takes the encoded
    object, the mask's shape and its type, and returns a new array."""

    name: str
    encode: Callable[[LabelArray], Any]
    decode: Callable[[Any, Shape, np.dtype], LabelArray]
    size: Callable[[Any], int] = buffer_size
    applies_to: Callable[[LabelArray], bool] = lambda mask: True


def as_unsigned(mask: LabelArray) -> LabelArray:
    """Signed masks seen as unsigned of the same width, for codecs that
    take unsigned labels only: the bits, and so the round trip, are kept."""
    if mask.dtype.kind == "i":
        return mask.view(mask.dtype.str.replace("i", "u"))
    return mask


def value_bytes(mask: LabelArray) -> int:
    """The low bytes of each value that hold every value of the mask."""
    unsigned = as_unsigned(mask)
    top = int(unsigned.max(initial=0))
    return max(1, (top.bit_length() + 7) // 8)


def fits_gray16(mask: LabelArray) -> bool:
    return mask.dtype == np.uint8 or (
        mask.size > 0 and int(mask.min()) >= 0 and int(mask.max()) <= GRAY16_MAX
    )


def as_gray(mask: LabelArray) -> LabelArray:
    """8-bit masks as they are, others (values within 16 bits) as uint16."""
    return mask if mask.dtype == np.uint8 else mask.astype(np.uint16)


def colour_channels(mask: LabelArray, most: int) -> Optional[int]:
    """The channels of the fewest that hold the mask's value bytes, or None."""
    needed = value_bytes(mask)
    return next((c for c in COLOUR_CHANNELS if needed <= c <= most), None)


def to_colour(mask: LabelArray, channels: int) -> NDArray[np.uint8]:
    """The value bytes of each pixel, lowest first, as `channels` 8-bit
    channels (zeros beyond the value's bytes)."""
    width = mask.dtype.itemsize
    planes = np.ascontiguousarray(mask).view(np.uint8).reshape(*mask.shape, width)
    colour = np.zeros((*mask.shape, channels), np.uint8)
    kept = min(width, channels)
    colour[..., :kept] = planes[..., :kept]
    return colour


def from_colour(colour: NDArray[np.uint8], shape: Shape, dtype: np.dtype) -> LabelArray:
    width = dtype.itemsize
    planes = np.zeros((*shape, width), np.uint8)
    kept = min(width, colour.shape[-1])
    planes[..., :kept] = colour[..., :kept]
    return planes.view(dtype).reshape(shape)


def image_codec(
    name: str,
    encode_gray: Callable[[LabelArray], Any],
    encode_colour: Callable[[NDArray[np.uint8]], Any],
    decode_image: Callable[[Any], NDArray[Any]],
    most_channels: int,
) -> LabelCodec:
    """An image format of 8- and 16-bit gray: masks whose values fit there
    are stored as gray, others as colour bytes (see COLOUR_CHANNELS)."""

    def encode(mask: LabelArray) -> tuple[str, Any]:
        if fits_gray16(mask):
            return "gray", encode_gray(as_gray(mask))
        channels = colour_channels(mask, most_channels)
        assert channels is not None, "applies_to lets no such mask through"
        return "colour", encode_colour(to_colour(mask, channels))

    def decode(encoded: tuple[str, Any], shape: Shape, dtype: np.dtype) -> LabelArray:
        kind, data = encoded
        image = decode_image(data)
        if kind == "gray":
            return image.astype(dtype, copy=False)
        return from_colour(image, shape, dtype)

    def applies(mask: LabelArray) -> bool:
        return LITTLE_ENDIAN and (
            fits_gray16(mask) or colour_channels(mask, most_channels) is not None
        )

    return LabelCodec(name, encode, decode, lambda e: buffer_size(e[1]), applies)


def raw_label_decode(data: Any, shape: Shape, dtype: np.dtype) -> LabelArray:
    return np.frombuffer(data, dtype=dtype).reshape(shape)


def kvrn_label_codecs() -> list[LabelCodec]:
    import zstandard

    import pykorvane

    compressor = zstandard.ZstdCompressor(level=STRONG_ZSTD_LEVEL)
    decompressor = zstandard.ZstdDecompressor()
    codecs = [
        LabelCodec(
            "kvrn",
            lambda mask: pykorvane.encode(mask, threads=1),
            lambda data, *_: pykorvane.decode(data, threads=1, max_pixels=None),
        ),
        LabelCodec(
            f"kvrn + zstd {STRONG_ZSTD_LEVEL}",
            lambda mask: compressor.compress(pykorvane.encode(mask, threads=1)),
            lambda data, *_: pykorvane.decode(
                decompressor.decompress(data), threads=1, max_pixels=None
            ),
        ),
    ]
    if compact_container_available():
        codecs.insert(
            1,
            LabelCodec(
                "kvrn compact",
                lambda mask: pykorvane.encode(mask, compact=True, threads=1),
                lambda data, *_: pykorvane.decode(data, threads=1, max_pixels=None),
            ),
        )
    return codecs


def compact_container_available() -> bool:
    """Whether this build's encode takes compact=True (builds before the
    compact container refuse the keyword)."""
    import pykorvane

    try:
        pykorvane.encode(np.zeros((2, 3), np.uint8), compact=True)  # type: ignore[call-arg]
    except TypeError:
        return False
    return True


def crackle_codecs() -> list[LabelCodec]:
    import lzma

    import crackle
    import zstandard

    compressor = zstandard.ZstdCompressor(level=STRONG_ZSTD_LEVEL)
    decompressor = zstandard.ZstdDecompressor()
    # The .lzma format: LZMA behind a 13-byte header, the least a second
    # stage adds to a small crackle stream (crackle checks its slices itself).
    lzma_format = lzma.FORMAT_ALONE

    def encode(mask: LabelArray) -> bytes:
        encoded: bytes = crackle.compress(
            as_unsigned(mask), markov_model_order=CRACKLE_MARKOV_ORDER, parallel=1
        )
        return encoded

    def decode(data: bytes, shape: Shape, dtype: np.dtype) -> LabelArray:
        # One slice of depth 1, in the unsigned type of the mask's width.
        volume = crackle.decompress(data, parallel=1)
        return volume.reshape(shape).view(dtype)

    base = f"crackle order {CRACKLE_MARKOV_ORDER}"
    return [
        LabelCodec(base, encode, decode),
        LabelCodec(
            f"{base} + lzma {LZMA_PRESET}",
            lambda mask: lzma.compress(encode(mask), format=lzma_format, preset=LZMA_PRESET),
            lambda data, shape, dtype: decode(
                lzma.decompress(data, format=lzma_format), shape, dtype
            ),
        ),
        LabelCodec(
            f"{base} + zstd {STRONG_ZSTD_LEVEL}",
            lambda mask: compressor.compress(encode(mask)),
            lambda data, shape, dtype: decode(decompressor.decompress(data), shape, dtype),
        ),
    ]


def compresso_codecs() -> list[LabelCodec]:
    import lzma

    import compresso

    lzma_format = lzma.FORMAT_ALONE

    def encode(mask: LabelArray) -> bytes:
        encoded: bytes = compresso.compress(as_unsigned(mask))
        return encoded

    def decode(data: bytes, shape: Shape, dtype: np.dtype) -> LabelArray:
        return compresso.decompress(data).reshape(shape).view(dtype)

    return [
        LabelCodec("compresso", encode, decode),
        LabelCodec(
            f"compresso + lzma {LZMA_PRESET}",
            lambda mask: lzma.compress(encode(mask), format=lzma_format, preset=LZMA_PRESET),
            lambda data, shape, dtype: decode(
                lzma.decompress(data, format=lzma_format), shape, dtype
            ),
        ),
    ]


def jpeg_xl_codecs() -> list[LabelCodec]:
    import imagecodecs

    if not imagecodecs.JPEGXL.available:
        raise ImportError("this imagecodecs was built without JPEG-XL")

    def codec(effort: int) -> LabelCodec:
        def encode(image: NDArray[Any]) -> bytes:
            encoded: bytes = imagecodecs.jpegxl_encode(
                image, lossless=True, effort=effort, numthreads=1
            )
            return encoded

        def decode(data: bytes) -> NDArray[Any]:
            decoded: NDArray[Any] = imagecodecs.jpegxl_decode(data, numthreads=1)
            return decoded

        return image_codec(
            f"JPEG-XL lossless effort {effort}", encode, encode, decode, max(COLOUR_CHANNELS)
        )

    return [codec(effort) for effort in JPEG_XL_EFFORTS]


def webp_codecs() -> list[LabelCodec]:
    import imagecodecs

    if not imagecodecs.WEBP.available:
        raise ImportError("this imagecodecs was built without WebP")

    def encode_colour(image: NDArray[np.uint8]) -> bytes:
        # No numthreads: imagecodecs turns libwebp's threads on for any
        # count given, 1 included, and the encoder then runs on two.
        encoded: bytes = imagecodecs.webp_encode(
            image, lossless=True, level=WEBP_QUALITY, method=WEBP_METHOD
        )
        return encoded

    def encode_gray(mask: LabelArray) -> bytes:
        # WebP has no gray: the value in all three channels, which its
        # green-subtracting transform reduces to one.
        return encode_colour(np.repeat(mask[:, :, None], OPAQUE_CHANNELS, axis=2))

    def decode(data: bytes) -> NDArray[Any]:
        decoded: NDArray[Any] = imagecodecs.webp_decode(data)
        return decoded

    def decode_gray(encoded: tuple[str, Any], shape: Shape, dtype: np.dtype) -> LabelArray:
        kind, data = encoded
        image = decode(data)
        if kind == "gray":
            return image[:, :, 0].astype(dtype)
        return from_colour(image, shape, dtype)

    def encode(mask: LabelArray) -> tuple[str, Any]:
        if mask.dtype == np.uint8:
            return "gray", encode_gray(mask)
        channels = colour_channels(mask, OPAQUE_CHANNELS)
        assert channels is not None, "applies_to lets no such mask through"
        return "colour", encode_colour(to_colour(mask, channels))

    def applies(mask: LabelArray) -> bool:
        return LITTLE_ENDIAN and (
            mask.dtype == np.uint8 or colour_channels(mask, OPAQUE_CHANNELS) is not None
        )

    return [LabelCodec("WebP lossless", encode, decode_gray, lambda e: buffer_size(e[1]), applies)]


def pillow_png_optimised() -> list[LabelCodec]:
    from PIL import Image

    def encode(image: NDArray[Any]) -> bytes:
        stream = io.BytesIO()
        Image.fromarray(image).save(stream, format="PNG", optimize=True)
        return stream.getvalue()

    def decode(data: bytes) -> NDArray[Any]:
        with Image.open(io.BytesIO(data)) as image:
            return np.asarray(image)

    return [image_codec("PNG Pillow optimised", encode, encode, decode, max(COLOUR_CHANNELS))]


def zstd_raw() -> list[LabelCodec]:
    import zstandard

    compressor = zstandard.ZstdCompressor(level=FAST_ZSTD_LEVEL)
    decompressor = zstandard.ZstdDecompressor()
    return [
        LabelCodec(
            f"zstd {FAST_ZSTD_LEVEL} raw",
            lambda mask: compressor.compress(np.ascontiguousarray(mask)),
            lambda data, shape, dtype: raw_label_decode(
                decompressor.decompress(data), shape, dtype
            ),
        )
    ]


#: Label codec factories, in the order the tables list them.
LABEL_FACTORIES: list[Callable[[], list[LabelCodec]]] = [
    kvrn_label_codecs,
    crackle_codecs,
    compresso_codecs,
    jpeg_xl_codecs,
    webp_codecs,
    pillow_png_optimised,
    zstd_raw,
]


def available_label_codecs() -> tuple[list[LabelCodec], list[str]]:
    """Every label codec whose packages import, and a note for each left out."""
    codecs: list[LabelCodec] = []
    notes: list[str] = []
    for factory in LABEL_FACTORIES:
        try:
            codecs.extend(factory())
        except ImportError as error:
            notes.append(f"skipped {factory.__name__}: {error}")
    return codecs, notes
