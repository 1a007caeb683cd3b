"""``python -m pykorvane``: the korvane command line."""

import sys

from pykorvane.cli import main

sys.exit(main())
