#!/usr/bin/env bash
# Runs every test of the project from a clean clone:
#   1. C++ unit tests of the codec: AVX2 build, scalar-only build, an
#      AddressSanitizer + UndefinedBehaviorSanitizer build, and a 64-bit ARM
#      cross build run under qemu-aarch64;
#   2. the Python tests on CPython 3.9 and 3.11, each against its own build
#      of the package installed into a fresh virtual environment, plus
#      mypy --strict on the package (3.11);
#   3. brief coverage-guided fuzzing of every fuzz target;
#   4. the benchmark in its smoke mode (correctness only, no timings judged).
# FUZZ_SECONDS sets the fuzzing time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "system packages"
scripts/install_system_deps.sh

cxx_tests() {
  local name=$1; shift
  step "C++ unit tests ($name)"
  cmake -S . -B "build/cpp-$name" -DKORVANE_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "build/cpp-$name" -j "$jobs" >/dev/null
  ctest --test-dir "build/cpp-$name" --output-on-failure -j "$jobs" | tail -3
}
cxx_tests avx2
cxx_tests scalar -DKORVANE_SIMD=OFF
cxx_tests sanitized -DKORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Catches x86-only code (intrinsics outside their guards, x86-only builtins or
# flags) and char-signedness assumptions: char is unsigned on aarch64.
cxx_tests aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"

python_tests() {
  local version=$1 extras=$2
  local python venv="build/venv-$1"
  python=$(scripts/find_python.sh "$version")
  step "Python tests on CPython $version ($python)"
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q ".[$extras]"
  # Run from outside the source tree so the installed package is tested.
  (cd build && "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests")
}
python_tests 3.9 test
python_tests 3.11 test,zarr,bench,dev

if [ -f python/pykorvane/py.typed ]; then
  step "mypy --strict"
  build/venv-3.11/bin/python -m mypy --strict python/pykorvane
fi

if [ -x scripts/fuzz.sh ]; then
  step "fuzzing (${FUZZ_SECONDS:-60} s per target)"
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

if [ -f bench/run.py ]; then
  step "benchmark smoke run"
  build/venv-3.11/bin/python bench/run.py --smoke --output build/bench-smoke
fi

step "all tests passed"
