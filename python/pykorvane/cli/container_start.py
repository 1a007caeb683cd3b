"""Telling a file that is no container apart from a damaged one.

The library checks a container's length before its first bytes, so a PNG
given by mistake is reported as "not aligned"; the command line looks at
the first bytes first and says what the file seems to be instead.
"""

from __future__ import annotations

from pathlib import Path
from typing import Union

import pykorvane

#: Leading bytes of files that are given in place of containers, and what
#: such a file is.
_LOOKALIKES = (
    (b"\x89PNG\r\n\x1a\n", "a PNG image"),
    (b"II*\0", "a TIFF image"),
    (b"MM\0*", "a TIFF image"),
    (b"\x93NUMPY", "a NumPy array"),
    (b"\xff\xd8\xff", "a JPEG image"),
    (b"GIF8", "a GIF image"),
    (b"\x1f\x8b", "a gzip file"),
    (b"\x28\xb5\x2f\xfd", "a zstd file"),
    (b"PK\x03\x04", "a zip archive"),
)
_LONGEST_LOOKALIKE = max(len(start) for start, _ in _LOOKALIKES)


def _first_bytes(source: Union[Path, bytes, memoryview]) -> bytes:
    if isinstance(source, Path):
        with open(source, "rb") as stream:
            return stream.read(_LONGEST_LOOKALIKE)
    return bytes(source[:_LONGEST_LOOKALIKE])


def require_container_start(source: Union[Path, bytes, memoryview]) -> None:
    """Raise ValueError if source (a regular file's name, or the data) has
    enough bytes to show it is not a container.

    Shorter data is left to the library, which says that its header is missing.
    """
    start = _first_bytes(source)
    if len(start) < len(pykorvane.MAGIC) or start.startswith(pykorvane.MAGIC):
        return
    looks = next((what for prefix, what in _LOOKALIKES if start.startswith(prefix)), None)
    detail = f" (it starts like {looks})" if looks else ""
    raise ValueError(f"File is not a valid korvane file{detail}.")
