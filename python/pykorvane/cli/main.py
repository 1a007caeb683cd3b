"""Argument parsing and dispatch of the ``korvane`` command line."""

from __future__ import annotations

import argparse
import io
import os
import sys
import warnings
from typing import Optional, Sequence

import pykorvane
from pykorvane.cli import (
    convert_command,
    demo_command,
    info_command,
    stats_command,
    transcode_commands,
    verify_command,
)
from pykorvane.cli.failures import (
    EXPECTED_FAILURES,
    FileFailure,
    describe_failure,
    internal_error_text,
)

_FAILURE_EXIT = 1
#: The shell's status for a command ended by SIGINT (128 + 2), as gzip and
#: zstd exit on Ctrl-C.
_INTERRUPTED_EXIT = 130


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="korvane",
        description="Compact, lossless storage of 2-D label masks (.kvrn files).",
    )
    parser.add_argument(
        "--version",
        action="version",
        version=f"%(prog)s {pykorvane.__version__} (kernels: {pykorvane.simd})",
    )
    commands = parser.add_subparsers(
        title="commands",
        metavar="COMMAND",
        required=True,
        help="what to do; 'korvane COMMAND --help' describes each, with examples",
    )
    info_command.add_parser(commands)
    stats_command.add_parser(commands)
    transcode_commands.add_parsers(commands)
    convert_command.add_parser(commands)
    verify_command.add_parser(commands)
    demo_command.add_parser(commands)
    return parser


def _print_names_as_stored() -> None:
    """File names that are not valid in the locale's encoding reach Python with
    surrogate escapes; print them as the bytes they are, as ls does, instead
    of failing on them."""
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(errors="surrogateescape")


def _silence_stdout() -> None:
    """After the reader of stdout went away (``korvane info ... | head -1``):
    send the rest nowhere, so that flushing at exit raises nothing either."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def _quiet_libraries() -> None:
    """The command line reports each file's trouble itself, in one line:
    the warnings of the libraries that read and write them would add lines
    of their own (Pillow and tifffile on damaged TIFF tags, NumPy on every
    .npy header of Python 2)."""
    warnings.filterwarnings("ignore", category=UserWarning, module=r"PIL\.")
    warnings.filterwarnings("ignore", category=UserWarning, module="tifffile")
    warnings.filterwarnings(
        "ignore", message="Reading `.npy` or `.npz` file required additional header parsing"
    )


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run one command; the exit status is 0 on success, 1 on any failure,
    130 when interrupted."""
    arguments = build_parser().parse_args(argv)
    _print_names_as_stored()
    _quiet_libraries()
    try:
        status: int = arguments.run(arguments)
        sys.stdout.flush()
    except BrokenPipeError:
        _silence_stdout()
        return _FAILURE_EXIT
    except FileFailure as failure:
        print(f"korvane: {failure}", file=sys.stderr)
        return _FAILURE_EXIT
    except EXPECTED_FAILURES as error:
        line = str(error)
        if isinstance(error, OSError) and error.filename is not None:
            line = describe_failure(error.filename, error)
        print(f"korvane: {line}", file=sys.stderr)
        return _FAILURE_EXIT
    except KeyboardInterrupt:
        print("korvane: interrupted", file=sys.stderr)
        return _INTERRUPTED_EXIT
    except Exception as error:  # a fault of this program, reported as one
        print(internal_error_text(error), file=sys.stderr)
        return _FAILURE_EXIT
    return status
