#!/usr/bin/env bash
# Builds and runs every test: the optimised build with warnings as errors and the Python package's
# tests over its shared library, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, with a short bounded run of the
# fuzzers (scripts/fuzz.sh) between the two that fails on any finding; then the Windows builds, the
# 32-bit one under 32-bit Wine and the 64-bit one under 64-bit Wine, each with its whole suite; then
# kebview.exe's window of each build under Wine on a virtual display (scripts/check_viewer.sh, which
# keeps a screenshot as build/windows-x64/kebview.png); the 64-bit programs in a console of their own
# under Wine (scripts/check_windows_console.sh); the installed library with the example that uses it
# (scripts/check_library.sh); last the packages (scripts/package.sh) with the Windows installers,
# checked by scripts/check_packages.sh and scripts/check_installer.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Release build, warnings as errors, all tests"
cmake --workflow --preset ci

echo "== The Python package, over the C interface of build/ci (libkeb.so.1), with pytest"
# The system's Python and its pytest (Debian's python3-pytest): the first python3 on the PATH may be
# another one, without it.
KEB_BUILD="$PWD/build/ci" KEB_LIBRARY="$PWD/build/ci/capi/libkeb.so.1" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

echo "== Short fuzz run: 20 s per target from the seed corpus (clang, ASan + UBSan)"
bash scripts/fuzz.sh 20

echo "== All tests under ASan + UBSan"
cmake --workflow --preset asan

echo "== Windows, 32-bit build, all tests under 32-bit Wine"
[ -x /usr/lib/wine/wine ] || { echo "32-bit Wine is missing: run bash scripts/setup.sh --all"; exit 1; }
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  cmake --workflow --preset windows-i686
else
  # Wine's 32-bit loader is itself a 32-bit Linux program: a kernel whose 32-bit emulation is off
  # (ia32_emulation=off, or a host that runs only 64-bit user code) refuses to start it.
  reason=$( (/usr/lib/wine/wine --version 2>&1 || true) | tail -n 1 | sed 's/.*: //')
  echo "!! This kernel does not run 32-bit programs: starting /usr/lib/wine/wine fails ($reason)."
  echo "!! The 32-bit Windows build is made and checked, but its tests are NOT run here."
  cmake --preset windows-i686
  cmake --build --preset windows-i686
  # What can run instead: the same tests built as a 32-bit Linux program (32-bit size_t and long,
  # positions in 64 bits as on Windows), under qemu's user emulation. Those that start the built
  # programs as processes need the kernel to start them, so only the in-process suite runs.
  echo "== 32-bit Linux build, the in-process tests under qemu-i386-static"
  cmake --preset linux-i686
  cmake --build --preset linux-i686
  (cd build/linux-i686/tests && qemu-i386-static ./keb_tests)
fi
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "== kebview.exe, 32-bit: its window under 32-bit Wine on a virtual display"
  bash scripts/check_viewer.sh build/windows-i686 /usr/lib/wine/wine
fi
for exe in kebunpack kebpack; do
  kind=$(file build/windows-i686/$exe.exe)
  echo "$kind"
  [[ "$kind" == *"PE32 executable (console) Intel 80386"* ]] ||
    { echo "build/windows-i686/$exe.exe is not a 32-bit Windows console program"; exit 1; }
done

echo "== Windows, 64-bit build, all tests under Wine"
cmake --workflow --preset windows-x64

echo "== kebview.exe, 64-bit: its window under Wine on a virtual display; the screenshot of the sample"
bash scripts/check_viewer.sh build/windows-x64 /usr/lib/wine/wine64

echo "== The 64-bit programs started as Explorer starts them: drops, the closing line, names in a console"
bash scripts/check_windows_console.sh build/windows-x64

echo "== The library installed and used by an outside program, on Linux and for Windows under Wine"
bash scripts/check_library.sh build/ci build/windows-x64

echo "== Packages into dist/, and their check"
bash scripts/package.sh
bash scripts/check_packages.sh
