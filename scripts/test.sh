#!/usr/bin/env bash
# Builds and runs every test: the optimised build with warnings as errors, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer. Between the two, a short bounded run of
# the fuzzers (scripts/fuzz.sh) fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Release build, warnings as errors, all tests"
cmake --workflow --preset ci

echo "== Short fuzz run: 20 s per target from the seed corpus (clang, ASan + UBSan)"
bash scripts/fuzz.sh 20

echo "== All tests under ASan + UBSan"
cmake --workflow --preset asan
