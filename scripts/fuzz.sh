#!/usr/bin/env bash
# Builds the libFuzzer targets (configure preset "fuzz", clang) and runs each one for SECONDS seconds,
# one after the other, starting from the seed corpus. New inputs are kept in build/fuzz/corpus-<target>
# so that later runs go on from there. Any finding (crash, sanitizer report, timeout, safety check)
# fails the script; the input that caused it is saved as build/fuzz/findings/<target>-*.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     defaults: 30 seconds, targets list, extract, stream, pattern,
#                                                  edit, charset, drop, capi, viewer, and mount
#                                                  where kebmount is built
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
if [ ${#targets[@]} -eq 0 ]; then
  targets=(list extract stream pattern edit charset drop capi viewer)
  [ ! -x build/fuzz/fuzz/keb_fuzz_mount ] || targets+=(mount)
fi
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus-$target"
  log="build/fuzz/fuzz-$target.log"
  mkdir -p "$corpus"
  # The code page fuzzer takes a code page and a name, not an archive.
  seeds=build/fuzz/fuzz/seeds
  [ "$target" != charset ] || seeds=build/fuzz/fuzz/seeds-charset
  echo "== Fuzzing $target for ${seconds}s"
  # Every edit syncs its new archive to the device: on a disk that makes the edit target wait for
  # the device most of the time, so its scratch files go to a tmpfs where there is one.
  scratch="${TMPDIR:-/tmp}"
  if { [ "$target" = edit ] || [ "$target" = capi ]; } && [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
  if ! TMPDIR="$scratch" build/fuzz/fuzz/keb_fuzz_"$target" -max_total_time="$seconds" -max_len=4096 -timeout=5 \
      -rss_limit_mb=2048 -dict=fuzz/keb.dict -print_final_stats=1 -artifact_prefix="$PWD/build/fuzz/findings/$target-" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "Fuzzing $target found a fault; see $log and build/fuzz/findings/"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$log" || true
done
