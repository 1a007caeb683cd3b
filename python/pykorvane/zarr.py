"""The Zarr v3 array-to-bytes codec: ``KorvaneCodec``, named "korvane".

Registered through the ``zarr.codecs`` entry point, so arrays written with
it open anywhere pykorvane is installed::

    zarr.create_array(store, shape=..., chunks=..., dtype="uint8",
                      serializer=KorvaneCodec(), compressors=None)

The container is already compact; a compressor after it rarely pays.

Arrays of integers of 1, 2, 4 or 8 bytes, signed or not, and of bool are
stored; 16-bit and wider chunks become wide containers of the array's type.

Every chunk is encoded and decoded on one thread (``threads=1``): Zarr and
Dask already work on chunks in parallel. As for the numcodecs codec, the
count is no option of the codec, since the metadata is stored with the data
and the cores belong to whichever machine reads it.

``chunk_counts`` answers how many voxels of each value a chunk holds from
its stored container alone, without decoding it; ``store_counts`` adds
those answers up over every chunk of an array, as a Dask graph, for arrays
of 1-byte and of wider values alike.

``write_store`` stores a label volume (a stack of planes of any number of
leading axes) as a new store of kvrn chunks, claimed only once complete;
``stored_by_codec`` says whether an array's chunks are kvrn containers.

Chunks hold pixels only: the colours and names of an array's values go
into its attributes, as OME-Zarr labels keep them (``image-label``'s
``colors`` and ``properties``), through ``write_label_attributes`` and
``label_metadata``, so that OME-Zarr tools read them too.
"""

from __future__ import annotations

import asyncio
import contextlib
import errno
import math
import operator
import os
import secrets
import shutil
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import zarr
from zarr.abc.codec import ArrayBytesCodec
from zarr.core.buffer import Buffer, NDBuffer, default_buffer_prototype
from zarr.core.common import JSON, parse_named_configuration
from zarr.core.sync import sync

import pykorvane
from pykorvane import _metadata
from pykorvane._codec_options import checked_checksum, checked_flag, checked_options, stored_flags
from pykorvane._folding import fold, in_native_order, require_mask_dtype
from pykorvane._umask import current_umask

if TYPE_CHECKING:
    from typing_extensions import Self
    from zarr.core.array_spec import ArraySpec
    from zarr.core.chunk_grids import ChunkGrid
    from zarr.core.dtype.wrapper import TBaseDType, TBaseScalar, ZDType

CODEC_NAME = "korvane"

#: Threads per chunk: see the module's documentation.
_THREADS = 1


@dataclass(frozen=True)
class KorvaneCodec(ArrayBytesCodec):
    """Stores each chunk of an integer or bool array as one kvrn container.

    With ``checksum=True`` every chunk is sealed with a CRC-32C trailer, and
    chunks without one are refused when read, so a torn chunk is caught. The
    option is written to the array's metadata only when it is on, so that
    stores without it stay readable by versions that do not know it. With
    ``compact=True`` chunks are stored as compact containers, for size; it
    too is written only when on, and reading takes either kind.
    """

    checksum: bool = False
    compact: bool = False

    is_fixed_size = False

    def __post_init__(self) -> None:
        object.__setattr__(self, "checksum", checked_checksum(self.checksum))
        object.__setattr__(self, "compact", checked_flag("compact", self.compact))

    @classmethod
    def from_dict(cls, data: dict[str, JSON]) -> Self:
        _, configuration = parse_named_configuration(data, CODEC_NAME, require_configuration=False)
        return cls(**checked_options(configuration or {}))

    def to_dict(self) -> dict[str, JSON]:
        configuration = stored_flags(self.checksum, self.compact)
        if configuration:
            return {"name": CODEC_NAME, "configuration": configuration}
        return {"name": CODEC_NAME}

    def validate(
        self,
        *,
        shape: tuple[int, ...],
        dtype: ZDType[TBaseDType, TBaseScalar],
        chunk_grid: ChunkGrid,
    ) -> None:
        require_mask_dtype(dtype.to_native_dtype())

    def _decode_sync(self, chunk_bytes: Buffer, chunk_spec: ArraySpec) -> NDBuffer:
        data = chunk_bytes.as_numpy_array()
        native = chunk_spec.dtype.to_native_dtype()
        stored, plane = _checked_container(data, native, chunk_spec.shape)
        chunk = np.empty(chunk_spec.shape, dtype=stored)
        # Any 2-D shape of the chunk's size is accepted, so chunks folded the
        # way older versions did stay readable.
        pykorvane.decode(
            data, out=chunk.reshape(plane), require_checksum=self.checksum, threads=_THREADS
        )
        return chunk_spec.prototype.nd_buffer.from_numpy_array(_as_array_type(chunk, native))

    def _encode_sync(self, chunk_array: NDBuffer, chunk_spec: ArraySpec) -> Buffer:
        chunk = in_native_order(chunk_array.as_numpy_array())
        if chunk.dtype.itemsize == 1:
            # The array's metadata holds the dtype: 1-byte chunks stay the
            # 8-bit containers that stores written before int8 and bool
            # containers existed hold.
            chunk = chunk.view(np.uint8)
        container = pykorvane.encode(
            fold(chunk), checksum=self.checksum, compact=self.compact, threads=_THREADS
        )
        return chunk_spec.prototype.buffer.from_bytes(container)

    # The codec releases the interpreter lock, so chunks decode in parallel
    # on the default executor's threads.
    async def _decode_single(self, chunk_bytes: Buffer, chunk_spec: ArraySpec) -> NDBuffer:
        return await asyncio.to_thread(self._decode_sync, chunk_bytes, chunk_spec)

    async def _encode_single(self, chunk_array: NDBuffer, chunk_spec: ArraySpec) -> Buffer:
        return await asyncio.to_thread(self._encode_sync, chunk_array, chunk_spec)

    def compute_encoded_size(self, input_byte_length: int, chunk_spec: ArraySpec) -> int:
        raise NotImplementedError("the size of a kvrn container depends on its contents")


def _checked_container(
    data: Any, native: np.dtype[Any], chunk_shape: Tuple[int, ...]
) -> Tuple[np.dtype[Any], Tuple[int, int]]:
    """The value type and 2-D shape of a chunk's container, once both are
    found to be the chunk's; compared before anything is decoded or
    counted, so a bad chunk can neither overflow nor make a reader allocate
    more than a chunk."""
    header = pykorvane.header(data)
    height, width = header.mask_height, header.mask_width
    stored = np.dtype(header.value_type)
    # 8-bit containers hold uint8, which int8 and bool arrays view as
    # theirs; any other must hold the array's own type.
    expected = native.newbyteorder("=")
    if stored != expected and not (stored == np.uint8 and expected.itemsize == 1):
        raise ValueError(f"chunk container holds {stored} values, not the {native} of the array")
    voxels = math.prod(chunk_shape)
    if height * width != voxels:
        raise ValueError(
            f"chunk container holds {height} x {width} pixels, "
            f"not the {voxels} of a chunk of shape {tuple(chunk_shape)}"
        )
    return stored, (height, width)


def _as_array_type(chunk: npt.NDArray[Any], native: np.dtype[Any]) -> npt.NDArray[Any]:
    if chunk.dtype.itemsize == 1:
        return chunk.view(native)
    return chunk.astype(native, copy=False)


#: Every value a 1-byte voxel can take.
_BYTE_VALUES = 256

#: What chunk_counts answers: 256 counts for 1-byte arrays, else the values
#: present and their counts.
ChunkCounts = Union[npt.NDArray[np.int64], Tuple[npt.NDArray[Any], npt.NDArray[np.int64]]]


def chunk_counts(array: zarr.Array[Any], coords: tuple[int, ...]) -> ChunkCounts:
    """Voxels of each value in the chunk at ``coords`` of ``array``, within the array.

    For arrays of 1-byte items, as
    ``np.bincount(array[chunk region].ravel().view(np.uint8), minlength=256)``;
    for wider integers, ``(values, counts)`` as
    ``np.unique(array[chunk region], return_counts=True)``, the values in the
    array's dtype and the counts int64. A chunk stored by ``KorvaneCodec``
    alone is answered from its runs by ``pykorvane.counts`` or
    ``pykorvane.value_counts``. An edge chunk also stores padding beyond the
    array's end, so it is decoded and cropped; a chunk never written holds
    the fill value throughout; any other codec chain is read through Zarr.
    A stored container of another size or value type than the chunk's is
    refused with ValueError, as Zarr's read of the chunk refuses it.
    """
    grid = array.cdata_shape
    coords = tuple(operator.index(index) for index in coords)
    # Outside the grid the region would be empty or wrap around, and the
    # store could still hold a stray chunk under that key.
    if len(coords) != len(grid) or not all(0 <= i < n for i, n in zip(coords, grid)):
        raise IndexError(f"chunk {coords} is outside the chunk grid of shape {grid}")
    region = tuple(
        slice(index * size, min((index + 1) * size, extent))
        for index, size, extent in zip(coords, array.chunks, array.shape)
    )
    tally = _tally_of(array.dtype)
    codecs = array.metadata.codecs if array.metadata.zarr_format == 3 else ()
    if len(codecs) != 1 or not isinstance(codecs[0], KorvaneCodec):
        return tally(np.asarray(array[region]))
    key = array.metadata.encode_chunk_key(coords)
    stored = sync(
        array.store.get(
            f"{array.path}/{key}" if array.path else key, prototype=default_buffer_prototype()
        )
    )
    voxels = math.prod(cut.stop - cut.start for cut in region)
    if stored is None:
        return tally(np.full(1, array.metadata.fill_value, dtype=array.dtype), weight=voxels)
    data = stored.to_bytes()
    require_checksum = codecs[0].checksum
    stored_type, plane = _checked_container(data, array.dtype, array.chunks)
    # The container holds exactly a chunk's pixels, so a chunk bounds what
    # is allocated.
    chunk_voxels = plane[0] * plane[1]
    if all(cut.stop - cut.start == size for cut, size in zip(region, array.chunks)):
        if tally is _bincount and stored_type == np.uint8:
            return pykorvane.counts(
                data, max_pixels=chunk_voxels, require_checksum=require_checksum
            )
        if tally is not _bincount:
            values, counts = pykorvane.value_counts(
                data, max_pixels=chunk_voxels, require_checksum=require_checksum
            )
            return values.astype(array.dtype, copy=False), counts
    chunk = np.empty(plane, dtype=stored_type)
    pykorvane.decode(data, out=chunk, require_checksum=require_checksum, threads=_THREADS)
    within = tuple(slice(0, cut.stop - cut.start) for cut in region)
    return tally(_as_array_type(chunk.reshape(array.chunks), array.dtype)[within])


def _tally_of(dtype: np.dtype[Any]) -> Callable[..., ChunkCounts]:
    return _bincount if dtype.itemsize == 1 else _unique_counts


def _bincount(values: npt.NDArray[Any], weight: int = 1) -> npt.NDArray[np.int64]:
    flat = np.ascontiguousarray(values).reshape(-1).view(np.uint8)
    return np.bincount(flat, minlength=_BYTE_VALUES).astype(np.int64) * weight


def _unique_counts(
    values: npt.NDArray[Any], weight: int = 1
) -> Tuple[npt.NDArray[Any], npt.NDArray[np.int64]]:
    present, counts = np.unique(values, return_counts=True)
    return present, counts.astype(np.int64) * weight


#: Answers one task of store_counts adds up: a tree of sums with this fan-in
#: keeps every task small however many chunks a store has.
_SUMS_PER_TASK = 64


def store_counts(array: zarr.Array[Any], *, compute: bool = True) -> Any:
    """Voxels of each value in the whole of ``array``, from its chunks.

    The answer is that of ``chunk_counts`` for the whole array: 256 counts
    for arrays of 1-byte items, else ``(values, counts)`` as
    ``np.unique(array[...], return_counts=True)``. Each chunk is one Dask
    task, answered by ``chunk_counts`` from its stored container, and the
    answers are added up in a tree of tasks. With ``compute=False`` the
    Dask Delayed is returned, for ``client.compute`` on a cluster (the
    array is pickled to the workers, so its store must be reachable from
    them); else it is computed with Dask's default scheduler.
    """
    import dask

    parts = [
        dask.delayed(chunk_counts)(array, coords)  # type: ignore[attr-defined]
        for coords in np.ndindex(*array.cdata_shape)
    ]
    if not parts:  # an array without chunks: nothing counted, in the answer's form
        nothing = _tally_of(array.dtype)(np.empty(0, array.dtype))
        parts = [dask.delayed(nothing)]  # type: ignore[attr-defined]
    while len(parts) > 1:
        parts = [
            dask.delayed(merge_counts)(parts[i : i + _SUMS_PER_TASK])  # type: ignore[attr-defined]
            for i in range(0, len(parts), _SUMS_PER_TASK)
        ]
    return parts[0].compute() if compute else parts[0]


def merge_counts(parts: Sequence[ChunkCounts]) -> ChunkCounts:
    """The sum of several answers of ``chunk_counts`` for one array: the 256
    counts added, or the ``(values, counts)`` pairs merged, values ascending."""
    if not parts:
        raise ValueError("merge_counts needs at least one answer to add up")
    if not isinstance(parts[0], tuple):
        total: npt.NDArray[np.int64] = np.sum(parts, axis=0, dtype=np.int64)
        return total
    values = np.concatenate([part[0] for part in parts])
    counts = np.concatenate([part[1] for part in parts])
    present, slot = np.unique(values, return_inverse=True)
    totals = np.zeros(len(present), np.int64)
    np.add.at(totals, slot.reshape(-1), counts)  # exact: no float weights
    return present, totals


def stored_by_codec(array: Any) -> bool:
    """Whether the array's chunks are kvrn containers: the serializer of a
    Zarr v3 array, or the compressor of a v2 one."""
    codecs = [array.serializer, *array.compressors, *array.filters]
    return any(
        isinstance(codec, KorvaneCodec) or getattr(codec, "codec_id", None) == CODEC_NAME
        for codec in codecs
    )


#: The OME-Zarr versions whose labels keep colours and names so: 0.5 (Zarr
#: v3) under the attribute "ome", 0.4 (Zarr v2) at the top.
_OME_V3 = "0.5"
_OME_V2 = "0.4"
_LABEL_KEY = "image-label"
_RGBA = 4
_OPAQUE = 255


def _image_label(attributes: Any) -> Any:
    """The image-label object of a node's attributes, in either version's place."""
    nested = attributes.get("ome")
    if isinstance(nested, dict) and _LABEL_KEY in nested:
        return nested[_LABEL_KEY]
    return attributes.get(_LABEL_KEY)


def label_metadata(node: Any) -> dict[str, Any]:
    """The colours and names of a Zarr array's (or group's) values from its
    attributes' ``image-label``, as ``pykorvane.metadata`` gives a
    container's: ``{"colors": {value: (r, g, b, a)}, "names": {value: name}}``,
    each key present only when the attributes hold it; ``{}`` for none.
    Entries of another form raise ValueError: attributes are anyone's to
    write."""
    label = _image_label(dict(node.attrs))
    if label is None:
        return {}
    if not isinstance(label, dict):
        raise ValueError(f'the attribute "{_LABEL_KEY}" is not an object')
    found: dict[str, Any] = {}
    colours = _entries(label, "colors", "rgba", _is_rgba)
    if colours is not None:
        found["colors"] = {value: tuple(rgba) for value, rgba in colours.items()}
    names = _entries(label, "properties", "name", lambda name: isinstance(name, str))
    if names is not None:
        found["names"] = names
    return found


def _is_rgba(rgba: object) -> bool:
    return (
        isinstance(rgba, list)
        and len(rgba) == _RGBA
        and all(type(c) is int and 0 <= c <= _OPAQUE for c in rgba)
    )


def _entries(label: dict[str, Any], key: str, field: str, check: Any) -> Any:
    """{label-value: entry[field]} of the list label[key]; None without it.
    Entries without the field (properties of other kinds) are passed over."""
    if key not in label:
        return None
    listed = label[key]
    if not isinstance(listed, list):
        raise ValueError(f'"{_LABEL_KEY}" "{key}" is not a list')
    found = {}
    for entry in listed:
        if not isinstance(entry, dict) or type(entry.get("label-value")) is not int:
            raise ValueError(f'an entry of "{_LABEL_KEY}" "{key}" has no integer label-value')
        if field not in entry:
            continue
        if not check(entry[field]):
            raise ValueError(f"the {field} of label {entry['label-value']} is not valid")
        found[entry["label-value"]] = entry[field]
    return found


def write_label_attributes(node: Any, metadata: Any) -> None:
    """Store the ``"colors"`` and ``"names"`` of ``metadata`` (as ``encode``
    takes them; other keys are not stored) in the attributes of a Zarr
    array or group as OME-Zarr labels do: ``image-label`` under ``"ome"``
    (version 0.5) for Zarr v3, at the top (0.4) for v2, its ``colors`` as
    ``{"label-value": v, "rgba": [r, g, b, a]}`` and its ``properties`` as
    ``{"label-value": v, "name": name}``. Colours and names already there
    are replaced, the rest of the attributes kept. Values must be the
    node's (checked as ``encode`` checks them)."""
    wanted = {key: metadata[key] for key in ("colors", "names") if key in metadata}
    _metadata.to_json(wanted, np.dtype(getattr(node, "dtype", np.int64)))
    attributes = dict(node.attrs)
    v3 = getattr(node.metadata, "zarr_format", 3) == 3
    home = dict(attributes.get("ome") or {}) if v3 else attributes
    label = dict(home.get(_LABEL_KEY) or {})
    if "colors" in wanted:
        label["colors"] = [
            {"label-value": int(value), "rgba": [*map(int, rgba), _OPAQUE][:_RGBA]}
            for value, rgba in sorted(wanted["colors"].items())
        ]
    if "names" in wanted:
        label["properties"] = [
            {"label-value": int(value), "name": name}
            for value, name in sorted(wanted["names"].items())
        ]
    if not v3:  # 0.5 names its version once, beside image-label
        label.setdefault("version", _OME_V2)
    home[_LABEL_KEY] = label
    if v3:
        home.setdefault("version", _OME_V3)
        node.attrs.update({"ome": home})
    else:
        node.attrs.update({_LABEL_KEY: label})


#: Bytes of one chunk of a stored volume at most: a plane larger than this
#: is split into blocks of whole rows. Whole planes otherwise, as viewers
#: show them and as the codec stores them best (its rows follow each other).
_CHUNK_BYTES = 64 << 20

#: The suffix of a store's folder while it is written, as that of the
#: temporary files of outputs, so that tools tell unfinished outputs apart.
_UNFINISHED = ".part"
_RANDOM_BYTES = 8
#: What a new folder gets, less the umask.
_NEW_FOLDER_MODE = 0o777


def volume_chunks(shape: Sequence[int], dtype: Any) -> Tuple[int, ...]:
    """The chunks of a stored volume: one plane of the last two axes, or a
    block of its rows where a plane is larger than 64 MiB."""
    if len(shape) < 2:
        return tuple(max(1, side) for side in shape)
    height, width = shape[-2], shape[-1]
    row_bytes = max(1, width * np.dtype(dtype).itemsize)
    rows = max(1, min(height, _CHUNK_BYTES // row_bytes))
    return (1,) * (len(shape) - 2) + (rows, max(1, width))


def write_store(
    path: Union[str, os.PathLike[str]],
    data: Any,
    *,
    checksum: bool = False,
    compact: bool = False,
    overwrite: bool = False,
    metadata: Any = None,
) -> None:
    """Store ``data``, an integer or bool array of two or more dimensions,
    as a new Zarr v3 array of kvrn chunks in the folder ``path``; the
    colours and names of ``metadata`` go into its attributes (see
    ``write_label_attributes``).

    ``data`` is anything with ``shape`` and ``dtype`` that gives a plane for
    the index of its leading axes (a NumPy, Dask or Zarr array): it is read
    one plane at a time, so a volume larger than memory is stored in the
    memory of one plane. Chunks are planes (see ``volume_chunks``);
    ``checksum`` and ``compact`` are those of ``KorvaneCodec``.

    The store is written into a private temporary folder beside ``path``,
    flushed to disk and renamed to ``path`` when complete, so no reader
    ever sees half a store. An existing ``path`` is kept (FileExistsError)
    unless ``overwrite``, which moves it aside and removes it once the new
    store holds the name: a link there is replaced, not followed.
    """
    shape = tuple(int(side) for side in data.shape)
    # By its code, in the host's order: Zarr knows NumPy's int64, not the
    # longlong of the same size that some readers give.
    dtype = np.dtype(np.dtype(data.dtype).newbyteorder("=").str)
    require_mask_dtype(dtype)
    if len(shape) < 2:
        raise ValueError(f"a store of masks holds planes of two or more axes, not shape {shape}")
    target = os.fspath(path).rstrip(os.sep) or os.sep
    if not overwrite and os.path.lexists(target):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), target)
    folder, entry = os.path.split(target)
    unfinished = _private_folder(folder, entry)
    try:
        array = zarr.create_array(
            store=unfinished,
            shape=shape,
            chunks=volume_chunks(shape, dtype),
            dtype=dtype,
            serializer=KorvaneCodec(checksum=checksum, compact=compact),
            compressors=None,
            fill_value=0,
        )
        if metadata:
            write_label_attributes(array, metadata)
        for index in np.ndindex(*shape[:-2]):
            array[index] = np.asarray(data[index])
        _flush_tree(unfinished)
        os.chmod(unfinished, _NEW_FOLDER_MODE & ~current_umask())
        _claim_folder(unfinished, target, overwrite)
    except BaseException:
        shutil.rmtree(unfinished, ignore_errors=True)
        raise


def _hidden_name(folder: str, entry: str) -> str:
    return os.path.join(folder, f".{entry}.{secrets.token_hex(_RANDOM_BYTES)}{_UNFINISHED}")


def _private_folder(folder: str, entry: str) -> str:
    """A new folder beside the target that only this user can enter, so
    nobody can change the store under the writer."""
    while True:
        name = _hidden_name(folder, entry)
        try:
            os.mkdir(name, 0o700)
        except FileExistsError:
            continue
        return name


def _flush_tree(root: str) -> None:
    for directory, _, names in os.walk(root):
        for name in names:
            descriptor = os.open(os.path.join(directory, name), os.O_RDONLY | os.O_CLOEXEC)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
        _fsync_folder(directory)


def _fsync_folder(folder: str) -> None:
    descriptor = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _claim_folder(unfinished: str, target: str, overwrite: bool) -> None:
    """Give the complete store the name target. Without overwrite, a new
    empty folder made exclusively holds the name first, so that whatever
    appeared there meanwhile is kept (FileExistsError): rename would
    replace an empty folder. With it, what holds the name is moved aside
    and removed only once the store took its place."""
    folder = os.path.dirname(target)
    if not overwrite:
        os.mkdir(target, 0o700)
        try:
            os.rename(unfinished, target)
        except BaseException:
            with contextlib.suppress(OSError):
                os.rmdir(target)
            raise
        _fsync_folder(folder)
        return
    aside = _hidden_name(folder, os.path.basename(target))
    try:
        os.rename(target, aside)
    except FileNotFoundError:
        aside = ""
    try:
        os.rename(unfinished, target)
    except BaseException:
        if aside:
            with contextlib.suppress(OSError):
                os.rename(aside, target)
        raise
    _fsync_folder(folder)
    if aside:
        if os.path.isdir(aside) and not os.path.islink(aside):
            shutil.rmtree(aside, ignore_errors=True)
        else:
            with contextlib.suppress(OSError):
                os.unlink(aside)


__all__ = [
    "CODEC_NAME",
    "KorvaneCodec",
    "chunk_counts",
    "label_metadata",
    "merge_counts",
    "store_counts",
    "stored_by_codec",
    "volume_chunks",
    "write_label_attributes",
    "write_store",
]
