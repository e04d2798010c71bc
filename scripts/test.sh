#!/usr/bin/env bash
# Builds and runs every test: the optimised build with warnings as errors, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, with a short bounded run of the
# fuzzers (scripts/fuzz.sh) between the two that fails on any finding; then the Windows builds: the
# 32-bit kebunpack.exe and kebpack.exe (built and checked, not run: this kernel runs no 32-bit
# Windows programs) and the 64-bit one, whose tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Release build, warnings as errors, all tests"
cmake --workflow --preset ci

echo "== Short fuzz run: 20 s per target from the seed corpus (clang, ASan + UBSan)"
bash scripts/fuzz.sh 20

echo "== All tests under ASan + UBSan"
cmake --workflow --preset asan

echo "== Windows, 32-bit kebunpack.exe (built only)"
cmake --workflow --preset windows-i686
kind=$(file build/windows-i686/kebunpack.exe)
echo "$kind"
[[ "$kind" == *"PE32 executable (console) Intel 80386"* ]] ||
  { echo "build/windows-i686/kebunpack.exe is not a 32-bit Windows console program"; exit 1; }
kind=$(file build/windows-i686/kebpack.exe)
echo "$kind"
[[ "$kind" == *"PE32 executable (console) Intel 80386"* ]] ||
  { echo "build/windows-i686/kebpack.exe is not a 32-bit Windows console program"; exit 1; }

echo "== Windows, 64-bit build, all tests under Wine"
cmake --workflow --preset windows-x64
