"""What files say about their masks, carried by the command line: palette
PNGs keep their colour tables through .kvrn, TIFF pixel sizes become
spacing and come back, and info shows what a container stores."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest
import tifffile
from PIL import Image

import pykorvane
from pykorvane.cli import main

#: A VOC-style mask: classes 0 to 20 and a border of 255 around objects.
VOC_MASK = np.kron(np.arange(21, dtype=np.uint8).reshape(3, 7), np.ones((6, 6), np.uint8))
VOC_MASK[::6, :] = 255


def voc_palette() -> list[int]:
    """VOC's colour table: 21 class colours from the bits of the index, the
    border's cream at 255, black between (256 entries, as in its files)."""
    table = [0] * 768
    for index in range(21):
        r = g = b = 0
        value = index
        for bit in range(8):
            r |= ((value >> 0) & 1) << (7 - bit)
            g |= ((value >> 1) & 1) << (7 - bit)
            b |= ((value >> 2) & 1) << (7 - bit)
            value >>= 3
        table[3 * index : 3 * index + 3] = [r, g, b]
    table[765:768] = [224, 224, 192]
    return table


def run(capsys: pytest.CaptureFixture[str], *argv: object) -> tuple[int, str, str]:
    status = main([str(arg) for arg in argv])
    out, err = capsys.readouterr()
    return status, out, err


def palette_png(path: Path, mask: np.ndarray, table: list[int], **options: object) -> None:
    image = Image.fromarray(mask)
    image.putpalette(table)
    image.save(path, **options)


def assert_same_png(first: Path, second: Path) -> None:
    with Image.open(first) as one, Image.open(second) as other:
        assert other.mode == one.mode == "P"
        assert other.getpalette() == one.getpalette()
        assert other.info.get("transparency") == one.info.get("transparency")
        np.testing.assert_array_equal(np.asarray(other), np.asarray(one))


@pytest.mark.parametrize(
    ("table", "options"),
    [
        (voc_palette(), {}),
        # A short table, its last entry grey: its length must survive too.
        ([c for i in range(21) for c in (i * 12, 0, 255 - i)] + [21, 21, 21], {}),
        (voc_palette(), {"transparency": 255}),  # the border see-through
        (voc_palette(), {"transparency": bytes([0, 128, 255, 7])}),
    ],
    ids=["voc", "short-table", "one-transparent", "alphas"],
)
def test_a_palette_png_keeps_indices_and_palette_through_kvrn(
    tmp_path: Path, capsys, table: list[int], options: dict
) -> None:
    mask = np.minimum(VOC_MASK, len(table) // 3 - 1)
    palette_png(tmp_path / "voc.png", mask, table, **options)
    assert run(capsys, "encode", tmp_path / "voc.png", tmp_path / "voc.kvrn")[0] == 0
    colours = pykorvane.metadata(tmp_path / "voc.kvrn")["colors"]
    assert colours[mask.max()][:3] == tuple(table[-3:])
    assert run(capsys, "decode", tmp_path / "voc.kvrn", tmp_path / "back.png")[0] == 0
    assert_same_png(tmp_path / "voc.png", tmp_path / "back.png")


def test_convert_carries_palettes_both_ways(tmp_path: Path, capsys) -> None:
    (tmp_path / "pngs").mkdir()
    palette_png(tmp_path / "pngs" / "a.png", VOC_MASK, voc_palette())
    Image.fromarray(VOC_MASK).save(tmp_path / "pngs" / "grey.png")
    assert run(capsys, "convert", tmp_path / "pngs", tmp_path / "kvrn", "--to", "kvrn")[0] == 0
    assert pykorvane.metadata(tmp_path / "kvrn" / "grey.kvrn") is None  # nothing invented
    assert run(capsys, "convert", tmp_path / "kvrn", tmp_path / "back", "--to", "png")[0] == 0
    assert_same_png(tmp_path / "pngs" / "a.png", tmp_path / "back" / "a.png")
    with Image.open(tmp_path / "back" / "grey.png") as grey:
        assert grey.mode == "L"


def test_colours_written_in_python_make_a_palette_png(tmp_path: Path, capsys) -> None:
    pykorvane.write(tmp_path / "m.kvrn", VOC_MASK, metadata={"colors": {1: (200, 0, 0)}})
    assert run(capsys, "decode", tmp_path / "m.kvrn", tmp_path / "m.png")[0] == 0
    with Image.open(tmp_path / "m.png") as image:
        table = image.getpalette()
        np.testing.assert_array_equal(np.asarray(image), VOC_MASK)
    # Covers the mask's values; those without a colour grey, as Pillow shows them.
    assert len(table) == 256 * 3 and table[3:6] == [200, 0, 0] and table[6:9] == [2, 2, 2]
    wide = VOC_MASK.astype(np.uint16) * 300
    pykorvane.write(tmp_path / "w.kvrn", wide, metadata={"colors": {300: (1, 2, 3)}})
    assert run(capsys, "decode", tmp_path / "w.kvrn", tmp_path / "w.png")[0] == 0
    with Image.open(tmp_path / "w.png") as image:  # PNG has no 16-bit palette
        assert image.mode.startswith("I")
    # A wide mask's colours give an 8-bit one no palette entries beyond a byte.
    status, _, err = run(
        capsys,
        "decode",
        "--palette-from",
        tmp_path / "w.kvrn",
        tmp_path / "m.kvrn",
        tmp_path / "from-wide.png",
    )
    assert status == 0, err
    with Image.open(tmp_path / "from-wide.png") as image:
        assert image.getpalette()[3:6] == [1, 1, 1] and len(image.getpalette()) == 256 * 3


@pytest.mark.parametrize("reference", ["ref.png", "ref.kvrn"])
def test_palette_from_gives_every_output_the_reference_colours(
    tmp_path: Path, capsys, reference: str
) -> None:
    palette_png(tmp_path / "ref.png", VOC_MASK, voc_palette())
    pykorvane.write(
        tmp_path / "ref.kvrn", VOC_MASK, metadata={"colors": dict(enumerate([(9, 9, 9)] * 256))}
    )
    (tmp_path / "in").mkdir()
    np.save(tmp_path / "in" / "grey.npy", VOC_MASK)
    pykorvane.write(tmp_path / "in" / "own.kvrn", VOC_MASK, metadata={"colors": {1: (1, 1, 1)}})
    ref = tmp_path / reference
    if reference.endswith(".png"):
        assert run(capsys, "encode", ref, tmp_path / "ref-png.kvrn")[0] == 0
        expected = pykorvane.metadata(tmp_path / "ref-png.kvrn")["colors"]
        table = voc_palette()
    else:
        expected, table = pykorvane.metadata(ref)["colors"], [9] * 768
    for target in ("png", "kvrn"):
        status, _, err = run(
            capsys,
            "convert",
            tmp_path / "in",
            tmp_path / target,
            "--to",
            target,
            "--palette-from",
            ref,
        )
        assert status == 0, err
    for name in ("grey", "own"):  # no colours of its own, and its own replaced
        with Image.open(tmp_path / "png" / f"{name}.png") as out:
            assert out.getpalette() == table
    assert pykorvane.metadata(tmp_path / "kvrn" / "grey.kvrn") == {"colors": expected}


def test_palette_from_refuses_what_gives_no_colours(tmp_path: Path, capsys) -> None:
    (tmp_path / "in").mkdir()
    Image.fromarray(VOC_MASK).save(tmp_path / "in" / "grey.png")
    pykorvane.write(tmp_path / "plain.kvrn", VOC_MASK)
    cases = [
        (["--to", "png", "--palette-from", tmp_path / "in" / "grey.png"], "no palette to take"),
        (["--to", "png", "--palette-from", tmp_path / "plain.kvrn"], "stores no colours"),
        (["--to", "npy", "--palette-from", tmp_path / "plain.kvrn"], "not .npy"),
    ]
    for options, message in cases:
        status, _, err = run(capsys, "convert", tmp_path / "in", tmp_path / "out", *options)
        assert status == 1 and message in err
        assert not (tmp_path / "out").exists()  # refused before any file


@pytest.mark.parametrize(
    ("options", "spacing"),
    [
        ({"resolution": (300, 300), "resolutionunit": "INCH"}, ((1 / 300, "inch"),) * 2),
        (
            {"resolution": (2000, 4000), "resolutionunit": "CENTIMETER"},
            ((1 / 4000, "cm"), (1 / 2000, "cm")),
        ),
        (
            {"metadata": {"axes": "YX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.25}, "ome": True},
            ((0.25, "µm"), (0.5, "µm")),
        ),
        (
            {
                "ome": True,
                "metadata": {
                    "axes": "YX",
                    "PhysicalSizeX": 2.0,
                    "PhysicalSizeXUnit": "nm",
                    "PhysicalSizeY": 3.0,
                    "PhysicalSizeYUnit": "nm",
                },
            },
            ((3.0, "nm"), (2.0, "nm")),
        ),
    ],
    ids=["dpi", "per-cm", "ome-default-unit", "ome-nm"],
)
def test_tiff_pixel_sizes_become_spacing_and_come_back(
    tmp_path: Path, capsys, options: dict, spacing: tuple
) -> None:
    mask = VOC_MASK.astype(np.uint16) * 7
    tifffile.imwrite(tmp_path / "in.tif", mask, **options)
    assert run(capsys, "encode", tmp_path / "in.tif", tmp_path / "m.kvrn")[0] == 0
    stored = pykorvane.metadata(tmp_path / "m.kvrn")["spacing"]
    assert [stored["y"][1], stored["x"][1]] == [spacing[0][1], spacing[1][1]]
    np.testing.assert_allclose([stored["y"][0], stored["x"][0]], [spacing[0][0], spacing[1][0]])
    assert run(capsys, "decode", tmp_path / "m.kvrn", tmp_path / "out.tif")[0] == 0
    assert run(capsys, "encode", tmp_path / "out.tif", tmp_path / "again.kvrn")[0] == 0
    assert pykorvane.metadata(tmp_path / "again.kvrn") == {"spacing": stored}
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "out.tif"), mask)


def test_tiffs_without_a_physical_size_give_no_spacing(tmp_path: Path, capsys) -> None:
    # tifffile's default: resolution 1/1 of no unit, an aspect and no size.
    tifffile.imwrite(tmp_path / "plain.tif", VOC_MASK)
    tifffile.imwrite(
        tmp_path / "zero.tif", VOC_MASK, resolution=(0, 0), resolutionunit="CENTIMETER"
    )
    for name in ("plain", "zero"):
        assert run(capsys, "encode", tmp_path / f"{name}.tif", tmp_path / f"{name}.kvrn")[0] == 0
        assert pykorvane.metadata(tmp_path / f"{name}.kvrn") is None


def test_info_summarises_metadata_and_json_gives_it_whole(tmp_path: Path, capsys) -> None:
    metadata = {
        "colors": {1: (255, 0, 0), 2: (0, 255, 0, 128)},
        "names": {0: "background", 1: "cat", 2: "dog"},
        "spacing": {"y": (0.25, "um"), "x": (0.5, "um")},
        "extra": {"source": "scan 4"},
    }
    pykorvane.write(tmp_path / "m.kvrn", VOC_MASK, metadata=metadata)
    pykorvane.write(tmp_path / "plain.kvrn", VOC_MASK)
    status, out, _ = run(capsys, "info", tmp_path / "m.kvrn", tmp_path / "plain.kvrn")
    heading, row, plain = out.splitlines()
    assert status == 0 and heading.split()[-1] == "metadata"
    assert row.endswith("2 colours, 3 names, spacing 0.25 x 0.5 um, extra")
    assert plain.endswith(" -")
    status, out, _ = run(capsys, "info", "--json", tmp_path / "m.kvrn", tmp_path / "plain.kvrn")
    entry, bare = json.loads(out)
    assert entry["metadata"] == {
        "colors": {"1": [255, 0, 0], "2": [0, 255, 0, 128]},
        "names": {"0": "background", "1": "cat", "2": "dog"},
        "spacing": {"y": [0.25, "um"], "x": [0.5, "um"]},
        "extra": {"source": "scan 4"},
    }
    assert bare["metadata"] is None
