#!/usr/bin/env bash
# Builds the libFuzzer targets (configure preset "fuzz", clang) and runs each one for SECONDS seconds,
# one after the other, starting from the seed corpus. New inputs are kept in build/fuzz/corpus-<target>
# so that later runs go on from there. Any finding (crash, sanitizer report, timeout, safety check)
# fails the script; the input that caused it is saved as build/fuzz/findings/<target>-*.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     defaults: 30 seconds, targets list, extract, stream, pattern, drop
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(list extract stream pattern drop)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus-$target"
  log="build/fuzz/fuzz-$target.log"
  mkdir -p "$corpus"
  echo "== Fuzzing $target for ${seconds}s"
  if ! build/fuzz/fuzz/keb_fuzz_"$target" -max_total_time="$seconds" -max_len=4096 -timeout=5 \
      -rss_limit_mb=2048 -dict=fuzz/keb.dict -print_final_stats=1 -artifact_prefix="$PWD/build/fuzz/findings/$target-" \
      "$corpus" build/fuzz/fuzz/seeds >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "Fuzzing $target found a fault; see $log and build/fuzz/findings/"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$log" || true
done
