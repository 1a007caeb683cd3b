#!/usr/bin/env bash
# Runs every test of the project from a clean clone:
#   1. C++ unit tests of the codec: AVX2 build, scalar-only build, an
#      AddressSanitizer + UndefinedBehaviorSanitizer build (clang, shared with
#      the fuzz targets), and a 64-bit ARM cross build run under qemu-aarch64;
#   2. the Python tests on CPython 3.9 and 3.11 (every extra), each against
#      its own build of the package installed into a virtual environment, on
#      3.13 installed from a source distribution into a fresh one, from a
#      repaired wheel (CPython 3.9) in a fresh one without a compiler, on
#      3.9 with the lowest versions of the direct dependencies, again on
#      CPython 3.11 under qemu-x86_64 emulating a processor without AVX, the
#      API tests under qemu-x86_64 emulating one with AVX2 but without LZCNT
#      and MOVBE, plus
#      mypy --strict on the package (3.11), the C++ and Python style
#      checks (clang-format, ruff) and the codec's include layers;
#   3. brief coverage-guided fuzzing of every fuzz target;
#   4. the benchmark in its smoke mode (correctness only, no timings judged);
#   5. the napari plugin in a real viewer on a virtual display (Xvfb).
# FUZZ_SECONDS sets the fuzzing time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# Each step's wall time is kept for a summary at the end, so a slow step
# shows against CI's time limit.
step_name="" step_started=$SECONDS step_times=()
end_step() {
  [ -n "$step_name" ] && step_times+=("$(printf '%6d s  %s' $((SECONDS - step_started)) "$step_name")")
  step_name=""
}
step() {
  end_step
  step_name=$* step_started=$SECONDS
  printf '\n=== %s ===\n' "$*"
}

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
# The sanitized tests share their build with the fuzz targets (clang, the
# codec under ASan + UBSan with coverage feedback), so the codec is compiled
# under the sanitizers once.
sanitized_build=build/cpp-sanitized
cxx_tests sanitized -DCMAKE_CXX_COMPILER=clang++ -DKORVANE_SANITIZE=ON \
  -DKORVANE_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Catches x86-only code (intrinsics outside their guards, x86-only builtins or
# flags) and char-signedness assumptions: char is unsigned on aarch64.
cxx_tests aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"

# Makes build/venv-NAME with CPython VERSION (once) and installs the package
# with EXTRAS into it; further arguments are pip options (build settings).
install_package() {
  local name=$1 version=$2 extras=$3; shift 3
  local python venv="build/venv-$name"
  python=$(scripts/find_python.sh "$version")
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q "$@" ".[$extras]"
}

# Runs the Python tests with build/venv-NAME's interpreter; further
# arguments go to pytest. Runs from outside the source tree so the installed
# package is tested.
run_pytest() {
  local venv="$root/build/venv-$1"; shift
  (cd build && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" "$root/tests")
}

# What the module must choose natively: its AVX2 kernels where the processor
# reports every feature they are compiled for (their one list, in the
# compiler's names, which /proc/cpuinfo spells its own way for a few), else
# the scalar.
native_simd=avx2
for feature in $(sed -n 's/^#define KORVANE_AVX2_FEATURES "\(.*\)"$/\1/p' \
  src/codec/kernels/avx2/set.hpp | tr ',' ' '); do
  case $feature in
    bmi) flag=bmi1 ;;
    sse3) flag=pni ;;
    sse4.1) flag=sse4_1 ;;
    sse4.2) flag=sse4_2 ;;
    *) flag=$feature ;;
  esac
  grep -qw "$flag" /proc/cpuinfo || native_simd=scalar
done

python_tests() {
  local version=$1 extras=$2
  step "Python tests on CPython $version ($(scripts/find_python.sh "$version"))"
  # With their symbol tables, for scripts/check_isa.sh; the code is the same.
  install_package "$version" "$version" "$extras" \
    -C cmake.define.CMAKE_STRIP=/bin/true -C install.strip=false
  KORVANE_EXPECT_SIMD=$native_simd run_pytest "$version"
}
# The oldest supported interpreter with the core tests, and 3.11 with every
# extra.
python_tests 3.9 test
python_tests 3.11 test,zarr,bench,bench-compact,dev
# The scalar kernels natively, chosen by the package's override: the
# emulated leg below proves they run without AVX, this one covers them fast.
step "Python tests on CPython 3.11 with KORVANE_KERNELS=scalar"
KORVANE_KERNELS=scalar KORVANE_EXPECT_SIMD=scalar run_pytest 3.11

# The newest supported interpreter, in a fresh environment, from a source
# distribution built here: a file missing from the sdist fails this leg.
step "Python tests on CPython 3.13 from a source distribution"
rm -rf build/sdist build/venv-3.13
build/venv-3.11/bin/python -m pip install -q build
build/venv-3.11/bin/python -m build --sdist --outdir build/sdist . >/dev/null
sdist=$(ls "$root"/build/sdist/pykorvane-*.tar.gz)
"$(scripts/find_python.sh 3.13)" -m venv build/venv-3.13
build/venv-3.13/bin/python -m pip install -q --upgrade pip
# Never a wheel cached from an earlier sdist of the same path and version.
build/venv-3.13/bin/python -m pip install -q --no-cache-dir "pykorvane[test] @ file://$sdist"
run_pytest 3.13

# The wheel a user would install: built, repaired for this machine's platform
# tag, checked, and tested where no compiler is; the manylinux wheels for
# users come from the cibuildwheel configuration, on a runner with a
# container engine.
step "wheel: built, repaired and tested without a compiler (CPython 3.9)"
scripts/build_wheel.sh 3.9 -n "$jobs"

# The declared floors, held: the same wheel, with each direct dependency at
# its floor.
step "Python tests on CPython 3.9 with the lowest versions of the direct dependencies"
scripts/test_lowest.sh build/wheelhouse/pykorvane-*.whl -n "$jobs"

# The compiled modules hold instructions beyond the baseline only in the
# AVX2 kernel set, which they enter only on processors that have AVX2.
step "instruction sets of the built modules"
scripts/check_isa.sh build/venv-3.9/lib/python3.9/site-packages/_pykorvane*.so \
  build/venv-3.9/lib/python3.9/site-packages/pykorvane/_native*.so \
  build/venv-3.11/lib/python3.11/site-packages/_pykorvane*.so \
  build/venv-3.11/lib/python3.11/site-packages/pykorvane/_native*.so

# The Python tests on an emulated x86-64 processor without AVX (Nehalem:
# SSE4.2 and POPCNT, the x86-64-v2 level), where an instruction the processor
# lacks kills the interpreter with SIGILL. Programs that the tests start
# themselves (the CLI, child interpreters, dask workers) run natively:
# qemu-user does not follow exec.
#
# The default CPython 3.11 build above is tested, which must choose its
# scalar kernels there. Build options listed here would test a build of its
# own instead.
baseline_build_options=()
emulated_cpu=Nehalem
step "Python tests on an emulated $emulated_cpu (qemu-x86_64, no AVX), CPython 3.11"
emulated_venv=3.11
if [ ${#baseline_build_options[@]} -gt 0 ]; then
  emulated_venv=baseline
  install_package baseline 3.11 test,zarr -C "build-dir=build/baseline/{wheel_tag}" \
    "${baseline_build_options[@]}"
fi
# Emulation is slow and runs on one core: the tests are shared among one
# emulated worker per core (pytest-xdist), each started through a launcher,
# since a worker is a program of its own, which qemu-user would not follow.
# On an AMD EPYC host, whose /proc/cpuinfo qemu-user shows through, NumPy's
# OpenBLAS chose AVX2 kernels ("Core: Haswell") for the emulated processor
# and died importing NumPy: the launcher names the processor to OpenBLAS.
emulated_python=$root/build/emulated-python
printf '#!/bin/sh\nexport OPENBLAS_CORETYPE=%s\nexec qemu-x86_64 -cpu %s %s "$@"\n' \
  "$emulated_cpu" "$emulated_cpu" "$root/build/venv-$emulated_venv/bin/python" >"$emulated_python"
chmod +x "$emulated_python"
# The label codecs' benchmark test runs peer codecs (crackle, imagecodecs),
# whose wheels are built for processors newer than this one: it runs
# natively in the legs above.
KORVANE_EXPECT_SIMD=scalar run_pytest "$emulated_venv" --dist=load --tx "$jobs*popen//python=$emulated_python" \
  --ignore="$root/tests/test_bench_compact.py"

# The AVX2 set on an emulated processor with AVX2 but neither LZCNT (in
# qemu's ABM) nor MOVBE, as some virtual machines report: the set must be
# chosen there, and an instruction of either would fault (MOVBE) or give
# wrong widths (LZCNT run as BSR). The API tests only: their round trips
# reach every kernel, in under a minute.
emulated_avx2_cpu=Haswell,-abm,-movbe
step "Python API tests on an emulated $emulated_avx2_cpu (qemu-x86_64), CPython 3.11"
(cd build && KORVANE_EXPECT_SIMD=avx2 qemu-x86_64 -cpu "$emulated_avx2_cpu" \
  "$root/build/venv-3.11/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/test_api.py" \
  2> >(grep -v "TCG doesn't support requested feature" >&2))

if [ -f python/pykorvane/py.typed ]; then
  step "mypy --strict"
  build/venv-3.11/bin/python -m mypy --strict python/pykorvane
fi

# The style is the checked-in settings' (.clang-format, [tool.ruff]):
# reformat with clang-format -i and ruff format, then this passes.
step "formatting and lint (clang-format, ruff, include layers)"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
build/venv-3.11/bin/python -m ruff check --quiet .
build/venv-3.11/bin/python -m ruff format --check --quiet .
# Every #include against the layer diagram of src/codec/README.md.
build/venv-3.11/bin/python scripts/check_layers.py

if [ -x scripts/fuzz.sh ]; then
  step "fuzzing (${FUZZ_SECONDS:-60} s per target)"
  KORVANE_FUZZ_BUILD=$sanitized_build scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

if [ -f bench/run.py ]; then
  step "benchmark smoke run"
  build/venv-3.11/bin/python bench/run.py --smoke --output build/bench-smoke
  build/venv-3.11/bin/python bench/wide.py --smoke --output build/bench-smoke/wide.md
  build/venv-3.11/bin/python bench/threads.py --smoke --out build/bench-smoke/threads.md
  build/venv-3.11/bin/python bench/whole_slide.py --smoke --out build/bench-smoke/whole_slide.md
  build/venv-3.11/bin/python bench/chain.py --smoke --output build/bench-smoke/chain.md
  build/venv-3.11/bin/python bench/compact.py --smoke --output build/bench-smoke/compact.md
  build/venv-3.11/bin/python bench/metadata.py --smoke --output build/bench-smoke/metadata.md
fi

# napari with its Qt binding (wheels) goes into the 3.11 environment last,
# so that no earlier step runs beside it: napari needs Python 3.10 or later,
# and reading Zarr stores needs the zarr extra, which this environment has.
# The plugin's tests run through npe2 (with the stack tests, and the Pillow
# plugin's, whose image readers imageio and scikit-image come with napari),
# then a real viewer on a virtual display opens a .kvrn and saves the layer
# back; what it draws is not judged.
step "napari plugin in a viewer (CPython 3.11, Xvfb)"
build/venv-3.11/bin/python -m pip install -q "pykorvane[napari]"
build/venv-3.11/bin/npe2 validate pykorvane
(cd build && "$root/build/venv-3.11/bin/python" -m pytest -q -p no:cacheprovider \
  "$root/tests/test_napari.py" "$root/tests/test_stacks.py" "$root/tests/test_pillow.py")
(cd build && xvfb-run -a "$root/build/venv-3.11/bin/python" "$root/scripts/check_napari_viewer.py")

end_step
printf '\n=== time per step ===\n'
printf '%s\n' "${step_times[@]}"
printf '%6d s  total\n' "$SECONDS"
step "all tests passed"
