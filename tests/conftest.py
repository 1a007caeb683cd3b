"""Shared fixtures: the format's worked examples and a few masks."""

from __future__ import annotations

import numpy as np
import pytest

HEADER_ERRORS = {
    "missing": "Data is not a valid korvane file. Header is missing.",
    "aligned": "Data is not aligned.",
    "magic": "File is not a valid korvane file.",
    "version": "This file was created with a different version of korvane.",
}

# (rows, container hex): masks whose containers are known byte for byte.
GOLDEN = {
    "two_by_three": (
        [[0, 0, 5], [0, 7, 7]],
        "6B 76 72 6E 01 02 02 02 03 00 00 00 02 00 00 00 03 00 00 00 00 05 07 62 95 02 00 00",
    ),
    "single_nine": (
        [[9]],
        "6B 76 72 6E 01 00 01 01 01 00 00 00 01 00 00 00 01 00 00 00 09 03 00 00 00 00 00 00",
    ),
    "exact_word": (
        [[0, 2], [1, 1], [2, 3]],
        "6B 76 72 6E 01 02 02 02 04 00 00 00 03 00 00 00 02 00 00 00 00 01 02 03 92 45 8A 71",
    ),
    "single_zero": (
        [[0]],
        "6B 76 72 6E 01 00 01 01 01 00 00 00 01 00 00 00 01 00 00 00 00 03 00 00 00 00 00 00",
    ),
    "two_rows": (
        [[1, 1, 2], [1, 3, 3]],
        "6B 76 72 6E 01 02 02 02 03 00 00 00 02 00 00 00 03 00 00 00 01 02 03 62 95 02 00 00",
    ),
    "constant": (
        [[5] * 4] * 3,
        "6B 76 72 6E 01 00 03 01 01 00 00 00 03 00 00 00 04 00 00 00 05 09 00 00 00 00 00 00",
    ),
    "column": (
        [[0], [1], [1], [0]],
        "6B 76 72 6E 01 01 01 01 02 00 00 00 04 00 00 00 01 00 00 00 00 01 6D 09 00 00 00 00",
    ),
}


@pytest.fixture(params=sorted(GOLDEN))
def golden(request: pytest.FixtureRequest) -> tuple[np.ndarray, bytes]:
    rows, text = GOLDEN[request.param]
    return np.array(rows, dtype=np.uint8), bytes.fromhex(text)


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
