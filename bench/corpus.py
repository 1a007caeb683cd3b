"""The masks the benchmark measures: synthetic masks that look like the ones
segmentation datasets hold, the extremes of the format, and optionally a
folder of the user's own masks.

Every synthetic mask is a pure function of its name's parameters and seed, so
two runs measure the same pixels. Large masks are cached as .npy files under
build/ (never committed) because drawing a 4096x4096 scene takes seconds.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import numpy as np
from numpy.typing import NDArray

import drawing

MaskArray = NDArray[np.uint8]

REPO_ROOT = Path(__file__).resolve().parent.parent
CACHE_DIR = REPO_ROOT / "build" / "bench-cache"
# Bump when a generator changes, so stale cached pixels are never measured.
CORPUS_VERSION = 2
# Below this many pixels drawing is faster than reading a cache file.
CACHE_MIN_PIXELS = 1 << 20
# Synthetic scenes stay within the class counts of common semantic datasets.
SEMANTIC_CLASSES = (5, 12, 20)
# Side of the scene whose objects have the size drawn at zoom 1.
SCENE_REFERENCE_SIDE = 512
# One byte per pixel leaves labels 1..255 for instances beside background 0.
MAX_INSTANCES = 255


@dataclass(frozen=True)
class Mask:
    name: str
    category: str
    pixels: MaskArray

    @property
    def pixel_count(self) -> int:
        return int(self.pixels.size)


@dataclass(frozen=True)
class MaskRecipe:
    """How to make one synthetic mask: a generator and its arguments."""

    category: str
    generator: Callable[..., MaskArray]
    height: int
    width: int
    seed: int
    parameter: int = 0  # classes, instances or the constant value

    @property
    def name(self) -> str:
        extra = f"-p{self.parameter}" if self.parameter else ""
        return f"{self.category}-{self.height}x{self.width}{extra}-s{self.seed}"

    def make(self) -> Mask:
        return Mask(self.name, self.category, cached_pixels(self))


def cached_pixels(recipe: MaskRecipe) -> MaskArray:
    def generate() -> MaskArray:
        return recipe.generator(recipe.height, recipe.width, recipe.seed, recipe.parameter)

    if recipe.height * recipe.width < CACHE_MIN_PIXELS:
        return generate()
    path = CACHE_DIR / f"{recipe.name}-v{CORPUS_VERSION}.npy"
    if path.exists():
        loaded: MaskArray = np.load(path)
        return loaded
    pixels = generate()
    CACHE_DIR.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(".tmp.npy")
    np.save(temporary, pixels)
    temporary.replace(path)  # atomic, so a parallel run never reads half a file
    return pixels


def smooth_curve(rng: np.random.Generator, width: int, base: float, amplitude: float) -> NDArray[np.float64]:
    """A gently wandering line across the image, e.g. a horizon."""
    x = np.arange(width) / max(width, 1)
    curve = np.full(width, base)
    for harmonic in (1, 2, 4):
        curve += amplitude / harmonic * np.sin(2 * np.pi * harmonic * x + rng.uniform(0, 2 * np.pi))
    return curve


def paint_blob_or_ellipse(canvas: MaskArray, rng: np.random.Generator, radius: float,
                          value: int) -> None:
    height, width = canvas.shape
    centre = (rng.uniform(0, width), rng.uniform(0, height))
    if rng.random() < 0.5:
        radii = (radius, radius * rng.uniform(0.3, 1.0))
        drawing.fill_ellipse(canvas, centre, radii, rng.uniform(0, np.pi), value)
    else:
        xs, ys = drawing.smooth_blob_outline(rng, centre, radius, vertices=int(rng.integers(12, 40)))
        drawing.fill_polygon(canvas, xs, ys, value)


def semantic_scene(height: int, width: int, seed: int, classes: int) -> MaskArray:
    """Street-scene-like semantic map: sky, a middle band and ground split by
    wandering horizons, with objects of the other classes on top."""
    rng = np.random.default_rng(seed)
    rows = np.arange(height)[:, None]
    upper = smooth_curve(rng, width, 0.35 * height, 0.08 * height)[None, :]
    lower = smooth_curve(rng, width, 0.62 * height, 0.05 * height)[None, :]
    scene = np.where(rows < upper, 1, np.where(rows < lower, 2, 3)).astype(np.uint8)
    # Larger images show more of the world, not larger objects: object count
    # grows with the side and object size relative to the image shrinks.
    zoom = np.sqrt(height * width) / SCENE_REFERENCE_SIDE
    scale = min(height, width) / np.sqrt(max(zoom, 1.0))
    for _ in range(max(6, int(24 * zoom))):
        paint_blob_or_ellipse(scene, rng, scale * rng.uniform(0.02, 0.12),
                              int(rng.integers(0, classes)))
    return scene


def instance_map(height: int, width: int, seed: int, instances: int) -> MaskArray:
    """Background 0 with `instances` objects labelled 1..instances in paint
    order, so later objects occlude earlier ones as in instance annotations."""
    rng = np.random.default_rng(seed)
    labels = np.zeros((height, width), dtype=np.uint8)
    scale = min(height, width)
    for label in range(1, min(instances, MAX_INSTANCES) + 1):
        paint_blob_or_ellipse(labels, rng, scale * rng.uniform(0.01, 0.06), label)
    return labels


def binary_mask(height: int, width: int, seed: int, _: int) -> MaskArray:
    """Foreground 1 on background 0: a few objects, as in per-object masks."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), dtype=np.uint8)
    scale = min(height, width)
    for _ in range(int(rng.integers(1, 6))):
        paint_blob_or_ellipse(mask, rng, scale * rng.uniform(0.05, 0.3), 1)
    return mask


def thin_structures(height: int, width: int, seed: int, _: int) -> MaskArray:
    """Lines and contours 1 to 3 pixels wide: boundaries, vessels, lanes."""
    rng = np.random.default_rng(seed)
    mask = np.zeros((height, width), dtype=np.uint8)
    scale = min(height, width)
    strokes = max(8, int(60 * np.sqrt(height * width) / 1024))
    for _ in range(strokes):
        start = (rng.uniform(0, width), rng.uniform(0, height))
        end = (rng.uniform(0, width), rng.uniform(0, height))
        drawing.draw_segment(mask, start, end, rng.uniform(1, 3), int(rng.integers(1, 5)))
    for _ in range(strokes // 2):
        centre = (rng.uniform(0, width), rng.uniform(0, height))
        radii = (scale * rng.uniform(0.03, 0.2), scale * rng.uniform(0.03, 0.2))
        drawing.draw_ellipse_outline(mask, centre, radii, rng.uniform(0, np.pi),
                                     rng.uniform(1, 3), int(rng.integers(1, 5)))
    return mask


def repeated_rows(height: int, width: int, seed: int, _: int) -> MaskArray:
    """One row of runs repeated down the image: every row equals the one above."""
    rng = np.random.default_rng(seed)
    run_lengths = rng.integers(1, 64, size=width)
    values = rng.integers(0, 8, size=width).astype(np.uint8)
    row = np.repeat(values, run_lengths)[:width]
    return np.ascontiguousarray(np.broadcast_to(row, (height, width)))


def constant(height: int, width: int, _: int, value: int) -> MaskArray:
    return np.full((height, width), value, dtype=np.uint8)


def uniform_noise(height: int, width: int, seed: int, _: int) -> MaskArray:
    """Every byte value equally likely and independent: nothing to compress."""
    return np.random.default_rng(seed).integers(0, 256, size=(height, width), dtype=np.uint8)


def full_recipes() -> list[MaskRecipe]:
    """Dataset-sized masks: 512x512 (medical, COCO-like), 1024x2048
    (street scenes), 4096x4096 (aerial tiles, slides)."""
    few, some, many = SEMANTIC_CLASSES
    return [
        *(MaskRecipe("semantic", semantic_scene, 512, 512, seed, classes)
          for seed, classes in enumerate((few, some, many, some))),
        MaskRecipe("semantic", semantic_scene, 1024, 2048, 10, many),
        MaskRecipe("semantic", semantic_scene, 1024, 2048, 11, some),
        MaskRecipe("semantic", semantic_scene, 4096, 4096, 20, some),
        MaskRecipe("instance", instance_map, 1024, 1024, 30, MAX_INSTANCES),
        MaskRecipe("instance", instance_map, 512, 512, 31, 40),
        MaskRecipe("binary", binary_mask, 1024, 1024, 40),
        MaskRecipe("binary", binary_mask, 2048, 2048, 41),
        MaskRecipe("thin", thin_structures, 1024, 1024, 50),
        MaskRecipe("repeated-row", repeated_rows, 1024, 2048, 60),
        MaskRecipe("constant", constant, 1024, 2048, 0, 7),
        MaskRecipe("noise", uniform_noise, 1024, 1024, 70),
    ]


def smoke_recipes() -> list[MaskRecipe]:
    """One tiny mask per category, odd sizes included, to exercise every path."""
    return [
        MaskRecipe("semantic", semantic_scene, 64, 96, 1, SEMANTIC_CLASSES[1]),
        MaskRecipe("instance", instance_map, 80, 80, 2, MAX_INSTANCES),
        MaskRecipe("binary", binary_mask, 48, 64, 3),
        MaskRecipe("thin", thin_structures, 64, 64, 4),
        MaskRecipe("repeated-row", repeated_rows, 33, 70, 5),
        MaskRecipe("constant", constant, 17, 31, 0, 9),
        MaskRecipe("noise", uniform_noise, 40, 40, 6),
    ]


def synthetic_corpus(smoke: bool) -> list[Mask]:
    return [recipe.make() for recipe in (smoke_recipes() if smoke else full_recipes())]


def latency_masks() -> list[Mask]:
    """Small masks for per-call latency, where fixed costs dominate."""
    return [MaskRecipe("semantic", semantic_scene, side, side, 90, SEMANTIC_CLASSES[0]).make()
            for side in (32, 256)]


def scaling_batch(smoke: bool) -> list[Mask]:
    """Equal, independent masks for the thread pool to share out."""
    height, width, count = (64, 128, 4) if smoke else (1024, 2048, 8)
    return [MaskRecipe("semantic", semantic_scene, height, width, 100 + index,
                       SEMANTIC_CLASSES[1]).make() for index in range(count)]


def memory_probe_masks(smoke: bool) -> dict[str, Mask]:
    """The typical mask each kind of codec is probed for memory with: the
    largest semantic scene, and for binary-only codecs the largest binary mask."""
    if smoke:
        return {"general": MaskRecipe("semantic", semantic_scene, 128, 128, 1, SEMANTIC_CLASSES[1]).make(),
                "binary": MaskRecipe("binary", binary_mask, 128, 128, 3).make()}
    return {"general": MaskRecipe("semantic", semantic_scene, 4096, 4096, 20, SEMANTIC_CLASSES[1]).make(),
            "binary": MaskRecipe("binary", binary_mask, 2048, 2048, 41).make()}


def as_mask_pixels(array: NDArray[np.generic]) -> MaskArray | None:
    """The array as a C-ordered uint8 mask, or None when it is not one."""
    if array.ndim != 2:
        return None
    if array.dtype == np.bool_:
        return np.ascontiguousarray(array, dtype=np.uint8)
    if array.dtype != np.uint8:
        return None
    return np.ascontiguousarray(array)


def read_user_file(path: Path) -> NDArray[np.generic]:
    if path.suffix.lower() == ".npy":
        loaded: NDArray[np.generic] = np.load(path, allow_pickle=False)
        return loaded
    from PIL import Image

    with Image.open(path) as image:
        # Palette images ("P") are how many datasets store class indices; the
        # indices are the mask, not the colours.
        if image.mode not in ("L", "P", "1"):
            return np.empty((0,), dtype=np.float64)
        return np.asarray(image)


def load_user_corpus(folder: Path) -> tuple[list[Mask], list[str]]:
    """Masks from .png and .npy files under `folder`, and a note for every
    file skipped because it is not a 2-D 8-bit mask."""
    masks: list[Mask] = []
    notes: list[str] = []
    files = sorted(p for p in folder.rglob("*") if p.suffix.lower() in (".png", ".npy"))
    for path in files:
        pixels = as_mask_pixels(read_user_file(path))
        if pixels is None or pixels.size == 0:
            notes.append(f"skipped {path}: not a 2-D 8-bit single-channel mask")
            continue
        masks.append(Mask(str(path.relative_to(folder)), "user", pixels))
    if not files:
        notes.append(f"no .png or .npy files under {folder}")
    return masks, notes
