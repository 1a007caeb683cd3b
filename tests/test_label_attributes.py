"""Colours and names of a Zarr array's values in its attributes, as OME-Zarr
labels keep them, never in its chunks."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

zarr = pytest.importorskip("zarr")

import pykorvane  # noqa: E402
from pykorvane.cli import main  # noqa: E402
from pykorvane.zarr import (  # noqa: E402
    KorvaneCodec,
    label_metadata,
    write_label_attributes,
    write_store,
)

METADATA = {
    "colors": {0: (0, 0, 0, 0), 1: (255, 0, 0), 900: (0, 0, 255, 128)},
    "names": {0: "background", 1: "cell", 900: "nucleus"},
}
#: As the attributes give them back: every colour RGBA, as OME-Zarr stores them.
READ_BACK = {
    "colors": {0: (0, 0, 0, 0), 1: (255, 0, 0, 255), 900: (0, 0, 255, 128)},
    "names": METADATA["names"],
}


def new_array(path: Path, zarr_format: int):  # type: ignore[no-untyped-def]
    if zarr_format == 3:
        codec = {"serializer": KorvaneCodec(), "compressors": None}
    else:
        from pykorvane.numcodecs import Korvane

        codec = {"compressors": Korvane()}
    array = zarr.create_array(
        str(path),
        shape=(2, 8, 8),
        chunks=(1, 8, 8),
        dtype="uint16",
        zarr_format=zarr_format,
        **codec,
    )
    array[:] = np.arange(128, dtype=np.uint16).reshape(2, 8, 8) * 7
    return array


@pytest.mark.parametrize("zarr_format", [3, 2])
def test_colours_and_names_go_to_attributes_as_ome_labels_keep_them(
    tmp_path: Path, zarr_format: int
) -> None:
    array = new_array(tmp_path / "a.zarr", zarr_format)
    array.attrs["mine"] = {"kept": True}
    write_label_attributes(array, {**METADATA, "spacing": {"y": (1, "um"), "x": (1, "um")}})
    attributes = dict(zarr.open_array(str(tmp_path / "a.zarr"), mode="r").attrs)
    label = attributes["ome"]["image-label"] if zarr_format == 3 else attributes["image-label"]
    assert label["colors"][1] == {"label-value": 1, "rgba": [255, 0, 0, 255]}
    assert label["properties"][2] == {"label-value": 900, "name": "nucleus"}
    assert attributes["mine"] == {"kept": True}
    assert label_metadata(zarr.open_array(str(tmp_path / "a.zarr"), mode="r")) == READ_BACK
    # Replaced, not added to.
    write_label_attributes(array, {"names": {1: "other"}})
    assert label_metadata(array) == {"colors": READ_BACK["colors"], "names": {1: "other"}}
    # The chunks hold pixels only.
    for key in ("c/0/0/0",) if zarr_format == 3 else ("0.0.0",):
        chunk = (tmp_path / "a.zarr" / key).read_bytes()
        assert pykorvane.metadata(chunk) is None


@pytest.mark.parametrize(
    ("label", "message"),
    [
        ([], "not an object"),
        ({"colors": {"1": [1, 2, 3, 4]}}, "not a list"),
        ({"colors": [{"rgba": [1, 2, 3, 4]}]}, "no integer label-value"),
        ({"colors": [{"label-value": 1, "rgba": [1, 2, 3]}]}, "rgba of label 1"),
        ({"properties": [{"label-value": 1, "name": 5}]}, "name of label 1"),
    ],
)
def test_attributes_of_another_form_are_refused(tmp_path: Path, label, message: str) -> None:
    array = new_array(tmp_path / "a.zarr", 3)
    array.attrs["image-label"] = label
    with pytest.raises(ValueError, match=message):
        label_metadata(array)


def test_values_outside_the_type_are_refused_and_no_attributes_are_read_as_none(
    tmp_path: Path,
) -> None:
    array = new_array(tmp_path / "a.zarr", 3)
    assert label_metadata(array) == {}
    array.attrs["image-label"] = {"properties": [{"label-value": 3, "area": 12}]}
    assert label_metadata(array) == {"names": {}}  # properties other than names pass
    with pytest.raises(ValueError, match="not a value of the mask's type"):
        write_label_attributes(array, {"colors": {70000: (1, 2, 3)}})


def test_a_palette_png_keeps_its_palette_through_a_store(tmp_path: Path, capsys) -> None:
    from PIL import Image

    mask = np.kron(np.arange(6, dtype=np.uint8).reshape(2, 3), np.ones((4, 4), np.uint8))
    image = Image.fromarray(mask)
    image.putpalette([c for i in range(6) for c in (40 * i, 255 - 40 * i, 9)])
    image.save(tmp_path / "in.png")
    assert main(["encode", str(tmp_path / "in.png"), str(tmp_path / "m.zarr")]) == 0
    assert label_metadata(zarr.open_array(str(tmp_path / "m.zarr")))["colors"][5] == (
        200,
        55,
        9,
        255,
    )
    assert main(["decode", str(tmp_path / "m.zarr"), str(tmp_path / "out.png")]) == 0
    with Image.open(tmp_path / "out.png") as out, Image.open(tmp_path / "in.png") as source:
        assert out.getpalette() == source.getpalette()
        np.testing.assert_array_equal(np.asarray(out), mask)
    write_store(tmp_path / "v.zarr", np.zeros((2, 3, 3), np.uint8), metadata={"names": {0: "bg"}})
    assert label_metadata(zarr.open_array(str(tmp_path / "v.zarr"))) == {"names": {0: "bg"}}
