"""Replacing a file only once its new contents are complete.

The work is done by the compiled back end (see ``pykorvane.write``): the
data goes to a hidden temporary file beside the target, is flushed to disk
and renamed over it. The target is what ``open(target, "wb")`` would reach,
symbolic links included, with the same checks and errors; the unfinished
file is private, and a replaced file's permission bits pass on (less
set-user-ID and set-group-ID under a new owner). Special files are written
directly.

file_in_place does the same for contents filled in by name (a memory map),
for the targets that need no link followed: a new name or a regular file.
"""

from __future__ import annotations

import contextlib
import errno
import os
import secrets
import stat
from pathlib import Path
from typing import Iterator

from pykorvane._native import TEMPORARY_SUFFIX, replace_file
from pykorvane._umask import current_umask

#: Where the system shows this process's open files by number: a file
#: reopened there is the one the descriptor holds, whatever its name now.
_OPEN_FILES = "/proc/self/fd"
#: What the unfinished file may be read by: its owner only.
_PRIVATE_MODE = 0o600
#: What open() creates files with, less the umask.
_NEW_FILE_MODE = 0o666
_RANDOM_BYTES = 8  # 16 hex digits, as the back end's temporary names have
_MAX_NAME_BYTES = 255  # NAME_MAX of common file systems
#: What link() answers on file systems that refuse hard links.
_LINKS_REFUSED = (errno.EPERM, errno.EOPNOTSUPP, errno.ENOSYS)
_SET_ID_BITS = stat.S_ISUID | stat.S_ISGID
_PERMISSION_BITS = 0o7777


def is_temporary(path: Path) -> bool:
    """Whether path is an unfinished output of replace_file: the temporary
    file of ``target`` is ``.<target name>.<16 hex digits><TEMPORARY_SUFFIX>``."""
    return path.name.startswith(".") and path.name.endswith(TEMPORARY_SUFFIX)


def fills_in_place(target: Path) -> bool:
    """Whether file_in_place can make target: a new name or a regular file
    (not a link to one), where open files can be reopened by number. For
    anything else, replace_file writes the contents."""
    if not os.path.isdir(_OPEN_FILES):
        return False
    try:
        return stat.S_ISREG(os.lstat(target).st_mode)
    except FileNotFoundError:
        return True
    except OSError:
        return False


def _temporary_entry(entry: str) -> str:
    room = _MAX_NAME_BYTES - (2 + 2 * _RANDOM_BYTES + len(TEMPORARY_SUFFIX))
    stem = os.fsdecode(os.fsencode(entry)[:room])
    return f".{stem}.{secrets.token_hex(_RANDOM_BYTES)}{TEMPORARY_SUFFIX}"


def _final_mode(folder: int, entry: str, descriptor: int, overwrite: bool) -> int:
    """The bits of the file that entry holds, which the new file takes, or
    those of a new file. The old file is opened for writing, without
    truncating it, so that the kernel refuses what open(target, "wb") would."""
    if overwrite:
        flags = os.O_WRONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
        try:
            existing = os.open(entry, flags, dir_fd=folder)
        except FileNotFoundError:
            pass
        else:
            try:
                old, new = os.fstat(existing), os.fstat(descriptor)
            finally:
                os.close(existing)
            mode = old.st_mode & _PERMISSION_BITS
            if (old.st_uid, old.st_gid) != (new.st_uid, new.st_gid):
                mode &= ~_SET_ID_BITS
            return mode
    return _NEW_FILE_MODE & ~current_umask()


def _claim(folder: int, temporary: str, entry: str, overwrite: bool) -> None:
    """Give the complete temporary file the name entry. Without overwrite,
    a file that holds the name is kept (FileExistsError): a hard link never
    replaces, nor does a stand-in made exclusively where links are refused."""
    names = {"src_dir_fd": folder, "dst_dir_fd": folder}
    if overwrite:
        os.rename(temporary, entry, **names)
        return
    try:
        os.link(temporary, entry, follow_symlinks=False, **names)
    except OSError as error:
        if error.errno not in _LINKS_REFUSED:
            raise
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        os.close(os.open(entry, flags, _PRIVATE_MODE, dir_fd=folder))
        try:
            os.rename(temporary, entry, **names)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(entry, dir_fd=folder)
            raise
        return
    # Left behind if this fails, it is known by its suffix; the output is complete.
    with contextlib.suppress(OSError):
        os.unlink(temporary, dir_fd=folder)


@contextlib.contextmanager
def file_in_place(target: Path, overwrite: bool = True) -> Iterator[str]:
    """A name under which to fill in the new contents of target (see
    fills_in_place): a private temporary file beside it, reached through its
    open descriptor, so that no change of names can send the writes
    elsewhere. When the block completes, the file is flushed to disk and
    takes target's place as replace_file's output would, with target's
    permission bits or a new file's; without overwrite, a file that holds
    the name by then is kept (FileExistsError). Otherwise it is removed."""
    folder_name, entry = os.path.split(os.fspath(target))
    if not entry:
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(target))
    folder = os.open(folder_name or ".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        temporary = _temporary_entry(entry)
        flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        descriptor = os.open(temporary, flags, _PRIVATE_MODE, dir_fd=folder)
        try:
            yield f"{_OPEN_FILES}/{descriptor}"
            os.fchmod(descriptor, _final_mode(folder, entry, descriptor, overwrite))
            os.fsync(descriptor)
            _claim(folder, temporary, entry, overwrite)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary, dir_fd=folder)
            raise
        finally:
            os.close(descriptor)
    finally:
        os.close(folder)


__all__ = ["file_in_place", "fills_in_place", "is_temporary", "replace_file"]
