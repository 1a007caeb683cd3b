"""Walking folder trees, the one way every command does it.

Names come in sorted order, and links to folders are never followed, so
neither is any loop of links. The files found are only names: whoever
opens one checks on the open file that it is a regular file (see
mask_files.open_regular), since a name can lead elsewhere by then.
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterator, Optional

from pykorvane.cli.failures import describe_failure, shown_name


def walk_files(
    folder: Path,
    unreadable: Callable[[OSError], None],
    pruned: Optional[Callable[[Path], bool]] = None,
) -> Iterator[Path]:
    """Every name below folder that is not a folder, links included;
    unreadable is told of each folder that cannot be read, and the
    subfolders that pruned holds are not entered."""
    for directory, subdirectories, names in os.walk(folder, onerror=unreadable):
        subdirectories.sort()
        if pruned is not None:
            subdirectories[:] = [
                name for name in subdirectories if not pruned(Path(directory) / name)
            ]
        for name in sorted(names):
            yield Path(directory) / name


@dataclass
class GivenFiles:
    """The files a command that takes files, or folders with -r, works on."""

    files: list[Path] = field(default_factory=list)
    #: Those of files found below the folders given.
    found: set[Path] = field(default_factory=set)
    #: One line for each argument or folder that gives none: a folder
    #: without -r, or a folder that cannot be read.
    problems: list[str] = field(default_factory=list)
    #: One line for each name below the folders with the suffix that is not
    #: a regular file (a FIFO, a device, a link that leads nowhere or in a loop).
    skipped: list[str] = field(default_factory=list)


def given_files(given: list[Path], recursive: bool, suffix: str, purpose: str) -> GivenFiles:
    """The files given, and with recursive the regular files ending in
    suffix (in any case) below the folders given; purpose says, after
    "give -r to", what -r would do with a folder."""
    result = GivenFiles()

    def report(error: OSError) -> None:
        result.problems.append(describe_failure(error.filename, error))

    for path in given:
        if not path.is_dir():
            result.files.append(path)
        elif not recursive:
            result.problems.append(f"{shown_name(path)}: is a folder; give -r to {purpose}")
        else:
            for found in walk_files(path, report):
                if not found.name.lower().endswith(suffix):
                    continue
                if found.is_file():
                    result.files.append(found)
                    result.found.add(found)
                else:
                    result.skipped.append(f"{shown_name(found)}: skipped: not a regular file")
    return result
