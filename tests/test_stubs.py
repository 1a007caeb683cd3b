"""The installed stub of the minimal module: found by type checkers, and
true to the module it describes."""

from __future__ import annotations

import ast
from pathlib import Path

import numpy as np
import pytest

import _pykorvane

STUB = Path(_pykorvane.__file__).resolve().parent / "_pykorvane-stubs" / "__init__.pyi"


def _stub_tree() -> ast.Module:
    return ast.parse(STUB.read_text(encoding="utf-8"))


def test_the_stub_declares_what_the_module_holds(tmp_path: Path) -> None:
    tree = _stub_tree()
    public = {
        node.name
        for node in tree.body
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_")
    }
    assert public == {name for name in dir(_pykorvane) if not name.startswith("_")}
    [info] = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "_Info"]
    declared = [n.target.id for n in info.body if isinstance(n, ast.AnnAssign)]  # type: ignore[attr-defined]
    path = tmp_path / "m.kvrn"
    _pykorvane.write(str(path), np.zeros((2, 3), np.uint8))
    assert declared == list(_pykorvane.info(str(path)))


def test_type_checkers_find_the_stub() -> None:
    api = pytest.importorskip("mypy.api")
    code = "import _pykorvane\nreveal_type(_pykorvane.info)\n"
    report, errors, status = api.run(["--strict", "--no-incremental", "-c", code])
    assert status == 0, report + errors
    assert "TypedDict(_pykorvane._Info" in report and "value_type" not in report
