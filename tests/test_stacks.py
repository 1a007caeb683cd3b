"""Masks in stacks: a lazy Dask array over .kvrn slices, read by regions."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import pykorvane
from pykorvane import _api

dask_array = pytest.importorskip("dask.array")


@pytest.fixture
def slices(tmp_path: Path) -> tuple[Path, np.ndarray]:
    """Twelve uint16 slices named z0 ... z11, whose order by name as text
    (z1, z10, z11, z2, ...) is not their order."""
    volume = np.random.default_rng(3).integers(0, 900, (12, 50, 40)).astype(np.uint16)
    for index, plane in enumerate(volume):
        pykorvane.write(tmp_path / f"z{index}.kvrn", plane)
    return tmp_path, volume


@pytest.fixture
def reads(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, tuple[int, int, int, int]]]:
    """Every read of the stack: the file's name and the region read."""
    seen: list[tuple[str, tuple[int, int, int, int]]] = []
    real = _api.read

    def counted(filename, /, **options):
        seen.append((Path(filename).name, options["region"]))
        return real(filename, **options)

    monkeypatch.setattr(_api, "read", counted)
    return seen


def test_a_pattern_stacks_its_matches_in_numeric_order_without_reading_pixels(
    slices: tuple[Path, np.ndarray], reads: list
) -> None:
    folder, volume = slices
    stacked = pykorvane.stack(str(folder / "z*.kvrn"))
    assert isinstance(stacked, dask_array.Array) and not reads
    assert (stacked.shape, stacked.dtype) == (volume.shape, volume.dtype)
    np.testing.assert_array_equal(stacked.compute(), volume)
    listed = pykorvane.stack([folder / "z3.kvrn", str(folder / "z1.kvrn")])
    np.testing.assert_array_equal(listed.compute(), volume[[3, 1]])


@pytest.mark.parametrize(
    ("key", "regions"),
    [
        ((5, slice(10, 12)), [("z5.kvrn", (10, 0, 12, 40))]),
        ((-1, -1, -1), [("z11.kvrn", (49, 39, 50, 40))]),
        ((slice(2, 4), 3, slice(None, None, 7)), [(f"z{i}.kvrn", (3, 0, 4, 36)) for i in (2, 3)]),
        ((slice(7, 7),), []),
    ],
    ids=["rows of one slice", "last pixel", "one row of two slices, strided", "nothing"],
)
def test_slicing_reads_only_the_regions_asked_for(
    slices: tuple[Path, np.ndarray], reads: list, key: tuple, regions: list
) -> None:
    folder, volume = slices
    got = pykorvane.stack(str(folder / "z*.kvrn"))[key].compute()
    np.testing.assert_array_equal(got, volume[key])
    assert sorted(reads) == regions


def test_slices_of_another_shape_or_type_are_refused_from_their_headers(tmp_path: Path) -> None:
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint8))
    pykorvane.write(tmp_path / "b.kvrn", np.zeros((5, 4), np.uint8))
    pykorvane.write(tmp_path / "c.kvrn", np.zeros((4, 5), np.int32))
    with pytest.raises(ValueError, match=r"b\.kvrn holds a 5 x 4 uint8 mask, not the 4 x 5 uint8"):
        pykorvane.stack([tmp_path / "a.kvrn", tmp_path / "b.kvrn"])
    with pytest.raises(ValueError, match=r"c\.kvrn holds a 4 x 5 int32 mask, not the 4 x 5 uint8"):
        pykorvane.stack([tmp_path / "a.kvrn", tmp_path / "c.kvrn"])
    with pytest.raises(FileNotFoundError, match="no file matches"):
        pykorvane.stack(str(tmp_path / "*.png"))
    with pytest.raises(ValueError, match="at least one"):
        pykorvane.stack([])


def test_a_file_replaced_by_another_type_fails_its_read(tmp_path: Path) -> None:
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint8))
    stacked = pykorvane.stack(str(tmp_path / "a.kvrn"))
    pykorvane.write(tmp_path / "a.kvrn", np.zeros((4, 5), np.uint16))
    with pytest.raises(ValueError):
        stacked.compute()


def test_without_dask_the_error_names_the_extra(monkeypatch: pytest.MonkeyPatch) -> None:
    import sys

    monkeypatch.setitem(sys.modules, "dask.array", None)
    with pytest.raises(ImportError, match=r"zarr extra"):
        pykorvane.stack("*.kvrn")


# The command line: TIFF stacks to Zarr stores of kvrn chunks and back.

zarr = pytest.importorskip("zarr", minversion="3.1")
tifffile = pytest.importorskip("tifffile")

from pykorvane.cli import main  # noqa: E402


def volume_of(shape: tuple[int, ...], dtype: str) -> np.ndarray:
    """Labels that differ from plane to plane and reach the type's far end."""
    values = np.arange(int(np.prod(shape))).reshape(shape) // 7
    volume = (values % 50).astype(dtype)
    if np.dtype(dtype).kind in "ui" and np.dtype(dtype).itemsize > 1:
        volume[..., 0, 0] = np.iinfo(dtype).max
    if np.dtype(dtype).kind == "i":
        volume[..., -1, -1] = np.iinfo(dtype).min
    return volume


@pytest.mark.parametrize(
    ("shape", "dtype", "options"),
    [
        ((3, 40, 50), "uint8", {}),
        ((3, 40, 50), "int8", {"compression": "zlib"}),
        ((3, 40, 50), "uint16", {}),
        ((3, 40, 50), "int64", {}),
        ((2, 3, 20, 30), "uint32", {}),  # a hyperstack keeps its leading axes
        ((3, 32, 48), "uint16", {"volumetric": True, "tile": (16, 16)}),  # one 3-D page
    ],
    ids=["uint8", "int8 deflate", "uint16", "int64", "4-D hyperstack", "3-D page"],
)
def test_a_tiff_stack_goes_to_a_zarr_store_and_back_exactly(
    tmp_path: Path, shape: tuple[int, ...], dtype: str, options: dict
) -> None:
    volume = volume_of(shape, dtype)
    tifffile.imwrite(tmp_path / "stack.tif", volume, photometric="minisblack", **options)
    assert main(["encode", str(tmp_path / "stack.tif"), str(tmp_path / "labels.zarr")]) == 0
    stored = zarr.open_array(tmp_path / "labels.zarr", mode="r")
    assert stored.shape == shape and stored.dtype == volume.dtype
    assert stored.chunks == (1,) * (len(shape) - 2) + shape[-2:]  # one plane each
    np.testing.assert_array_equal(stored[...], volume)
    assert main(["decode", str(tmp_path / "labels.zarr")]) == 0  # labels.tif by default
    back = tifffile.imread(tmp_path / "labels.tif")
    assert back.dtype == volume.dtype
    np.testing.assert_array_equal(back.reshape(shape), volume)
    assert main(["decode", str(tmp_path / "labels.zarr"), str(tmp_path / "labels.npy")]) == 0
    np.testing.assert_array_equal(np.load(tmp_path / "labels.npy"), volume)
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "labels.npy",
        "labels.tif",
        "labels.zarr",
        "stack.tif",
    ]


@pytest.fixture
def stack_tiff(tmp_path: Path) -> Path:
    path = tmp_path / "stack.tif"
    tifffile.imwrite(path, volume_of((3, 8, 9), "uint8"), photometric="minisblack")
    return path


def test_a_store_is_replaced_only_with_force_and_whole(
    stack_tiff: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    store = stack_tiff.with_name("labels.zarr")
    store.mkdir()
    (store / "mine.txt").write_text("kept")
    assert main(["encode", str(stack_tiff), str(store)]) == 1
    assert "labels.zarr: already exists; use --force to replace it" in capsys.readouterr().err
    assert (store / "mine.txt").read_text() == "kept"
    assert main(["encode", "--force", "--checksum", str(stack_tiff), str(store)]) == 0
    assert not (store / "mine.txt").exists()
    assert zarr.open_array(store, mode="r").serializer.checksum
    # Nothing left beside it: no temporary folder, no old store moved aside.
    assert sorted(p.name for p in stack_tiff.parent.iterdir()) == ["labels.zarr", "stack.tif"]


def test_a_store_claims_its_name_even_when_a_folder_appears_while_it_is_written(
    stack_tiff: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    """An empty folder would be replaced by a plain rename: the claim must not."""
    import pykorvane.zarr

    store = stack_tiff.with_name("labels.zarr")
    real = pykorvane.zarr._flush_tree

    def racing(root: str) -> None:
        real(root)
        store.mkdir()

    monkeypatch.setattr(pykorvane.zarr, "_flush_tree", racing)
    assert main(["encode", str(stack_tiff), str(store)]) == 1
    assert "already exists" in capsys.readouterr().err
    assert list(store.iterdir()) == []
    assert sorted(p.name for p in stack_tiff.parent.iterdir()) == ["labels.zarr", "stack.tif"]


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        (["encode", "{tif}", "{dir}/stack.kvrn"], "TIFF of 3 pages is a stack of planes"),
        (["decode", "{dir}/labels.zarr", "{dir}/one.png"], "a PNG holds one plane"),
        (["decode", "{dir}", "{dir}/x.tif"], "not a Zarr store"),
        (["decode", "--region", "0,0,1,1", "{dir}/labels.zarr", "{dir}/x.tif"], "--region"),
        (["decode", "{dir}/plain.zarr", "{dir}/x.tif"], "chunks are not kvrn containers"),
        (["decode", "--max-pixels", "10", "{dir}/labels.zarr", "{dir}/x.tif"], "exceeds"),
    ],
    ids=["stack to kvrn", "stack to png", "not a store", "region", "other codec", "limit"],
)
def test_what_a_stack_cannot_go_to_is_refused_in_one_line(
    stack_tiff: Path, capsys: pytest.CaptureFixture[str], arguments: list, message: str
) -> None:
    folder = stack_tiff.parent
    assert main(["encode", str(stack_tiff), str(folder / "labels.zarr")]) == 0
    plain = zarr.create_array(folder / "plain.zarr", shape=(2, 3), dtype="uint8")
    plain[...] = 1
    filled = [a.format(tif=stack_tiff, dir=folder) for a in arguments]
    assert main(filled) == 1
    err = capsys.readouterr().err
    assert message in err and len(err.splitlines()) == 1
    assert not (folder / "x.tif").exists() and not (folder / "stack.kvrn").exists()


def test_without_the_zarr_extra_stores_say_how_to_install_it(
    stack_tiff: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    import sys

    monkeypatch.setitem(sys.modules, "pykorvane.zarr", None)
    assert main(["encode", str(stack_tiff), str(stack_tiff.with_suffix(".zarr"))]) == 1
    [line] = capsys.readouterr().err.splitlines()
    assert "zarr extra" in line and 'pip install ".[zarr]"' in line
    assert not stack_tiff.with_suffix(".zarr").exists()


def test_convert_takes_stacks_both_ways(tmp_path: Path) -> None:
    source = tmp_path / "src"
    (source / "sub").mkdir(parents=True)
    volume = volume_of((3, 8, 9), "uint16")
    tifffile.imwrite(source / "sub" / "stack.tif", volume, photometric="minisblack")
    tifffile.imwrite(source / "plane.tif", volume[0], photometric="minisblack")
    assert main(["convert", str(source), str(tmp_path / "kv"), "--to", "kvrn", "-q"]) == 0
    np.testing.assert_array_equal(zarr.open_array(tmp_path / "kv/sub/stack.zarr")[...], volume)
    np.testing.assert_array_equal(pykorvane.read(tmp_path / "kv/plane.kvrn"), volume[0])
    # Up to date: the store is not written again.
    before = (tmp_path / "kv/sub/stack.zarr").stat().st_mtime_ns
    assert main(["convert", str(source), str(tmp_path / "kv"), "--to", "kvrn", "-q"]) == 0
    assert (tmp_path / "kv/sub/stack.zarr").stat().st_mtime_ns == before
    # A store is one source, not a folder of chunk files.
    assert main(["convert", str(tmp_path / "kv"), str(tmp_path / "back"), "--to", "tiff"]) == 0
    np.testing.assert_array_equal(tifffile.imread(tmp_path / "back/sub/stack.tif"), volume)
    assert sorted(p.name for p in (tmp_path / "back").rglob("*")) == [
        "plane.tif",
        "stack.tif",
        "sub",
    ]


# napari: volumes saved as stores of kvrn chunks, OME-Zarr labels opened as
# one multiscale layer.


@pytest.fixture
def npe2_plugins():
    npe2 = pytest.importorskip("npe2")
    npe2.PluginManager.instance().discover()
    return npe2


@pytest.mark.parametrize(
    "volume",
    [
        volume_of((4, 30, 40), "int32") * 1000,  # napari's own labels type, beyond a byte
        volume_of((2, 3, 16, 24), "uint8"),
    ],
    ids=["3-D int32", "4-D uint8"],
)
def test_a_labels_volume_saves_as_a_store_and_reopens_exactly(
    tmp_path: Path, npe2_plugins, volume: np.ndarray
) -> None:
    target = str(tmp_path / "cells.zarr")
    written = npe2_plugins.write(target, [(volume, {}, "labels")], plugin_name="pykorvane")
    assert written == [target]
    [(data, meta, kind)] = npe2_plugins.read([target], stack=False, plugin_name="pykorvane")
    assert kind == "labels" and meta["name"] == "cells"
    assert data.dtype == volume.dtype
    np.testing.assert_array_equal(data[...], volume)
    # Saved again over its own store: replaced.
    npe2_plugins.write(target, [(volume[:1], {}, "labels")], plugin_name="pykorvane")
    assert zarr.open_array(target).shape == (1, *volume.shape[1:])


def test_napari_saves_a_volume_and_shows_why_it_cannot(tmp_path: Path) -> None:
    """Through napari's own save, which drops a writer's ValueError: the
    reason must reach the user, and nothing be written."""
    plugins = pytest.importorskip("napari.plugins")
    from napari.layers import Labels
    from napari.plugins.io import read_data_with_plugins

    from pykorvane.napari import LayerNotSaved

    plugins._initialize_plugins()
    volume = volume_of((3, 20, 30), "int32")
    target = tmp_path / "volume.zarr"
    assert Labels(volume).save(str(target)) == [str(target)]
    [(data, meta, _)], _ = read_data_with_plugins([str(target)], plugin="pykorvane")
    np.testing.assert_array_equal(Labels(data, **meta).data[...], volume)
    with pytest.raises(LayerNotSaved, match="save it with a .zarr name"):
        Labels(volume).save(str(tmp_path / "volume.kvrn"), plugin="pykorvane")
    other = tmp_path / "other.zarr"
    other.mkdir()
    (other / "notes.txt").write_text("kept")
    with pytest.raises(LayerNotSaved, match="is not a Zarr store of kvrn chunks: it is kept"):
        Labels(volume).save(str(other), plugin="pykorvane")
    assert [p.name for p in other.iterdir()] == ["notes.txt"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["other.zarr", "volume.zarr"]


@pytest.fixture(params=["0.5", "0.4"])
def ome_image(tmp_path: Path, request: pytest.FixtureRequest) -> tuple[Path, list[np.ndarray]]:
    """An OME-Zarr image whose labels group "cells" holds two levels of kvrn
    chunks, its attributes where each version puts them; the image itself
    is stored with Zarr's own codecs."""
    from pykorvane.zarr import KorvaneCodec

    version = request.param

    def attributes(content: dict) -> dict:
        return {"ome": {"version": version, **content}} if version == "0.5" else content

    def multiscales(paths: list[str]) -> dict:
        datasets = [
            {"path": p, "coordinateTransformations": [{"type": "scale", "scale": [1.0, s, s]}]}
            for p, s in zip(paths, (0.5, 1.0))
        ]
        return {"multiscales": [{"axes": ["z", "y", "x"], "datasets": datasets}]}

    full = volume_of((3, 32, 40), "uint16")
    levels = [full, full[:, ::2, ::2]]
    root = zarr.open_group(
        tmp_path / "image.zarr", mode="w", attributes=attributes(multiscales(["0"]))
    )
    root.create_array("0", shape=full.shape, dtype="float32")[...] = full
    labels = root.create_group("labels", attributes=attributes({"labels": ["cells"]}))
    cells = labels.create_group(
        "cells", attributes=attributes({**multiscales(["0", "1"]), "image-label": {}})
    )
    for name, level in zip("01", levels):
        cells.create_array(
            name, shape=level.shape, dtype=level.dtype, serializer=KorvaneCodec(), compressors=None
        )[...] = level
    return tmp_path / "image.zarr", levels


@pytest.mark.parametrize("opened", ["image", "labels group"])
def test_ome_zarr_labels_open_as_one_multiscale_layer(
    npe2_plugins, ome_image: tuple[Path, list[np.ndarray]], opened: str
) -> None:
    image, levels = ome_image
    path = image if opened == "image" else image / "labels" / "cells"
    [(data, meta, kind)] = npe2_plugins.read([str(path)], stack=False, plugin_name="pykorvane")
    assert kind == "labels" and meta["name"] == "cells" and meta["multiscale"] is True
    assert meta["scale"] == [1.0, 0.5, 0.5]
    assert len(data) == len(levels)
    for stored, level in zip(data, levels):
        np.testing.assert_array_equal(stored[...], level)
    napari_layers = pytest.importorskip("napari.layers")
    layer = napari_layers.Labels(data, **meta)
    assert layer.multiscale and [level.shape for level in layer.data] == [
        level.shape for level in levels
    ]


@pytest.mark.parametrize("kind", ["tiff", "png"])
def test_standard_input_goes_to_a_store_told_by_its_first_bytes(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, kind: str
) -> None:
    import io
    import sys

    from PIL import Image

    volume = volume_of((3, 8, 9), "uint8")
    stream = io.BytesIO()
    if kind == "tiff":
        tifffile.imwrite(stream, volume, photometric="minisblack")
    else:
        Image.fromarray(volume[0]).save(stream, format="PNG")
        volume = volume[0]
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stream.getvalue())))
    assert main(["encode", "-", str(tmp_path / "in.zarr")]) == 0
    np.testing.assert_array_equal(zarr.open_array(tmp_path / "in.zarr")[...], volume)
