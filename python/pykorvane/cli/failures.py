"""Which failures the command line reports as one line instead of a traceback."""

from __future__ import annotations

import contextlib
import os
import struct
import tokenize
import traceback
import zlib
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

#: What the readers of the input formats (Pillow, tifffile, zlib, NumPy's
#: .npy header parser, the library's decoders) raise on damaged files
#: besides EXPECTED_FAILURES: a Deflate stream that does not inflate, a
#: header that does not parse, a field of the wrong type or out of range,
#: a size no memory holds, a layout the reader does not decode. Caught
#: around reading an input only (see reading), never around encoding or
#: writing, where they are faults of this program.
READER_FAILURES = (
    zlib.error,
    struct.error,
    SyntaxError,
    tokenize.TokenError,
    TypeError,
    KeyError,
    IndexError,
    ZeroDivisionError,
    OverflowError,
    MemoryError,
    # tifffile's word for a layout it cannot decode without imagecodecs
    NotImplementedError,
)


def _reader_failures() -> tuple[type[BaseException], ...]:
    """READER_FAILURES and tifffile's own error, which its releases for
    CPython 3.9 derive from Exception rather than ValueError. tifffile is
    imported only once an input is read, as the readers import it."""
    import tifffile

    return (*READER_FAILURES, tifffile.TiffFileError)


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


@contextlib.contextmanager
def reading() -> Iterator[None]:
    """Within the block an input is read: what its reader raises on damaged
    data becomes a MaskFormatError, the failure of that input alone."""
    try:
        yield
    except _reader_failures() as error:
        raise MaskFormatError(_reader_failure_text(error)) from error
    except RuntimeError as error:
        if not _raised_by_imagecodecs(error):
            raise
        raise MaskFormatError(_reader_failure_text(error)) from error


def _raised_by_imagecodecs(error: RuntimeError) -> bool:
    """Whether error is one of imagecodecs' codec errors (DeflateError,
    LzwError, ...), which tifffile passes on from damaged strips where
    imagecodecs is installed. They derive from RuntimeError alone, so they
    are told by their module: any other RuntimeError stays a fault."""
    return type(error).__module__.split(".")[0] == "imagecodecs"


def _reader_failure_text(error: BaseException) -> str:
    if isinstance(error, MemoryError):
        # NumPy says how much its header asked for; std::bad_alloc does not.
        return f"not enough memory to read it ({error})" if str(error) else "not enough memory"
    detail = error.args[0] if error.args and isinstance(error.args[0], str) else str(error)
    return f"damaged file: {detail or type(error).__name__}"


#: The end of the line that reports a fault of this program.
PLEASE_REPORT = "this is a fault of korvane: please report it, with the traceback above"


def internal_error_text(error: BaseException) -> str:
    """The traceback of an unexpected exception and a line asking for a report."""
    trace = "".join(traceback.format_exception(type(error), error, error.__traceback__))
    return f"{trace}korvane: internal error ({type(error).__name__}: {error}); {PLEASE_REPORT}"


class FileFailure(Exception):
    """An expected failure, already described as one line naming its file."""


@contextlib.contextmanager
def blamed_on(path: Union[str, "os.PathLike[str]"]) -> Iterator[None]:
    """Turn expected failures inside the block into a FileFailure naming path."""
    try:
        yield
    except EXPECTED_FAILURES as error:
        raise FileFailure(describe_failure(path, error)) from error
