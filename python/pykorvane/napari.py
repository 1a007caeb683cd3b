"""The napari plugin: kvrn files (compact ones too) and Zarr stores of kvrn
chunks open as Labels layers, and Labels layers save as .kvrn, plain or
compact, or as a Zarr store of kvrn chunks (a .zarr name), which holds
volumes: 3-D and higher layers. An OME-Zarr multiscale labels group
(``labels/<name>``, with ``multiscales`` in its attributes) of kvrn chunks
opens as one multiscale layer.

A layer a writer cannot store raises LayerNotSaved, which is no ValueError:
napari turns a ValueError of a writer into its own "not a valid writer"
line and drops the reason, while any other error reaches the user.

napari finds it through the ``napari.manifest`` entry point (napari.yaml
beside this file). A file opens whatever its size, with no pixel limit: a
mask up to one row block is decoded at once, and a larger one, where Dask
is installed, becomes a Dask array of row blocks that napari reads as it
shows them, each a region decode of the container read once, so a 50,000²
label map opens at once. Nothing here imports napari: the reader returns layer
data tuples and the writer takes a layer's data, as npe2 defines them, so
the plugin is tested without a viewer.

npe2 writers take no options, so compact files have a writer of their own
(``write_compact_labels``, "compact kvrn mask" in napari's save dialog). The
plain writer comes first in the manifest: it is the one napari picks for a
.kvrn name when no writer is chosen.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

import pykorvane
from pykorvane._streams import read_container

LayerData = Tuple[Any, Dict[str, Any], str]
ReaderFunction = Callable[[Union[str, Sequence[str]]], List[LayerData]]

#: Values an 8-bit mask holds, and the widest integer a mask holds.
_BYTE_VALUES = range(256)
_WIDEST_ITEM = 8

#: Bytes of one row block of a lazily read mask, and so the largest mask
#: read at once: a block of rows costs a region decode, which walks the
#: runs of every row above it, so blocks are made large, about the size of
#: Dask's own default chunks, yet each one is soon decoded.
_BLOCK_BYTES = 64 << 20


def get_reader(path: Union[str, Sequence[str]]) -> Optional[ReaderFunction]:
    """The reader for ``path`` (or a list of paths), or None when any of them
    is neither a kvrn file (one whose header ``pykorvane.header`` accepts)
    nor a Zarr store holding arrays of the codec, so that napari offers the
    path to its other readers."""
    paths = [path] if isinstance(path, (str, os.PathLike)) else list(path)
    if not paths or not all(_layers_of(p, lazy_check=True) for p in paths):
        return None
    return _read


def _read(path: Union[str, Sequence[str]]) -> List[LayerData]:
    paths = [path] if isinstance(path, (str, os.PathLike)) else list(path)
    return [layer for p in paths for layer in _layers_of(p, lazy_check=False)]


def _layers_of(path: Union[str, "os.PathLike[str]"], *, lazy_check: bool) -> List[LayerData]:
    """The Labels layers at ``path``; with ``lazy_check``, placeholders that
    only say whether there are any, without decoding."""
    path = Path(path)
    if path.is_file():
        if lazy_check and not _has_container_header(path):
            return []
        mask = None if lazy_check else _mask_of(path)
        return [(mask, {"name": path.stem}, "labels")]
    if path.is_dir():
        return _store_layers(path)
    return []


def _mask_of(path: Path) -> Any:
    """The mask in the file, decoded, or as a Dask array of row blocks when
    it is larger than one block; the container is read once, so every
    block comes from the same bytes whatever happens to the file."""
    with open(path, "rb") as stream:
        container = read_container(stream)
    header = pykorvane.header(container)
    blocks = _RowBlocks(container, header)
    if header.mask_height <= blocks.rows:
        return pykorvane.decode(container, max_pixels=None)
    try:
        import dask.array
    except ImportError:  # as large as the machine can hold, then
        return pykorvane.decode(container, max_pixels=None)
    return dask.array.from_array(  # type: ignore[no-untyped-call]
        blocks,
        chunks=(blocks.rows, header.mask_width),
        name=False,  # hashing the container for a key would cost a pass over it
        fancy=False,  # index arrays are Dask's to apply
        meta=np.empty((0, 0), blocks.dtype),
    )


class _RowBlocks:
    """A container as an array that Dask slices: each slice is a region
    decode of its bytes."""

    ndim = 2

    def __init__(self, container: bytes, header: pykorvane.Header) -> None:
        self._container = container
        self.dtype = np.dtype(header.value_type)
        self.shape = (header.mask_height, header.mask_width)
        row_bytes = header.mask_width * self.dtype.itemsize
        self.rows = max(1, _BLOCK_BYTES // max(row_bytes, 1))

    def __getitem__(self, key: Any) -> np.ndarray:
        """Integers and slices of any step, which Dask folds into its reads;
        the region decoded is the one that spans them."""
        if not isinstance(key, tuple):
            key = (key,)
        key += (slice(None),) * (self.ndim - len(key))
        picks = [range(extent)[cut] for cut, extent in zip(key, self.shape)]
        spans = [range(p, p + 1) if isinstance(p, int) else p for p in picks]
        dropped = tuple(0 if isinstance(p, int) else slice(None) for p in picks)
        if not all(spans):
            return np.empty(tuple(len(span) for span in spans), self.dtype)[dropped]
        lows = [min(span) for span in spans]
        highs = [max(span) + 1 for span in spans]
        block = pykorvane.decode(
            self._container, max_pixels=None, region=(lows[0], lows[1], highs[0], highs[1])
        )
        local = tuple(
            slice(span.start - low, span.stop - low if span.stop - low >= 0 else None, span.step)
            for span, low in zip(spans, lows)
        )
        return block[local][dropped]


def _has_container_header(path: Path) -> bool:
    """Whether the file starts with a header the readers accept: the magic
    alone is four letters that other files may start with too."""
    try:
        pykorvane.header(str(path))
    except (ValueError, OSError):  # unreadable: napari says so when no reader takes it
        return False
    return True


def _store_layers(path: Path) -> List[LayerData]:
    """The layers of a Zarr store: an array of the codec; a multiscale group
    of them; or a group whose top-level arrays of the codec are a layer each
    and whose OME-Zarr labels (``labels/<name>``) are a multiscale layer
    each. Kept lazy, so napari reads only the chunks it shows."""
    try:
        import zarr

        from pykorvane.zarr import stored_by_codec
    except ImportError:
        return []
    try:
        node = zarr.open(store=str(path), mode="r")
    except Exception:  # not a Zarr store, or one this zarr cannot read
        return []
    if isinstance(node, zarr.Array):
        return [(node, {"name": path.stem}, "labels")] if stored_by_codec(node) else []
    own = _multiscale_layer(node, path.stem)
    if own is not None:
        return [own]
    layers = [
        (member, {"name": f"{path.stem}/{name}"}, "labels")
        for name, member in sorted(node.arrays())
        if stored_by_codec(member)
    ]
    labels = node.get("labels")
    if isinstance(labels, zarr.Group):
        for name in _ome(labels).get("labels", []):
            group = labels.get(str(name))
            layer = _multiscale_layer(group, str(name)) if isinstance(group, zarr.Group) else None
            if layer is not None:
                layers.append(layer)
    return layers


def _ome(group: Any) -> Dict[str, Any]:
    """A group's OME-Zarr attributes: under "ome" from version 0.5, at the
    top before it."""
    attributes = dict(group.attrs)
    nested = attributes.get("ome")
    return nested if isinstance(nested, dict) else attributes


def _multiscale_layer(group: Any, name: str) -> Optional[LayerData]:
    """The group's first multiscale image as one layer, its levels in the
    order listed (largest first), when every level is an array of the codec;
    else None."""
    from pykorvane.zarr import stored_by_codec

    multiscales = _ome(group).get("multiscales")
    if not isinstance(multiscales, list) or not multiscales:
        return None
    datasets = multiscales[0].get("datasets") if isinstance(multiscales[0], dict) else None
    if not isinstance(datasets, list) or not datasets:
        return None
    levels = []
    for dataset in datasets:
        level = group.get(str(dataset.get("path"))) if isinstance(dataset, dict) else None
        if level is None or not hasattr(level, "shape") or not stored_by_codec(level):
            return None
        levels.append(level)
    meta: Dict[str, Any] = {"name": name, "multiscale": True}
    scale = _scale_of(datasets[0], levels[0].ndim)
    if scale is not None:
        meta["scale"] = scale
    return (levels, meta, "labels")


def _scale_of(dataset: Dict[str, Any], ndim: int) -> Optional[List[float]]:
    """The pixel size of the largest level, from its scale transformation."""
    for transformation in dataset.get("coordinateTransformations") or []:
        if isinstance(transformation, dict) and transformation.get("type") == "scale":
            scale = transformation.get("scale")
            if isinstance(scale, list) and len(scale) == ndim:
                return [float(side) for side in scale]
    return None


def write_labels(path: str, data: Any, meta: Dict[str, Any]) -> List[str]:
    """Save a 2-D Labels layer's data as a kvrn file; returns ``[path]``.

    Labels whose values all lie in 0 to 255 are stored as an 8-bit mask,
    the smallest file and the one every reader takes, so napari's own int32
    labels of a few classes stay 8-bit files. Others are stored in the
    layer's own integer type (int16 for int8), as a wide mask. Bool layers are stored as 0
    and 1; anything but integers is refused.
    """
    return _write_layer(path, data, compact=False)


def write_compact_labels(path: str, data: Any, meta: Dict[str, Any]) -> List[str]:
    """Save a 2-D Labels layer's data as a compact kvrn file (stored for
    size rather than for speed); returns ``[path]``. The layer is stored in
    the type ``write_labels`` chooses, and refused where it is."""
    return _write_layer(path, data, compact=True)


class LayerNotSaved(TypeError):
    """A Labels layer that the writer's format cannot hold: not integers or
    bools, or of too many dimensions for a kvrn file. Nothing is written."""


def _write_layer(path: str, data: Any, *, compact: bool) -> List[str]:
    mask = np.asarray(_full_resolution(data))
    if mask.ndim != 2:
        raise LayerNotSaved(
            f"a kvrn file holds one 2-D mask, this layer has shape {mask.shape}: "
            "save it with a .zarr name, as a Zarr store of kvrn chunks"
        )
    pykorvane.write(path, _stored_mask(mask), compact=compact)
    return [path]


def write_labels_store(path: str, data: Any, meta: Dict[str, Any]) -> List[str]:
    """Save a Labels layer of two or more dimensions as a Zarr store of kvrn
    chunks, one plane each, in the layer's own type; returns ``[path]``.

    A multiscale layer is saved at its full resolution. The store is written
    beside ``path`` and renamed when complete (see
    ``pykorvane.zarr.write_store``). An existing store of kvrn chunks at
    ``path`` is replaced; anything else there is kept, and the layer is not
    saved (LayerNotSaved), nor is a layer of other than integers or bools.
    """
    try:
        import zarr

        from pykorvane.zarr import stored_by_codec, write_store
    except ImportError as error:
        raise LayerNotSaved(
            'saving Zarr stores needs pykorvane\'s zarr extra: pip install ".[zarr]" in its '
            f"source folder, CPython 3.11 or later ({error})"
        ) from error
    volume = _full_resolution(data)
    if np.dtype(volume.dtype).kind not in "uib" or np.ndim(volume) < 2:
        raise LayerNotSaved(
            "a Zarr store of kvrn chunks holds labels of integers or bools of two or more "
            f"dimensions, this layer holds {np.dtype(volume.dtype)} of shape {np.shape(volume)}"
        )
    replace = os.path.lexists(path)
    if replace:
        try:
            existing = zarr.open(store=path, mode="r")
        except Exception:
            existing = None
        if not (
            os.path.isdir(path) and isinstance(existing, zarr.Array) and stored_by_codec(existing)
        ):
            raise LayerNotSaved(
                f"{path} exists and is not a Zarr store of kvrn chunks: it is kept; "
                "remove it or choose another name"
            )
    try:
        write_store(path, volume, overwrite=replace)
    except ValueError as error:  # a type the codec does not store
        raise LayerNotSaved(str(error)) from error
    return [path]


def _full_resolution(data: Any) -> Any:
    """A layer's data, or the largest level of a multiscale layer's."""
    if isinstance(data, (list, tuple)) or type(data).__name__ == "MultiScaleData":
        return data[0]
    return data


def _stored_mask(mask: np.ndarray) -> np.ndarray:
    if mask.dtype.kind == "b" or mask.dtype == np.uint8:
        return mask.view(np.uint8)  # bool as 0 and 1, the 8-bit file
    if mask.dtype.kind not in "ui" or mask.dtype.itemsize > _WIDEST_ITEM:
        raise LayerNotSaved(
            "kvrn stores labels of integers up to 8 bytes (uint8 to uint64, int8 to int64) "
            f"or bool, this layer holds {mask.dtype}"
        )
    if not mask.size or (mask.min() >= _BYTE_VALUES.start and mask.max() < _BYTE_VALUES.stop):
        return mask.astype(np.uint8)
    if mask.dtype.itemsize == 1:
        # Negative int8 labels: an 8-bit mask would give them back as 128 to
        # 255, so the narrowest wide type keeps them.
        return mask.astype(np.int16)
    return mask.astype(mask.dtype.newbyteorder("="), copy=False)
