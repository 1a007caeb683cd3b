"""Safe saves in shared folders: links are followed as open() follows them,
the unfinished file is private, and a replaced file's owner-bound rights do
not pass to a new owner."""

from __future__ import annotations

import errno
import multiprocessing
import os
import shutil
import stat
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, NamedTuple, Optional

import numpy as np
import pytest
from conftest import run_python

import pykorvane
from pykorvane.cli.atomic import replace_file

MASK = np.kron(np.arange(6, dtype=np.uint8).reshape(2, 3), np.ones((4, 4), np.uint8))
CALLER = 0
OTHER = 65534  # "nobody" on most systems; any user but the caller will do

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to own files as others")


def protected_symlinks() -> bool:
    try:
        return Path("/proc/sys/fs/protected_symlinks").read_text().strip() == "1"
    except OSError:
        return False


def outcome(call: Callable[..., object], *args: object) -> Optional[str]:
    """None when call(*args) succeeds, else the name of its errno."""
    try:
        call(*args)
    except OSError as error:
        return errno.errorcode[error.errno]
    return None


def temporaries(*folders: Path) -> list[str]:
    return [p.name for folder in folders for p in folder.iterdir() if p.name.endswith(".part")]


@pytest.fixture
def shared_folder() -> Iterator[Path]:
    """A folder that every user can reach, unlike pytest's own."""
    folder = Path(tempfile.mkdtemp())
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


# --- links --------------------------------------------------------------------


class LinkCase(NamedTuple):
    folder_owner: int  # of the sticky world-writable folder holding the links
    link_owners: list[int]  # the first link leads to the second ... to the target
    target_exists: bool
    refused: bool  # where the kernel protects links in sticky folders


LINK_CASES = {
    "another user's link": LinkCase(CALLER, [OTHER], True, True),
    "the caller's link": LinkCase(CALLER, [CALLER], True, False),
    "the folder owner's link": LinkCase(OTHER, [OTHER], True, False),
    "dangling link": LinkCase(CALLER, [CALLER], False, False),
    "another user's dangling link": LinkCase(CALLER, [OTHER], False, True),
    "chain of the caller's links": LinkCase(CALLER, [CALLER, CALLER], True, False),
    "chain through another user's link": LinkCase(CALLER, [CALLER, OTHER], True, True),
}


def plant_links(root: Path, case: LinkCase) -> tuple[Path, Path]:
    """The first link of case and the file at the end of its chain."""
    (root / "victim").mkdir(parents=True)
    target = root / "victim" / "file.kvrn"
    if case.target_exists:
        target.write_bytes(b"old contents")
    sticky = root / "sticky"
    sticky.mkdir()
    sticky.chmod(0o1777)
    os.chown(sticky, case.folder_owner, case.folder_owner)
    leads_to = target
    for hop in reversed(range(len(case.link_owners))):
        link = sticky / f"link{hop}"
        link.symlink_to(leads_to)
        os.lchown(link, case.link_owners[hop], case.link_owners[hop])
        leads_to = link
    return leads_to, target


@needs_root
@pytest.mark.parametrize("case", LINK_CASES)
def test_write_follows_a_link_exactly_when_open_does(tmp_path: Path, case: str) -> None:
    def open_for_writing(link: Path) -> None:
        with open(link, "wb") as file:
            file.write(b"new")

    results = {}
    for name, write in [("open", open_for_writing), ("write", lambda p: pykorvane.write(p, MASK))]:
        link, target = plant_links(tmp_path / name, LINK_CASES[case])
        results[name] = outcome(write, link)
        assert link.is_symlink()
        assert temporaries(tmp_path / name / "sticky", tmp_path / name / "victim") == []
    assert results["write"] == results["open"]
    if protected_symlinks():
        assert results["write"] == ("EACCES" if LINK_CASES[case].refused else None)
    if results["write"] is None:
        np.testing.assert_array_equal(pykorvane.read(target), MASK)
        if not LINK_CASES[case].target_exists:
            umask = os.umask(0)
            os.umask(umask)
            assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask
    else:
        assert target.exists() == LINK_CASES[case].target_exists
        assert not target.exists() or target.read_bytes() == b"old contents"


def outcome_as_other(call: Callable[..., object], *args: object) -> Optional[str]:
    """outcome(call, *args) after this process has become OTHER for good."""
    os.setgroups([])
    os.setgid(OTHER)
    os.setuid(OTHER)
    return outcome(call, *args)


def as_other_user(call: Callable[..., object], *args: object) -> Optional[str]:
    """outcome(call, *args) in a child process running as OTHER.

    The child is forked from a fresh single-threaded server, not from this
    process, whose other threads could hold locks that a fork would copy
    while held; and it needs no interpreter or checkout that OTHER can read."""
    with multiprocessing.get_context("forkserver").Pool(1) as pool:
        return pool.apply(outcome_as_other, (call, *args))


@needs_root
@pytest.mark.parametrize("through_link", [False, True], ids=["by name", "through own link"])
def test_a_file_open_may_not_write_is_refused(shared_folder: Path, through_link: bool) -> None:
    # The folder lets the caller rename things, the file does not let them write.
    shared_folder.chmod(0o777)
    target = shared_folder / "read-only.kvrn"
    target.write_bytes(b"old contents")
    target.chmod(0o644)
    name = target
    if through_link:
        name = shared_folder / "link"
        name.symlink_to(target)
        os.lchown(name, OTHER, OTHER)
    assert as_other_user(open, name, "wb") == "EACCES"
    assert as_other_user(pykorvane.write, name, MASK) == "EACCES"
    assert target.read_bytes() == b"old contents"
    assert temporaries(shared_folder) == []


# --- modes -------------------------------------------------------------------


@pytest.mark.parametrize("existing_mode", [None, 0o644, 0o600], ids=["new", "0644", "0600"])
def test_the_temporary_file_is_private_until_complete(tmp_path: Path, existing_mode) -> None:
    # Large enough that the write takes a while, during which another thread
    # lists the folder and looks at the unfinished file's mode. Once complete
    # it may take its final mode before the rename.
    data = bytes(16 << 20)
    path = tmp_path / "secret.kvrn"
    if existing_mode is not None:
        path.write_bytes(b"old")
        path.chmod(existing_mode)
    seen: list[int] = []
    done = threading.Event()

    def writer() -> None:
        deadline = time.monotonic() + 30
        while not seen and time.monotonic() < deadline:
            replace_file(path, data)
        done.set()

    thread = threading.Thread(target=writer)
    thread.start()
    while not done.is_set():
        for entry in os.scandir(tmp_path):
            if entry.name.endswith(".part"):
                try:
                    status = entry.stat()
                except FileNotFoundError:
                    continue  # renamed in between
                if status.st_size < len(data):
                    seen.append(stat.S_IMODE(status.st_mode))
    thread.join()
    assert seen and set(seen) == {0o600}
    umask = os.umask(0)
    os.umask(umask)
    final = 0o666 & ~umask if existing_mode is None else existing_mode
    assert stat.S_IMODE(path.stat().st_mode) == final


@needs_root
@pytest.mark.parametrize(
    "owner, group, kept",
    [
        (OTHER, OTHER, 0o755),  # root takes the file over: no more set-ID
        (CALLER, OTHER, 0o755),  # the group changes
        (CALLER, CALLER, 0o6755),  # same owner and group: the bits stay
    ],
)
def test_set_id_bits_do_not_pass_to_a_new_owner(tmp_path, owner, group, kept) -> None:
    path = tmp_path / "program"
    path.write_bytes(b"old")
    os.chown(path, owner, group)
    path.chmod(0o6755)
    pykorvane.write(path, MASK)
    status = path.stat()
    assert (status.st_uid, status.st_gid) == (CALLER, CALLER)
    assert stat.S_IMODE(status.st_mode) == kept


# --- keeping an existing file --------------------------------------------------


def link_to_precious_file(path: Path) -> None:
    path.with_name("real").write_bytes(b"precious")
    path.symlink_to("real")


@pytest.mark.parametrize(
    "make, kept",
    [
        (lambda path: None, False),
        (lambda path: path.write_bytes(b"precious"), True),
        (lambda path: link_to_precious_file(path), True),
        (lambda path: path.symlink_to(os.devnull), False),  # written to, not replaced
    ],
    ids=["new", "regular file", "link to a file", "link to /dev/null"],
)
def test_without_overwrite_a_regular_file_is_kept(tmp_path: Path, make, kept) -> None:
    path = tmp_path / "out.kvrn"
    make(path)
    if kept:
        with pytest.raises(FileExistsError):
            replace_file(path, b"new", overwrite=False)
        assert path.read_bytes() == b"precious"
    else:
        replace_file(path, b"new", overwrite=False)
        assert path.is_symlink() or path.read_bytes() == b"new"
    assert temporaries(tmp_path) == []


#: Runs in a child: installs a seccomp filter refusing the no-replace rename
#: (as file systems without it do) and, if asked, hard links too, then lets
#: another thread take the name while the temporary file is being written.
#: Prints "unavailable" where the filter cannot be installed.
RACE_CHILD = r"""
import ctypes, errno, os, platform, struct, sys, threading, time
from pathlib import Path
from pykorvane.cli.atomic import replace_file

folder, regime = Path(sys.argv[1]), sys.argv[2]
NONE = 0xFFFFFFFF  # no system call has this number


def instruction(code, true, false, k):
    return struct.pack("HBBI", code, true, false, k)


def refuse(renameat2, links):
    load, equal, answer = 0x20, 0x15, 0x06
    allow, error = 0x7FFF0000, 0x00050000
    program = [
        instruction(load, 0, 0, 4),  # the architecture
        instruction(equal, 0, 9, 0xC000003E),
        instruction(load, 0, 0, 0),  # the system call
        instruction(equal, 0, 3, renameat2),
        instruction(load, 0, 0, 48),  # its flags
        instruction(equal, 5, 0, 0),
        instruction(answer, 0, 0, error | errno.EINVAL),
        instruction(equal, 0, 1, links[0]),
        instruction(answer, 0, 0, error | errno.EPERM),
        instruction(equal, 0, 1, links[1]),
        instruction(answer, 0, 0, error | errno.EPERM),
        instruction(answer, 0, 0, allow),
    ]
    code = ctypes.create_string_buffer(b"".join(program))
    frame = struct.pack("HxxxxxxP", len(program), ctypes.addressof(code))
    frame = ctypes.create_string_buffer(frame)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.addressof(frame), 0, 0) != 0:
        print("unavailable")
        sys.exit(0)
    return code, frame


if regime != "native":
    if platform.machine() != "x86_64":
        print("unavailable")
        sys.exit(0)
    filter = refuse(316, (265, 86) if regime == "no links" else (NONE, NONE))

target = folder / "out.kvrn"
replace_file(folder / "new.kvrn", b"new", overwrite=False)  # the fallback works
assert (folder / "new.kvrn").read_bytes() == b"new"
data = bytes(16 << 20)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    won = threading.Event()

    def take_the_name():
        while not won.is_set() and time.monotonic() < deadline:
            if any(name.endswith(".part") for name in os.listdir(folder)):
                try:
                    descriptor = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
                except FileExistsError:
                    return  # too late: the rename came first
                os.write(descriptor, b"precious")
                os.close(descriptor)
                won.set()

    rival = threading.Thread(target=take_the_name)
    rival.start()
    try:
        replace_file(target, data, overwrite=False)
        refused = False
    except FileExistsError:
        refused = True
    rival.join()
    if won.is_set():
        assert refused and target.read_bytes() == b"precious", regime
        assert not [name for name in os.listdir(folder) if name.endswith(".part")]
        print("kept")
        break
    target.unlink()
"""


@pytest.mark.parametrize("regime", ["native", "no-replace refused", "no links"])
def test_a_file_taking_the_name_during_the_write_is_kept(tmp_path: Path, regime: str) -> None:
    done = run_python(RACE_CHILD, tmp_path, regime)
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "unavailable":
        pytest.skip("seccomp filters cannot be installed here")
    assert done.stdout.strip() == "kept"


@pytest.mark.parametrize("fsync", [True, False])
def test_a_write_without_fsync_is_still_a_safe_replace(tmp_path: Path, fsync: bool) -> None:
    """fsync=False only skips the flush: the file is still replaced whole,
    keeps its mode, and a refused mask leaves it as it was."""
    path = tmp_path / "m.kvrn"
    path.write_bytes(b"old contents")
    path.chmod(0o640)
    pykorvane.write(path, MASK, fsync=fsync)
    assert path.read_bytes() == pykorvane.encode(MASK)
    assert stat.S_IMODE(path.stat().st_mode) == 0o640
    with pytest.raises(ValueError):
        pykorvane.write(path, np.zeros((2, 2, 2), np.uint8), fsync=fsync)
    assert path.read_bytes() == pykorvane.encode(MASK)
    assert temporaries(tmp_path) == []
