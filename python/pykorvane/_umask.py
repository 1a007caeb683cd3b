"""The process's umask, for files and folders created private and opened up
to the mode a plain create would give them once they are complete."""

from __future__ import annotations

#: The umask assumed where the system does not show it: nothing for the
#: group and others.
PRIVATE_UMASK = 0o077


def current_umask() -> int:
    """The umask as the kernel shows it: setting it to learn it would
    change it under the other threads for a moment."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8) & 0o777
    except (OSError, ValueError, IndexError):
        pass
    return PRIVATE_UMASK
