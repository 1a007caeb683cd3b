"""scripts/check_layers.py: the include rule read from the codec README's
diagram, held against a small tree where each case adds one include, and
against the project's own tree."""

from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType

import pytest

ROOT = Path(__file__).resolve().parent.parent

DIAGRAM = """# The codec

## Layers

```
  src/native/            once      the module
        |
  api/                   once      entry points
        |
  kernels/<set>/         per set   primitives
        |
  generic/               per set   algorithms
        |
  format/, parallel/     once      siblings at the bottom
```
"""

# Every file of the small tree, with what it includes when the case adds nothing;
# each case adds one line to one file (an include, when it names a file).
TREE = {
    "native/module.cpp": ["codec/api/codec.hpp", "codec/format/header.hpp"],
    "codec/api/codec.hpp": ["codec/api/encoder.hpp"],
    "codec/api/encoder.hpp": [],
    "codec/api/dispatch.cpp": ["codec/kernels/scalar/set.hpp", "codec/kernels/avx2/set.hpp"],
    "codec/kernels/scalar/set.hpp": [],
    "codec/kernels/scalar/kernel_set.cpp": [
        "codec/generic/walk.hpp",
        "codec/kernels/scalar/set.hpp",
    ],
    "codec/kernels/avx2/set.hpp": [],
    "codec/kernels/avx2/edges.hpp": [],
    "codec/generic/walk.hpp": ["codec/generic/decode/rows.hpp", "codec/format/header.hpp"],
    "codec/generic/decode/rows.hpp": ["codec/parallel/pool.hpp"],
    "codec/format/header.hpp": [],
    "codec/parallel/pool.hpp": [],
}


@pytest.fixture(scope="module")
def checker() -> ModuleType:
    found = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts/check_layers.py")
    assert found and found.loader
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module  # for its dataclasses
    found.loader.exec_module(module)
    return module


def line_of(added: str) -> str:
    """An include of `added` when it names a file, else `added` as it stands."""
    return f'#include "{added}"' if added.endswith((".hpp", ".cpp")) else added


def make_tree(root: Path, extra: dict[str, str]) -> None:
    (root / "src/codec").mkdir(parents=True)
    (root / "src/codec/README.md").write_text(DIAGRAM)
    for name in TREE.keys() | extra.keys():
        lines = [line_of(include) for include in TREE.get(name, [])]
        if name in extra:
            lines.append(line_of(extra[name]))
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize(
    ("extra", "fault"),
    [
        ({}, None),
        # a lower layer reaching up, within and across the per-set layers
        ({"codec/format/header.hpp": "codec/api/encoder.hpp"}, "higher layer (codec/api/)"),
        ({"codec/generic/walk.hpp": "codec/kernels/avx2/edges.hpp"}, "higher layer"),
        # siblings on one line of the diagram, and one set's folder reaching another's
        ({"codec/parallel/pool.hpp": "codec/format/header.hpp"}, "sibling codec/format/"),
        ({"codec/kernels/scalar/kernel_set.cpp": "codec/kernels/avx2/edges.hpp"}, "sibling"),
        # code compiled once taking a set's code; a set's declarations are allowed
        ({"codec/api/encoder.hpp": "codec/generic/walk.hpp"}, "compiled once but includes"),
        ({"codec/api/encoder.hpp": "codec/kernels/avx2/edges.hpp"}, "compiled once but includes"),
        # code compiled once in a set's namespace
        (
            {"codec/format/header.hpp": "inline namespace KORVANE_KERNEL_NAMESPACE {"},
            "opens a set's",
        ),
        # outside the codec, past its facade and the format's records
        ({"native/module.cpp": "codec/api/encoder.hpp"}, "past codec/api/codec.hpp"),
        ({"codec/compact/coder.cpp": "codec/format/header.hpp"}, "in no layer"),
        ({"codec/api/encoder.hpp": "codec/api/missing.hpp"}, "not found"),
    ],
)
def test_layer_faults(
    checker: ModuleType, tmp_path: Path, extra: dict[str, str], fault: str | None
) -> None:
    make_tree(tmp_path, extra)
    faults = checker.check(tmp_path)
    if fault is None:
        assert faults == []
    else:
        assert len(faults) == 1 and fault in faults[0], faults


def test_project_tree_keeps_the_rule(checker: ModuleType) -> None:
    assert checker.check(ROOT) == []
