"""The image-library plugin: .kvrn files open and save through PIL."""

from __future__ import annotations

import gc
import io
import os
import warnings
from pathlib import Path
from typing import Callable

import numpy as np
import pytest
from conftest import container_header, label_map, run_python
from PIL import Image, ImageFile, UnidentifiedImageError

import pykorvane
import pykorvane.pillow  # noqa: F401  (registers the format)


def wide_map(dtype: str, low: int, high: int) -> np.ndarray:
    """A label map whose values span low..high, both ends included."""
    labels = label_map(seed=6).astype(np.int64)
    spread = low + (labels - labels.min()) * (high - low) // max(int(np.ptp(labels)), 1)
    return spread.astype(dtype)


# Checks in the manner of the image library's own plugin tests.


def assert_image(image: Image.Image, mode: str, size: tuple[int, int]) -> None:
    assert (image.mode, image.size) == (mode, size), f"got {image.mode} {image.size}"


def assert_image_equal(got: Image.Image, expected: Image.Image) -> None:
    assert_image(got, expected.mode, expected.size)
    assert got.tobytes() == expected.tobytes(), "got different content"


def saved(image: Image.Image, **options: object) -> bytes:
    stream = io.BytesIO()
    image.save(stream, "KVRN", **options)
    return stream.getvalue()


def resource_warnings(action: Callable[[], object]) -> list[str]:
    """The ResourceWarnings that an action and the collection of what it
    left behind give: a file object left open gives one."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        action()
        gc.collect()
    return [str(w.message) for w in caught if issubclass(w.category, ResourceWarning)]


@pytest.fixture
def kvrn_file(tmp_path: Path) -> Path:
    pykorvane.write(tmp_path / "m.kvrn", label_map(seed=2))
    return tmp_path / "m.kvrn"


def test_sanity(kvrn_file: Path) -> None:
    with Image.open(kvrn_file) as image:
        assert image.load() is not None
        assert_image(image, "L", (96, 64))
        assert image.format == "KVRN"
        assert image.get_format_mimetype() == pykorvane.pillow.MIME_TYPE == "image/x-kvrn"
    assert Image.registered_extensions()[".kvrn"] == "KVRN"
    assert Image.MIME["KVRN"] == "image/x-kvrn"


def test_other_formats_are_a_syntax_error_to_the_image_class(tmp_path: Path) -> None:
    Image.new("L", (4, 4)).save(tmp_path / "m.png")
    with pytest.raises(SyntaxError):
        pykorvane.pillow.KvrnImageFile(str(tmp_path / "m.png"))


@pytest.mark.parametrize(
    "use",
    [
        lambda path: Image.open(path).load(),
        lambda path: Image.open(path).verify(),
        lambda path: Image.open(path).close(),
    ],
    ids=["load", "verify", "close"],
)
def test_no_file_is_left_open(kvrn_file: Path, use) -> None:
    assert resource_warnings(lambda: use(kvrn_file)) == []


def test_an_image_neither_loaded_nor_closed_leaves_its_file_open(kvrn_file: Path) -> None:
    """The check above would pass for nothing if no warning could come."""
    assert resource_warnings(lambda: Image.open(kvrn_file))


@pytest.mark.parametrize(
    "image",
    [
        Image.fromarray(label_map(seed=3)),
        Image.fromarray(wide_map("uint16", 0, 2**16 - 1)),
        Image.fromarray(wide_map("int32", -(2**31), 2**31 - 1)),
    ],
    ids=["L", "I;16", "I"],
)
@pytest.mark.parametrize(
    ("options", "sealed", "compact"),
    [
        ({}, False, False),
        ({"checksum": False, "compact": False}, False, False),
        ({"checksum": True}, True, False),
        ({"compact": True}, False, True),
        ({"compact": True, "checksum": True}, True, True),
    ],
)
def test_save_round_trips_seals_and_compacts_when_asked(
    image, options, sealed: bool, compact: bool
) -> None:
    data = saved(image, **options)
    assert pykorvane.verify(data) is sealed
    assert pykorvane.header(data).compact is compact
    with Image.open(io.BytesIO(data)) as again:
        assert_image_equal(again, image)


@pytest.mark.parametrize("option", ["checksum", "compact"])
def test_save_refuses_an_option_that_is_not_a_boolean(tmp_path: Path, option: str) -> None:
    with pytest.raises(TypeError, match=f"{option} option must be true or false"):
        Image.new("L", (4, 4)).save(tmp_path / "s.kvrn", **{option: "false"})
    assert not (tmp_path / "s.kvrn").exists()


@pytest.mark.parametrize("shape", [(1, 1), (64, 96), (3, 1000)])
def test_an_8_bit_mask_opens_as_grey_levels_without_colours(tmp_path: Path, shape) -> None:
    """As a greyscale PNG mask does, so that tools built on PIL give a 2-D array."""
    mask = label_map(*shape, seed=3)
    pykorvane.write(tmp_path / "m.kvrn", mask)
    with Image.open(tmp_path / "m.kvrn") as image:
        assert (image.format, image.mode, image.size) == ("KVRN", "L", (shape[1], shape[0]))
        np.testing.assert_array_equal(np.asarray(image), mask)


@pytest.mark.parametrize("reader", ["imageio.v3", "skimage.io"])
def test_image_readers_built_on_pil_give_a_2_d_mask(tmp_path: Path, reader: str) -> None:
    # Both come with napari; where they are missing there is nothing to hold.
    module = pytest.importorskip(reader)
    mask = label_map(seed=5)
    pykorvane.write(tmp_path / "m.kvrn", mask)
    got = module.imread(tmp_path / "m.kvrn")
    assert got.shape == mask.shape
    np.testing.assert_array_equal(got, mask)


@pytest.mark.parametrize("alpha", [False, True], ids=["RGB", "RGBA"])
def test_an_8_bit_mask_with_colours_opens_as_a_palette_of_them(tmp_path: Path, alpha) -> None:
    mask = label_map(seed=3)
    values = [int(v) for v in np.unique(mask)]
    colours = {v: (v, 255 - v, 7, 100) if alpha else (v, 255 - v, 7) for v in values[1:]}
    pykorvane.write(tmp_path / "m.kvrn", mask, metadata={"colors": colours})
    with Image.open(tmp_path / "m.kvrn") as image:
        assert image.mode == "P"
        np.testing.assert_array_equal(np.asarray(image), mask)
        mode = "RGBA" if alpha else "RGB"
        table = np.array([(g, g, g, 255)[: len(mode)] for g in range(256)], np.uint8)
        for value, colour in colours.items():
            table[value] = colour
        np.testing.assert_array_equal(np.asarray(image.convert(mode)), table[mask])


@pytest.mark.parametrize(
    ("offset", "error"),
    [(-1, "the metadata section's footer is damaged"), (-12, None)],
    ids=["footer", "content"],
)
def test_a_damaged_section_opens_without_colours(tmp_path: Path, offset, error) -> None:
    """Damage to the frame fails in load(), as for any damaged container;
    damaged colours alone (which only metadata() reads) leave the pixels."""
    mask = label_map(seed=3)
    data = bytearray(pykorvane.encode(mask, metadata={"colors": {1: (1, 2, 3)}}))
    data[offset] ^= 0x01
    (tmp_path / "m.kvrn").write_bytes(data)
    with Image.open(tmp_path / "m.kvrn") as image:
        assert image.mode == "L"
        if error is None:
            np.testing.assert_array_equal(np.asarray(image), mask)
        else:
            with pytest.raises(OSError, match=error):
                image.load()


@pytest.mark.parametrize(
    ("colours", "shrink"),
    [
        (None, lambda image: image.resize((37, 23), Image.NEAREST)),
        ({1: (9, 9, 9)}, lambda image: image.thumbnail((24, 16))),
        ({1: (9, 9, 9)}, lambda image: image.resize((37, 23))),
        ({1: (9, 9, 9)}, lambda image: image.resize((37, 23), Image.BILINEAR)),
    ],
    ids=["L nearest", "P thumbnail", "P resize", "P resize bilinear"],
)
def test_resizing_invents_no_labels(tmp_path: Path, colours, shrink) -> None:
    mask = label_map(seed=4)
    metadata = None if colours is None else {"colors": colours}
    pykorvane.write(tmp_path / "m.kvrn", mask, metadata=metadata)
    with Image.open(tmp_path / "m.kvrn") as image:
        small = shrink(image) or image
        assert small.size[0] < mask.shape[1]
        assert set(np.unique(np.asarray(small))) <= set(np.unique(mask))


def test_distinct_colours_are_an_option(tmp_path: Path) -> None:
    colours = pykorvane.pillow.COLOURS
    assert len({tuple(colours[i : i + 3]) for i in range(0, 768, 3)}) == 256
    mask = label_map(seed=6)
    pykorvane.write(tmp_path / "m.kvrn", mask)
    with Image.open(tmp_path / "m.kvrn") as image:
        image.putpalette(colours)
        rgb = np.asarray(image.convert("RGB"))
        np.testing.assert_array_equal(rgb, np.reshape(colours, (256, 3))[mask])
        np.testing.assert_array_equal(np.asarray(image), mask)  # the values stay
        image.save(tmp_path / "again.kvrn")
    np.testing.assert_array_equal(pykorvane.read(tmp_path / "again.kvrn"), mask)


def test_open_is_recognised_by_content_not_name(tmp_path: Path) -> None:
    mask = label_map()
    (tmp_path / "no_suffix").write_bytes(pykorvane.encode(mask))
    with Image.open(tmp_path / "no_suffix") as image:
        np.testing.assert_array_equal(np.asarray(image), mask)


@pytest.mark.parametrize(
    ("make", "expected"),
    [
        (lambda m: Image.fromarray(m), lambda m: m),
        (
            lambda m: Image.fromarray(m).convert("P"),
            lambda m: np.asarray(Image.fromarray(m).convert("P")),
        ),
        (lambda m: Image.fromarray(m > 100), lambda m: (m > 100).astype(np.uint8)),
    ],
    ids=["L", "P", "1"],
)
def test_save_stores_values_indices_and_bits(tmp_path, make, expected) -> None:  # type: ignore[no-untyped-def]
    mask = label_map(seed=5)
    make(mask).save(tmp_path / "x.kvrn")
    np.testing.assert_array_equal(pykorvane.read(tmp_path / "x.kvrn"), expected(mask))


def test_save_to_a_stream_names_the_format() -> None:
    stream = io.BytesIO()
    Image.fromarray(label_map()).save(stream, format="KVRN")
    np.testing.assert_array_equal(pykorvane.decode(stream.getvalue()), label_map())


def test_save_refuses_colour_images(tmp_path: Path) -> None:
    with pytest.raises(OSError, match="cannot write mode RGB"):
        Image.new("RGB", (4, 4)).save(tmp_path / "c.kvrn")
    assert not (tmp_path / "c.kvrn").exists() or (tmp_path / "c.kvrn").stat().st_size == 0


@pytest.mark.parametrize(
    ("dtype", "low", "high", "mode", "saved_as"),
    [
        ("uint16", 0, 2**16 - 1, "I;16", "uint16"),
        ("int8", -(2**7), 2**7 - 1, "I", "int32"),
        ("int16", -(2**15), 2**15 - 1, "I", "int32"),
        ("int32", -(2**31), 2**31 - 1, "I", "int32"),
        ("uint32", 0, 2**31 - 1, "I", "int32"),
    ],
)
def test_wide_masks_open_in_integer_modes_and_save_back(
    tmp_path: Path, dtype, low, high, mode, saved_as
) -> None:
    mask = wide_map(dtype, low, high)
    pykorvane.write(tmp_path / "w.kvrn", mask)
    with Image.open(tmp_path / "w.kvrn") as image:
        assert (image.mode, image.size) == (mode, (mask.shape[1], mask.shape[0]))
        np.testing.assert_array_equal(np.asarray(image), mask)
        # No palette to keep resizing exact: nearest neighbour invents no labels.
        shrunk = np.asarray(image.resize((37, 23), Image.NEAREST))
        assert set(np.unique(shrunk)) <= set(np.unique(mask))
        image.save(tmp_path / "again.kvrn")
    again = pykorvane.read(tmp_path / "again.kvrn")
    assert again.dtype == saved_as
    np.testing.assert_array_equal(again, mask)


def test_bool_masks_open_as_indices_zero_and_one(tmp_path: Path) -> None:
    # Without stored colours, as greyscale like any 8-bit mask.
    mask = label_map(seed=4) > 100
    pykorvane.write(tmp_path / "b.kvrn", mask)
    with Image.open(tmp_path / "b.kvrn") as image:
        assert image.mode == "L"
        np.testing.assert_array_equal(np.asarray(image), mask.view(np.uint8))
        image.save(tmp_path / "again.kvrn")
    assert pykorvane.read(tmp_path / "again.kvrn").dtype == np.uint8


def test_sixteen_bit_images_save_as_uint16_in_either_byte_order(tmp_path: Path) -> None:
    mask = wide_map("uint16", 0, 2**16 - 1)
    image = Image.fromarray(mask)
    for raw_mode in ("I;16", "I;16B"):
        Image.frombytes(
            raw_mode,
            image.size,
            mask.astype(
                np.dtype(np.uint16).newbyteorder(">" if raw_mode.endswith("B") else "=")
            ).tobytes(),
        ).save(tmp_path / "s.kvrn")
        np.testing.assert_array_equal(pykorvane.read(tmp_path / "s.kvrn"), mask)


@pytest.mark.parametrize(
    "mask",
    [
        label_map(seed=4),
        label_map(seed=4).view(np.int8),
        label_map(seed=4) > 100,
        wide_map("uint16", 0, 2**16 - 1),
        wide_map("int16", -(2**15), 2**15 - 1),
        wide_map("int32", -(2**31), 2**31 - 1),
        wide_map("uint32", 0, 2**31 - 1),
    ],
    ids=["uint8", "int8", "bool", "uint16", "int16", "int32", "uint32"],
)
def test_compact_files_open_load_and_verify_as_the_others_do(tmp_path: Path, mask) -> None:
    pykorvane.write(tmp_path / "plain.kvrn", mask)
    pykorvane.write(tmp_path / "compact.kvrn", mask, compact=True, checksum=True)
    with Image.open(tmp_path / "plain.kvrn") as plain:
        plain.load()
    with Image.open(tmp_path / "compact.kvrn") as compact:
        assert_image_equal(compact, plain)
        assert compact.getpalette() == plain.getpalette()
        np.testing.assert_array_equal(np.asarray(compact), pykorvane.read(tmp_path / "plain.kvrn"))
    with Image.open(tmp_path / "compact.kvrn") as compact:
        compact.verify()


@pytest.mark.parametrize("compact", [False, True])
@pytest.mark.parametrize("dtype", ["uint64", "int64"])
def test_sixty_four_bit_masks_are_refused_on_open(tmp_path: Path, dtype, compact: bool) -> None:
    pykorvane.write(tmp_path / "w.kvrn", wide_map(dtype, 0, 5), compact=compact)
    with pytest.raises(OSError, match=f"cannot open a {dtype} mask.*pykorvane.read"):
        Image.open(tmp_path / "w.kvrn")


def test_uint32_values_beyond_mode_i_are_refused_on_load(tmp_path: Path) -> None:
    pykorvane.write(tmp_path / "w.kvrn", wide_map("uint32", 0, 2**31))
    with Image.open(tmp_path / "w.kvrn") as image, pytest.raises(OSError, match="2147483648"):
        image.load()


def _sealed_with_a_flipped_body_bit(compact: bool = False) -> bytes:
    data = bytearray(pykorvane.encode(label_map(), checksum=True, compact=compact))
    data[len(data) // 2] ^= 0x10
    return bytes(data)


#: Containers that open (their header is sound) but cannot be loaded.
DAMAGED = {
    "truncated": pykorvane.encode(label_map())[:-8],
    "header only": pykorvane.encode(label_map())[: pykorvane.HEADER_SIZE],
    "not aligned": pykorvane.encode(label_map()) + b"\0",
    "checksum mismatch": _sealed_with_a_flipped_body_bit(),
    "compact, truncated": pykorvane.encode(label_map(), compact=True)[:-8],
    "compact, header only": pykorvane.encode(label_map(), compact=True)[
        : pykorvane.HEADER_SIZE + 8
    ],
    "compact, checksum mismatch": _sealed_with_a_flipped_body_bit(compact=True),
}


@pytest.fixture(params=["path", "stream"])
def opener(request, tmp_path: Path):  # type: ignore[no-untyped-def]
    """Opens bytes as PIL is given them: by file name, or as a stream without one."""

    def open_image(data: bytes) -> Image.Image:
        if request.param == "stream":
            return Image.open(io.BytesIO(data))
        (tmp_path / "m.kvrn").write_bytes(data)
        return Image.open(tmp_path / "m.kvrn")

    return open_image


@pytest.mark.parametrize("data", DAMAGED.values(), ids=DAMAGED.keys())
def test_damaged_containers_fail_load_and_verify_with_oserror(opener, data: bytes) -> None:
    with opener(data) as image, pytest.raises(OSError, match="Data is"):
        image.load()
    with opener(data) as image, pytest.raises(OSError, match="Data is"):
        image.verify()


@pytest.mark.parametrize("checksum", [False, True])
def test_verify_accepts_sound_containers(opener, checksum: bool) -> None:
    with opener(pykorvane.encode(label_map(), checksum=checksum)) as image:
        image.verify()


#: Files starting with the magic that are no container: PIL must go on to
#: its other formats and, finding none, call the file unidentified.
FOREIGN = {
    "text": b"kvrn is a text file about korvane, long enough for a header\n",
    "version 2": b"kvrn\x02" + pykorvane.encode(label_map())[5:],
    "magic only": b"kvrn",
}


@pytest.mark.parametrize("data", FOREIGN.values(), ids=FOREIGN.keys())
def test_files_the_header_check_refuses_are_not_identified(opener, data: bytes) -> None:
    with pytest.raises(UnidentifiedImageError):
        opener(data)


@pytest.mark.parametrize("size", [(0, 3), (3, 0), (0, 0)])
def test_saving_an_empty_image_is_refused(tmp_path: Path, size: tuple[int, int]) -> None:
    with pytest.raises(ValueError, match="cannot write empty image"):
        Image.new("L", size).save(tmp_path / "e.kvrn")
    assert not (tmp_path / "e.kvrn").exists()


@pytest.mark.parametrize(
    "move",
    [
        lambda path: path.unlink(),
        lambda path: path.rename(path.with_name("elsewhere.kvrn")),
        lambda path: os.replace(path.with_name("other.kvrn"), path),
        lambda path: os.chdir(path.parent.parent),
    ],
    ids=["deleted", "renamed", "replaced", "chdir"],
)
def test_load_reads_the_file_that_was_opened(tmp_path: Path, monkeypatch, move) -> None:
    mask = label_map(seed=7)
    pykorvane.write(tmp_path / "m.kvrn", mask)
    pykorvane.write(tmp_path / "other.kvrn", label_map(seed=8))
    monkeypatch.chdir(tmp_path)
    with Image.open("m.kvrn") as image:
        move(tmp_path / "m.kvrn")
        np.testing.assert_array_equal(np.asarray(image), mask)


#: What a file opened as a 64 x 96 8-bit mask may be rewritten into before
#: it is loaded: the size or the value type the image was opened with no
#: longer hold, so the bytes must be refused before they are decoded.
REWRITTEN = {
    "uint16, same shape": pykorvane.encode(label_map(seed=7).astype(np.uint16) * 300),
    "uint64": pykorvane.encode(label_map(seed=7).astype(np.uint64) << 40),
    "another shape": pykorvane.encode(label_map(32, 192, seed=7)),
    "bomb": container_header(100_000, 100_000) + bytes(8),
}


@pytest.fixture(params=["file", "stream"])
def rewritten(request, tmp_path: Path):  # type: ignore[no-untyped-def]
    """Opens an 8-bit mask, unbuffered file or stream, and rewrites it in place."""

    def open_then_rewrite(data: bytes) -> Image.Image:
        original = pykorvane.encode(label_map(seed=7))
        if request.param == "stream":
            image = Image.open(io.BytesIO(original))
            image.fp.seek(0)
            image.fp.write(data)
            image.fp.truncate()
            return image
        (tmp_path / "m.kvrn").write_bytes(original)
        # Unbuffered, so the image sees every byte as the file holds it now.
        file = open(tmp_path / "m.kvrn", "rb", buffering=0)  # noqa: SIM115
        request.addfinalizer(file.close)
        image = Image.open(file)
        (tmp_path / "m.kvrn").write_bytes(data)
        return image

    return open_then_rewrite


@pytest.mark.parametrize("data", REWRITTEN.values(), ids=REWRITTEN.keys())
def test_a_file_rewritten_after_open_is_refused(rewritten, data: bytes) -> None:
    with rewritten(data) as image, pytest.raises(OSError, match="changed after it was opened"):
        image.load()
    with rewritten(data) as image, pytest.raises(OSError, match="changed after it was opened"):
        image.verify()


PARSED = {
    "8-bit": label_map(seed=9),
    "uint16": wide_map("uint16", 0, 2**16 - 1),
    "int32": wide_map("int32", -(2**31), 2**31 - 1),
}


@pytest.mark.parametrize("mask", PARSED.values(), ids=PARSED.keys())
@pytest.mark.parametrize("piece", [7, 1 << 20])
@pytest.mark.parametrize("compact", [False, True], ids=["plain", "compact"])
def test_parser_decodes_what_it_is_fed(mask: np.ndarray, piece: int, compact: bool) -> None:
    data = pykorvane.encode(mask, checksum=True, compact=compact)
    parser = ImageFile.Parser()
    for start in range(0, len(data), piece):
        parser.feed(data[start : start + piece])
    image = parser.close()
    assert image.format == "KVRN"
    np.testing.assert_array_equal(np.asarray(image), mask)


@pytest.mark.parametrize("data", DAMAGED.values(), ids=DAMAGED.keys())
def test_parser_refuses_damaged_containers(data: bytes) -> None:
    parser = ImageFile.Parser()
    parser.feed(data)
    with pytest.raises(OSError, match="Data is"):
        parser.close()


def test_load_copies_the_decoded_mask_once_into_the_image(tmp_path: Path) -> None:
    """The image and the decoded mask are 16 MiB each; any further copy of
    either, or a second decode, would show as 48 MiB or more."""
    pykorvane.write(tmp_path / "big.kvrn", np.zeros((4096, 4096), np.uint8))
    # The peak of this process alone (VmHWM): ru_maxrss would start at the
    # parent's peak, which survives fork and exec.
    probe = f"""
from PIL import Image
import pykorvane.pillow
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
image = Image.open({str(tmp_path / "big.kvrn")!r})
before = peak_kib()
image.load()
print(peak_kib() - before)
"""
    run = run_python(probe)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) < 5 * (16 << 10) // 2


def test_pixel_limit_is_the_image_library_one(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    pykorvane.write(tmp_path / "m.kvrn", label_map())
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 100)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(tmp_path / "m.kvrn")
