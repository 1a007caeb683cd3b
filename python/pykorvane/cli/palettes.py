"""Colours between palette PNGs and a container's metadata.

A palette PNG's indices are the mask and its colour table (with the alpha
of its tRNS chunk) is the legend, so the table goes into the metadata's
"colors" and comes back out as the same table: a VOC-style mask keeps its
indices and its palette both ways. Entries that are their index's grey
(i, i, i), opaque, are left out, since a value without a colour is shown
so anyway; the table's last entry is always kept, for its length.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any, Optional

from PIL import Image

import pykorvane
from pykorvane.cli.failures import MaskFormatError

#: Colours of a mask's values, as the metadata's "colors" holds them.
Colours = dict[int, tuple[int, ...]]

_RGB = 3
_OPAQUE = 255
_PALETTE_MODES = ("P", "PA")
#: The indices of a palette PNG: one per 8-bit value.
_INDICES = range(256)


def png_colours(image: Image.Image) -> Optional[Colours]:
    """The colour table of a palette image, with the alpha its transparency
    gives; None for an image of another mode."""
    if image.mode not in _PALETTE_MODES:
        return None
    table = image.getpalette("RGB") or []
    entries: list[tuple[int, ...]] = [
        tuple(table[i : i + _RGB]) for i in range(0, len(table) - _RGB + 1, _RGB)
    ]
    alpha = _alpha(image.info.get("transparency"), len(entries))
    if alpha is not None:
        entries = [(*rgb, alpha[index]) for index, rgb in enumerate(entries)]
    last = len(entries) - 1
    return {
        index: colour
        for index, colour in enumerate(entries)
        if index == last or colour[:_RGB] != (index,) * _RGB or colour[_RGB:] not in ((), (255,))
    }


def _alpha(transparency: Any, entries: int) -> Optional[list[int]]:
    """The alpha of each entry from a palette PNG's tRNS: one transparent
    index, or the alphas of the first entries (the rest opaque)."""
    if transparency is None:
        return None
    alpha = [_OPAQUE] * entries
    if isinstance(transparency, int):
        if 0 <= transparency < entries:
            alpha[transparency] = 0
        return alpha
    for index, value in enumerate(bytes(transparency)[:entries]):
        alpha[index] = value
    return alpha


def png_palette(colours: Colours, highest: int) -> tuple[list[int], Optional[bytes]]:
    """The PNG colour table and tRNS alphas (None when all are opaque) that
    give each value its colour, for a mask whose highest value is highest:
    the table covers it, values without a colour grey (i, i, i) as the
    image library's plugin shows them. Colours of values no 8-bit index
    takes (those of a wide mask's) are left out."""
    colours = {value: colour for value, colour in colours.items() if value in _INDICES}
    entries = max([highest, *colours]) + 1
    table: list[int] = []
    alpha: list[int] = []
    for index in range(entries):
        colour = colours.get(index, (index, index, index))
        table += colour[:_RGB]
        alpha.append(colour[_RGB] if len(colour) > _RGB else _OPAQUE)
    while alpha and alpha[-1] == _OPAQUE:
        alpha.pop()
    return table, bytes(alpha) if alpha else None


def save_palette_png(image: Image.Image, colours: Colours, highest: int) -> dict[str, Any]:
    """Give an 8-bit image the colours (it becomes "P"); returns the options
    of its save."""
    table, alpha = png_palette(colours, highest)
    image.putpalette(table)
    return {} if alpha is None else {"transparency": alpha}


def colours_from(path: Path) -> Colours:
    """The colours of a palette PNG, or those a .kvrn file stores: what
    --palette-from takes."""
    if path.suffix.lower() == ".kvrn" or pykorvane.check(path):
        stored = (pykorvane.metadata(path) or {}).get("colors")
        if not stored:
            raise MaskFormatError("stores no colours to take")
        return dict(stored)
    with Image.open(path) as image:
        colours = png_colours(image)
        if colours is None:
            raise MaskFormatError(f"image mode {image.mode} has no palette to take")
    return colours
