#!/usr/bin/env bash
# Runs the Python tests on CPython 3.9 with every direct dependency of the
# package and of the extras the tests use there at the lowest version its
# floor in pyproject.toml allows (pip's resolver would take the newest), so a
# floor that no longer holds fails here.
#
#   scripts/test_lowest.sh WHEEL [PYTEST ARGUMENTS]
#
# WHEEL is a built pykorvane wheel for CPython 3.9 (scripts/build_wheel.sh
# leaves one in build/wheelhouse/): the package is not compiled again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wheel=$(realpath "$1")
shift
extras=test,zarr

venv=build/venv-lowest
rm -rf "$venv"
"$(scripts/find_python.sh 3.9)" -m venv "$venv"
"$venv/bin/python" -m pip install -q --upgrade pip
"$venv/bin/python" -m pip install -q packaging tomli
"$venv/bin/python" scripts/lowest_pins.py "$extras" >build/lowest-pins.txt
"$venv/bin/python" -m pip install -q -c build/lowest-pins.txt "pykorvane[$extras] @ file://$wheel"
echo "pinned: $(tr '\n' ' ' <build/lowest-pins.txt)"
"$venv/bin/python" -m pip check
(cd build && "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" "$root/tests")
