#!/usr/bin/env python3
"""Fails on an #include under src/ that breaks the codec's layer rule.

The rule is the one src/codec/README.md states under "## Layers"; the layers
are read from the diagram there, top layer first, one line each:

    FOLDER/[, FOLDER/...]   once|per set   what it holds

A folder is relative to src/codec unless it starts with src/;
`kernels/<set>/` stands for each folder below kernels/.

    python3 scripts/check_layers.py [ROOT]
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cpp.in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SET_NAMESPACE = re.compile(r"\binline\s+(?:namespace\s+)?KORVANE_KERNEL_NAMESPACE\b")
LAYER_LINE = re.compile(r"^\s*(?P<folders>\S+/(?:,\s*\S+/)*)\s+(?P<compiled>once|per set)\s")
SET_PLACEHOLDER = "kernels/<set>/"
# A set's declarations (name, features, tables), which the dispatch table
# compiled once names without taking any of the set's code.
SET_DECLARATIONS = "set.hpp"
# What code outside the codec may include of it.
FACADE = "codec/api/codec.hpp"
RECORDS = "codec/format/"


@dataclass(frozen=True)
class Folder:
    path: str  # relative to src/, no trailing slash
    rank: int  # 0 at the top
    per_set: bool


def read_layers(readme: Path, src: Path) -> list[Folder]:
    text = readme.read_text()
    section = text.split("\n## Layers", 1)
    if len(section) != 2 or "```" not in section[1]:
        raise SystemExit(f"{readme}: no diagram under '## Layers'")
    diagram = section[1].split("```", 2)[1]
    folders: list[Folder] = []
    for rank, match in enumerate(m for m in map(LAYER_LINE.match, diagram.splitlines()) if m):
        per_set = match["compiled"] == "per set"
        for name in (part.strip() for part in match["folders"].split(",")):
            if name == SET_PLACEHOLDER:
                sets = sorted(p for p in (src / "codec/kernels").iterdir() if p.is_dir())
                paths = [f"codec/kernels/{p.name}" for p in sets]
            elif name.startswith("src/"):
                paths = [name.removeprefix("src/").rstrip("/")]
            else:
                paths = ["codec/" + name.rstrip("/")]
            folders += [Folder(path, rank, per_set) for path in paths]
    if not folders:
        raise SystemExit(f"{readme}: the diagram under '## Layers' names no folder")
    return folders


def folder_of(relative: str, folders: list[Folder]) -> Folder | None:
    matches = [f for f in folders if relative.startswith(f.path + "/")]
    return max(matches, key=lambda f: len(f.path)) if matches else None


def sources(src: Path) -> list[Path]:
    return sorted(p for p in src.rglob("*") if p.is_file() and p.name.endswith(SOURCE_SUFFIXES))


def resolve(include: str, source: Path, src: Path) -> Path | None:
    for candidate in (src / include, source.parent / include):
        if candidate.is_file():
            return candidate
    return None


def fault(source: Folder, target: Folder, target_file: str) -> str | None:
    outside = not source.path.startswith("codec/")
    if outside and target.path.startswith("codec/"):
        if target_file == FACADE or target_file.startswith(RECORDS):
            return None
        return f"reaches the codec past {FACADE}"
    if source.path == target.path:
        return None
    if target.rank < source.rank:
        return f"includes a higher layer ({target.path}/)"
    if target.rank == source.rank:
        return f"includes its sibling {target.path}/"
    if target.per_set and not source.per_set and Path(target_file).name != SET_DECLARATIONS:
        return f"is compiled once but includes {target.path}/, compiled per set"
    return None


def check(root: Path) -> list[str]:
    src = root / "src"
    folders = read_layers(src / "codec/README.md", src)
    faults: list[str] = []
    for path in sources(src):
        relative = path.relative_to(src).as_posix()
        here = folder_of(relative, folders)
        if here is None:
            faults.append(f"src/{relative}: its folder is in no layer of src/codec/README.md")
            continue
        for number, line in enumerate(path.read_text().splitlines(), start=1):
            if not here.per_set and SET_NAMESPACE.search(line):
                faults.append(
                    f"src/{relative}:{number}: opens a set's namespace, but is compiled once"
                )
            match = INCLUDE.match(line)
            if not match or "@" in match[1]:
                continue  # a system header, or a template's placeholder
            target_path = resolve(match[1], path, src)
            if target_path is None:
                faults.append(f"src/{relative}:{number}: {match[1]} not found")
                continue
            target_file = target_path.relative_to(src).as_posix()
            target = folder_of(target_file, folders)
            if target is None:
                continue  # reported at its own path
            why = fault(here, target, target_file)
            if why:
                faults.append(f"src/{relative}:{number}: {why}: {match[1]}")
    return faults


def main(argv: list[str]) -> int:
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    faults = check(root)
    for line in faults:
        print(line, file=sys.stderr)
    if faults:
        print(f"{len(faults)} includes break the layer rule (src/codec/README.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
