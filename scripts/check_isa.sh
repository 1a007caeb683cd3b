#!/usr/bin/env bash
# Checks that built x86-64 extension modules run on any x86-64 processor:
# no function outside the AVX2 kernel set (korvane::avx2::...) may hold an
# instruction that a processor without AVX2 and BMI2 lacks. The kernel set
# is only entered after the processor was found to have them, so one such
# instruction anywhere else, say an AVX2 copy of an inline function that
# the linker kept for baseline callers, would kill the module there.
#
# Inside the set, every instruction must belong to a feature that the
# run-time check asks the processor for: the set's one feature list,
# KORVANE_AVX2_FEATURES in src/codec/kernels/avx2/set.hpp, read from there,
# which also builds the set's target region. A table below maps each
# feature beyond the baseline to its instructions.
#
#   scripts/check_isa.sh MODULE.so...
#
# The modules must keep their symbol tables: in a stripped module, functions
# without an exported name (internal ones, the optimiser's clones) would be
# counted to the exported function before them. Install with
#   pip install . -C cmake.define.CMAKE_STRIP=/bin/true -C install.strip=false
# which leaves the code as it is and only keeps the symbols.
#
# Looked for outside the set: ymm registers and every VEX-encoded
# instruction (mnemonics starting with v), the BMI1/BMI2 instructions, LZCNT (which an older
# processor runs as BSR, with another result), POPCNT and MOVBE. TZCNT is
# allowed: compilers emit it for the baseline on purpose, as older processors
# run it as BSF with the same result for the inputs they give it.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 MODULE.so..." >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
asked=$(sed -n 's/^#define KORVANE_AVX2_FEATURES "\([a-z0-9.,]*\)"$/\1/p' \
  "$root/src/codec/kernels/avx2/set.hpp" | tr ',' ' ')
[ -n "$asked" ] || { echo "$0: no run-time feature check found" >&2; exit 2; }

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
  found=$(objdump -d --no-show-raw-insn -C "$module" | awk -v asked="$asked" '
    BEGIN {
      split(asked, list, " ")
      for (i in list) have[list[i]] = 1
      # Features (all needed, when several) beyond the baseline, with the
      # operands and the mnemonics of their instructions; most specific
      # first, as the first row that matches an instruction names them.
      n = 0
      row("avx512f", "%zmm|%k[0-7]", "")
      row("fma", "", "^vf(n)?m(add|sub|addsub|subadd)(132|213|231)[ps][sd]$")
      row("f16c", "", "^vcvt(ph2ps|ps2ph)$")
      row("aes", "", "^v?aes(enc|enclast|dec|declast|imc|keygenassist)$")
      row("pclmul", "", "^v?pclmul")
      row("avx avx2", "%ymm", "^v[a-z0-9]+$")
      row("bmi", "", "^(andn|bextr|blsi|blsmsk|blsr|tzcnt)[a-z]?$")
      row("bmi2", "", "^(bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)[a-z]?$")
      row("lzcnt", "", "^lzcnt[a-z]?$")
      row("popcnt", "", "^popcnt[a-z]?$")
      row("movbe", "", "^movbe[a-z]?$")
      row("adx", "", "^(adcx|adox)[a-z]?$")
      row("rdrnd", "", "^rdrand[a-z]?$")
      row("rdseed", "", "^rdseed[a-z]?$")
      row("sha", "", "^sha(1|256)")
      row("sse4.2", "", "^(crc32[bwlq]?|pcmp[ei]str[im]|pcmpgtq)$")
      row("sse4.1", "", "^(ptest|pblendw|pblendvb|blendv?p[sd]|pmin(sb|sd|uw|ud)|pmax(sb|sd|uw|ud)|" \
                        "pmov[sz]x[bwd][wdq]|pinsr[bdq]|pextr[bdq]|round[ps][sd]|dpp[sd]|mpsadbw|" \
                        "phminposuw|packusdw|pcmpeqq|pmuldq|pmulld|insertps|extractps|movntdqa)$")
      row("ssse3", "", "^(pshufb|palignr|ph(add|sub)(w|d|sw)|pabs[bwd]|pmaddubsw|pmulhrsw|psign[bwd])$")
      row("sse3", "", "^(addsubp[sd]|h(add|sub)p[sd]|movddup|movs[hl]dup|lddqu|fisttp[sl]?)$")
    }
    function row(features, operand_pattern, mnemonic_pattern) {
      feature[++n] = features; operands[n] = operand_pattern; mnemonics[n] = mnemonic_pattern
    }
    # The features instruction `insn` on `line` needs, or "" for the baseline.
    function features_of(insn, line,   i) {
      if (insn ~ /^(verr|verw)$/) return ""
      for (i = 1; i <= n; ++i) {
        if ((operands[i] != "" && line ~ operands[i]) || (mnemonics[i] != "" && insn ~ mnemonics[i]))
          return feature[i]
      }
      return ""
    }
    function all_asked(features,   parts, i) {
      split(features, parts, " ")
      for (i in parts) if (!(parts[i] in have)) return 0
      return 1
    }
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
    NF >= 2 && $1 ~ /^[0-9a-f]+:$/ {
      insn = $2
      if (insn ~ /^(rep|repz|repnz|lock|notrack|bnd|data16|addr32|cs|ds)$/ && NF >= 3) insn = $3
      if (name ~ /korvane::avx2::/) {
        # Inside the set: only what the run-time check asks for.
        needs = features_of(insn, $0)
        if (needs != "" && !all_asked(needs)) {
          print name ": " insn " (" needs ", not asked for)"; count++
        }
        next
      }
      # Outside the set: the baseline only. TZCNT is allowed: compilers emit
      # it for the baseline on purpose, as older processors run it as BSF
      # with the same result for the inputs they give it.
      bad = ($0 ~ /%ymm|%zmm/) || insn ~ /^v[a-z0-9]+$/ && insn !~ /^(verr|verw)$/ ||
            insn ~ /^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|popcnt|movbe)[a-z]?$/
      if (bad) { print name ": " insn; count++ }
    }
    END { exit count > 0 }') || {
    echo "$module: instructions the processor may lack, outside the AVX2 kernel set or" \
      "inside it beyond what its run-time check asks for ($asked):" >&2
    printf '%s\n' "$found" | sort | uniq -c | sort -rn | head -30 >&2
    status=1
    continue
  }
  kernels=$(objdump -d --no-show-raw-insn -C "$module" | grep -c '^[0-9a-f]* <korvane::avx2::' || true)
  echo "$module: baseline outside the AVX2 kernel set ($kernels functions in it)," \
    "and only features its run-time check asks for inside"
done
exit $status
