#!/usr/bin/env bash
# Installs the Debian packages that kebunpack needs, when any is missing.
#
#   bash scripts/setup.sh          what building and running the tool needs: compiler, CMake, Ninja
#   bash scripts/setup.sh --all    also what scripts/test.sh and scripts/package.sh need: GoogleTest,
#                                  clang and its sanitizer runtime (fuzzing), the MinGW-w64 cross
#                                  compilers, 64-bit and 32-bit Wine, the manual page linter,
#                                  the package tools and lintian, NSIS (the Windows installers),
#                                  and gcc's 32-bit libraries with qemu's user emulation (for
#                                  32-bit tests where the kernel runs no 32-bit programs; see
#                                  scripts/test.sh), for the C interface and the Python
#                                  package: pkg-config, pytest and the virtual environments of
#                                  Python (pip installs the package into one in the tests), and
#                                  for the check of kebview's window under Wine
#                                  (scripts/check_viewer.sh) a virtual X display and ImageMagick
#                                  (its screenshot), libfuse3 with fuse3 (kebmount, its tests)
#                                  and the mounts it is measured against (bench/mount_bench.sh)
set -euo pipefail
packages=(cmake ninja-build g++ libssl-dev)
all=false
case "${1:-}" in
  "") ;;
  --all) all=true ;;
  *) echo "usage: bash scripts/setup.sh [--all]"; exit 2 ;;
esac
if $all; then
  packages+=(clang libclang-rt-14-dev llvm googletest libgtest-dev libgmock-dev file tar time gzip
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine32:i386
    mandoc groff-base man-db dpkg-dev lintian unzip g++-multilib libssl-dev:i386 qemu-user-static nsis
    pkg-config python3-pytest python3-venv xvfb imagemagick libfuse3-dev fuse3 archivemount fuse-zip zip)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # 32-bit Wine (wine32:i386) comes from the i386 half of the archive.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
