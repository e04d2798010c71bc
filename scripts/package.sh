#!/usr/bin/env bash
# Makes every package into dist/: the Debian package and the .tar.gz for Linux (from the release
# build, preset "default"), a .zip each for 32-bit and 64-bit Windows (presets "windows-i686" and
# "windows-x64"), and from each .zip's folder the Windows installer of the same width
# (packaging/windows/kebunpack.nsi, built by makensis where it is installed: Debian package nsis).
# Each package is a CMake workflow: configure, build, then CPack. Needs what
# `scripts/setup.sh --all` installs (dpkg-shlibdeps comes with dpkg-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(kebunpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf dist
for workflow in package-linux package-windows-i686 package-windows-x64; do
  echo "== $workflow"
  cmake --workflow --preset "$workflow"
done
rm -rf dist/_CPack_Packages

# libkeb1: CPack runs ldconfig from a postinst and a postrm; Debian asks for its trigger instead
# (what dh_makeshlibs writes), so the package is rebuilt with the trigger in their place.
for deb in dist/libkeb1_*.deb; do
  unpacked=$(mktemp -d)
  dpkg-deb -R "$deb" "$unpacked/root"
  rm -f "$unpacked/root/DEBIAN/postinst" "$unpacked/root/DEBIAN/postrm"
  echo "activate-noawait ldconfig" >"$unpacked/root/DEBIAN/triggers"
  chmod 0644 "$unpacked/root/DEBIAN/triggers"
  dpkg-deb --root-owner-group -b "$unpacked/root" "$deb" >/dev/null
  rm -rf "$unpacked"
done

if command -v makensis >/dev/null; then
  staging=$(mktemp -d)
  trap 'rm -rf "$staging"' EXIT
  for bits in 32 64; do
    echo "== kebunpack-${version}-win${bits}-setup.exe"
    top="kebunpack-${version}-win${bits}"
    unzip -q -d "$staging" "dist/$top.zip"
    # The uninstaller removes the pages of docs\ by name: exactly those the installer carries.
    for page in "$staging/$top/docs/"*.md; do
      printf '  Delete "$INSTDIR\\docs\\%s"\n' "$(basename "$page")"
    done >"$staging/docs-$bits.nsh"
    makensis -V2 -WX -DVERSION="$version" -DBITS="$bits" -DSOURCE="$staging/$top" \
      -DDOCS_LIST="$staging/docs-$bits.nsh" -DOUTFILE="$PWD/dist/$top-setup.exe" packaging/windows/kebunpack.nsi
  done
else
  echo "!! makensis is missing (bash scripts/setup.sh --all installs nsis): no Windows installers made."
fi
ls -l dist
