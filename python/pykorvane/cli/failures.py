"""Which failures the command line reports as one line instead of a traceback."""

from __future__ import annotations

import contextlib
import os
from typing import Iterator, Union

from PIL import Image

from pykorvane import DecompressionBombError
from pykorvane._native import FILE_ERROR_PREFIX
from pykorvane.cli.pixel_limit import in_command_terms


class MaskFormatError(ValueError):
    """An input holds no single-channel mask of integers, or a name has no known format."""


#: Failures caused by the files given, not by a fault of this program: a
#: missing or unreadable file, corrupt data, a wrong image mode, a bad suffix.
EXPECTED_FAILURES = (OSError, ValueError, EOFError, Image.DecompressionBombError)


def shown_name(path: Union[str, "os.PathLike[str]"]) -> str:
    """A file name as the report lines show it: with repr's escapes, without
    its quotes. A name holding a newline or a control character can then
    neither forge a line of the report nor hide in it."""
    return repr(os.fspath(path))[1:-1]


def describe_failure(path: Union[str, "os.PathLike[str]"], error: BaseException) -> str:
    """One line naming the file and what is wrong with it."""
    name = os.fspath(path)
    shown = shown_name(name)
    if isinstance(error, OSError) and error.strerror:
        return f"{shown}: {error.strerror}"
    message = str(error)
    # The readers already name the file; say it only once.
    own_prefix = f"{FILE_ERROR_PREFIX}{name}: "
    if message.startswith(own_prefix):
        message = message[len(own_prefix) :]
    if isinstance(error, DecompressionBombError):
        message = in_command_terms(message)
    if name and name != shown:
        message = message.replace(name, shown)
    return f"{shown}: {message}"


class FileFailure(Exception):
    """An expected failure, already described as one line naming its file."""


@contextlib.contextmanager
def blamed_on(path: Union[str, "os.PathLike[str]"]) -> Iterator[None]:
    """Turn expected failures inside the block into a FileFailure naming path."""
    try:
        yield
    except EXPECTED_FAILURES as error:
        raise FileFailure(describe_failure(path, error)) from error
