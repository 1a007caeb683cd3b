"""Where a benchmark's report goes: the terminal, and the file asked for."""

from __future__ import annotations

from pathlib import Path
from typing import Optional


def publish(text: str, path: Optional[Path]) -> None:
    """Prints the report and, given a path, writes it there (folders made
    as needed), ending in one newline."""
    print(text)
    if path is not None:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text if text.endswith("\n") else text + "\n", encoding="utf-8")
