"""The benchmarks' reports name the run they came from."""

from __future__ import annotations

import importlib.util
import shutil
import subprocess
import sys
from pathlib import Path
from types import ModuleType

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench"


def bench_module(name: str) -> ModuleType:
    """One of the benchmark's modules, imported by its path: bench/ on
    sys.path would lend its module names (corpus, timing, memory) to every
    test in the process."""
    found = importlib.util.spec_from_file_location(name, BENCH / f"{name}.py")
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


machine = bench_module("machine")
published = bench_module("published")

pytestmark = pytest.mark.skipif(shutil.which("git") is None, reason="needs git")


def git(repo: Path, *arguments: str) -> str:
    command = ["git", "-C", str(repo), "-c", "user.name=t", "-c", "user.email=t@t", *arguments]
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()


@pytest.fixture
def repo(tmp_path: Path) -> Path:
    for name in ("src.cpp", "bench/results/old.md"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text("one\n")
    git(tmp_path, "init", "-q")
    git(tmp_path, "add", ".")
    git(tmp_path, "commit", "-q", "-m", "first")
    return tmp_path


@pytest.mark.parametrize(
    ("changed", "dirty"),
    [
        (None, False),
        ("src.cpp", True),
        # What the series of benchmarks writes marks none of its later runs.
        ("bench/results/old.md", False),
        ("untracked.txt", False),
    ],
)
def test_the_commit_is_marked_dirty_by_changed_tracked_files(
    repo: Path, changed: str, dirty: bool
) -> None:
    if changed is not None:
        (repo / changed).write_text("two\n")
    commit = git(repo, "rev-parse", "--short", "HEAD")
    # From a folder of the repository too, as the scripts ask from bench/.
    for folder in (repo, repo / "bench"):
        assert machine.git_commit(folder) == commit + ("-dirty" if dirty else "")


def test_the_report_names_the_command_as_run_and_the_commit(tmp_path: Path, capsys) -> None:
    out = tmp_path / "new" / "threads.md"
    arguments = ["--smoke", "--out", "a b.md"]
    published.publish("## Table\n\n| a |\n", out, str(BENCH / "threads.py"), arguments)
    written = out.read_text()
    assert written == capsys.readouterr().out
    assert written.startswith("## Table\n\n| a |\n\nRun: ")
    assert "`python bench/threads.py --smoke --out 'a b.md'`" in written
    assert f"at commit {machine.git_commit(BENCH)}," in written
    assert machine.cpu_model() in written
