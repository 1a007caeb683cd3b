"""Vectorised rasterisers for synthetic masks.

Each function paints one shape into a 2-D uint8 canvas in place, touching only
the shape's bounding box, so that drawing many shapes on a large canvas stays
cheap. Pixel (row, col) is inside a shape when its centre (col + 0.5,
row + 0.5) is.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

Canvas = NDArray[np.uint8]
FloatArray = NDArray[np.float64]


@dataclass(frozen=True)
class Box:
    """Half-open pixel window [top, bottom) x [left, right) of a canvas."""

    top: int
    bottom: int
    left: int
    right: int

    @property
    def empty(self) -> bool:
        return self.top >= self.bottom or self.left >= self.right


def clipped_box(canvas: Canvas, xs: FloatArray, ys: FloatArray, margin: float) -> Box:
    height, width = canvas.shape
    return Box(
        top=max(0, int(np.floor(ys.min() - margin))),
        bottom=min(height, int(np.ceil(ys.max() + margin)) + 1),
        left=max(0, int(np.floor(xs.min() - margin))),
        right=min(width, int(np.ceil(xs.max() + margin)) + 1),
    )


def pixel_centres(box: Box) -> tuple[FloatArray, FloatArray]:
    """Column vector of row centres and row vector of column centres."""
    rows = np.arange(box.top, box.bottom, dtype=np.float64)[:, None] + 0.5
    cols = np.arange(box.left, box.right, dtype=np.float64)[None, :] + 0.5
    return rows, cols


def fill_polygon(canvas: Canvas, xs: FloatArray, ys: FloatArray, value: int) -> None:
    """Even-odd fill of the closed polygon through the vertices (xs, ys)."""
    box = clipped_box(canvas, xs, ys, margin=0.0)
    if box.empty:
        return
    rows, cols = pixel_centres(box)
    inside = np.zeros((box.bottom - box.top, box.right - box.left), dtype=bool)
    for x0, y0, x1, y1 in zip(xs, ys, np.roll(xs, -1), np.roll(ys, -1)):
        if y0 == y1:
            continue  # a horizontal edge never crosses a row centre ray
        crosses = (y0 > rows) != (y1 > rows)
        x_at_row = x0 + (rows - y0) * (x1 - x0) / (y1 - y0)
        inside ^= crosses & (cols < x_at_row)
    canvas[box.top : box.bottom, box.left : box.right][inside] = value


def ellipse_distance(box: Box, centre: tuple[float, float], radii: tuple[float, float],
                     angle: float) -> FloatArray:
    """Normalised radius of every pixel centre of `box`: 1.0 on the outline."""
    rows, cols = pixel_centres(box)
    dx, dy = cols - centre[0], rows - centre[1]
    cos, sin = np.cos(angle), np.sin(angle)
    u = (dx * cos + dy * sin) / radii[0]
    v = (-dx * sin + dy * cos) / radii[1]
    distance: FloatArray = np.sqrt(u * u + v * v)
    return distance


def ellipse_box(canvas: Canvas, centre: tuple[float, float], radii: tuple[float, float],
                margin: float) -> Box:
    reach = max(radii) + margin
    xs = np.array([centre[0] - reach, centre[0] + reach])
    ys = np.array([centre[1] - reach, centre[1] + reach])
    return clipped_box(canvas, xs, ys, margin=0.0)


def fill_ellipse(canvas: Canvas, centre: tuple[float, float], radii: tuple[float, float],
                 angle: float, value: int) -> None:
    box = ellipse_box(canvas, centre, radii, margin=0.0)
    if box.empty:
        return
    inside = ellipse_distance(box, centre, radii, angle) <= 1.0
    canvas[box.top : box.bottom, box.left : box.right][inside] = value


def draw_ellipse_outline(canvas: Canvas, centre: tuple[float, float],
                         radii: tuple[float, float], angle: float, thickness: float,
                         value: int) -> None:
    """A contour `thickness` pixels wide, centred on the ellipse's outline."""
    box = ellipse_box(canvas, centre, radii, margin=thickness)
    if box.empty:
        return
    distance = ellipse_distance(box, centre, radii, angle)
    # Scaling by the smaller radius keeps the band at least `thickness` wide.
    on_outline = np.abs(distance - 1.0) * min(radii) <= thickness / 2
    canvas[box.top : box.bottom, box.left : box.right][on_outline] = value


def draw_segment(canvas: Canvas, start: tuple[float, float], end: tuple[float, float],
                 thickness: float, value: int) -> None:
    """A straight stroke `thickness` pixels wide from `start` to `end` (x, y)."""
    xs, ys = np.array([start[0], end[0]]), np.array([start[1], end[1]])
    box = clipped_box(canvas, xs, ys, margin=thickness)
    if box.empty:
        return
    rows, cols = pixel_centres(box)
    dx, dy = end[0] - start[0], end[1] - start[1]
    length_sq = max(dx * dx + dy * dy, 1e-12)
    along = np.clip(((cols - start[0]) * dx + (rows - start[1]) * dy) / length_sq, 0.0, 1.0)
    off_x = cols - (start[0] + along * dx)
    off_y = rows - (start[1] + along * dy)
    on_stroke = off_x * off_x + off_y * off_y <= (thickness / 2) ** 2
    canvas[box.top : box.bottom, box.left : box.right][on_stroke] = value


def smooth_blob_outline(rng: np.random.Generator, centre: tuple[float, float], radius: float,
                        vertices: int) -> tuple[FloatArray, FloatArray]:
    """A star-shaped closed outline whose radius wanders smoothly with angle,
    like the polygons of annotation tools around natural objects."""
    angles = np.linspace(0.0, 2 * np.pi, vertices, endpoint=False)
    wobble = np.zeros(vertices)
    for harmonic in (2, 3, 5):
        wobble += rng.uniform(0.0, 0.25 / harmonic * 2) * np.cos(
            harmonic * angles + rng.uniform(0, 2 * np.pi))
    radii = radius * (1.0 + wobble)
    return centre[0] + radii * np.cos(angles), centre[1] + radii * np.sin(angles)
