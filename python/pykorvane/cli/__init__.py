"""The ``korvane`` command line."""

from pykorvane.cli.main import main

__all__ = ["main"]
