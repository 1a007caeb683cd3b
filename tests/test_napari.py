"""The napari plugin through npe2's own Python API, as napari calls it:
the manifest found by its entry point, kvrn files and Zarr stores of kvrn
chunks read as Labels layers with their stored dtype, Labels written as
kvrn, plain or compact, all exact."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest
from conftest import container_header, label_map

npe2 = pytest.importorskip("npe2")

import pykorvane  # noqa: E402

PLUGIN = "pykorvane"
#: What napari may be told to write with, and whether it gives a compact
#: file: the plugin alone picks the plain writer, and naming the plain
#: writer must not pick the compact one.
WRITERS = {
    PLUGIN: False,
    "pykorvane.write_labels": False,
    "pykorvane.write_compact_labels": True,
}


@pytest.fixture(scope="module", autouse=True)
def discovered() -> None:
    """The plugins installed, found as napari finds them at start."""
    npe2.PluginManager.instance().discover()


def read(path: Path) -> list:
    return npe2.read([str(path)], stack=False, plugin_name=PLUGIN)


def test_manifest_is_found_through_its_entry_point_and_imports() -> None:
    manifest = npe2.PluginManifest.from_distribution(PLUGIN)
    manifest.validate_imports()
    assert {r.command for r in manifest.contributions.readers} == {"pykorvane.get_reader"}
    writers = manifest.contributions.writers
    assert [(w.command, w.layer_types, w.filename_extensions) for w in writers] == [
        ("pykorvane.write_labels", ["labels"], [".kvrn"]),
        ("pykorvane.write_compact_labels", ["labels"], [".kvrn"]),
        ("pykorvane.write_labels_store", ["labels"], [".zarr"]),
    ]
    # The save dialog tells them apart by these.
    assert len({w.display_name for w in writers}) == 3


@pytest.mark.parametrize("compact", [False, True], ids=["plain", "compact"])
@pytest.mark.parametrize("dtype", ["uint8", "uint16", "int32", "int64"])
def test_a_kvrn_file_reads_as_an_exact_labels_layer(
    tmp_path: Path, dtype: str, compact: bool
) -> None:
    mask = label_map().astype(dtype)
    if dtype != "uint8":
        mask *= 1001  # beyond a byte
    pykorvane.write(tmp_path / "cells.kvrn", mask, compact=compact)
    [(data, meta, kind)] = read(tmp_path / "cells.kvrn")
    assert kind == "labels" and meta["name"] == "cells"
    assert data.dtype == dtype
    np.testing.assert_array_equal(data, mask)


def test_a_label_map_far_above_the_pixel_limit_opens_at_once_as_row_blocks(
    tmp_path: Path,
) -> None:
    """50,000² (2.5 Gpixel) opens as a Dask array without decoding; a view
    decodes only the blocks it touches, the last ones included."""
    import resource

    dask_array = pytest.importorskip("dask.array")
    side = 50_000
    mask = np.zeros((side, side), np.uint8)  # untouched pages: no memory
    mask[:3, -4:] = 2
    mask[-5:, 5:10] = 7
    path = tmp_path / "slide.kvrn"
    pykorvane.write(path, mask)
    del mask
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    [(data, meta, kind)] = read(path)
    assert isinstance(data, dask_array.Array) and kind == "labels"
    assert data.shape == (side, side) and data.dtype == np.uint8
    assert data.numblocks[0] > 1 and data.numblocks[1] == 1
    np.testing.assert_array_equal(data[-6:, 4:11].compute(), [[0] * 7] + [[0] + [7] * 5 + [0]] * 5)
    np.testing.assert_array_equal(data[:4, -5:].compute(), [[0] + [2] * 4] * 3 + [[0] * 5])
    # Two views, of the first row block and of the last, each 64 MiB at most.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 256 << 10  # KiB
    # Steps, which Dask folds into the reads of the blocks.
    overview = data[::1000, ::-1000].compute(scheduler="synchronous")
    assert overview.shape == (50, 50) and overview[0, 0] == 2 and overview.sum() == 2


def test_a_large_mask_reads_whole_where_dask_is_missing(tmp_path: Path, monkeypatch) -> None:
    import sys

    mask = np.zeros((20_000, 1_000), np.int32)  # 80 MB: above one row block
    mask[-1, -1] = 70_000
    pykorvane.write(tmp_path / "m.kvrn", mask)
    monkeypatch.setitem(sys.modules, "dask.array", None)  # import fails
    monkeypatch.setattr(pykorvane, "MAX_PIXELS", 1000)  # and no pixel limit applies
    [(data, _, _)] = read(tmp_path / "m.kvrn")
    assert isinstance(data, np.ndarray)
    np.testing.assert_array_equal(data, mask)


@pytest.mark.parametrize(
    "data",
    [
        label_map(),
        label_map().astype(np.int32),  # napari's own labels
        label_map() > 100,
        np.zeros((0, 7), np.uint8),
    ],
    ids=["uint8", "int32", "bool", "empty"],
)
@pytest.mark.parametrize(("writer", "compact"), WRITERS.items())
def test_labels_write_to_kvrn_and_read_back_exactly(
    tmp_path: Path, data: np.ndarray, writer: str, compact: bool
) -> None:
    target = str(tmp_path / "saved.kvrn")
    assert npe2.write(target, [(data, {}, "labels")], plugin_name=writer) == [target]
    # Labels within a byte make the smallest file, whatever the layer's type.
    assert pykorvane.header(target).value_type == "uint8"
    assert pykorvane.header(target).compact is compact
    np.testing.assert_array_equal(pykorvane.read(target), data.astype(np.uint8))
    [(read_back, _, _)] = read(Path(target))
    np.testing.assert_array_equal(read_back, data.astype(np.uint8))


@pytest.mark.parametrize(
    ("data", "stored"),
    [
        (label_map().astype(np.int32) * 1000, "int32"),  # napari's own labels, beyond a byte
        (label_map().astype(np.int16) - 1, "int16"),  # one negative label
        (label_map().astype(np.int8) - 1, "int16"),  # a byte, but signed
        (label_map().astype(">u2") + 300, "uint16"),  # not in the host's byte order
    ],
    ids=["int32", "int16 negative", "int8 negative", "big-endian uint16"],
)
@pytest.mark.parametrize(("writer", "compact"), WRITERS.items())
def test_labels_beyond_a_byte_write_as_wide_masks_of_their_type(
    tmp_path: Path, data: np.ndarray, stored: str, writer: str, compact: bool
) -> None:
    target = str(tmp_path / "saved.kvrn")
    assert npe2.write(target, [(data, {}, "labels")], plugin_name=writer) == [target]
    assert pykorvane.header(target).compact is compact
    [(read_back, _, _)] = read(Path(target))
    assert read_back.dtype == stored
    np.testing.assert_array_equal(read_back, data)


@pytest.mark.parametrize(
    "data, message",
    [
        (np.zeros((2, 4, 4), np.uint8), "2-D mask, this layer has shape"),
        (np.zeros((4, 4), np.float32), "integers up to 8 bytes .* this layer holds float32"),
        (np.zeros((4, 4), np.complex64), "this layer holds complex64"),
    ],
    ids=["3-D", "float", "complex"],
)
@pytest.mark.parametrize("writer", ["write_labels", "write_compact_labels"])
def test_labels_kvrn_cannot_hold_are_refused_and_nothing_written(
    tmp_path: Path, data: np.ndarray, message: str, writer: str
) -> None:
    import pykorvane.napari

    # No ValueError, which napari would swallow into a line without the reason.
    with pytest.raises(pykorvane.napari.LayerNotSaved, match=message):
        getattr(pykorvane.napari, writer)(str(tmp_path / "x.kvrn"), data, {})
    assert not list(tmp_path.iterdir())


#: Files a kvrn reader cannot read, some of them starting with its magic.
NOT_KVRN = {
    "png": b"\x89PNG\r\n\x1a\n" + bytes(20),
    "magic only": b"kvrn",
    "magic, then text": b"kvrn: notes on the korvane format, long enough for a header\n",
    "another version": container_header(4, 4, version=9),
    "palette beyond 8 bits": container_header(4, 4, palette=1000),
}


@pytest.mark.parametrize("data", NOT_KVRN.values(), ids=NOT_KVRN.keys())
def test_files_that_are_not_kvrn_are_left_to_other_readers(tmp_path: Path, data: bytes) -> None:
    from pykorvane.napari import get_reader

    fake = tmp_path / "fake.kvrn"
    fake.write_bytes(data)
    pykorvane.write(tmp_path / "real.kvrn", label_map())
    assert get_reader(str(fake)) is None
    assert get_reader([str(tmp_path / "real.kvrn"), str(fake)]) is None
    assert get_reader(str(tmp_path / "missing.kvrn")) is None
    assert get_reader(str(tmp_path / "real.kvrn")) is not None


# Zarr stores: a volume of the codec's dtypes, written the ways users do.
VOLUME = (np.indices((4, 40, 60)).sum(axis=0) // 7 % 5).astype(np.uint8)


@pytest.fixture
def zarr_module():
    return pytest.importorskip("zarr", minversion="3.1")


@pytest.mark.parametrize("dtype", ["uint8", "int8", "bool"])
def test_a_zarr_store_of_the_codec_reads_with_its_stored_dtype(
    tmp_path: Path, zarr_module, dtype: str
) -> None:
    from pykorvane.zarr import KorvaneCodec

    volume = VOLUME.astype(dtype) if dtype == "bool" else VOLUME.view(dtype)
    store = tmp_path / "labels.zarr"
    array = zarr_module.create_array(
        store, shape=volume.shape, chunks=(2, 32, 32), dtype=dtype,
        serializer=KorvaneCodec(), compressors=None,
    )  # fmt: skip
    array[:] = volume
    [(data, meta, kind)] = read(store)
    assert kind == "labels" and meta["name"] == "labels"
    assert data.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(np.asarray(data[:]), volume)


def test_zarr_v2_groups_give_a_layer_per_array_of_the_codec(tmp_path: Path, zarr_module) -> None:
    from pykorvane.numcodecs import Korvane

    store = tmp_path / "scan.zarr"
    group = zarr_module.open_group(store, mode="w", zarr_format=2)
    group.create_array("cells", data=VOLUME, chunks=(1, 40, 60), compressors=Korvane())
    group.create_array("raw", data=VOLUME, chunks=(1, 40, 60))
    [(data, meta, _)] = read(store)
    assert meta["name"] == "scan/cells"
    np.testing.assert_array_equal(np.asarray(data[:]), VOLUME)


def test_zarr_stores_without_the_codec_are_left_to_other_readers(
    tmp_path: Path, zarr_module
) -> None:
    from pykorvane.napari import get_reader

    zarr_module.create_array(tmp_path / "plain.zarr", data=VOLUME)
    assert get_reader(str(tmp_path / "plain.zarr")) is None
    assert get_reader(str(tmp_path)) is None  # a folder that is no store


def test_napari_saves_through_the_writer_it_is_told(tmp_path: Path) -> None:
    """napari's own choice of writer, by plugin or command name, as
    ``layer.save`` makes it; it may differ from npe2's call above."""
    napari_plugins = pytest.importorskip("napari.plugins")
    from napari.layers import Labels

    napari_plugins._initialize_plugins()
    layer = Labels(label_map().astype(np.int32) * 1000)
    for writer, compact in WRITERS.items():
        target = tmp_path / f"{writer}.kvrn"
        assert layer.save(str(target), plugin=writer) == [str(target)]
        assert pykorvane.header(target).compact is compact
        np.testing.assert_array_equal(pykorvane.read(target), layer.data)


# Colours and names: the layer's colormap and features, and back.
LEGEND = {
    "colors": {1: (255, 0, 0), 2: (0, 128, 255, 100), 200: (10, 20, 30)},
    "names": {0: "road", 1: "car", 200: "person"},
}


def saved_as(target: Path, source: Path) -> dict:
    [(data, meta, _)] = read(source)
    assert npe2.write(str(target), [(data, meta, "labels")], plugin_name=PLUGIN)
    return pykorvane.metadata(target) if target.suffix == ".kvrn" else _store_legend(target)


def _store_legend(path: Path) -> dict:
    import zarr

    from pykorvane.zarr import label_metadata

    found = label_metadata(zarr.open_array(str(path), mode="r"))
    # Attributes give every colour RGBA.
    found["colors"] = {v: c[:3] if c[3:] == (255,) else c for v, c in found["colors"].items()}
    return found


@pytest.mark.parametrize("suffix", [".kvrn", ".zarr"])
def test_colours_and_names_become_the_layers_colormap_and_features_and_go_back(
    tmp_path: Path, suffix: str
) -> None:
    source = tmp_path / f"scene{suffix}"
    if suffix == ".kvrn":
        pykorvane.write(source, label_map(), metadata=LEGEND)
    else:
        zarr_store = pytest.importorskip("pykorvane.zarr")
        zarr_store.write_store(source, label_map()[None], metadata=LEGEND)
    [(_, meta, _)] = read(source)
    assert meta["features"] == {"index": [0, 1, 200], "name": ["road", "car", "person"]}
    assert meta["colormap"][2] == pytest.approx((0, 128 / 255, 1, 100 / 255))
    assert saved_as(tmp_path / f"saved{suffix}", source) == LEGEND


def test_class_names_show_in_napari_and_its_colours_save(tmp_path: Path) -> None:
    """A real Labels layer: the name of the label under the cursor in its
    status, and colours set in napari stored on save."""
    pytest.importorskip("napari.plugins")
    from napari.layers import Labels
    from napari.utils.colormaps import DirectLabelColormap

    mask = label_map()
    pykorvane.write(tmp_path / "m.kvrn", mask, metadata=LEGEND)
    [(data, meta, _)] = read(tmp_path / "m.kvrn")
    layer = Labels(data, **meta)
    row, column = np.argwhere(mask == 200)[0]
    assert "person" in layer.get_status((row, column))["coordinates"]
    layer.save(str(tmp_path / "back.kvrn"), plugin=PLUGIN)
    assert pykorvane.metadata(tmp_path / "back.kvrn") == LEGEND
    # Colours given in napari, one for a value beyond a byte: stored wide.
    layer = Labels(mask.astype(np.int32))
    layer.colormap = DirectLabelColormap(color_dict={None: (0, 0, 0, 1), 300: (1, 0, 0, 1)})
    layer.save(str(tmp_path / "own.kvrn"), plugin=PLUGIN)
    assert pykorvane.metadata(tmp_path / "own.kvrn") == {"colors": {300: (255, 0, 0)}}
    assert pykorvane.header(tmp_path / "own.kvrn").value_type == "int32"
    Labels(mask).save(str(tmp_path / "plain.kvrn"), plugin=PLUGIN)  # napari's own colours
    assert pykorvane.metadata(tmp_path / "plain.kvrn") is None
