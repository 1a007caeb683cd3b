"""Seeded synthetic masks that look like real segmentation data.

Shared by ``korvane demo`` and the benchmark. Every generator takes
(height, width, seed) and maybe keyword options, and is a pure function of
them: the same call gives the same pixels on every machine. Shapes are
painted with vectorised rasterisers that touch only each shape's bounding
box; pixel (row, col) belongs to a shape when its centre (col + 0.5,
row + 0.5) does.
"""

from __future__ import annotations

from typing import Callable, Tuple

import numpy as np
import numpy.typing as npt

Mask = npt.NDArray[np.uint8]
Floats = npt.NDArray[np.float64]
Point = Tuple[float, float]  # (x, y)
Generator = Callable[..., Mask]

#: Class counts within those of common semantic datasets.
SEMANTIC_CLASSES = 12
#: One byte per pixel leaves labels 1..255 for instances beside background 0.
MAX_INSTANCES = 255
#: Side of the scene whose objects have the size drawn at zoom 1.
_SCENE_REFERENCE_SIDE = 512
#: Shares of a scanned page's outline pixels that binarisation flips, and of
#: its pixels that come out as stray dots.
_RAGGED_EDGE_SHARE = 0.15
_SPECKLE_SHARE = 2e-5
#: Multiplier of the hashed blob pattern: odd, so neighbouring blocks differ.
_BLOB_HASH = 2654435761


# --- rasterisers ---------------------------------------------------------------


def _clipped_box(canvas: Mask, xs: Floats, ys: Floats) -> tuple[slice, slice] | None:
    height, width = canvas.shape
    top, bottom = max(0, int(np.floor(ys.min()))), min(height, int(np.ceil(ys.max())) + 1)
    left, right = max(0, int(np.floor(xs.min()))), min(width, int(np.ceil(xs.max())) + 1)
    if top >= bottom or left >= right:
        return None
    return slice(top, bottom), slice(left, right)


def _centres(rows: slice, cols: slice) -> tuple[Floats, Floats]:
    """Column vector of row centres and row vector of column centres."""
    return (
        np.arange(rows.start, rows.stop, dtype=np.float64)[:, None] + 0.5,
        np.arange(cols.start, cols.stop, dtype=np.float64)[None, :] + 0.5,
    )


def fill_polygon(canvas: Mask, xs: Floats, ys: Floats, value: int) -> None:
    """Even-odd fill of the closed polygon through the vertices (xs, ys)."""
    box = _clipped_box(canvas, xs, ys)
    if box is None:
        return
    rows, cols = _centres(*box)
    inside = np.zeros((rows.shape[0], cols.shape[1]), dtype=bool)
    for x0, y0, x1, y1 in zip(xs, ys, np.roll(xs, -1), np.roll(ys, -1)):
        if y0 != y1:  # a horizontal edge never crosses a row centre's ray
            crosses = (y0 > rows) != (y1 > rows)
            inside ^= crosses & (cols < x0 + (rows - y0) * (x1 - x0) / (y1 - y0))
    canvas[box][inside] = value


def fill_ellipse(canvas: Mask, centre: Point, radii: Point, angle: float, value: int) -> None:
    reach = max(radii)
    box = _clipped_box(
        canvas,
        np.array([centre[0] - reach, centre[0] + reach]),
        np.array([centre[1] - reach, centre[1] + reach]),
    )
    if box is None:
        return
    rows, cols = _centres(*box)
    dx, dy = cols - centre[0], rows - centre[1]
    u = (dx * np.cos(angle) + dy * np.sin(angle)) / radii[0]
    v = (dy * np.cos(angle) - dx * np.sin(angle)) / radii[1]
    canvas[box][u * u + v * v <= 1.0] = value


def stamp_curve(canvas: Mask, xs: Floats, ys: Floats, thickness: float, value: int) -> None:
    """A stroke `thickness` pixels wide along the polyline (xs, ys): every
    pixel whose centre lies within thickness / 2 of a point sampled every
    half pixel, and every pixel such a point falls in."""
    steps = np.hypot(np.diff(xs), np.diff(ys))
    along = np.concatenate([[0.0], np.cumsum(steps)])
    samples = np.linspace(0.0, along[-1], max(2, int(along[-1] * 2) + 2))
    px, py = np.interp(samples, along, xs), np.interp(samples, along, ys)
    reach = int(np.ceil(thickness / 2)) + 1
    offsets = np.arange(-reach, reach + 1)
    cols = (np.floor(px)[:, None, None] + offsets[None, None, :]).astype(np.int64)
    rows = (np.floor(py)[:, None, None] + offsets[None, :, None]).astype(np.int64)
    near = (cols + 0.5 - px[:, None, None]) ** 2 + (rows + 0.5 - py[:, None, None]) ** 2
    own = (cols == np.floor(px)[:, None, None]) & (rows == np.floor(py)[:, None, None])
    hit = (near <= (thickness / 2) ** 2) | own
    hit &= (rows >= 0) & (rows < canvas.shape[0]) & (cols >= 0) & (cols < canvas.shape[1])
    rows, cols = np.broadcast_arrays(rows, cols)
    canvas[rows[hit], cols[hit]] = value


def _blob_outline(rng: np.random.Generator, centre: Point, radius: float) -> tuple[Floats, Floats]:
    """A star-shaped outline whose radius wanders smoothly with the angle,
    like an annotation tool's polygon around a natural object."""
    vertices = int(rng.integers(12, 40))
    angles = np.linspace(0.0, 2 * np.pi, vertices, endpoint=False)
    wobble = np.zeros(vertices)
    for harmonic in (2, 3, 5):
        wobble += rng.uniform(0.0, 0.5 / harmonic) * np.cos(
            harmonic * angles + rng.uniform(0, 2 * np.pi)
        )
    radii = radius * (1.0 + wobble)
    return centre[0] + radii * np.cos(angles), centre[1] + radii * np.sin(angles)


def _paint_object(canvas: Mask, rng: np.random.Generator, radius: float, value: int) -> None:
    height, width = canvas.shape
    centre = (rng.uniform(0, width), rng.uniform(0, height))
    if rng.random() < 0.5:
        radii = (radius, radius * rng.uniform(0.3, 1.0))
        fill_ellipse(canvas, centre, radii, rng.uniform(0, np.pi), value)
    else:
        fill_polygon(canvas, *_blob_outline(rng, centre, radius), value)


# --- real-looking masks --------------------------------------------------------


def _horizon(rng: np.random.Generator, width: int, base: float, amplitude: float) -> Floats:
    x = np.arange(width) / max(width, 1)
    curve = np.full(width, base)
    for harmonic in (1, 2, 4):
        curve += amplitude / harmonic * np.sin(2 * np.pi * harmonic * x + rng.uniform(0, 2 * np.pi))
    return curve


def semantic_scene(height: int, width: int, seed: int, classes: int = SEMANTIC_CLASSES) -> Mask:
    """A street-scene-like class map: sky, a middle band and ground split by
    wandering horizons, with objects of the other classes on top."""
    rng = np.random.default_rng(seed)
    rows = np.arange(height)[:, None]
    upper = _horizon(rng, width, 0.35 * height, 0.08 * height)[None, :]
    lower = _horizon(rng, width, 0.62 * height, 0.05 * height)[None, :]
    scene = np.where(rows < upper, 1, np.where(rows < lower, 2, 3)).astype(np.uint8)
    # A larger image shows more of the world rather than larger objects.
    zoom = np.sqrt(height * width) / _SCENE_REFERENCE_SIDE
    scale = min(height, width) / np.sqrt(max(zoom, 1.0))
    for _ in range(max(6, int(24 * zoom))):
        _paint_object(scene, rng, scale * rng.uniform(0.02, 0.12), int(rng.integers(0, classes)))
    return scene


def instance_map(height: int, width: int, seed: int, instances: int = MAX_INSTANCES) -> Mask:
    """Background 0 with objects labelled 1..instances in paint order, later
    ones occluding earlier ones as in instance annotations."""
    rng = np.random.default_rng(seed)
    labels = np.zeros((height, width), dtype=np.uint8)
    for label in range(1, min(instances, MAX_INSTANCES) + 1):
        _paint_object(labels, rng, min(height, width) * rng.uniform(0.01, 0.06), label)
    return labels


def binary_mask(height: int, width: int, seed: int) -> Mask:
    """Foreground 1 on background 0: a few objects, as in per-object masks."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), dtype=np.uint8)
    for _ in range(int(rng.integers(1, 6))):
        _paint_object(mask, rng, min(height, width) * rng.uniform(0.05, 0.3), 1)
    return mask


def _glyph(rng: np.random.Generator, x_height: int, stroke: float) -> Mask:
    """One letter-like shape: a stem, a bowl, an arch, a bar or a dot, or two
    of them, on a canvas with room for ascenders and descenders."""
    side = x_height // 2
    width, rows = int(x_height * rng.uniform(0.5, 0.9)) + 2, 2 * x_height + 2
    canvas = np.zeros((rows, width), dtype=np.uint8)
    base, top = 1.5 * x_height, 0.5 * x_height  # baseline and x-height line
    left, right = 1 + stroke / 2, width - 1 - stroke / 2
    turn = np.linspace(0.0, 2 * np.pi, 24)
    for part in rng.choice(5, size=int(rng.integers(1, 3)), replace=False):
        if part == 0:  # stem, maybe with an ascender or a descender
            reach = rng.choice([top, 0.0, base + side])
            x = rng.choice([left, right])
            xs, ys = np.array([x, x]), np.array([min(reach, top), max(reach, base)])
        elif part == 1:  # bowl
            xs = (left + right) / 2 + (right - left) / 2 * np.cos(turn)
            ys = (top + base) / 2 + (base - top) / 2 * np.sin(turn)
        elif part == 2:  # arch
            half = turn[:13] + np.pi
            xs = (left + right) / 2 + (right - left) / 2 * np.cos(half)
            ys = base - (base - top) * np.abs(np.sin(half))
        elif part == 3:  # bar
            y = rng.choice([top, (top + base) / 2, base])
            xs, ys = np.array([left, right]), np.array([y, y])
        else:  # dot above the x-height
            xs, ys = np.array([left, left + 0.1]), np.array([top - side, top - side])
        stamp_curve(canvas, xs, ys, stroke, 1)
    return canvas


def text_page(height: int, width: int, seed: int) -> Mask:
    """A binarised scan of a text page: ink 1 on paper 0, paragraphs of
    lines of words made of letter-like glyphs, and a little speckle."""
    rng = np.random.default_rng(seed)
    page = np.zeros((height, width), dtype=np.uint8)
    pitch = max(8, height // 70)  # about 10 pt text at any resolution
    x_height, stroke = max(3, int(pitch * 0.4)), max(1.0, pitch / 18)
    glyphs = [_glyph(rng, x_height, stroke) for _ in range(48)]
    margin_x, margin_y = width // 10, height // 12
    line_top = margin_y
    while line_top + pitch < height - margin_y:
        x = margin_x + (2 * x_height if rng.random() < 0.15 else 0)  # indented first line
        end = width - margin_x - (int(rng.uniform(0.2, 0.7) * width) if rng.random() < 0.12 else 0)
        while True:
            word = [glyphs[i] for i in rng.integers(0, len(glyphs), size=int(rng.integers(1, 10)))]
            if x + sum(g.shape[1] for g in word) > end:
                break
            for glyph in word:
                rows, cols = glyph.shape
                page[line_top : line_top + rows, x : x + cols] |= glyph[: height - line_top]
                x += cols
            x += x_height
        line_top += pitch * (2 if end < width - margin_x else 1)  # gap after a paragraph
    # A binarised scan has ragged outlines and stray dots.
    noise = rng.random((height, width))
    page[_outline(page) & (noise < _RAGGED_EDGE_SHARE)] ^= 1
    page[noise > 1.0 - _SPECKLE_SHARE] = 1
    return page


def _outline(mask: Mask) -> npt.NDArray[np.bool_]:
    """Pixels with a 4-neighbour of another value."""
    edge = np.zeros(mask.shape, dtype=bool)
    across, down = mask[:, 1:] != mask[:, :-1], mask[1:, :] != mask[:-1, :]
    edge[:, 1:] |= across
    edge[:, :-1] |= across
    edge[1:, :] |= down
    edge[:-1, :] |= down
    return edge


def vessel_tree(height: int, width: int, seed: int) -> Mask:
    """Branching curves 1 to 3 pixels wide, thinner at every fork, like the
    vessels of a retina image."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), dtype=np.uint8)
    side = min(height, width)
    disc = (width * rng.uniform(0.3, 0.7), height * rng.uniform(0.3, 0.7))
    # (start, heading, length, thickness) of branches still to draw.
    branches = [
        (disc, heading, side * 0.45, 3.0)
        for heading in rng.uniform(0, 2 * np.pi) + np.arange(6) * np.pi / 3
    ]
    while branches:
        start, heading, length, thickness = branches.pop()
        steps = max(2, int(length / 2))
        headings = heading + np.cumsum(rng.normal(0.0, 0.06, size=steps))
        xs = start[0] + np.concatenate([[0.0], np.cumsum(2 * np.cos(headings))])
        ys = start[1] + np.concatenate([[0.0], np.cumsum(2 * np.sin(headings))])
        stamp_curve(mask, xs, ys, thickness, 1)
        if length > side * 0.02:
            for fork in rng.integers(steps // 4, steps, size=2):
                branches.append(
                    (
                        (float(xs[fork]), float(ys[fork])),
                        float(headings[fork - 1] + rng.choice([-1, 1]) * rng.uniform(0.3, 0.9)),
                        length * rng.uniform(0.5, 0.75),
                        max(1.0, thickness * 0.8),
                    )
                )
    return mask


def edge_map(height: int, width: int, seed: int) -> Mask:
    """The object outlines of an instance map, two pixels wide where two
    objects meet, as edge detectors and boundary annotations give them."""
    return _outline(instance_map(height, width, seed)).astype(np.uint8)


# --- the format's extremes -------------------------------------------------------


def repeated_rows(height: int, width: int, seed: int) -> Mask:
    """One row of runs repeated down the image: every row equals the one above."""
    rng = np.random.default_rng(seed)
    row = np.repeat(
        rng.integers(0, 8, size=width).astype(np.uint8), rng.integers(1, 64, size=width)
    )[:width]
    return np.ascontiguousarray(np.broadcast_to(row, (height, width)))


def constant(height: int, width: int, seed: int, value: int = 7) -> Mask:
    return np.full((height, width), value, dtype=np.uint8)


def uniform_noise(height: int, width: int, seed: int, values: int = 256) -> Mask:
    """Independent pixels, each of `values` values equally likely."""
    return np.random.default_rng(seed).integers(0, values, (height, width), dtype=np.uint8)


def hashed_blobs(height: int, width: int, seed: int) -> Mask:
    """Blocks of 3 x 5 pixels whose value is a hash of their diagonal: many
    runs of a few pixels, every row differing from the one above."""
    rows = np.arange(height, dtype=np.int64) // 3
    cols = np.arange(width, dtype=np.int64) // 5
    # np.add.outer is typed as returning Any.
    blobs: Mask = ((np.add.outer(rows, cols) * _BLOB_HASH) % 251).astype(np.uint8)
    return blobs
