"""Replacing a file only once its new contents are complete."""

from __future__ import annotations

import contextlib
import os
import tempfile
from pathlib import Path
from typing import BinaryIO, Iterator

#: Permissions a new file gets from open() before the umask, as for any
#: ordinary output; mkstemp would leave it readable by its owner only.
_NEW_FILE_MODE = 0o666
_TEMPORARY_SUFFIX = ".part"


def _current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


_UMASK = _current_umask()


def is_temporary(path: Path) -> bool:
    """Whether path is an unfinished output of replaced_atomically."""
    return path.name.startswith(".") and path.name.endswith(_TEMPORARY_SUFFIX)


@contextlib.contextmanager
def replaced_atomically(path: Path) -> Iterator[BinaryIO]:
    """A file object whose contents become ``path`` when the block succeeds.

    The data goes to a hidden temporary name in the same folder, so the
    final rename stays on one file system and readers never see half a file.
    """
    descriptor, temporary = tempfile.mkstemp(
        dir=path.parent, prefix=f".{path.name}.", suffix=_TEMPORARY_SUFFIX
    )
    try:
        with os.fdopen(descriptor, "wb") as stream:
            yield stream
        os.chmod(temporary, _NEW_FILE_MODE & ~_UMASK)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
