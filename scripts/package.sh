#!/usr/bin/env bash
# Makes every package into dist/: the Debian package and the .tar.gz for Linux (from the release
# build, preset "default"), and a .zip each for 32-bit and 64-bit Windows (presets "windows-i686"
# and "windows-x64"). Each is a CMake workflow: configure, build, then CPack. Needs what
# `scripts/setup.sh --all` installs (dpkg-shlibdeps comes with dpkg-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
for workflow in package-linux package-windows-i686 package-windows-x64; do
  echo "== $workflow"
  cmake --workflow --preset "$workflow"
done
rm -rf dist/_CPack_Packages
ls -l dist
