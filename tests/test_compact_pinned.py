"""The compact encoder's output is pinned: the same masks make the same
bytes, whatever the thread count and kernel set, from one change of the
encoder's speed to the next. A digest that moves means the body's bytes
changed, which is a format decision, not a speed-up.
"""

from __future__ import annotations

import hashlib

import numpy as np
import pytest

import pykorvane


def pinned_masks() -> dict[str, np.ndarray]:
    rows, columns = np.indices((300, 257))
    # Diagonal borders shifting by 0-4 columns a row, with repeated rows.
    stripes = ((columns + (rows // 3) * (rows % 5)) // 9) % 7
    # Many labels: escapes, first candidates missed, and new edges.
    cells = (rows // 6) * 131 + (columns + (rows * rows) % 23) // 5
    tall, wide = np.indices((1500, 1401))  # two row blocks
    return {
        "stripes_uint8": stripes.astype(np.uint8),
        "stripes_int8": (stripes - 3).astype(np.int8),
        "noise_bool": (rows * 7 + columns * columns) % 5 == 0,
        "cells_uint16": (cells % 60000).astype(np.uint16),
        "cells_uint32": (cells * 2654435761 % 2**32).astype(np.uint32),
        "cells_int64": (cells - 4000).astype(np.int64) * -(2**40),
        "blocks_uint32": (((tall // 40) * 37 + (wide + tall // 2) // 50) % 900).astype(np.uint32),
    }


PINNED = {
    "stripes_uint8": "ddd64e289654d404",
    "stripes_int8": "b9acecf8101d85c3",
    "noise_bool": "efbb50720dd7950b",
    "cells_uint16": "fe25fb0326ceb279",
    "cells_uint32": "295b9993a8412a00",
    "cells_int64": "0154564d66751d0e",
    "blocks_uint32": "0e353d677a9b2716",
}


@pytest.mark.parametrize("name", sorted(PINNED))
def test_compact_containers_keep_their_bytes(name: str) -> None:
    mask = pinned_masks()[name]
    for threads in (1, 2, 8):
        container = pykorvane.encode(mask, compact=True, threads=threads)
        assert hashlib.sha256(container).hexdigest()[:16] == PINNED[name], threads
        np.testing.assert_array_equal(pykorvane.decode(container), mask)
