"""The masks the benchmark measures: synthetic masks of the kinds datasets
hold, the extremes of the format, the masks the cost per stored run is
measured on, and optionally a folder of the user's own masks.

The generators live in pykorvane._synthetic, shared with `korvane demo`.
Large masks are cached as .npy files under build/ (never committed), since
drawing a large scene takes seconds.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

from pykorvane import _synthetic as synthetic

MaskArray = NDArray[np.uint8]

REPO_ROOT = Path(__file__).resolve().parent.parent
CACHE_DIR = REPO_ROOT / "build" / "bench-cache"
# Bump when a generator changes, so that stale cached pixels are never measured.
CORPUS_VERSION = 3
# Below this many pixels drawing is faster than reading a cache file.
CACHE_MIN_PIXELS = 1 << 20
# Classes whose every pixel is independent: judged by their cost per run alone.
NOISE = "noise"
# Pixels handled at once when counting runs, to bound the temporaries.
RUN_COUNT_PIXELS = 1 << 22


@dataclass(frozen=True)
class Mask:
    name: str
    category: str
    pixels: MaskArray
    runs: int

    @property
    def pixel_count(self) -> int:
        return int(self.pixels.size)


@dataclass(frozen=True)
class Recipe:
    """One synthetic mask: a generator of pykorvane._synthetic and its arguments."""

    category: str
    generator: str
    height: int
    width: int
    seed: int
    options: dict[str, Any] = field(default_factory=dict)
    label: str = ""  # names a mask of its own, e.g. the per-run masks

    @property
    def name(self) -> str:
        extra = "".join(f"-{key}{value}" for key, value in self.options.items())
        return self.label or f"{self.generator}-{self.height}x{self.width}{extra}-s{self.seed}"

    def make(self) -> Mask:
        pixels = cached_pixels(self)
        return Mask(self.name, self.category, pixels, stored_runs(pixels))


def cached_pixels(recipe: Recipe) -> MaskArray:
    def generate() -> MaskArray:
        make = getattr(synthetic, recipe.generator)
        pixels: MaskArray = make(recipe.height, recipe.width, recipe.seed, **recipe.options)
        return pixels

    if recipe.height * recipe.width < CACHE_MIN_PIXELS:
        return generate()
    extra = "".join(f"-{key}{value}" for key, value in recipe.options.items())
    path = CACHE_DIR / (
        f"{recipe.generator}-{recipe.height}x{recipe.width}{extra}"
        f"-s{recipe.seed}-v{CORPUS_VERSION}.npy"
    )
    if path.exists():
        loaded: MaskArray = np.load(path)
        return loaded
    pixels = generate()
    CACHE_DIR.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(f".{id(pixels)}.tmp.npy")
    np.save(temporary, pixels)
    temporary.replace(path)  # atomic, so that a parallel run never reads half a file
    return pixels


def stored_runs(pixels: MaskArray) -> int:
    """The runs a container stores: the runs of equal values in row 0, and
    in every later row the maximal runs of pixels that differ from the pixel
    above, neighbours of one value forming one run."""
    first = pixels[0]
    runs = 1 + int(np.count_nonzero(first[1:] != first[:-1]))
    step = max(1, RUN_COUNT_PIXELS // pixels.shape[1])
    for top in range(1, pixels.shape[0], step):
        rows = pixels[top : top + step]
        changed = rows != pixels[top - 1 : top - 1 + rows.shape[0]]
        starts = changed.copy()
        starts[:, 1:] &= ~(changed[:, :-1] & (rows[:, 1:] == rows[:, :-1]))
        runs += int(np.count_nonzero(starts))
    return runs


# The masks of the cost per run: every pixel a new run, half of them, and
# runs of a few pixels that change on every row.
PER_RUN_RECIPES = [
    Recipe(NOISE, "uniform_noise", 1024, 1024, 7, label="noise of 256 values 1024x1024"),
    Recipe(NOISE, "uniform_noise", 1024, 1024, 7, {"values": 2}, label="binary noise 1024x1024"),
    Recipe("blobs", "hashed_blobs", 1024, 1024, 0, label="blobs 1024x1024"),
]


def full_recipes() -> list[Recipe]:
    """Dataset-sized masks: 512² (medical, COCO-like), 1024x2048 (street
    scenes), 4096² (aerial tiles, slides), text pages at 200 and 300 dpi."""
    return [
        *(
            Recipe("semantic", "semantic_scene", 512, 512, seed, {"classes": classes})
            for seed, classes in enumerate((5, 12, 20, 12))
        ),
        Recipe("semantic", "semantic_scene", 1024, 2048, 10, {"classes": 20}),
        Recipe("semantic", "semantic_scene", 1024, 2048, 11),
        Recipe("semantic", "semantic_scene", 4096, 4096, 20),
        Recipe("instance", "instance_map", 1024, 1024, 30),
        Recipe("instance", "instance_map", 512, 512, 31, {"instances": 40}),
        Recipe("instance", "instance_map", 2048, 2048, 32),
        Recipe("binary", "binary_mask", 1024, 1024, 40),
        Recipe("binary", "binary_mask", 2048, 2048, 41),
        Recipe("text", "text_page", 2200, 1700, 45),
        Recipe("text", "text_page", 3508, 2480, 46),
        Recipe("thin", "vessel_tree", 1024, 1024, 50),
        Recipe("thin", "vessel_tree", 2048, 2048, 51),
        Recipe("thin", "edge_map", 1024, 2048, 52),
        Recipe("repeated-row", "repeated_rows", 1024, 2048, 60),
        Recipe("constant", "constant", 1024, 2048, 0),
        *PER_RUN_RECIPES,
    ]


def smoke_recipes() -> list[Recipe]:
    """One tiny mask per class, odd sizes included, to exercise every path."""
    return [
        Recipe("semantic", "semantic_scene", 64, 96, 1),
        Recipe("instance", "instance_map", 80, 80, 2),
        Recipe("binary", "binary_mask", 48, 64, 3),
        Recipe("text", "text_page", 90, 70, 4),
        Recipe("thin", "vessel_tree", 64, 64, 5),
        Recipe("thin", "edge_map", 40, 72, 6),
        Recipe("repeated-row", "repeated_rows", 33, 70, 7),
        Recipe("constant", "constant", 17, 31, 0),
        Recipe(NOISE, "uniform_noise", 40, 40, 7, label="noise of 256 values 40x40"),
        Recipe(NOISE, "uniform_noise", 40, 40, 7, {"values": 2}, label="binary noise 40x40"),
        Recipe("blobs", "hashed_blobs", 40, 40, 0, label="blobs 40x40"),
    ]


def synthetic_corpus(smoke: bool) -> list[Mask]:
    return [recipe.make() for recipe in (smoke_recipes() if smoke else full_recipes())]


def per_run_names(masks: list[Mask]) -> list[str]:
    """The masks of the cost-per-run table: those of its recipes, or in a
    smoke run their tiny stand-ins."""
    return [m.name for m in masks if m.category in (NOISE, "blobs")]


def latency_masks() -> list[Mask]:
    """Small masks for per-call latency, where fixed costs dominate."""
    return [
        Recipe("semantic", "semantic_scene", side, side, 90, {"classes": 5}).make()
        for side in (32, 256)
    ]


def large_mask(smoke: bool) -> Mask:
    """A mostly uniform mask of 64 Mpixels: a street scene drawn at 2048²
    and enlarged 4x, so that its borders stay as smooth as at full resolution."""
    side, factor = (64, 2) if smoke else (2048, 4)
    recipe = Recipe("large", "semantic_scene", side, side, 80)
    pixels = np.repeat(np.repeat(cached_pixels(recipe), factor, axis=0), factor, axis=1)
    name = f"semantic scene {side}² enlarged to {side * factor}²"
    return Mask(name, "large", pixels, stored_runs(pixels))


def scaling_batch(smoke: bool) -> list[Mask]:
    """Equal, independent masks for the thread pool to share out."""
    height, width, count = (64, 128, 4) if smoke else (1024, 2048, 8)
    return [
        Recipe("semantic", "semantic_scene", height, width, 100 + index).make()
        for index in range(count)
    ]


def memory_probe_masks(smoke: bool) -> dict[str, Mask]:
    """The mask each kind of codec is probed for memory with: a large
    semantic scene, and for binary-only codecs a large binary mask."""
    side = 128 if smoke else 4096
    return {
        "general": Recipe("semantic", "semantic_scene", side, side, 20).make(),
        "binary": Recipe("binary", "binary_mask", side // 2, side // 2, 41).make(),
    }


def many_rows_mask(smoke: bool) -> Mask:
    """A single column of 16 Mi rows with every third pixel 1: about two
    stored runs per three rows, the case where per-row costs show."""
    pixels = np.zeros(((1 << 10) if smoke else (1 << 24), 1), dtype=np.uint8)
    pixels[::3] = 1
    return Mask(f"{pixels.shape[0]}x1, every third pixel 1", "memory", pixels, stored_runs(pixels))


def one_row_mask(smoke: bool) -> Mask:
    """A single row as wide as the run table takes (2^24 - 1 pixels), every
    pixel a new run: the case where per-run costs of the first row show."""
    pixels = np.zeros((1, (1 << 10) if smoke else (1 << 24) - 1), dtype=np.uint8)
    pixels[:, 1::2] = 1
    return Mask(f"1x{pixels.shape[1]}, alternating", "memory", pixels, stored_runs(pixels))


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
        masks.append(Mask(str(path.relative_to(folder)), "user", pixels, stored_runs(pixels)))
    if not files:
        notes.append(f"no .png or .npy files under {folder}")
    return masks, notes
