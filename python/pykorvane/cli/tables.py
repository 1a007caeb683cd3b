"""The command line's tables: columns padded to their widest cell."""

from __future__ import annotations

from typing import Sequence


def print_table(rows: Sequence[Sequence[str]], right: bool = False, indent: str = "") -> None:
    """Print rows (the headings first) in columns two spaces apart, each
    cell aligned to the right (for figures) or to the left, and no line
    ending in spaces."""
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    for row in rows:
        cells = (
            cell.rjust(width) if right else cell.ljust(width) for cell, width in zip(row, widths)
        )
        print((indent + "  ".join(cells)).rstrip())
