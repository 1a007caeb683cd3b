"""Replacing a file only once its new contents are complete.

The work is done by the compiled back end (see ``pykorvane.write``): the
data goes to a hidden temporary file beside the target, is flushed to disk
and renamed over it. The target is what ``open(target, "wb")`` would reach,
symbolic links included, with the same checks and errors; the unfinished
file is private, and a replaced file's permission bits pass on (less
set-user-ID and set-group-ID under a new owner). Special files are written
directly.
"""

from __future__ import annotations

from pathlib import Path

from pykorvane._native import TEMPORARY_SUFFIX, replace_file


def is_temporary(path: Path) -> bool:
    """Whether path is an unfinished output of replace_file: the temporary
    file of ``target`` is ``.<target name>.<16 hex digits><TEMPORARY_SUFFIX>``."""
    return path.name.startswith(".") and path.name.endswith(TEMPORARY_SUFFIX)


__all__ = ["is_temporary", "replace_file"]
