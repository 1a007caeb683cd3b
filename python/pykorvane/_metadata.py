"""What a container says about its mask besides the pixels, as UTF-8 JSON.

The container's metadata section (docs/format.md) holds one JSON object:
``{"format": 1, "colors": ..., "names": ..., "spacing": ..., "extra": ...}``,
every key but ``format`` optional. Values of the mask are JSON keys, so
they travel as decimal strings of the value as the container stores it
(an int8 mask's -1 as "255", since it decodes to uint8) and come back as
Python ints. Readers refuse a format they do not know, and ignore keys
they do not know, which later formats may add.
"""

from __future__ import annotations

import json
import math
from collections.abc import Mapping
from typing import Any, Optional

import numpy as np

from pykorvane import _native

#: The layout of the JSON object this package writes and reads.
FORMAT = 1

_KEYS = ("colors", "names", "spacing", "extra")
_AXES = ("y", "x")


def _corrupt(what: str) -> ValueError:
    return ValueError(f"Data is corrupt: {what}.")


def _value_range(dtype: np.dtype[Any]) -> tuple[int, int]:
    if dtype == np.bool_:
        return 0, 1
    info = np.iinfo(dtype)
    return int(info.min), int(info.max)


def _stored_type(dtype: np.dtype[Any]) -> np.dtype[Any]:
    """The type a mask of ``dtype`` decodes to: 1-byte masks become uint8."""
    return np.dtype(np.uint8) if dtype.itemsize == 1 else dtype


def _value_key(key: object, dtype: np.dtype[Any], low: int, high: int) -> str:
    if isinstance(key, (bool, np.bool_)):
        key = int(key)
    if not isinstance(key, (int, np.integer)):
        raise TypeError(f"metadata keys must be integers, got {type(key).__name__}")
    value = int(key)
    if not low <= value <= high:
        raise ValueError(f"metadata key {value} is not a value of the mask's type {dtype}")
    # As the container stores it: an int8 mask decodes to uint8.
    return str(value & 0xFF if dtype.itemsize == 1 else value)


def _color(value: object, key: object) -> list[int]:
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        raise TypeError(f"the colour of {key} must be a sequence of 3 or 4 ints")
    channels = list(value)  # type: ignore[call-overload]
    if len(channels) not in (3, 4) or not all(
        isinstance(c, (int, np.integer)) and not isinstance(c, bool) and 0 <= c <= 255
        for c in channels
    ):
        raise ValueError(f"the colour of {key} must be 3 or 4 ints from 0 to 255, got {value!r}")
    return [int(c) for c in channels]


def _name(value: object, key: object) -> str:
    if not isinstance(value, str):
        raise TypeError(f"the name of {key} must be a str, got {type(value).__name__}")
    return value


def _per_value(table: object, what: str, dtype: np.dtype[Any], convert: Any) -> dict[str, Any]:
    if not isinstance(table, Mapping):
        raise TypeError(f"metadata {what!r} must be a mapping of values to entries")
    low, high = _value_range(dtype)
    return {_value_key(key, dtype, low, high): convert(entry, key) for key, entry in table.items()}


def _spacing(spacing: object) -> dict[str, list[Any]]:
    if not isinstance(spacing, Mapping) or set(spacing) != set(_AXES):
        raise ValueError('metadata "spacing" must map "y" and "x" to (value, unit) pairs')
    result = {}
    for axis in _AXES:
        pair = spacing[axis]
        if isinstance(pair, (str, bytes)) or not hasattr(pair, "__len__") or len(pair) != 2:
            raise ValueError(f'the spacing of "{axis}" must be a (value, unit) pair')
        value, unit = pair
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f'the spacing of "{axis}" must be a number')
        if not (math.isfinite(value) and value > 0):
            raise ValueError(f'the spacing of "{axis}" must be positive and finite')
        if not isinstance(unit, str):
            raise TypeError(f'the unit of "{axis}" must be a str')
        result[axis] = [float(value), unit]
    return result


def _extra(extra: object) -> Any:
    if not isinstance(extra, Mapping) or not all(isinstance(k, str) for k in extra):
        raise TypeError('metadata "extra" must be a mapping with str keys')
    # Round-tripped now, so what cannot be stored is refused before encoding.
    try:
        return json.loads(json.dumps(dict(extra), allow_nan=False))
    except (TypeError, ValueError) as error:
        raise ValueError(f'metadata "extra" cannot be stored as JSON: {error}') from None


def to_json(metadata: object, dtype: np.dtype[Any]) -> bytes:
    """The section's content for ``metadata``, checked against a mask of ``dtype``."""
    if not isinstance(metadata, Mapping):
        raise TypeError(f"metadata must be a mapping, got {type(metadata).__name__}")
    unknown = sorted(str(key) for key in metadata if key not in _KEYS)
    if unknown:
        raise ValueError(f"metadata has unknown keys {unknown}; it takes {list(_KEYS)}")
    document: dict[str, Any] = {"format": FORMAT}
    if "colors" in metadata:
        document["colors"] = _per_value(metadata["colors"], "colors", dtype, _color)
    if "names" in metadata:
        document["names"] = _per_value(metadata["names"], "names", dtype, _name)
    if "spacing" in metadata:
        document["spacing"] = _spacing(metadata["spacing"])
    if "extra" in metadata:
        document["extra"] = _extra(metadata["extra"])
    text = json.dumps(document, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:  # lone surrogates
        raise ValueError("metadata holds text that is not valid Unicode") from None


def _unique_keys(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    result = dict(pairs)
    if len(result) != len(pairs):
        raise _corrupt("the metadata repeats a key")
    return result


def _stored_value(key: str, dtype: np.dtype[Any], low: int, high: int) -> int:
    try:
        value = int(key)
    except ValueError:
        raise _corrupt(f"the metadata key {key!r} is not a value") from None
    if str(value) != key or not low <= value <= high:
        raise _corrupt(f"the metadata key {key!r} is not a value of {dtype}")
    return value


def _read_per_value(table: object, what: str, dtype: np.dtype[Any], check: Any) -> dict[int, Any]:
    if not isinstance(table, dict):
        raise _corrupt(f'the metadata "{what}" is not an object')
    low, high = _value_range(_stored_type(dtype))
    result = {}
    for key, entry in table.items():
        if not check(entry):
            raise _corrupt(f'the metadata "{what}" of {key!r} is not valid')
        result[_stored_value(key, dtype, low, high)] = (
            tuple(entry) if isinstance(entry, list) else entry
        )
    return result


def _is_color(entry: object) -> bool:
    return (
        isinstance(entry, list)
        and len(entry) in (3, 4)
        and all(type(c) is int and 0 <= c <= 255 for c in entry)
    )


def _read_spacing(spacing: object) -> dict[str, tuple[float, str]]:
    if not isinstance(spacing, dict) or set(spacing) != set(_AXES):
        raise _corrupt('the metadata "spacing" is not valid')
    result = {}
    for axis in _AXES:
        pair = spacing[axis]
        if (
            not isinstance(pair, list)
            or len(pair) != 2
            or type(pair[0]) not in (int, float)
            or not (math.isfinite(pair[0]) and pair[0] > 0)
            or not isinstance(pair[1], str)
        ):
            raise _corrupt('the metadata "spacing" is not valid')
        result[axis] = (float(pair[0]), pair[1])
    return result


def from_json(content: bytes, value_type: str) -> dict[str, Any]:
    """The mapping a section's content holds, for a mask of ``value_type``."""
    dtype = np.dtype(value_type)
    try:
        document = json.loads(content.decode("utf-8"), object_pairs_hook=_unique_keys)
    except (UnicodeDecodeError, json.JSONDecodeError):
        raise _corrupt("the metadata is not UTF-8 JSON") from None
    if not isinstance(document, dict) or type(document.get("format")) is not int:
        raise _corrupt("the metadata has no format")
    if document["format"] != FORMAT:
        raise ValueError(
            f"The metadata is in format {document['format']}, which this version of korvane "
            "does not read."
        )
    result: dict[str, Any] = {}
    if "colors" in document:
        result["colors"] = _read_per_value(document["colors"], "colors", dtype, _is_color)
    if "names" in document:
        names = _read_per_value(document["names"], "names", dtype, lambda e: isinstance(e, str))
        result["names"] = names
    if "spacing" in document:
        result["spacing"] = _read_spacing(document["spacing"])
    if "extra" in document:
        if not isinstance(document["extra"], dict):
            raise _corrupt('the metadata "extra" is not an object')
        result["extra"] = document["extra"]
    return result


def mask_dtype(mask: object) -> np.dtype[Any]:
    """The dtype of a mask argument, as the encoder will see it."""
    dtype = getattr(mask, "dtype", None)
    if dtype is None:
        dtype = np.asarray(memoryview(mask)).dtype  # type: ignore[arg-type]
    return np.dtype(dtype)


def optional_json(metadata: Optional[object], mask: object) -> Optional[bytes]:
    """The section's content for encode's ``metadata`` argument, None for none."""
    if metadata is None:
        return None
    # The mask's own errors come first, as without metadata.
    _native.check_mask(mask, "mask")
    return to_json(metadata, mask_dtype(mask))
