"""pykorvane's cost per stored run, this build beside another commit's.

    python bench/compare.py facea9e                 # whole corpus, 7 repeats
    python bench/compare.py facea9e --per-run-only  # the three per-run masks

Installs the commit into its own environment under build/bench-builds/
(reused by later runs), then times both builds in one interleaved run: each
build runs in a process of its own (two builds of one extension cannot share
a process), and every repeat visits every mask with both builds, their order
alternating. A figure is the fastest of the timeit loops of about 0.02 s,
five per repeat. Every mask is checked to round-trip in both builds.
Writes side-by-side-COMMIT.md to the output folder.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import corpus
import machine
import numpy as np
from corpus import Mask
from report import table
from timing import rotated

BUILDS_DIR = corpus.REPO_ROOT / "build" / "bench-builds"
WORKER = Path(__file__).resolve().with_name("build_worker.py")
DEFAULT_REPEATS = 7
OPERATIONS = ("encode", "decode")
# The machine has two cores, shared: a build uses at most two jobs.
BUILD_JOBS = "2"


@dataclass
class Build:
    """One build of pykorvane, timed in a worker process of its own."""

    label: str
    python: Path
    commit: str
    about: dict[str, Any] = field(default_factory=dict)
    best_ns: dict[tuple[str, str], float] = field(default_factory=dict)  # (mask, op) -> ns
    calls: dict[tuple[str, str], int] = field(default_factory=dict)
    process: Any = None

    def start(self) -> None:
        self.process = subprocess.Popen(
            [str(self.python), str(WORKER)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            cwd=WORKER.parent,
        )
        self.about = self.ask({"op": "about"})

    def ask(self, request: dict[str, Any]) -> dict[str, Any]:
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError(f"the worker of {self.label} stopped")
        reply: dict[str, Any] = json.loads(line)
        if "error" in reply:
            raise RuntimeError(f"{self.label}: {reply['error']}")
        return reply

    def time(self, mask: str, operation: str, smoke: bool) -> None:
        key = (mask, operation)
        calls = 1 if smoke else self.calls.get(key, 0)
        reply = self.ask({"op": "time", "name": mask, "operation": operation, "calls": calls})
        self.calls[key] = reply["calls"]
        self.best_ns[key] = min(self.best_ns.get(key, float("inf")), reply["ns"])

    def stop(self) -> None:
        if self.process is not None:
            self.process.stdin.close()
            self.process.wait()


def run_quietly(command: list[str], **options: Any) -> None:
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")


def install_commit(commit: str) -> Build:
    """An environment with `commit` installed, made once and then reused."""
    sha = subprocess.run(
        ["git", "-C", str(corpus.REPO_ROOT), "rev-parse", "--short", commit],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    home = BUILDS_DIR / sha
    python = home / "venv" / "bin" / "python"
    if not (home / "installed").exists():
        print(f"installing {sha} into {home} (once; takes minutes)", file=sys.stderr)
        source, archive = home / "source", home / "source.tar"
        source.mkdir(parents=True, exist_ok=True)
        run_quietly(["git", "-C", str(corpus.REPO_ROOT), "archive", "--output", str(archive), sha])
        run_quietly(["tar", "-xf", str(archive), "-C", str(source)])
        run_quietly([sys.executable, "-m", "venv", str(home / "venv")])
        run_quietly(
            [str(python), "-m", "pip", "install", "-q", str(source)],
            env={**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": BUILD_JOBS},
        )
        (home / "installed").write_text(sha + "\n")
    return Build(sha, python, sha)


def compare_builds(builds: list[Build], masks: list[Mask], repeats: int, smoke: bool) -> None:
    """Best per-call times of every build on every mask, interleaved."""
    with tempfile.TemporaryDirectory(prefix="bench-compare-") as folder:
        for build in builds:
            build.start()
        try:
            for index, mask in enumerate(masks):
                path = Path(folder) / f"{index}.npy"
                np.save(path, mask.pixels)
                for build in builds:
                    build.ask({"op": "load", "name": mask.name, "path": str(path)})
            for turn in range(repeats):
                for mask in masks:
                    for build in rotated(builds, turn):
                        for operation in OPERATIONS:
                            build.time(mask.name, operation, smoke)
        finally:
            for build in builds:
                build.stop()


def ns_per_run(build: Build, masks: list[Mask], operation: str) -> float:
    return sum(build.best_ns[m.name, operation] for m in masks) / sum(m.runs for m in masks)


def markdown(builds: list[Build], masks: list[Mask], repeats: int) -> str:
    """Cost per run of every build by mask and by class, and each later
    build's cost over the first one's."""
    first, others = builds[0], builds[1:]
    headers = ["masks", "stored runs"]
    for operation in OPERATIONS:
        headers += [f"{operation} ns/run {b.label}" for b in builds]
        headers += [f"{operation} {first.label} / {b.label}" for b in others]

    def row(label: str, chosen: list[Mask]) -> list[str]:
        cells = [label, f"{sum(m.runs for m in chosen):,}"]
        for operation in OPERATIONS:
            costs = [ns_per_run(b, chosen, operation) for b in builds]
            cells += [f"{cost:.2f}" for cost in costs]
            cells += [f"{costs[0] / cost:.2f}" for cost in costs[1:]]
        return cells

    classes = list(dict.fromkeys(m.category for m in masks))
    by_class = [row(c, [m for m in masks if m.category == c]) for c in classes]
    by_mask = [row(m.name, [m]) for m in masks]
    about = [
        [
            b.label,
            b.commit,
            str(b.about.get("version")),
            str(b.about.get("simd")),
            str(b.about.get("module")),
        ]
        for b in builds
    ]
    facts = machine.describe(corpus.REPO_ROOT)
    return (
        "\n\n".join(
            [
                f"# pykorvane cost per stored run: {' and '.join(b.label for b in builds)}",
                f"{facts['CPU']}, {facts['cores (nproc)']} cores, {facts['Python']}, "
                f"{facts['date (UTC)']} UTC, load average {facts['load average at start']}. "
                f"Best of {repeats} interleaved repeats of five timeit loops of about 0.02 s "
                "each, one thread; decode into a new array. A stored run is a run of the first "
                "row or a changed run of a later row. A ratio below 1 means the first build "
                "costs less.",
                table(["build", "commit", "version", "SIMD path", "module"], about),
                "## By class\n\n" + table(["class", *headers[1:]], by_class),
                "## By mask\n\n" + table(["mask", *headers[1:]], by_mask),
            ]
        )
        + "\n"
    )


def current_build(label: str = "current") -> Build:
    """The build installed beside the running interpreter, normally this tree's."""
    commit = f"{machine.git_commit(corpus.REPO_ROOT)} (tree; build installed here)"
    return Build(label, Path(sys.executable), commit)


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("commit", help="the other build's git commit, e.g. facea9e")
    parser.add_argument("--repeat", type=int, default=DEFAULT_REPEATS, metavar="N")
    parser.add_argument(
        "--per-run-only",
        action="store_true",
        help="only the three masks of the cost per run, not the whole corpus",
    )
    parser.add_argument("--output", type=Path, default=corpus.REPO_ROOT / "bench" / "results")
    args = parser.parse_args(argv)
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    return args


def main(argv: list[str]) -> None:
    args = parse_arguments(argv)
    recipes = corpus.PER_RUN_RECIPES if args.per_run_only else corpus.full_recipes()
    masks = [recipe.make() for recipe in recipes]
    builds = [current_build(), install_commit(args.commit)]
    compare_builds(builds, masks, args.repeat, smoke=False)
    report = markdown(builds, masks, args.repeat)
    args.output.mkdir(parents=True, exist_ok=True)
    path = args.output / f"side-by-side-{builds[1].label}.md"
    path.write_text(report)
    print(report + f"\nwrote {path}")


if __name__ == "__main__":
    main(sys.argv[1:])
