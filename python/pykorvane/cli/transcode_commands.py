"""``korvane encode IN OUT`` and ``korvane decode IN OUT``: one file at a time."""

from __future__ import annotations

import argparse
from pathlib import Path

from pykorvane.cli.failures import MaskFormatError, blamed_on
from pykorvane.cli.mask_files import format_of, load_mask, save_mask
from pykorvane.cli.options import add_checksum, add_max_pixels


def add_parsers(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    encode = commands.add_parser("encode", help="store a .png or .npy mask as .kvrn")
    encode.add_argument("source", type=Path, metavar="IN", help="a .png or .npy mask")
    encode.add_argument("target", type=Path, metavar="OUT", help="the .kvrn file to write")
    add_checksum(encode)
    encode.set_defaults(run=run_encode)
    decode = commands.add_parser("decode", help="turn a .kvrn file into .png or .npy")
    decode.add_argument("source", type=Path, metavar="IN", help="a .kvrn file")
    decode.add_argument("target", type=Path, metavar="OUT", help="the .png or .npy file to write")
    add_max_pixels(decode)
    decode.set_defaults(run=run_decode)


def _require_output_format(target: Path, expected: set[str], command: str) -> None:
    """Refuse an output name whose suffix is not one of the command's formats."""
    with blamed_on(target):
        if format_of(target) not in expected:
            suffixes = " or ".join(f".{name}" for name in sorted(expected))
            raise MaskFormatError(f"the output of {command} must end in {suffixes}")


def run_encode(arguments: argparse.Namespace) -> int:
    target: Path = arguments.target
    _require_output_format(target, {"kvrn"}, "encode")
    with blamed_on(arguments.source):
        mask = load_mask(arguments.source)
    with blamed_on(target):
        save_mask(target, mask, checksum=arguments.checksum)
    return 0


def run_decode(arguments: argparse.Namespace) -> int:
    target: Path = arguments.target
    _require_output_format(target, {"png", "npy"}, "decode")
    with blamed_on(arguments.source):
        mask = load_mask(arguments.source, max_pixels=arguments.max_pixels)
    with blamed_on(target):
        save_mask(target, mask)
    return 0
