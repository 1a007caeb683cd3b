"""The options of the chunk codecs, checked as they arrive from stored metadata.

Metadata is JSON written by anyone: a string "false" must not switch an
option on, and a key this version does not know (a misspelt option, or one
of a newer version) must not be dropped silently.
"""

from __future__ import annotations

import operator
from typing import Any, Mapping, Optional

import numpy as np


def checked_checksum(value: Any) -> bool:
    """The checksum option, which only a boolean may set."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"korvane's checksum option must be true or false, got {value!r}")
    return bool(value)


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
    unknown = sorted(set(configuration) - {"checksum"}, key=repr)
    if unknown:
        raise ValueError(
            f"korvane's configuration has unknown keys {', '.join(map(repr, unknown))}; "
            "it takes only 'checksum'"
        )
    return {"checksum": checked_checksum(configuration.get("checksum", False))}
