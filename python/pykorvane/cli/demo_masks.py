"""Synthetic masks that look like real segmentation output.

Built from smooth random fields and ellipses with NumPy alone, seeded, so
every run of the demo measures the same pixels.
"""

from __future__ import annotations

from typing import Callable

import numpy as np

import pykorvane

#: Low spatial frequencies (cycles per image) give blob-sized regions with
#: curved borders, like tissue or land-cover classes.
_MAX_WAVES = 4.0
_WAVE_COUNT = 6
_SEMANTIC_CLASSES = 8
_INSTANCE_COUNT = 120  # ids 1..120 over background 0, as in a cell image
_INSTANCE_RADII = (6, 40)


def _smooth_field(shape: tuple[int, int], rng: np.random.Generator) -> np.ndarray:
    rows = np.linspace(0.0, 2 * np.pi, shape[0])[:, None]
    cols = np.linspace(0.0, 2 * np.pi, shape[1])[None, :]
    field = np.zeros(shape)
    for _ in range(_WAVE_COUNT):
        fy, fx = rng.uniform(-_MAX_WAVES, _MAX_WAVES, size=2)
        field += np.sin(fy * rows + fx * cols + rng.uniform(0, 2 * np.pi))
    return field


def semantic_map(shape: tuple[int, int], rng: np.random.Generator) -> pykorvane.Mask:
    """A class map: every pixel one of a few classes, regions of many sizes."""
    field = _smooth_field(shape, rng)
    edges = np.quantile(field, np.linspace(0, 1, _SEMANTIC_CLASSES + 1)[1:-1])
    classes: pykorvane.Mask = np.digitize(field, edges).astype(np.uint8)
    return classes


def instance_map(shape: tuple[int, int], rng: np.random.Generator) -> pykorvane.Mask:
    """Many small ellipses, each with its own id, later ones on top."""
    mask = np.zeros(shape, dtype=np.uint8)
    for label in range(1, _INSTANCE_COUNT + 1):
        ry, rx = rng.integers(*_INSTANCE_RADII, size=2)
        cy, cx = rng.integers(0, shape[0]), rng.integers(0, shape[1])
        top, left = max(cy - ry, 0), max(cx - rx, 0)
        rows = np.arange(top, min(cy + ry + 1, shape[0]))[:, None]
        cols = np.arange(left, min(cx + rx + 1, shape[1]))[None, :]
        inside = ((rows - cy) / ry) ** 2 + ((cols - cx) / rx) ** 2 <= 1.0
        mask[top:top + inside.shape[0], left:left + inside.shape[1]][inside] = label
    return mask


def binary_mask(shape: tuple[int, int], rng: np.random.Generator) -> pykorvane.Mask:
    """Foreground and background, about one third foreground."""
    field = _smooth_field(shape, rng)
    foreground: pykorvane.Mask = (field > np.quantile(field, 2 / 3)).astype(np.uint8)
    return foreground


#: The demo's masks, by name.
GENERATORS: dict[str, Callable[[tuple[int, int], np.random.Generator], pykorvane.Mask]] = {
    "semantic": semantic_map,
    "instances": instance_map,
    "binary": binary_mask,
}
