"""``korvane encode`` and ``korvane decode``: masks into and out of containers.

Either takes ``IN OUT`` (two names, the second an output name of the
command's formats), ``IN -o OUT``, or any number of inputs, each written
beside itself under its own name with the suffix replaced, as gzip does.
A name may be "-" for standard input or output. Standard input says what
it holds by its first bytes; standard output has no suffix, so ``decode
--format`` names its format.

A stack of planes (a multi-page or 3-D TIFF) goes to a Zarr store of kvrn
chunks, an output ending in .zarr, and a store comes back out as a
multi-page TIFF (by default) or a .npy array; see stack_files.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import stat
import sys
import textwrap
from pathlib import Path
from typing import Callable, Iterator, Optional

import pykorvane
from pykorvane.cli.failures import (
    EXPECTED_FAILURES,
    FileFailure,
    MaskFormatError,
    blamed_on,
    describe_failure,
    reading,
    shown_name,
)
from pykorvane.cli.mask_files import (
    FORMAT_SUFFIXES,
    STANDARD_STREAM,
    decode_to_npy_file,
    format_for_suffix,
    format_of,
    is_standard_stream,
    load_mask_and_metadata,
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
from pykorvane.cli.palettes import colours_from
from pykorvane.cli.pixel_limit import image_pixel_limit
from pykorvane.cli.stack_files import (
    decode_from_store,
    encode_to_store,
    is_store,
    is_store_name,
)

_MASK_FORMATS = ("png", "npy", "tiff")
#: The format of decode's outputs named after their inputs, unless given;
#: a store's planes go to pages of one TIFF.
_DEFAULT_DECODED_FORMAT = "png"
_DEFAULT_STORE_FORMAT = "tiff"

_HELP_WIDTH = 78

_NAMES_RULE = (
    "Two names, the second {outputs} or -, are IN and OUT; otherwise every name is an "
    "input, written beside itself with its suffix replaced by {replaced} (- to standard "
    "output), and -o OUT names the output of a single input."
)


def add_parsers(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    encode = add_command(
        commands,
        "encode",
        "store a .png, .tif or .npy mask as .kvrn",
        examples=[
            "korvane encode mask.png mask.kvrn",
            "korvane encode a.png b.tif c.npy        # writes a.kvrn, b.kvrn and c.kvrn",
            "korvane encode scan.png -o masks/scan.kvrn",
            "cat mask.tif | korvane encode - mask.kvrn",
            "korvane encode stack.tif labels.zarr    # a TIFF stack: a Zarr store of kvrn chunks",
        ],
    )
    encode.description = _described(
        encode,
        _NAMES_RULE.format(outputs="ending in .kvrn or .zarr", replaced=".kvrn")
        + " A multi-page or 3-D TIFF goes to a .zarr output: a Zarr store of kvrn chunks, "
        "one plane each (needs the zarr extra).",
    )
    encode.add_argument(
        "names",
        nargs="+",
        type=Path,
        metavar="NAME",
        help="IN OUT, or inputs: .png, .tif/.tiff or .npy masks (or -)",
    )
    _add_output(encode, "the .kvrn file to write for the one input, or -")
    encode.add_argument(
        "--format",
        choices=_MASK_FORMATS,
        help="the format of IN when it is - (standard input); by default its first bytes tell",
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
            "korvane decode --format npy a.kvrn b.kvrn   # writes a.npy and b.npy",
            "korvane decode --palette-from ref.png mask.kvrn coloured.png",
            "korvane decode --region 0,0,256,256 slide.kvrn corner.png",
            "korvane decode --threads 2 slide.kvrn slide.npy",
            "korvane decode labels.zarr stack.tif     # a Zarr store of kvrn chunks: TIFF pages",
        ],
    )
    decode.description = _described(
        decode,
        _NAMES_RULE.format(
            outputs="ending in .png, .tif/.tiff or .npy",
            replaced="that of --format (.png by default)",
        )
        + " A Zarr store of kvrn chunks (a folder) goes to a multi-page .tif (its default), a "
        ".npy array, or a .png when it holds one plane (needs the zarr extra).",
    )
    decode.add_argument(
        "names",
        nargs="+",
        type=Path,
        metavar="NAME",
        help="IN OUT, or inputs: .kvrn files (or -) and .zarr stores of kvrn chunks",
    )
    _add_output(decode, "the .png, .tif or .npy file to write for the one input, or -")
    decode.add_argument(
        "--format",
        choices=_MASK_FORMATS,
        help="the format of OUT when it is - (standard output), and of the outputs named after "
        f"their inputs (default: {_DEFAULT_DECODED_FORMAT})",
    )
    decode.add_argument(
        "--palette-from",
        type=Path,
        metavar="REF",
        help="give a PNG output the colour table of this palette PNG, or the colours this .kvrn "
        "stores, instead of the input's own colours",
    )
    add_max_pixels(decode)
    add_region(decode)
    add_threads(decode)
    _add_force(decode)
    decode.set_defaults(run=run_decode)


def _described(parser: argparse.ArgumentParser, more: str) -> str:
    """The parser's description and more, wrapped as help text is (its
    formatter keeps the examples' lines as they are)."""
    return textwrap.fill(f"{parser.description} {more}", _HELP_WIDTH)


def _add_output(parser: argparse.ArgumentParser, what: str) -> None:
    parser.add_argument("--output", "-o", type=Path, metavar="OUT", help=what)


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
    (see _claimed), for a file may appear while the input is read. A store
    is a folder: anything at its name counts."""
    if force or is_standard_stream(target):
        return
    if is_store_name(target):
        if os.path.lexists(target):
            raise _already_exists(target)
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


def _encode_one(arguments: argparse.Namespace, source: Path, target: Path) -> None:
    source_format = arguments.format if is_standard_stream(source) else None
    if is_store_name(target):
        _refuse_existing_output(target, arguments.force)
        with _claimed(target), image_pixel_limit(arguments.max_pixels):
            encode_to_store(
                source,
                target,
                max_pixels=arguments.max_pixels,
                kind=source_format,
                checksum=arguments.checksum,
                compact=arguments.compact,
                overwrite=arguments.force,
            )
        return
    _require_output_format(target, {"kvrn"}, "encode")
    _refuse_terminal_output(target, arguments.force)
    _refuse_existing_output(target, arguments.force)
    with blamed_on(source), image_pixel_limit(arguments.max_pixels):
        mask, metadata = load_mask_and_metadata(source, arguments.max_pixels, kind=source_format)
    with _claimed(target), blamed_on(target):
        save_mask(
            target,
            mask,
            metadata=metadata,
            checksum=arguments.checksum,
            compact=arguments.compact,
            kind="kvrn" if is_standard_stream(target) else None,
            threads=arguments.threads,
            overwrite=arguments.force,
        )


def _decode_one(arguments: argparse.Namespace, source: Path, target: Path) -> None:
    _require_output_format(target, set(_MASK_FORMATS), "decode")
    target_format = _stream_format(target, arguments.format, "standard output")
    _refuse_terminal_output(target, arguments.force)
    _refuse_existing_output(target, arguments.force)
    if is_store(source):
        if arguments.region is not None or arguments.palette_from is not None:
            raise FileFailure(
                f"{shown_name(source)}: --region and --palette-from take .kvrn inputs, "
                "not Zarr stores"
            )
        with _claimed(target):
            decode_from_store(
                source,
                target,
                target_format or format_of(target),
                arguments.max_pixels,
                overwrite=arguments.force,
            )
        return
    palette = None
    if arguments.palette_from is not None:
        with blamed_on(arguments.palette_from), reading():
            palette = colours_from(arguments.palette_from)
    from_file = not is_standard_stream(source)
    # A name without a known suffix, such as the /dev/fd/63 of <(...), is
    # read as the container that decode takes; standard input is told by its
    # first bytes, and taken for one when they match no format.
    source_kind = format_for_suffix(source.suffix) if from_file else None
    source_kind = source_kind or ("kvrn" if from_file else None)
    if (
        arguments.region is None
        and from_file
        and source_kind == "kvrn"
        and target_format is None
        and format_of(target) == "npy"
        and palette is None
    ):
        with blamed_on(source), _claimed(target):
            decode_to_npy_file(
                source,
                target,
                arguments.max_pixels,
                arguments.threads,
                overwrite=arguments.force,
            )
        return
    metadata = None
    with blamed_on(source):
        if arguments.region is not None:
            mask = load_region(source, arguments.max_pixels, arguments.region, arguments.threads)
            # A stream (standard input, a FIFO) cannot be read a second time for them.
            if from_file and source.is_file():
                with reading():
                    metadata = pykorvane.metadata(source)
        else:
            mask, metadata = load_mask_and_metadata(
                source,
                max_pixels=arguments.max_pixels,
                kind=source_kind,
                threads=arguments.threads,
                unknown="kvrn",
            )
    with _claimed(target), blamed_on(target):
        save_mask(
            target,
            mask,
            kind=target_format,
            palette=palette,
            overwrite=arguments.force,
            metadata=metadata,
        )


def _is_encode_output(name: Path) -> bool:
    return (
        is_standard_stream(name) or format_for_suffix(name.suffix) == "kvrn" or is_store_name(name)
    )


def _is_decode_output(name: Path) -> bool:
    return is_standard_stream(name) or format_for_suffix(name.suffix) in _MASK_FORMATS


def _encoded_name(source: Path) -> Path:
    if is_standard_stream(source):
        return source
    if format_for_suffix(source.suffix) not in _MASK_FORMATS:
        raise FileFailure(
            f"{shown_name(source)}: has no .png, .tif/.tiff or .npy suffix to replace with "
            ".kvrn; give the output with -o"
        )
    return source.with_suffix(FORMAT_SUFFIXES["kvrn"])


def _decoded_name(source: Path, kind: Optional[str]) -> Path:
    if is_standard_stream(source):
        return source
    if is_store_name(source):
        return source.with_suffix(FORMAT_SUFFIXES[kind or _DEFAULT_STORE_FORMAT])
    if format_for_suffix(source.suffix) != "kvrn":
        raise FileFailure(
            f"{shown_name(source)}: has no .kvrn or .zarr suffix to replace; "
            "give the output with -o"
        )
    return source.with_suffix(FORMAT_SUFFIXES[kind or _DEFAULT_DECODED_FORMAT])


def _run_each(
    arguments: argparse.Namespace,
    is_output: Callable[[Path], bool],
    default_name: Callable[[Path], Path],
    run_one: Callable[[argparse.Namespace, Path, Path], None],
) -> int:
    """Run run_one on each input and its output; with several inputs, as
    gzip does, a failed one is reported and the others go on."""
    names: list[Path] = arguments.names
    if arguments.output is not None:
        if len(names) != 1:
            raise FileFailure(
                "-o names the output of one input; give one, or leave -o out to name each "
                "output after its input"
            )
        run_one(arguments, names[0], arguments.output)
        return 0
    if len(names) == 2 and is_output(names[1]):
        run_one(arguments, names[0], names[1])
        return 0
    if len(names) == 1:
        run_one(arguments, names[0], default_name(names[0]))
        return 0
    failed = 0
    for source in names:
        try:
            run_one(arguments, source, default_name(source))
        except FileFailure as failure:
            print(f"korvane: {failure}", file=sys.stderr)
            failed += 1
        except EXPECTED_FAILURES as error:
            named = error.filename if isinstance(error, OSError) and error.filename else source
            print(f"korvane: {describe_failure(named, error)}", file=sys.stderr)
            failed += 1
    return 1 if failed else 0


def run_encode(arguments: argparse.Namespace) -> int:
    return _run_each(arguments, _is_encode_output, _encoded_name, _encode_one)


def run_decode(arguments: argparse.Namespace) -> int:
    return _run_each(
        arguments,
        _is_decode_output,
        lambda source: _decoded_name(source, arguments.format),
        _decode_one,
    )


__all__ = ["STANDARD_STREAM", "add_parsers"]
