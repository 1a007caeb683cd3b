"""A description of the machine and software a run measured, for the report:
numbers mean little without it."""

from __future__ import annotations

import os
import platform
import subprocess
import time
from importlib import metadata
from pathlib import Path

# Distributions whose versions decide the figures.
DISTRIBUTIONS = (
    "pykorvane",
    "numpy",
    "opencv-python-headless",
    "Pillow",
    "zstandard",
    "lz4",
    "blosc2",
    "pycocotools",
)


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def memory_gib() -> str:
    try:
        for line in Path("/proc/meminfo").read_text().splitlines():
            if line.startswith("MemTotal:"):
                return f"{int(line.split()[1]) / 2**20:.1f} GiB"
    except OSError:
        pass
    return "unknown"


#: Written by the benchmarks themselves: a series of runs would otherwise
#: mark every run after the first as made on a changed tree.
RESULTS_FOLDER = "bench/results"


def git_commit(repo: Path) -> str:
    """The checked-out commit, marked "-dirty" when a tracked file outside
    the results differs from it: then the commit alone does not say what was
    measured."""

    def git(*arguments: str) -> str:
        return subprocess.run(
            ["git", "-C", str(repo), *arguments], capture_output=True, text=True, check=True
        ).stdout.strip()

    try:
        commit = git("rev-parse", "--short", "HEAD")
        changed = git(
            "status",
            "--porcelain",
            "--untracked-files=no",
            "--",
            ":(top)",
            f":(top,exclude){RESULTS_FOLDER}",
        )
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return f"{commit}-dirty" if changed else commit


def versions() -> str:
    found = []
    for name in DISTRIBUTIONS:
        try:
            found.append(f"{name} {metadata.version(name)}")
        except metadata.PackageNotFoundError:
            continue
    return ", ".join(found)


def load_average() -> str:
    """Other work on the machine slows every codec; the report says how busy
    it was when the run began."""
    try:
        one, five, _ = os.getloadavg()
    except OSError:
        return "unknown"
    return f"{one:.2f} (1 min), {five:.2f} (5 min)"


def simd_path() -> str:
    """The kernels the installed module chose at import, where it says."""
    try:
        import pykorvane
    except ImportError:
        return "pykorvane not installed"
    return str(getattr(pykorvane, "simd", "not reported"))


def describe(repo: Path) -> dict[str, str]:
    return {
        "CPU": cpu_model(),
        "cores (nproc)": str(os.cpu_count()),
        "memory": memory_gib(),
        "system": f"{platform.system()} {platform.release()}",
        "Python": f"{platform.python_implementation()} {platform.python_version()}",
        "packages": versions(),
        "load average at start": load_average(),
        "commit": git_commit(repo),
        "pykorvane SIMD path": simd_path(),
        "date (UTC)": time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
    }
