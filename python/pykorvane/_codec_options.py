"""The options of the chunk codecs, checked as they arrive from stored metadata.

Metadata is JSON written by anyone: a string "false" must not switch an
option on, and a key this version does not know (a misspelt option, or one
of a newer version) must not be dropped silently.
"""

from __future__ import annotations

import operator
from typing import Any, Mapping, Optional

import numpy as np

#: The codec's options, each a flag that is off unless stored as true.
_FLAGS = ("checksum", "compact")


def checked_flag(name: str, value: Any) -> bool:
    """An option that only a boolean may set."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"korvane's {name} option must be true or false, got {value!r}")
    return bool(value)


def checked_checksum(value: Any) -> bool:
    """The checksum option, which only a boolean may set."""
    return checked_flag("checksum", value)


def checked_limit(value: Any) -> Optional[int]:
    """A codec's pixel limit: None for none, or a non-negative integer.
    Checked when the codec is made, not at its first chunk."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not hasattr(value, "__index__"):
        raise TypeError(f"korvane's max_pixels must be None or an int, got {value!r}")
    limit = operator.index(value)
    if limit < 0:
        raise ValueError(f"korvane's max_pixels must not be negative, got {limit}")
    return limit


def checked_options(configuration: Mapping[str, Any]) -> dict[str, Any]:
    """The codec's keyword arguments from a configuration holding no other keys."""
    unknown = sorted(set(configuration) - set(_FLAGS), key=repr)
    if unknown:
        raise ValueError(
            f"korvane's configuration has unknown keys {', '.join(map(repr, unknown))}; "
            "it takes only 'checksum' and 'compact'"
        )
    return {name: checked_flag(name, configuration.get(name, False)) for name in _FLAGS}


def stored_flags(checksum: bool, compact: bool) -> dict[str, Any]:
    """The options a configuration stores: only those that are on, so that
    stores written without them stay readable by versions that do not know
    them."""
    flags = {"checksum": checksum, "compact": compact}
    return {name: True for name, on in flags.items() if on}
