"""``korvane encode IN OUT`` and ``korvane decode IN OUT``: one file at a time.

Either name may be "-" for standard input or output; a stream has no
suffix, so ``--format`` names the format of the one that is not kvrn.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import stat
import sys
from pathlib import Path
from typing import Iterator, Optional

from pykorvane.cli.failures import FileFailure, MaskFormatError, blamed_on, shown_name
from pykorvane.cli.mask_files import (
    STANDARD_STREAM,
    PngPalette,
    decode_to_npy_file,
    format_for_suffix,
    format_of,
    is_standard_stream,
    load_mask,
    load_region,
    save_mask,
)
from pykorvane.cli.options import (
    add_checksum,
    add_command,
    add_compact,
    add_max_pixels,
    add_region,
    add_threads,
)
from pykorvane.cli.pixel_limit import image_pixel_limit

_MASK_FORMATS = ("png", "npy", "tiff")


def add_parsers(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    encode = add_command(
        commands,
        "encode",
        "store a .png, .tif or .npy mask as .kvrn",
        examples=[
            "korvane encode mask.png mask.kvrn",
            "cat mask.tif | korvane encode --format tiff - - > mask.kvrn",
        ],
    )
    encode.add_argument(
        "source", type=Path, metavar="IN", help="a .png, .tif/.tiff or .npy mask, or -"
    )
    encode.add_argument("target", type=Path, metavar="OUT", help="the .kvrn file to write, or -")
    encode.add_argument(
        "--format", choices=_MASK_FORMATS, help="the format of IN when it is - (standard input)"
    )
    add_checksum(encode)
    add_compact(encode)
    add_max_pixels(encode)
    add_threads(encode)
    _add_force(encode)
    encode.set_defaults(run=run_encode)
    decode = add_command(
        commands,
        "decode",
        "turn a .kvrn file into .png, .tif or .npy",
        examples=[
            "korvane decode mask.kvrn mask.png",
            "korvane decode --palette-from ref.png mask.kvrn coloured.png",
            "korvane decode --region 0,0,256,256 slide.kvrn corner.png",
            "korvane decode --threads 2 slide.kvrn slide.npy",
        ],
    )
    decode.add_argument("source", type=Path, metavar="IN", help="a .kvrn file, or -")
    decode.add_argument(
        "target", type=Path, metavar="OUT", help="the .png, .tif or .npy file to write, or -"
    )
    decode.add_argument(
        "--format", choices=_MASK_FORMATS, help="the format of OUT when it is - (standard output)"
    )
    decode.add_argument(
        "--palette-from",
        type=Path,
        metavar="REF.png",
        help="give a PNG output the colour table of this palette PNG "
        "(.kvrn stores the indices only)",
    )
    add_max_pixels(decode)
    add_region(decode)
    add_threads(decode)
    _add_force(decode)
    decode.set_defaults(run=run_decode)


def _add_force(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--force",
        "-f",
        action="store_true",
        help="replace an existing OUT, and write to standard output even when it is a terminal",
    )


def _already_exists(target: Path) -> FileFailure:
    return FileFailure(f"{shown_name(target)}: already exists; use --force to replace it")


def _refuse_existing_output(target: Path, force: bool) -> None:
    """Like gzip: an existing file is replaced only when asked. Special
    files (/dev/null, a FIFO) are written to, not replaced, so they do not
    count; neither does a folder, which fails on writing.

    Only a courtesy, so that a long read is not wasted: what protects a
    file is that the output claims its name without replacing anything
    (see _claimed), for a file may appear while the input is read."""
    if force or is_standard_stream(target):
        return
    try:
        mode = os.stat(target).st_mode
    except OSError:
        return
    if stat.S_ISREG(mode):
        raise _already_exists(target)


@contextlib.contextmanager
def _claimed(target: Path) -> Iterator[None]:
    """Writing the output, which without --force keeps a regular file that
    took the name meanwhile."""
    try:
        yield
    except FileExistsError as error:
        raise _already_exists(target) from error
    except FileFailure as failure:
        if isinstance(failure.__cause__, FileExistsError):
            raise _already_exists(target) from failure.__cause__
        raise


def _refuse_terminal_output(target: Path, force: bool) -> None:
    """Every output format is binary: on a terminal it would only garble the
    screen. Checked before the input is read, so none of it is consumed."""
    if is_standard_stream(target) and not force and sys.stdout.isatty():
        raise FileFailure(
            "standard output is a terminal: refusing to write binary data to it; "
            "redirect it, or use --force"
        )


def _stream_format(path: Path, given: Optional[str], stream: str) -> Optional[str]:
    """The format of the mask side when it is a stream, which has no suffix."""
    if not is_standard_stream(path):
        return None
    if given is None:
        raise MaskFormatError(
            f"{stream} has no suffix: give its format with --format png, tiff or npy"
        )
    return given


def _require_output_format(target: Path, expected: set[str], command: str) -> None:
    """Refuse an output name whose suffix is not one of the command's formats."""
    if is_standard_stream(target):
        return
    with blamed_on(target):
        if format_of(target) not in expected:
            suffixes = " or ".join(f".{name}" for name in sorted(expected))
            raise MaskFormatError(f"the output of {command} must end in {suffixes}")


def run_encode(arguments: argparse.Namespace) -> int:
    target: Path = arguments.target
    _require_output_format(target, {"kvrn"}, "encode")
    _refuse_terminal_output(target, arguments.force)
    _refuse_existing_output(target, arguments.force)
    source_format = _stream_format(arguments.source, arguments.format, "standard input")
    with blamed_on(arguments.source), image_pixel_limit(arguments.max_pixels):
        mask = load_mask(arguments.source, arguments.max_pixels, kind=source_format)
    with _claimed(target), blamed_on(target):
        save_mask(
            target,
            mask,
            checksum=arguments.checksum,
            compact=arguments.compact,
            kind="kvrn" if is_standard_stream(target) else None,
            threads=arguments.threads,
            overwrite=arguments.force,
        )
    return 0


def run_decode(arguments: argparse.Namespace) -> int:
    target: Path = arguments.target
    _require_output_format(target, set(_MASK_FORMATS), "decode")
    target_format = _stream_format(target, arguments.format, "standard output")
    _refuse_terminal_output(target, arguments.force)
    _refuse_existing_output(target, arguments.force)
    palette = None
    if arguments.palette_from is not None:
        with blamed_on(arguments.palette_from):
            palette = PngPalette.from_image(arguments.palette_from)
    from_file = not is_standard_stream(arguments.source)
    # A name without a known suffix, such as the /dev/fd/63 of <(...), is
    # read as the container that decode takes.
    source_kind = format_for_suffix(arguments.source.suffix) if from_file else None
    source_kind = source_kind or "kvrn"
    if (
        arguments.region is None
        and from_file
        and source_kind == "kvrn"
        and target_format is None
        and format_of(target) == "npy"
        and palette is None
    ):
        with blamed_on(arguments.source), _claimed(target):
            decode_to_npy_file(
                arguments.source,
                target,
                arguments.max_pixels,
                arguments.threads,
                overwrite=arguments.force,
            )
        return 0
    with blamed_on(arguments.source):
        if arguments.region is not None:
            mask = load_region(
                arguments.source, arguments.max_pixels, arguments.region, arguments.threads
            )
        else:
            mask = load_mask(
                arguments.source,
                max_pixels=arguments.max_pixels,
                kind=source_kind,
                threads=arguments.threads,
            )
    with _claimed(target), blamed_on(target):
        save_mask(target, mask, kind=target_format, palette=palette, overwrite=arguments.force)
    return 0


__all__ = ["STANDARD_STREAM", "add_parsers"]
