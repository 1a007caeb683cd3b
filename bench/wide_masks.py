"""Label maps with more labels than a byte holds, generated here rather than
stored: superpixels, touching nuclei as a watershed leaves them, the
connected components of a page of text, and a panoptic map whose ids
combine a class and an instance.

Each generator is deterministic for its seed and takes well under a second.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import numpy as np
from numpy.typing import NDArray

Pixels = NDArray[np.integer]

#: Side of a superpixel's cell, in pixels: about SLIC's usual size on a
#: megapixel image.
SUPERPIXEL_CELL = 16
#: The large superpixel map decode speed is judged on: 2048² pixels in
#: cells of 14, about 21,000 labels, stored as uint32 as label tools
#: return them.
LARGE_SUPERPIXEL_SIDE = 2048
LARGE_SUPERPIXEL_CELL = 14
#: Side of a nucleus' cell, the share of cells holding a nucleus and the
#: radii of the nuclei, in pixels.
NUCLEUS_CELL = 24
NUCLEUS_SHARE = 0.8
NUCLEUS_RADII = (6.0, 14.0)
#: A text line's height and a glyph's size range, in pixels.
TEXT_LINE = 26
GLYPH_WIDTHS = (6, 13)
GLYPH_HEIGHTS = (10, 17)
#: Panoptic ids as COCO's PNGs pack them: class * 256^2 + instance.
PANOPTIC_CLASS_STRIDE = 256**2
PANOPTIC_CLASSES = 16
#: Waves per pixel of the stuff regions' field: regions of a few hundred pixels.
PANOPTIC_FREQUENCIES = (0.004, 0.02)
PANOPTIC_THING_CELL = 80


@dataclass(frozen=True)
class WideMask:
    name: str
    pixels: Pixels

    @property
    def pixel_count(self) -> int:
        return int(self.pixels.size)

    @property
    def label_count(self) -> int:
        return int(np.unique(self.pixels).size)


def _smooth_noise(
    shape: tuple[int, int],
    rng: np.random.Generator,
    scale: float,
    frequencies: tuple[float, float] = (0.02, 0.12),
) -> NDArray:
    """A few random waves: a field that bends borders without breaking them."""
    y, x = np.mgrid[0 : shape[0], 0 : shape[1]].astype(np.float64)
    field = np.zeros(shape)
    for _ in range(4):
        fy, fx = rng.uniform(*frequencies, 2)
        field += np.sin(fy * y + fx * x + rng.uniform(0, 2 * np.pi))
    return field * scale


def _nearest_seed(
    shape: tuple[int, int], cell: int, seeds: NDArray, metric: Callable[..., NDArray]
) -> tuple[NDArray, NDArray]:
    """For each pixel, the flat index of the seed (one per cell of a grid of
    side cell, seeds[cy, cx] = (y, x)) nearest by metric among the 3 x 3
    cells around it, and that distance."""
    rows, cols = seeds.shape[:2]
    y, x = np.mgrid[0 : shape[0], 0 : shape[1]]
    cy, cx = np.minimum(y // cell, rows - 1), np.minimum(x // cell, cols - 1)
    best = np.full(shape, np.inf)
    owner = np.zeros(shape, np.int64)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            ny, nx = np.clip(cy + dy, 0, rows - 1), np.clip(cx + dx, 0, cols - 1)
            distance = metric(y, x, ny, nx)
            closer = distance < best
            best[closer] = distance[closer]
            owner[closer] = (ny * cols + nx)[closer]
    return owner, best


def _jittered_seeds(shape: tuple[int, int], cell: int, rng: np.random.Generator) -> NDArray:
    rows, cols = -(-shape[0] // cell), -(-shape[1] // cell)
    grid = np.stack(np.mgrid[0:rows, 0:cols], axis=-1).astype(np.float64) * cell
    return grid + rng.uniform(0.15, 0.85, (rows, cols, 2)) * cell


def superpixels(height: int, width: int, seed: int, cell: int = SUPERPIXEL_CELL) -> Pixels:
    """Superpixels numbered 1.. in raster order of their seeds, with borders
    bent by a smooth field as image edges bend SLIC's."""
    rng = np.random.default_rng(seed)
    shape = (height, width)
    seeds = _jittered_seeds(shape, cell, rng)
    bend = _smooth_noise(shape, rng, cell / 6)

    def metric(y: NDArray, x: NDArray, ny: NDArray, nx: NDArray) -> NDArray:
        return np.hypot(y - seeds[ny, nx, 0] + bend, x - seeds[ny, nx, 1] - bend)

    owner, _ = _nearest_seed(shape, cell, seeds, metric)
    return (owner + 1).astype(np.uint16)


def nuclei(height: int, width: int, seed: int) -> Pixels:
    """Elliptic nuclei on background 0, touching ones split where a watershed
    would split them (the nearer centre wins), labelled in random order."""
    rng = np.random.default_rng(seed)
    shape = (height, width)
    seeds = _jittered_seeds(shape, NUCLEUS_CELL, rng)
    cells = seeds.shape[0] * seeds.shape[1]
    radii = rng.uniform(*NUCLEUS_RADII, (cells, 2))
    angles = rng.uniform(0, np.pi, cells)
    cos, sin = np.cos(angles), np.sin(angles)

    def metric(y: NDArray, x: NDArray, ny: NDArray, nx: NDArray) -> NDArray:
        index = ny * seeds.shape[1] + nx
        dy, dx = y - seeds[ny, nx, 0], x - seeds[ny, nx, 1]
        u = (dx * cos[index] + dy * sin[index]) / radii[index, 0]
        v = (dy * cos[index] - dx * sin[index]) / radii[index, 1]
        return np.hypot(u, v)

    owner, distance = _nearest_seed(shape, NUCLEUS_CELL, seeds, metric)
    present = rng.random(cells) < NUCLEUS_SHARE
    ids = np.zeros(cells, np.int64)
    ids[present] = rng.permutation(int(present.sum())) + 1
    inside = (distance < 1 + _smooth_noise(shape, rng, 0.03)) & present[owner]
    return np.where(inside, ids[owner], 0).astype(np.uint16)


def page_components(height: int, width: int, seed: int) -> Pixels:
    """The connected components of a page of text: every glyph (a stem and a
    few bars touching it) one label, numbered in reading order."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), np.uint16)
    label = 0
    for top in range(TEXT_LINE, height - TEXT_LINE, TEXT_LINE):
        left = int(rng.integers(20, 60))
        right = width - int(rng.integers(20, 60))
        while True:
            glyph_width = int(rng.integers(*GLYPH_WIDTHS))
            if left + glyph_width > right:
                break
            glyph_height = int(rng.integers(*GLYPH_HEIGHTS))
            base = top + TEXT_LINE - 6 - glyph_height
            label += 1
            box = page[base : base + glyph_height, left : left + glyph_width]
            stem = int(rng.integers(0, glyph_width - 1))
            box[:, stem : stem + 2] = label
            for _ in range(int(rng.integers(1, 4))):
                row = int(rng.integers(0, glyph_height - 1))
                box[row : row + 2, min(stem, 1) : glyph_width] = label
            left += glyph_width + int(rng.integers(1, 4))
            if rng.random() < 0.18:  # a space between words
                left += int(rng.integers(6, 12))
    return page


def panoptic(height: int, width: int, seed: int) -> Pixels:
    """Stuff classes as smooth regions, thing classes split into instances:
    ids class * 256^2 + instance, beyond 16 bits."""
    rng = np.random.default_rng(seed)
    shape = (height, width)
    field = _smooth_noise(shape, rng, 1.0, PANOPTIC_FREQUENCIES)
    classes = np.digitize(field, np.linspace(-3, 3, PANOPTIC_CLASSES - 1)).astype(np.int64)
    seeds = _jittered_seeds(shape, PANOPTIC_THING_CELL, rng)

    def metric(y: NDArray, x: NDArray, ny: NDArray, nx: NDArray) -> NDArray:
        return np.hypot(y - seeds[ny, nx, 0], x - seeds[ny, nx, 1])

    owner, _ = _nearest_seed(shape, PANOPTIC_THING_CELL, seeds, metric)
    things = classes % 3 == 0  # every third class counts its instances
    instances = np.where(things, owner + 1, 0)
    return (classes * PANOPTIC_CLASS_STRIDE + instances).astype(np.uint32)


#: Colours an 8-bit recolouring may use.
EIGHT_BIT_COLOURS = 256


def eight_bit_colouring(pixels: Pixels) -> NDArray[np.uint8]:
    """The map recoloured into 8 bits with its runs kept: labels that touch
    (side by side or one above the other) get different colours, greedily,
    so every pixel equals its left and upper neighbours exactly where it did
    before, and an 8-bit encoder stores the same runs."""
    labels, flat = np.unique(pixels, return_inverse=True)
    flat = flat.reshape(pixels.shape)
    pairs = np.concatenate(
        [
            np.stack([flat[:, 1:].ravel(), flat[:, :-1].ravel()], axis=1),
            np.stack([flat[1:, :].ravel(), flat[:-1, :].ravel()], axis=1),
        ]
    )
    pairs = np.unique(np.sort(pairs[pairs[:, 0] != pairs[:, 1]], axis=1), axis=0)
    neighbours: list[list[int]] = [[] for _ in labels]
    for a, b in pairs.tolist():
        neighbours[a].append(b)
        neighbours[b].append(a)
    colour = np.full(len(labels), -1, np.int64)
    for label, around in enumerate(neighbours):
        taken = {int(colour[n]) for n in around}
        free = next(c for c in range(EIGHT_BIT_COLOURS) if c not in taken)
        colour[label] = free
    return colour[flat].astype(np.uint8)


def wide_masks(smoke: bool) -> list[WideMask]:
    """The wide corpus: small enough to generate on every run."""
    scale = 4 if smoke else 1
    nuclei_map = nuclei(1024 // scale, 1024 // scale, 2)
    return [
        WideMask("superpixels uint16", superpixels(768 // scale, 1024 // scale, 1)),
        WideMask("nuclei uint16", nuclei_map),
        WideMask("page components uint16", page_components(1400 // scale, 1000 // scale, 3)),
        WideMask("nuclei int32 (napari's type)", nuclei_map.astype(np.int32)),
        WideMask("panoptic uint32", panoptic(640 // scale, 960 // scale, 4)),
    ]


def large_superpixels(smoke: bool) -> WideMask:
    """The 2048² uint32 superpixel map of about 21,000 labels (a 128² one
    of the same cells in a smoke run)."""
    side = 128 if smoke else LARGE_SUPERPIXEL_SIDE
    pixels = superpixels(side, side, 6, LARGE_SUPERPIXEL_CELL).astype(np.uint32)
    return WideMask(f"superpixels {side}² uint32", pixels)
