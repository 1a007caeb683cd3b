"""Where a benchmark's report goes: the terminal, and the file asked for,
each stamped with the run it came from (commit, command line, machine), so a
figure quoted elsewhere can be traced to its run and repeated."""

from __future__ import annotations

import os
import platform
import shlex
import sys
import time
from pathlib import Path
from typing import Optional, Sequence

import machine

REPO_ROOT = Path(__file__).resolve().parent.parent


def command_line(script: Optional[str] = None, arguments: Optional[Sequence[str]] = None) -> str:
    """The command that ran SCRIPT with ARGUMENTS (by default the process's
    own), with the script's path from the repository's root where it lies
    inside it, as one would type it there."""
    path = Path(sys.argv[0] if script is None else script).resolve()
    try:
        shown = str(path.relative_to(REPO_ROOT))
    except ValueError:
        shown = str(path)
    given = sys.argv[1:] if arguments is None else list(arguments)
    return shlex.join(["python", shown, *given])


def provenance(command: str, repo: Path = REPO_ROOT) -> str:
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return (
        f"Run: `{command}` at commit {machine.git_commit(repo)}, "
        f"{time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC, on {machine.cpu_model()} "
        f"({cores} usable of {os.cpu_count()} cores, {machine.memory_gib()}, "
        f"{platform.system()} {platform.release()}, "
        f"{platform.python_implementation()} {platform.python_version()}, "
        f"pykorvane's kernels: {machine.simd_path()}; {machine.versions()}); "
        f"load average at the end {machine.load_average()}."
    )


def publish(
    text: str,
    path: Optional[Path],
    script: Optional[str] = None,
    arguments: Optional[Sequence[str]] = None,
) -> None:
    """Prints the report and, given a path, writes it there (folders made
    as needed), ending in the stamp of its run: SCRIPT run with ARGUMENTS
    (by default the process's own; a script whose main() takes its
    arguments passes both, since a caller's process has others)."""
    stamped = f"{text.rstrip()}\n\n{provenance(command_line(script, arguments))}\n"
    print(stamped, end="")
    if path is not None:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(stamped, encoding="utf-8")
