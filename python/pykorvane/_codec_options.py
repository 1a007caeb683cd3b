"""The options of the chunk codecs, checked as they arrive from stored metadata.

Metadata is JSON written by anyone: a string "false" must not switch an
option on, and a key this version does not know (a misspelt option, or one
of a newer version) must not be dropped silently.
"""

from __future__ import annotations

from typing import Any, Mapping

import numpy as np


def checked_checksum(value: Any) -> bool:
    """The checksum option, which only a boolean may set."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"korvane's checksum option must be true or false, got {value!r}")
    return bool(value)


def checked_options(configuration: Mapping[str, Any]) -> dict[str, Any]:
    """The codec's keyword arguments from a configuration holding no other keys."""
    unknown = sorted(set(configuration) - {"checksum"}, key=repr)
    if unknown:
        raise ValueError(
            f"korvane's configuration has unknown keys {', '.join(map(repr, unknown))}; "
            "it takes only 'checksum'"
        )
    return {"checksum": checked_checksum(configuration.get("checksum", False))}
