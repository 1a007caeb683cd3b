"""The Pillow image modes that hold a mask, shared by the plugin and the
command line."""

from __future__ import annotations

#: Modes that hold one 8-bit (or 1-bit) value per pixel, stored as they
#: are: luminance and palette indices hold the mask's values directly (the
#: palette's colours are not part of the mask); bilevel images give 0 and 1.
MASK_MODES = ("L", "P", "1")
