#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, codec under ASan + UBSan) in
# build/fuzz and runs each for SECONDS seconds, as many at once as there are
# cores, failing on any crash.
#   scripts/fuzz.sh SECONDS
# Each target first replays its checked-in regression inputs, then fuzzes
# from a scratch corpus under build/ that starts as a copy of the checked-in
# seeds and keeps what earlier runs found; fuzz/corpus/ itself stays small.
# A crashing input is saved as build/fuzz-artifacts/<target>-crash-<hash>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
# KORVANE_FUZZ_BUILD names another build folder of the same configuration,
# such as the sanitized unit tests' (scripts/run_tests.sh), whose codec is then
# not compiled again.
build=${KORVANE_FUZZ_BUILD:-build/fuzz}
binaries=$build/fuzz
scratch=build/fuzz-corpus
artifacts=build/fuzz-artifacts
targets=(fuzz_container fuzz_roundtrip fuzz_crc32c fuzz_compact fuzz_metadata_section)
# An input that runs longer than this is reported as a hang: the slowest
# legitimate input (a 4 Mi-pixel decode under the sanitizers) takes well
# under a second, even on a busy machine.
timeout_seconds=20

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVANE_BUILD_FUZZERS=ON -DKORVANE_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
mkdir -p "$artifacts"

# A leak found by LeakSanitizer counts as a crash; the halt flags make every
# sanitizer report fatal, so nothing is merely printed and passed over.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Executions, speed, coverage (cov/ft) and corpus size of one finished run.
report_figures() {
  local log=$1 last
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  echo "    last status: ${last:-none}"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" \
    | sed 's/^stat::/    /' || true
}

# Runs a target on the given files (no fuzzing); shows its log on failure.
replay() {
  local target=$1; shift
  "$binaries/$target" -timeout="$timeout_seconds" "$@" >"$artifacts/$target-replay.log" 2>&1 \
    || { tail -40 "$artifacts/$target-replay.log"; echo "$target FAILED on a regression input"; exit 1; }
}

# Adds the checked-in seeds to the scratch corpus, keeping earlier finds.
seed_scratch_corpus() {
  local name=$1 seed
  mkdir -p "$scratch/$name"
  for seed in fuzz/corpus/"$name"/*; do
    [ -e "$seed" ] || continue
    [ -e "$scratch/$name/${seed##*/}" ] || cp "$seed" "$scratch/$name/"
  done
}

fuzz() {
  local target=$1 name=$2 dict=()
  # The dictionary holds container tokens; roundtrip inputs are not containers.
  case $name in container | metadata_section) dict=(-dict=fuzz/kvrn.dict) ;; esac
  "$binaries/$target" "$scratch/$name" "${dict[@]}" -max_total_time="$seconds" \
    -timeout="$timeout_seconds" -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
    2>"$artifacts/$target.log"
}

for target in "${targets[@]}"; do
  name=${target#fuzz_}
  regressions=(fuzz/regressions/"$name"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "--- $target: replaying ${#regressions[@]} regression inputs"
    replay "$target" "${regressions[@]}"
  fi
  seed_scratch_corpus "$name"
done

# Each target is one process on one core, so as many run at once as there
# are cores: each still gets its full time on a core of its own.
slots=$(nproc)
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  echo "--- $target: fuzzing for $seconds s"
  rm -f "$artifacts/$target.failed"
  { fuzz "$target" "${target#fuzz_}" || touch "$artifacts/$target.failed"; } &
done
wait
failed=0
for target in "${targets[@]}"; do
  if [ -e "$artifacts/$target.failed" ]; then
    tail -40 "$artifacts/$target.log"
    echo "$target FAILED"
    failed=1
  else
    echo "--- $target:"
    report_figures "$artifacts/$target.log"
  fi
done
[ "$failed" = 0 ] || exit 1
echo "fuzzing: no crashes"
