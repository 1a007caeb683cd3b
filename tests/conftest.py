"""Shared fixtures: the golden containers and a few masks."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any, NamedTuple

import numpy as np
import pytest

HEADER_ERRORS = {
    "missing": "Data is not a valid korvane file. Header is missing.",
    "aligned": "Data is not aligned.",
    "magic": "File is not a valid korvane file.",
    "version": "This file was created with a different version of korvane.",
}


def container_header(
    height: int = 1,
    width: int = 1,
    *,
    palette: int = 1,
    widths: tuple[int, int, int] = (0, 1, 1),
    version: int = 1,
    magic: bytes = b"kvrn",
) -> bytes:
    """A container's 20-byte header, little-endian: magic, version, the bit
    widths of palette indices, run lengths and run counts, the palette's
    size, then height and width. The defaults describe a 1 x 1 mask."""
    return magic + struct.pack("<BBBBIII", version, *widths, palette, height, width)


GOLDEN_FILE = Path(__file__).resolve().parent / "data" / "golden_containers.txt"


class Golden(NamedTuple):
    """A container known byte for byte, and the mask it holds."""

    name: str
    sealed: bool
    mask: np.ndarray
    container: bytes


def load_golden() -> list[Golden]:
    entries = []
    for line in GOLDEN_FILE.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, kind, height, width, pixels, container = line.split()
        raw = b"" if pixels == "-" else bytes.fromhex(pixels)
        mask = np.frombuffer(raw, np.uint8).reshape(int(height), int(width)).copy()
        entries.append(Golden(name, kind == "sealed", mask, bytes.fromhex(container)))
    return entries


GOLDEN = {entry.name: entry for entry in load_golden() if not entry.sealed}
SEALED_GOLDEN = {entry.name: entry for entry in load_golden() if entry.sealed}


@pytest.fixture(params=sorted(GOLDEN))
def golden(request: pytest.FixtureRequest) -> tuple[np.ndarray, bytes]:
    """A plain container as every writer produces it, and its mask."""
    entry = GOLDEN[request.param]
    return entry.mask, entry.container


def label_map(height: int = 64, width: int = 96, seed: int = 0) -> np.ndarray:
    """A small label map with blobs, stripes and a few noisy pixels."""
    rng = np.random.default_rng(seed)
    rows, cols = np.mgrid[0:height, 0:width]
    mask = ((rows // 9 + cols // 13) % 4).astype(np.uint8)
    mask[(rows - height // 2) ** 2 + (cols - width // 3) ** 2 < (height // 4) ** 2] = 200
    noise = rng.random((height, width)) < 0.01
    mask[noise] = rng.integers(0, 256, int(noise.sum()), dtype=np.uint8)
    return mask


@pytest.fixture
def mask() -> np.ndarray:
    return label_map()


#: A child that hangs (on a FIFO, on a lock) fails its test instead of the run.
CHILD_TIMEOUT = 120


def run_child(*argv: object, interpreter: object = sys.executable, **options: Any) -> Any:
    """Runs the interpreter on argv in a fresh process, so that a crash, a hang
    or a resource limit stays there: faulthandler prints a crash's Python
    stack, and BLAS starts one thread, which address-space limits need. Output
    is captured, as text unless text=False; options go to subprocess.run."""
    options.setdefault("text", True)
    options.setdefault("timeout", CHILD_TIMEOUT)
    return subprocess.run(
        [str(interpreter), "-X", "faulthandler", *map(str, argv)],
        capture_output=True,
        check=False,
        env={**os.environ, "OPENBLAS_NUM_THREADS": "1"},
        **options,
    )


def run_python(code: str, *args: object, **options: Any) -> Any:
    """run_child of a snippet, dedented; args are its sys.argv[1:]."""
    return run_child("-c", textwrap.dedent(code), *args, **options)
