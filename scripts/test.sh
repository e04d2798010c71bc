#!/usr/bin/env bash
# Builds and runs every test: the optimised build with warnings as errors, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Release build, warnings as errors, all tests"
cmake --workflow --preset ci

echo "== All tests under ASan + UBSan"
cmake --workflow --preset asan
