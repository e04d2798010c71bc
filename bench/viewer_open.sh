#!/usr/bin/env bash
# Measures kebview.exe opening a 1 000 000-entry archive under Wine on a virtual display: how long
# until its list can give the first row, how long until every record is read, and how much the
# window's process grew (its resident memory, from /proc, before and after the open), per entry and
# beside the names' own bytes. The archive is bench/make_bench_data's "million" (files of 16-48
# bytes in 1 110 nested directories). Timing is for this benchmark only; no test asserts it.
#
#   bash bench/viewer_open.sh [WINDOWS_BUILD_DIR] [WINE_LOADER] [RUNS]
#        defaults: build/windows-x64 /usr/lib/wine/wine64 3; the data generator is build/ci's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/windows-x64}" && pwd)
loader=${2:-/usr/lib/wine/wine64}
runs=${3:-3}
generator=build/ci/bench/make_bench_data
[ -x "$generator" ] || { echo "viewer_open: $generator is missing (cmake --build --preset ci)"; exit 1; }
work=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$build/wineprefix-viewer"
[[ "$loader" == */wine ]] && export WINEARCH=win32
xvfb=""
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null || true
  "$(dirname "$loader")/wineserver" -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

"$generator" million "$work" >/dev/null
archive="Z:${work//\//\\}\\million.keb"
# The names' own bytes (each with the zero that ends it): what the list must hold beyond its rows.
# (The TSV doubles each backslash of a name.)
names=$(build/ci/kebunpack l "$work/million.keb" --tsv 2>/dev/null | awk -F'\t' 'NR > 1 { gsub(/\\\\/, "\\", $1); n += length($1) + 1 } END { print n }')
drive() { "$loader" "$build/tests/kebview_driver.exe" "$@" | tr -d '\r'; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
echo "kebview.exe of $build opening a 1 000 000-entry archive"
for run in $(seq "$runs"); do
  "$loader" "$build/kebview.exe" >/dev/null 2>&1 &
  viewer=$!
  drive wait >/dev/null
  sleep 1
  before=$(rss "$viewer")
  line=$(drive measure "$archive")
  after=$(rss "$viewer")
  grown=$(( (after - before) * 1024 ))
  echo "run $run: $line"
  awk -v g="$grown" -v n="$names" 'BEGIN { printf "       resident memory grew %.1f MB: %.1f bytes per entry, %.1f beside the names (%.1f MB)\n", g / 1e6, g / 1e6, (g - n) / 1e6, n / 1e6 }'
  drive close >/dev/null || true
  wait "$viewer" 2>/dev/null || true
  viewer=""
done
