"""The image-library plugin: .kvrn files open and save through PIL."""

from __future__ import annotations

import io
from pathlib import Path

import numpy as np
import pytest
from conftest import label_map
from PIL import Image

import pykorvane
import pykorvane.pillow  # noqa: F401  (registers the format)


@pytest.mark.parametrize("shape", [(1, 1), (64, 96), (3, 1000)])
def test_open_gives_the_mask_as_an_l_image(tmp_path: Path, shape: tuple[int, int]) -> None:
    mask = label_map(*shape, seed=3)
    pykorvane.write(tmp_path / "m.kvrn", mask)
    with Image.open(tmp_path / "m.kvrn") as image:
        assert (image.format, image.mode, image.size) == ("KVRN", "L", (shape[1], shape[0]))
        np.testing.assert_array_equal(np.asarray(image), mask)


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


def test_damaged_body_fails_on_load_not_silently(tmp_path: Path) -> None:
    data = bytearray(pykorvane.encode(label_map()))
    del data[-8:]
    (tmp_path / "cut.kvrn").write_bytes(bytes(data))
    with Image.open(tmp_path / "cut.kvrn") as image, pytest.raises(ValueError, match="corrupt"):
        image.load()


def test_pixel_limit_is_the_image_library_one(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    pykorvane.write(tmp_path / "m.kvrn", label_map())
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 100)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(tmp_path / "m.kvrn")
