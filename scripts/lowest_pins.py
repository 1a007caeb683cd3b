"""Prints pip constraints that pin each direct dependency of the package, and
of the extras named, to its declared floor ("numpy>=1.22.4" -> "numpy==1.22.4"),
for the interpreter that runs it: requirements whose markers exclude it are
left out. Installing with these constraints tests the floors themselves, which
pip's resolver, always taking the newest, never does.

    python scripts/lowest_pins.py [EXTRA,...] > pins.txt
    pip install -c pins.txt ".[EXTRA,...]"

A requirement without a floor is an error: its lowest version is anything.
Needs packaging, and tomli before Python 3.11.
"""

from __future__ import annotations

import sys
from pathlib import Path

from packaging.requirements import Requirement
from packaging.version import Version

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

PYPROJECT = Path(__file__).resolve().parent.parent / "pyproject.toml"


def floor(requirement: Requirement) -> str:
    floors = [bound.version for bound in requirement.specifier if bound.operator in (">=", "==")]
    if len(floors) != 1:
        raise SystemExit(f"{requirement}: needs exactly one floor (>= or ==) to pin")
    return floors[0]


def pins(project: dict, extras: list[str]) -> list[str]:
    optional = project.get("optional-dependencies", {})
    unknown = [extra for extra in extras if extra not in optional]
    if unknown:
        raise SystemExit(f"no such extra: {', '.join(unknown)}")
    declared = list(project["dependencies"])
    for extra in extras:
        declared += optional[extra]
    # An extra may repeat a core dependency with the same floor, or a higher one.
    lowest: dict[str, str] = {}
    for text in declared:
        requirement = Requirement(text)
        if requirement.marker is not None and not requirement.marker.evaluate():
            continue
        name = requirement.name.lower()
        version = floor(requirement)
        if name not in lowest or Version(version) > Version(lowest[name]):
            lowest[name] = version
    return [f"{name}=={version}" for name, version in sorted(lowest.items())]


def main(argv: list[str]) -> None:
    extras = [extra for arg in argv for extra in arg.split(",") if extra]
    project = tomllib.loads(PYPROJECT.read_text(encoding="utf-8"))["project"]
    print("\n".join(pins(project, extras)))


if __name__ == "__main__":
    main(sys.argv[1:])
