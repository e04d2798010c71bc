#!/usr/bin/env bash
# Checks what scripts/package.sh made in dist/: lists each package, compares its files with the
# expected ones, checks that the .exe are stripped 32-bit (PE32) and 64-bit (PE32+) console
# programs carrying the version resource, that the Windows text files have CR LF line ends, and
# lints the manual pages, and the three .deb (kebunpack, libkeb1, python3-keb) with lintian (any
# error or warning fails). Then installs them with apt-get (removed again afterwards unless they
# were installed before) and runs the installed programs and the Python package (and those of the
# .tar.gz), and those of the .tar.gz and the 64-bit .zip, on the sample archive; last the Windows
# installers, installed, used and uninstalled under Wine (scripts/check_installer.sh). Needs root or
# sudo for the install.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(kebunpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb="dist/kebunpack_${version}_${arch}.deb"
library_deb="dist/libkeb1_${version}_${arch}.deb"
python_deb="dist/python3-keb_${version}_all.deb"
tgz="dist/kebunpack-${version}-Linux-$(uname -m).tar.gz"
work=$(mktemp -d)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
remove_deb=false
cleanup() {
  rm -rf "$work"
  if $remove_deb; then DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -o DPkg::Lock::Timeout=600 kebunpack libkeb1 python3-keb >/dev/null; fi
}
trap cleanup EXIT
fail() { echo "check_packages: $*"; exit 1; }

echo "== Manual pages: mandoc -T lint, groff -ww"
for page in doc/kebunpack.1 doc/kebpack.1 doc/kebmount.1; do
  mandoc -T lint -W warning "$page" || fail "mandoc finds fault with $page"
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done

# The pages of docs/ that README.md links to, which every package carries beside it.
pages=$(cd docs && ls -1 -- *.md)
# Every line of $pages with a prefix ($1) before it.
pages_under() { sed "s|^|$1|" <<<"$pages"; }

# The files that a package must hold, one per line, in name order.
expect() {
  local listing=$1 expected=$2
  if ! diff <(sort <<<"$expected") <(sort <<<"$listing") >"$work/diff"; then
    cat "$work/diff"
    fail "unexpected files in a package (< expected, > found)"
  fi
}

echo "== $deb"
[ -f "$deb" ] || fail "$deb is missing"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
expect "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}')" "./usr/bin/kebmount
./usr/bin/kebpack
./usr/bin/kebunpack
./usr/share/doc/kebunpack/LICENSE
./usr/share/doc/kebunpack/README.md
./usr/share/doc/kebunpack/changelog.gz
./usr/share/doc/kebunpack/copyright
$(pages_under ./usr/share/doc/kebunpack/docs/)
./usr/share/man/man1/kebmount.1.gz
./usr/share/man/man1/kebpack.1.gz
./usr/share/man/man1/kebunpack.1.gz"
# The newest entry of the Debian changelog names the version being packaged.
changelog_version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "$changelog_version" == "$version" ] ||
  fail "packaging/debian/changelog begins with version $changelog_version, not $version: add an entry for $version"
echo "== lintian $deb"
# Errors and warnings fail; the informational tags are shown too, for whoever reads the log.
lintian --tag-display-limit 0 --display-info --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $deb"
depends=$(dpkg-deb --field "$deb" Depends)
# The C library is shared; the C++ runtime is linked in (KEB_STATIC_CXX_RUNTIME), so not depended on.
[[ "$depends" == *libc6* && "$depends" != *libstdc++6* ]] || fail "the .deb's dependencies are '$depends'"
# kebmount: libfuse3 (read off the program), and fuse3 for fusermount3.
{ [[ "$depends" == *libfuse3* ]] && tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep -qE '^fuse3( |$)'; } ||
  fail "the .deb does not depend on libfuse3 and fuse3: '$depends'"

# The C interface's library and the Python package, each a Debian package of its own.
echo "== $library_deb"
[ -f "$library_deb" ] || fail "$library_deb is missing"
dpkg-deb --info "$library_deb"
libdir=$(dpkg-deb --contents "$library_deb" | awk '$6 ~ /libkeb\.so\.1$/ {print $6}' | xargs dirname)
expect "$(dpkg-deb --contents "$library_deb" | awk '$1 !~ /^d/ {print $6}')" "$libdir/libkeb.so.1
$libdir/libkeb.so.1.$(cut -d. -f2 <<<"$version")
./usr/share/doc/libkeb1/changelog.gz
./usr/share/doc/libkeb1/copyright"
[ "$(dpkg-deb --ctrl-tarfile "$library_deb" | tar -xOf - ./triggers)" == "activate-noawait ldconfig" ] ||
  fail "$library_deb has no ldconfig trigger"
depends=$(dpkg-deb --field "$library_deb" Depends)
[[ "$depends" == *libc6* && "$depends" != *libstdc++6* ]] || fail "the dependencies of $library_deb are '$depends'"
echo "== $python_deb"
[ -f "$python_deb" ] || fail "$python_deb is missing"
dpkg-deb --info "$python_deb"
expect "$(dpkg-deb --contents "$python_deb" | awk '$1 !~ /^d/ {print $6}')" "./usr/lib/python3/dist-packages/keb/__init__.py
./usr/lib/python3/dist-packages/keb/_lib.py
./usr/share/doc/python3-keb/changelog.gz
./usr/share/doc/python3-keb/copyright"
for package in "$library_deb" "$python_deb"; do
  echo "== lintian $package"
  lintian --tag-display-limit 0 --display-info --fail-on error,warning "$package" || fail "lintian finds errors or warnings in $package"
done

echo "== $tgz"
[ -f "$tgz" ] || fail "$tgz is missing"
tar -tvzf "$tgz"
top="kebunpack-${version}-Linux-$(uname -m)"
expect "$(tar -tzf "$tgz" | grep -v '/$')" "$top/bin/kebmount
$top/bin/kebpack
$top/bin/kebunpack
$top/lib/libkeb.so.1
$top/lib/libkeb.so.1.0
$top/lib/python3/dist-packages/keb/__init__.py
$top/lib/python3/dist-packages/keb/_lib.py
$top/share/doc/libkeb1/changelog.gz
$top/share/doc/libkeb1/copyright
$top/share/doc/python3-keb/changelog.gz
$top/share/doc/python3-keb/copyright
$top/share/doc/kebunpack/LICENSE
$top/share/doc/kebunpack/README.md
$top/share/doc/kebunpack/changelog.gz
$top/share/doc/kebunpack/copyright
$(pages_under "$top/share/doc/kebunpack/docs/")
$top/share/man/man1/kebmount.1.gz
$top/share/man/man1/kebpack.1.gz
$top/share/man/man1/kebunpack.1.gz"

for bits in 32 64; do
  zip="dist/kebunpack-${version}-win${bits}.zip"
  top="kebunpack-${version}-win${bits}"
  echo "== $zip"
  [ -f "$zip" ] || fail "$zip is missing"
  unzip -l "$zip"
  expect "$(unzip -Z1 "$zip" | grep -v '/$')" "$top/LICENSE.txt
$top/README.txt
$(pages_under "$top/docs/")
$top/kebpack.exe
$top/kebunpack.exe
$top/kebview.exe
$top/keb.dll
$top/include/keb/keb.h
$top/lib/libkeb.dll.a
$top/lib/keb.def"
  unzip -q -d "$work/win$bits" "$zip"
  if [ $bits = 32 ]; then machine="PE32 executable (%s) Intel 80386"; prefix=i686-w64-mingw32
  else machine="PE32+ executable (%s) x86-64"; prefix=x86_64-w64-mingw32; fi
  for exe in kebunpack kebpack kebview; do
    path="$work/win$bits/$top/$exe.exe"
    # The tools are console programs; the viewer is a program with a window (GUI).
    if [ $exe = kebview ]; then kind=$(printf "$machine" GUI); else kind=$(printf "$machine" console); fi
    description=$(file -b "$path")
    echo "$exe.exe: $description"
    [[ "$description" == "$kind"* ]] || fail "$exe.exe in $zip is not a $kind"
    if "$prefix-objdump" -h "$path" | grep -q '\.debug'; then fail "$exe.exe in $zip keeps debug sections"; fi
    [ -z "$("$prefix-nm" "$path" 2>/dev/null)" ] || fail "$exe.exe in $zip keeps its symbols"
    resource=$(strings -el -n 3 "$path" | tr '\n' '|')
    for field in "FileVersion|$version|" "ProductVersion|$version|" "ProductName|kebunpack|" \
        "LegalCopyright|Copyright (c) 2026 The kebunpack authors|" "OriginalFilename|$exe.exe|" "FileDescription|$exe - "; do
      [[ "$resource" == *"$field"* ]] || fail "$exe.exe in $zip has no version resource field '$field'"
    done
  done
  cmp <(sed 's/$/\r/' README.md) "$work/win$bits/$top/README.txt" || fail "README.txt in $zip is not README.md with CR LF"
  cmp <(sed 's/$/\r/' LICENSE) "$work/win$bits/$top/LICENSE.txt" || fail "LICENSE.txt in $zip is not LICENSE with CR LF"
  for page in $pages; do
    cmp <(sed 's/$/\r/' "docs/$page") "$work/win$bits/$top/docs/$page" || fail "docs/$page in $zip is not docs/$page with CR LF"
  done
done

# The listing that every build must print for the sample archive; the banner names this version.
expected=$'\n'"'Varkhold' KEB Files Unpacker."$'\t'"kebunpack $version"$'\n'
expected+=$(build/default/kebunpack l examples/sample.keb | tail -n +3)
check_listing() {  # a program's output of `l examples/sample.keb`
  [ "$1" == "$expected" ] || { echo "$1"; fail "$2 lists the sample archive differently"; }
}
check_round_trip() {  # kebpack then kebunpack, both as given; the unpacked tree must be the sample's
  local kebpack=$1 kebunpack=$2 name=$3 root="$work/round-$3"
  mkdir -p "$root/from" "$root/to"
  (cd "$root/from" && "$kebunpack" e "$OLDPWD/examples/sample.keb" >/dev/null)
  (cd "$root/from" && "$kebpack" ../re.keb . >/dev/null)
  (cd "$root/to" && "$kebunpack" e ../re.keb >/dev/null)
  diff -r "$root/from" "$root/to" || fail "$name: the sample does not come back through kebpack"
}

echo "== $tgz: the programs run"
tar -xzf "$tgz" -C "$work"
top="$work/kebunpack-${version}-Linux-$(uname -m)"
check_listing "$("$top/bin/kebunpack" l examples/sample.keb)" "$tgz's kebunpack"
check_round_trip "$top/bin/kebpack" "$top/bin/kebunpack" tgz
# The Python package of the .tar.gz over its libkeb.so.1, with the system's Python.
listed=$(cd / && PYTHONPATH="$top/lib/python3/dist-packages" KEB_LIBRARY="$top/lib/libkeb.so.1" /usr/bin/python3 -c \
  'import keb, sys; print(*keb.KebFile(sys.argv[1]).namelist(), sep="\n")' "$OLDPWD/examples/sample.keb")
[ "$listed" == "$(build/default/kebunpack l examples/sample.keb --tsv 2>/dev/null | tail -n +2 | cut -f1 | sed 's/\\\\/\\/g')" ] ||
  fail "the Python package of $tgz lists the sample as: $listed"

echo "== $deb, $library_deb and $python_deb: installed with apt-get, the programs and the Python package run"
dpkg-query -W -f='${Status}' kebunpack 2>/dev/null | grep -q "install ok installed" || remove_deb=true
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
  "./$deb" "./$library_deb" "./$python_deb"
# The system's Python finds the installed package, and it the installed libkeb.so.1.
listed=$(cd / && /usr/bin/python3 -c 'import keb, sys; print(*keb.KebFile(sys.argv[1]).namelist(), sep="\n")' \
  "$OLDPWD/examples/sample.keb")
[ "$listed" == "$(build/default/kebunpack l examples/sample.keb --tsv 2>/dev/null | tail -n +2 | cut -f1 | sed 's/\\\\/\\/g')" ] ||
  fail "the installed Python package lists the sample as: $listed"
check_listing "$(/usr/bin/kebunpack l examples/sample.keb)" "the installed kebunpack"
check_round_trip /usr/bin/kebpack /usr/bin/kebunpack deb
man -w kebunpack kebpack kebmount
warnings=$(man -l /usr/share/man/man1/kebunpack.1.gz /usr/share/man/man1/kebpack.1.gz /usr/share/man/man1/kebmount.1.gz 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man shows warnings: $warnings"
# The installed kebmount mounts the sample, shows what kebunpack extracts, and unmounts; where
# /dev/fuse or mounting is not allowed, that is said and the rest goes on.
if [ -c /dev/fuse ] && mkdir -p "$work/mount" "$work/mount-out" &&
   /usr/bin/kebmount examples/sample.keb "$work/mount" 2>"$work/mount.err"; then
  (cd "$work/mount-out" && /usr/bin/kebunpack e "$OLDPWD/examples/sample.keb" >/dev/null)
  same=true
  diff -r "$work/mount-out" "$work/mount" || same=false
  fusermount3 -u "$work/mount"
  $same || fail "the installed kebmount shows the sample differently from kebunpack e"
else
  echo "!! SKIPPED: the installed kebmount could not mount here (no /dev/fuse, or mounting not allowed): $(cat "$work/mount.err" 2>/dev/null)"
fi

echo "== The 64-bit .zip's kebunpack.exe runs under Wine"
export WINEDEBUG=-all WINEPREFIX="$PWD/build/windows-x64/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
windows=$(/usr/lib/wine/wine64 "$work/win64/kebunpack-${version}-win64/kebunpack.exe" l examples/sample.keb </dev/null 2>/dev/null |
  tr -d '\r')
check_listing "$windows" "the 64-bit kebunpack.exe"

bash scripts/check_installer.sh
echo "All packages checked."
