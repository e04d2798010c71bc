#!/usr/bin/env bash
# Checks the library as an outside project sees it: installs the component "development" of a
# Linux build (build/ci unless given) into a temporary prefix, configures and builds
# examples/list_and_print and examples/extract against it with find_package(keb), compares what
# list_and_print lists and prints for examples/sample.keb with kebunpack's own `l --tsv` and `p`,
# and what extract makes of examples/sample.keb and of a hostile archive (make_sample --hostile)
# with the tree of `kebunpack e -C`: the same files, the same names refused, nothing written
# outside (on Linux through a link that both find in their destination). Checks too that no
# private header of the library is installed. Then the same for Windows: the
# windows-x64 build installed, the example built with the MinGW toolchain and run under Wine beside
# that build's kebunpack.exe. Run by scripts/test.sh once both builds exist; KEB_CHECK_WINDOWS=0
# leaves Windows out.
#
# The C interface too: the installed libkeb.so.1 (its soname, and that it exports only keb_
# functions), and examples/c/keb_tasks.c built against the installed header, library and keb.pc,
# whose listing, extraction (of the sample, of one entry, of the hostile archive) and packing are
# compared with kebunpack's; then the same program cross-built against the installed keb.dll of
# the 64-bit and of the 32-bit Windows build (whose keb.def must list only keb_ functions), run
# under Wine beside it.
#
#   bash scripts/check_library.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR [WINDOWS_32_BUILD_DIR]]]
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
linux_build=${1:-build/ci}
windows_build=${2:-build/windows-x64}
windows32_build=${3:-build/windows-i686}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_library: $*"; exit 1; }

# check LABEL RUN KEBUNPACK: RUN runs the example, KEBUNPACK the kebunpack it is compared with (each a
# command that takes the arguments after it). The listing is compared with `l --tsv` (its escaped
# backslashes undone, line ends without CR), each entry's bytes with those of `p`.
check() {
  local label=$1 run=$2 kebunpack=$3
  $run examples/sample.keb >"$work/list.$label"
  $kebunpack l examples/sample.keb --tsv >"$work/tsv.$label" 2>/dev/null
  tail -n +2 "$work/tsv.$label" | tr -d '\r' | cut -f1,2 | sed 's/\\\\/\\/g' >"$work/expected-list.$label"
  tr -d '\r' <"$work/list.$label" >"$work/got-list.$label"
  diff "$work/expected-list.$label" "$work/got-list.$label" || fail "$label: the example lists the sample differently"
  local count=0
  while IFS= read -r name; do
    $run examples/sample.keb "$name" >"$work/entry.$label"
    $kebunpack p examples/sample.keb "$name" >"$work/p.$label" 2>/dev/null
    [ -s "$work/p.$label" ] || fail "$label: kebunpack p printed nothing for '$name'"
    cmp "$work/p.$label" "$work/entry.$label" || fail "$label: the example prints '$name' differently from kebunpack p"
    count=$((count + 1))
  done < <(tr -d '\r' <"$work/expected-list.$label" | cut -f1)
  [ "$count" -gt 0 ] || fail "$label: no entries listed"
  echo "$label: the listing and all $count entries are the same as kebunpack's"
}

# extraction LABEL RUN KEBUNPACK ARCHIVE NAME: extracts ARCHIVE (a path relative to $work) with the
# example (RUN) and with `kebunpack e -C` into two directories of $work/NAME.LABEL, run from $work
# with relative paths (as Wine takes them too), and compares the trees and the names refused. On
# Linux each destination holds a link `link` to a directory beside them, which must stay empty.
extraction() {
  local label=$1 run=$2 kebunpack=$3 archive=$4 name=$5
  local dir=$name.$label
  (
    cd "$work"
    rm -rf "$dir" && mkdir -p "$dir/example" "$dir/kebunpack" "$dir/outside"
    if [ "$label" = linux ]; then
      ln -s ../outside "$dir/example/link"
      ln -s ../outside "$dir/kebunpack/link"
    fi
    set +e
    $run "$archive" "$dir/example" | tr -d '\r' >"$dir/example.out"
    $kebunpack e "$archive" -C "$dir/kebunpack" | tr -d '\r' >"$dir/kebunpack.out"
    set -e
    grep -q '^extracted ' "$dir/example.out" || fail "$label: extract extracted nothing of $archive"
    diff -r --no-dereference "$dir/kebunpack" "$dir/example" || fail "$label: extract makes another tree of $archive than kebunpack e"
    [ -z "$(ls -A "$dir/outside")" ] || fail "$label: something was written through the link"
    grep -E '^(refused|failed) ' "$dir/example.out" | sed -E 's/^[a-z]+ (.*): [^:]*$/\1/' | sort >"$dir/example.refused" || true
    { grep "^Refusing to extract '" "$dir/kebunpack.out" | sed -E "s/^Refusing to extract '(.*)': .*/\1/"
      grep "^Can't " "$dir/kebunpack.out" | sed -E "s/^Can't [a-z]+ file '(.*)': .*/\1/"; } | sort >"$dir/kebunpack.refused" || true
    diff "$dir/kebunpack.refused" "$dir/example.refused" || fail "$label: extract refuses other names of $archive than kebunpack e"
    echo "$label: $archive: extract makes the same tree as kebunpack e, and refuses the same $(wc -l <"$dir/example.refused") names"
  )
}

echo "== The library of $linux_build, installed, and the examples built against it"
[ -x "$linux_build/kebunpack" ] || fail "$linux_build has no kebunpack: build it first"
cmake --install "$linux_build" --component development --prefix "$work/linux" >/dev/null
# Only the public headers: the library's private ones (archive/*.h) stay in the source tree.
private=$(cd "$work/linux/include" && find . -name '*.h' | sed 's|^\./||' | while read -r h; do
  [ -f "$source/include/$h" ] || echo "$h"; done)
[ -z "$private" ] || fail "installed headers that are not in include/: $private"
for header in extract_entry.h entry_placement.h temporary_name.h temporary_files.h console.h; do
  [ -z "$(find "$work/linux" -name "$header")" ] || fail "the private header $header is installed"
done
cmake -S examples/list_and_print -B "$work/linux-example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/linux" >/dev/null
cmake --build "$work/linux-example" >/dev/null
check linux "$work/linux-example/list_and_print" "$linux_build/kebunpack"
cmake -S examples/extract -B "$work/linux-extract" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/linux" >/dev/null
cmake --build "$work/linux-extract" >/dev/null
cp examples/sample.keb "$work/sample.keb"
"$linux_build/make_sample" --hostile "$work/hostile.keb"
extraction linux "$work/linux-extract/extract" "$source/$linux_build/kebunpack" sample.keb sample
extraction linux "$work/linux-extract/extract" "$source/$linux_build/kebunpack" hostile.keb hostile

# c_tasks LABEL RUN KEBUNPACK: examples/c/keb_tasks (RUN, a command taking its arguments after it)
# lists the sample as `kebunpack l --tsv` does, extracts one entry as `kebunpack p` prints it,
# extracts the sample and the hostile archive as `kebunpack e` does (see extraction), and packs a
# folder into an archive that kebunpack extracts back to the same folder.
c_tasks() {
  local label=$1 run=$2 kebunpack=$3
  $run list examples/sample.keb | tr -d '\r' >"$work/c-list.$label"
  $kebunpack l examples/sample.keb --tsv 2>/dev/null | tail -n +2 | tr -d '\r' | cut -f1,2 | sed 's/\\\\/\\/g' >"$work/c-expected.$label"
  diff "$work/c-expected.$label" "$work/c-list.$label" || fail "$label: keb_tasks lists the sample differently"
  (
    cd "$work"
    rm -rf "c-one.$label" "c-packed.$label" "c-back.$label" "c-packed.$label.keb"
    $run extract sample.keb "c-one.$label" 'maps\one.bin' | tr -d '\r' >"c-one.$label.out"
    [ "$(cat "c-one.$label.out")" = 'extracted maps\one.bin' ] || fail "$label: keb_tasks extract of one entry said: $(cat "c-one.$label.out")"
    [ "$(find "c-one.$label" -type f | wc -l)" = 1 ] || fail "$label: keb_tasks extracted more than one entry"
    $kebunpack p sample.keb 'maps\one.bin' 2>/dev/null | cmp - "c-one.$label/maps/one.bin" ||
      fail "$label: the entry keb_tasks extracts differs from kebunpack p"
    $run extract sample.keb "c-packed.$label" >/dev/null
    $run pack "c-packed.$label.keb" "c-packed.$label" | tr -d '\r' | grep -q '^written ' || fail "$label: keb_tasks pack failed"
    $kebunpack e "c-packed.$label.keb" -C "c-back.$label" >/dev/null
    diff -r "c-packed.$label" "c-back.$label" || fail "$label: the folder keb_tasks packs does not extract back as it was"
  )
  extraction "$label" "$run extract" "$kebunpack" sample.keb c-sample
  extraction "$label" "$run extract" "$kebunpack" hostile.keb c-hostile
  echo "$label: keb_tasks lists, extracts one entry and packs a folder as kebunpack does"
}

echo "== The C interface: libkeb.so.1 installed, and examples/c built against it with pkg-config"
pc=$(find "$work/linux" -name keb.pc)
[ -n "$pc" ] || fail "keb.pc is not installed"
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir keb)
so="$libdir/libkeb.so.1"
[ -f "$so" ] || fail "libkeb.so.1 is not installed in $libdir"
soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkeb.so.1 ] || fail "libkeb.so.1 has the soname '$soname'"
others=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | grep -v '^keb_' || true)
[ -z "$others" ] || fail "libkeb.so.1 exports more than keb_ functions: $others"
echo "libkeb.so.1: soname libkeb.so.1, exports only keb_ functions ($(nm -D --defined-only "$so" | grep -c ' T keb_'))"
# shellcheck disable=SC2046 # pkg-config's words are separate arguments
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/c/keb_tasks.c \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs keb) -Wl,-rpath,"$libdir" -o "$work/keb_tasks"
c_tasks linux "$work/keb_tasks" "$source/$linux_build/kebunpack"

if [ "${KEB_CHECK_WINDOWS:-1}" = 0 ]; then
  echo "Windows left out (KEB_CHECK_WINDOWS=0)."
  exit 0
fi
echo "== The library of $windows_build, installed, and the example built with MinGW, run under Wine"
[ -f "$windows_build/kebunpack.exe" ] || fail "$windows_build has no kebunpack.exe: build it first"
cmake --install "$windows_build" --component development --prefix "$work/windows" >/dev/null
# The toolchain looks for packages only below the MinGW root, so the package is named by its place.
cmake -S examples/list_and_print -B "$work/windows-example" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-x86_64.cmake" \
  -Dkeb_DIR="$work/windows/lib/cmake/keb" >/dev/null
cmake --build "$work/windows-example" >/dev/null
export WINEDEBUG=-all WINEPREFIX="$source/$windows_build/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
check windows "/usr/lib/wine/wine64 $work/windows-example/list_and_print.exe" \
  "/usr/lib/wine/wine64 $source/$windows_build/kebunpack.exe"
cmake -S examples/extract -B "$work/windows-extract" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-x86_64.cmake" \
  -Dkeb_DIR="$work/windows/lib/cmake/keb" >/dev/null
cmake --build "$work/windows-extract" >/dev/null
extraction windows "/usr/lib/wine/wine64 $work/windows-extract/extract.exe" \
  "/usr/lib/wine/wine64 $source/$windows_build/kebunpack.exe" sample.keb sample
extraction windows "/usr/lib/wine/wine64 $work/windows-extract/extract.exe" \
  "/usr/lib/wine/wine64 $source/$windows_build/kebunpack.exe" hostile.keb hostile

# windows_c BUILD BITS: examples/c cross-built against the C interface installed from BUILD and
# run under the Wine of BITS beside its keb.dll.
windows_c() {
  local build=$1 bits=$2 prefix wine
  if [ "$bits" = 64 ]; then prefix=x86_64-w64-mingw32 wine=/usr/lib/wine/wine64; else prefix=i686-w64-mingw32 wine=/usr/lib/wine/wine; fi
  [ -f "$build/capi/keb.dll" ] || fail "$build has no capi/keb.dll: build it first"
  local installed="$work/windows-c$bits"
  cmake --install "$build" --component development --prefix "$installed" >/dev/null
  for file in bin/keb.dll lib/libkeb.dll.a lib/keb.def include/keb/keb.h lib/pkgconfig/keb.pc; do
    [ -f "$installed/$file" ] || fail "$build installs no $file"
  done
  local exports
  exports=$(sed -n '/^EXPORTS/,$p' "$installed/lib/keb.def" | tail -n +2 | awk '{print $1}' | sed 's/@.*//')
  [ -n "$exports" ] && [ -z "$(grep -v '^keb_' <<<"$exports" || true)" ] ||
    fail "keb.dll of $build exports more than keb_ functions: $exports"
  mkdir -p "$work/c-win$bits"
  "$prefix-gcc-posix" -std=c99 -Wall -Wextra -Wpedantic -Werror examples/c/keb_tasks.c -I"$installed/include" \
    -L"$installed/lib" -lkeb -o "$work/c-win$bits/keb_tasks.exe"
  cp "$installed/bin/keb.dll" "$work/c-win$bits/"
  c_tasks "windows$bits" "$wine $work/c-win$bits/keb_tasks.exe" "$wine $source/$build/kebunpack.exe"
}
echo "== The C interface: keb.dll of the 64-bit build, examples/c cross-built against it, run under Wine"
windows_c "$windows_build" 64
echo "== The C interface: keb.dll of the 32-bit build, examples/c cross-built against it, run under 32-bit Wine"
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  export WINEPREFIX="$source/$windows32_build/wineprefix" WINEARCH=win32
  windows_c "$windows32_build" 32
else
  echo "!! This kernel does not run 32-bit programs: the 32-bit keb.dll is not run here."
fi
echo "The library checked."
