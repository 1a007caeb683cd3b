#!/usr/bin/env bash
# Checks that built x86-64 extension modules run on any x86-64 processor:
# no function outside the AVX2 kernel set (korvane::avx2::...) may hold an
# instruction that a processor without AVX2 and BMI2 lacks. The kernel set
# is only entered after the processor was found to have them, so one such
# instruction anywhere else, say an AVX2 copy of an inline function that
# the linker kept for baseline callers, would kill the module there.
#
#   scripts/check_isa.sh MODULE.so...
#
# The modules must keep their symbol tables: in a stripped module, functions
# without an exported name (internal ones, the optimiser's clones) would be
# counted to the exported function before them. Install with
#   pip install . -C cmake.define.CMAKE_STRIP=/bin/true -C install.strip=false
# which leaves the code as it is and only keeps the symbols.
#
# Looked for: ymm registers and every VEX-encoded instruction (mnemonics
# starting with v), the BMI1/BMI2 instructions, LZCNT (which an older
# processor runs as BSR, with another result), POPCNT and MOVBE. TZCNT is
# allowed: compilers emit it for the baseline on purpose, as older processors
# run it as BSF with the same result for the inputs they give it.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 MODULE.so..." >&2; exit 2; }

status=0
for module in "$@"; do
  # Read whole before matching: with pipefail, grep -q ending the pipe early
  # would fail readelf with SIGPIPE and call a module stripped at random.
  sections=$(readelf -S "$module")
  if [[ $sections != *.symtab* ]]; then
    echo "$module: stripped; build it with its symbol table to check it" >&2
    status=1
    continue
  fi
  found=$(objdump -d --no-show-raw-insn -C "$module" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
    NF >= 2 && $1 ~ /^[0-9a-f]+:$/ {
      insn = $2
      if (insn ~ /^(rep|repz|repnz|lock|notrack|bnd|data16|addr32|cs|ds)$/ && NF >= 3) insn = $3
      bad = ($0 ~ /%ymm|%zmm/) || insn ~ /^v[a-z0-9]+$/ && insn !~ /^(verr|verw)$/ ||
            insn ~ /^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt|movbe)[a-z]?$/
      if (bad && name !~ /korvane::avx2::/) { print name ": " insn; count++ }
    }
    END { exit count > 0 }') || {
    echo "$module: instructions beyond the baseline outside the AVX2 kernel set:" >&2
    printf '%s\n' "$found" | sort | uniq -c | sort -rn | head -30 >&2
    status=1
    continue
  }
  kernels=$(objdump -d --no-show-raw-insn -C "$module" | grep -c '^[0-9a-f]* <korvane::avx2::' || true)
  echo "$module: baseline outside the AVX2 kernel set ($kernels functions in it)"
done
exit $status
