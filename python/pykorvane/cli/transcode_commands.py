"""``korvane encode IN OUT`` and ``korvane decode IN OUT``: one file at a time."""

from __future__ import annotations

import argparse
from pathlib import Path

import pykorvane
from pykorvane.cli.atomic import replaced_atomically
from pykorvane.cli.failures import MaskFormatError, blamed_on
from pykorvane.cli.mask_files import format_of, load_mask, save_mask


def add_parsers(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    encode = commands.add_parser("encode", help="store a .png or .npy mask as .kvrn")
    encode.add_argument("source", type=Path, metavar="IN", help="a .png or .npy mask")
    encode.add_argument("target", type=Path, metavar="OUT", help="the .kvrn file to write")
    encode.set_defaults(run=run_encode)
    decode = commands.add_parser("decode", help="turn a .kvrn file into .png or .npy")
    decode.add_argument("source", type=Path, metavar="IN", help="a .kvrn file")
    decode.add_argument("target", type=Path, metavar="OUT", help="the .png or .npy file to write")
    decode.set_defaults(run=run_decode)


def run_encode(arguments: argparse.Namespace) -> int:
    with blamed_on(arguments.source):
        mask = load_mask(arguments.source)
    # Whatever OUT is called, encode writes a container.
    with blamed_on(arguments.target), replaced_atomically(arguments.target) as stream:
        stream.write(pykorvane.encode(mask))
    return 0


def run_decode(arguments: argparse.Namespace) -> int:
    target: Path = arguments.target
    with blamed_on(target):
        if format_of(target) == "kvrn":
            raise MaskFormatError("the output of decode must end in .png or .npy")
    with blamed_on(arguments.source):
        mask = pykorvane.read(arguments.source)
    with blamed_on(target):
        save_mask(target, mask)
    return 0
