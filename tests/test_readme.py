"""Every Python example of the README runs as written: each block on its
own, with nothing from the blocks before it but the files they left, in
order, in one empty folder. A block whose imports are not installed here is
skipped."""

from __future__ import annotations

import ast
import importlib.util
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.DOTALL | re.MULTILINE)
BLOCKS = PYTHON_BLOCK.findall(README.read_text(encoding="utf-8"))


def imported_modules(code: str) -> set[str]:
    names: set[str] = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names.add(node.module.split(".")[0])
    return names


#: Calls of the package that need an optional module the block does not
#: import itself.
NEEDS = {"pykorvane.stack(": "dask"}


def needed_modules(code: str) -> set[str]:
    return imported_modules(code) | {module for call, module in NEEDS.items() if call in code}


@pytest.fixture(scope="module")
def folder(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return tmp_path_factory.mktemp("readme")


def test_the_readme_has_python_examples() -> None:
    assert len(BLOCKS) >= 3


@pytest.mark.parametrize("index", range(len(BLOCKS)), ids=lambda i: f"block {i + 1}")
def test_readme_python_block_runs(
    index: int, folder: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    code = BLOCKS[index]
    missing = sorted(m for m in needed_modules(code) if importlib.util.find_spec(m) is None)
    if missing:
        pytest.skip(f"needs {', '.join(missing)}")
    monkeypatch.chdir(folder)
    exec(compile(code, f"README.md, Python block {index + 1}", "exec"), {"__name__": "__readme__"})
