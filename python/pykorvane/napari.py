"""The napari plugin: kvrn files and Zarr stores of kvrn chunks open as
Labels layers, and Labels layers save as .kvrn.

napari finds it through the ``napari.manifest`` entry point (napari.yaml
beside this file). Nothing here imports napari: the reader returns layer
data tuples and the writer takes a layer's data, as npe2 defines them, so
the plugin is tested without a viewer.
"""

from __future__ import annotations

import os
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

import pykorvane

LayerData = Tuple[Any, Dict[str, Any], str]
ReaderFunction = Callable[[Union[str, Sequence[str]]], List[LayerData]]

#: Values a kvrn mask can hold.
_MASK_VALUES = range(256)


def get_reader(path: Union[str, Sequence[str]]) -> Optional[ReaderFunction]:
    """The reader for ``path`` (or a list of paths), or None when any of them
    is neither a kvrn file nor a Zarr store holding arrays of the codec, so
    that napari offers the path to its other readers."""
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
        try:
            if not pykorvane.check(str(path)):
                return []
        except OSError:  # unreadable: napari says so when no reader takes it
            return []
        mask = None if lazy_check else pykorvane.read(str(path))
        return [(mask, {"name": path.stem}, "labels")]
    if path.is_dir():
        return [(array, {"name": name}, "labels") for name, array in _codec_arrays(path)]
    return []


def _codec_arrays(path: Path) -> List[Tuple[str, Any]]:
    """The arrays of a Zarr store, or of its top-level group, whose chunks
    are stored by the codec, by name; kept lazy, so napari reads only the
    chunks it shows."""
    try:
        import zarr
    except ImportError:
        return []
    try:
        node = zarr.open(store=str(path), mode="r")
    except Exception:  # not a Zarr store, or one this zarr cannot read
        return []
    if isinstance(node, zarr.Array):
        return [(path.stem, node)] if _stored_by_codec(node) else []
    return [
        (f"{path.stem}/{name}", member)
        for name, member in sorted(node.arrays())
        if _stored_by_codec(member)
    ]


def _stored_by_codec(array: Any) -> bool:
    """Whether the array's chunks are kvrn containers: the serializer of a
    Zarr v3 array, or the compressor of a v2 one."""
    codecs = [array.serializer, *array.compressors, *array.filters]
    return any(_codec_name(codec) == "korvane" for codec in codecs)


def _codec_name(codec: Any) -> Optional[str]:
    from pykorvane.zarr import CODEC_NAME, KorvaneCodec

    if isinstance(codec, KorvaneCodec):
        return CODEC_NAME
    return getattr(codec, "codec_id", None)


def write_labels(path: str, data: Any, meta: Dict[str, Any]) -> List[str]:
    """Save a 2-D Labels layer's data as a kvrn file; returns ``[path]``.

    Labels of any integer or bool type are stored when every value fits the
    format's 0 to 255, so napari's own int32 labels save losslessly; others
    are refused rather than wrapped.
    """
    mask = np.asarray(data)
    if mask.ndim != 2:
        raise ValueError(f"a kvrn file holds one 2-D mask, this layer has shape {mask.shape}")
    if mask.dtype != np.uint8:
        mask = _as_uint8(mask)
    pykorvane.write(path, mask)
    return [path]


def _as_uint8(mask: np.ndarray) -> np.ndarray:
    if mask.dtype.kind not in "uib":
        raise ValueError(f"kvrn stores integer labels, this layer holds {mask.dtype}")
    if mask.size and (mask.min() < _MASK_VALUES.start or mask.max() >= _MASK_VALUES.stop):
        raise ValueError(
            f"kvrn stores labels 0 to 255, this layer holds {mask.min()} to {mask.max()}"
        )
    return mask.astype(np.uint8)
