#!/usr/bin/env bash
# Checks kebview.exe of a Windows build through its real window, under Wine on a virtual X display
# (Xvfb), driven by the build's tests/kebview_driver.exe (which reads the list view of the other
# process and sends it the window's own commands):
#   - examples/sample.keb given on the command line opens; the window's title names it; its list
#     shows every entry, its size, position and how it is stored, as kebunpack.exe l --tsv of the
#     same build lists them; the status bar counts them; a screenshot of the main window (with the
#     third entry's text in the preview) is kept as BUILD_DIR/kebview.png;
#   - two rows selected and extracted through the window's extraction command land byte for byte as
#     kebunpack.exe e extracts them, and nothing else does; extracting all makes kebunpack's tree;
#     no dialog follows a run where all went well;
#   - Delete on a selected row asks first: "No" leaves the archive byte for byte, "Yes" removes the
#     entry (the list is read again, and kebunpack.exe extracts the rest as before);
#   - entries packed (inverted) by kebpack.exe preview as a PNG and a GIF image that Windows
#     decodes, as hex and as text (the status bar names the kind);
#   - the hostile sample (make_sample --hostile): each refused name is marked with the reason
#     kebunpack.exe t gives for it, and extracting all ends in one dialog that lists the refusals;
#   - a file that is no archive: the message box says so in the tools' words, and the window stays
#     usable (another archive opens in it), with the keyboard focus back in the list;
#   - names packed by kebpack.exe in the ANSI code page show as such, and extracting all makes
#     kebunpack's tree; Ins and Shift+Ins in the filter box open no dialog; every message box fits
#     the work area (a report with a long path too);
#   - an archive cut short: the entry whose data runs past the end is marked with the reason that
#     kebunpack.exe t gives, and the status bar counts only the bytes present;
#   - con.keb named in full opens in kebview.exe and in kebunpack.exe.
# What Wine cannot show: a drag from the list onto an Explorer window (no Explorer, no window
# manager here); the drag's extraction is the same library call as the command's.
#
# Usage: bash scripts/check_viewer.sh BUILD_DIR WINE_LOADER
#   e.g. bash scripts/check_viewer.sh build/windows-x64 /usr/lib/wine/wine64
#        bash scripts/check_viewer.sh build/windows-i686 /usr/lib/wine/wine
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check_viewer.sh BUILD_DIR WINE_LOADER}
loader=${2:?usage: check_viewer.sh BUILD_DIR WINE_LOADER}
root=$(pwd)
build=$(cd "$build" && pwd)
for program in kebview.exe tests/kebview_driver.exe kebunpack.exe kebpack.exe make_sample.exe; do
  [ -f "$build/$program" ] || { echo "check_viewer: $build/$program is missing"; exit 1; }
done
work=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$build/wineprefix-viewer"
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
fail() { echo "check_viewer: $*"; exit 1; }

# A display of its own: the first free number from 90 on.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

windows() { printf 'Z:%s' "${1//\//\\}"; }
drive() { "$loader" "$build/tests/kebview_driver.exe" "$@" | tr -d '\r'; }
start_viewer() {
  "$loader" "$build/kebview.exe" "$@" >/dev/null 2>&1 &
  viewer=$!
  drive wait >/dev/null || fail "kebview's window did not appear for $*"
}
stop_viewer() {
  drive close >/dev/null || true
  wait "$viewer" 2>/dev/null || true
  viewer=""
}

cp examples/sample.keb "$work/sample.keb"
"$loader" "$build/make_sample.exe" --hostile "$(windows "$work/hostile.keb")" >/dev/null
printf 'This is a text file, not a KEB archive.\n%.0s' $(seq 20) >"$work/notes.keb"

echo "== kebview.exe shows examples/sample.keb"
start_viewer "$(windows "$work/sample.keb")"
title=$(drive wait)
[ "$title" = "$(windows "$work/sample.keb") - kebview" ] || fail "the title is '$title'"
# The list as kebunpack lists it: "#, name, size, position (hex), stored, refused".
# (The TSV doubles each backslash of a name.)
expected=$("$loader" "$build/kebunpack.exe" l "$(windows "$work/sample.keb")" --tsv 2>/dev/null | tr -d '\r' |
  awk -F'\t' 'NR > 1 { gsub(/\\\\/, "\\", $1); printf "%d\t%s\t%s\t%08X\t%s\t\n", NR - 1, $1, $2, $3, ($4 == 1 ? "inverted" : "plain") }')
[ -n "$expected" ] || fail "kebunpack.exe listed nothing"
shown=$(drive rows)
[ "$shown" = "$expected" ] || fail "the list shows
$shown
and kebunpack lists
$expected"
status=$(drive status)
[[ "$status" == "3 of 3 entries, "* ]] || fail "the status bar says '$status'"
# The screenshot: the main window alone (cut from the screen where the window says it is), with the
# text of the third entry in the preview.
drive select 2
geometry=$(drive geometry)
import -window root -crop "$geometry" +repage "$build/kebview.png" || fail "no screenshot"
echo "screenshot: $build/kebview.png"

echo "== Two rows extracted through the window's command, and then all of them"
"$loader" "$build/kebunpack.exe" e "$(windows "$work/sample.keb")" -C "$(windows "$work/reference")" >/dev/null 2>&1
drive select 0 2
status=$(drive status)
[[ "$status" == *"| 2 selected, "* ]] || fail "after selecting two rows the status bar says '$status'"
drive extract-selected "$(windows "$work/chosen")" || fail "the extraction of two rows did not run"
if drive message 1 >"$work/box"; then fail "a dialog followed a clean extraction: $(cat "$work/box")"; fi
chosen=$(printf '%s\n' "$shown" | sed -n '1p;3p' | cut -f2 | tr '\\' '/' | sort)
made=$(cd "$work/chosen" && find . -type f | sed 's|^\./||' | sort)
[ "$made" = "$chosen" ] || fail "the two rows made
$made
instead of
$chosen"
while read -r name; do
  cmp "$work/chosen/$name" "$work/reference/$name" || fail "'$name' differs from kebunpack's"
done <<<"$chosen"
drive extract-all "$(windows "$work/all")" || fail "the extraction of all did not run"
diff -r "$work/all" "$work/reference" || fail "extracting all made another tree than kebunpack's"

echo "== An edit through the window: the second row deleted, once confirmed"
cp "$work/sample.keb" "$work/edited.keb"
drive open "$(windows "$work/edited.keb")"
sleep 1
drive select 1
drive command 123  # Archive > Delete selected (IDM_DELETE)
question=$(drive message 10 no) || fail "no question before deleting"
[ "$question" = "Delete 1 entry from the archive?" ] || fail "the question is '$question'"
cmp "$work/sample.keb" "$work/edited.keb" || fail "the archive changed although the deletion was not confirmed"
drive command 123
drive message 10 yes >/dev/null || fail "no question before deleting"
sleep 2
after=$(printf '%s\n' "$shown" | sed -n '1p;3p' | cut -f2)
[ "$(drive rows | cut -f2)" = "$after" ] || fail "after deleting the second row the list shows
$(drive rows)"
"$loader" "$build/kebunpack.exe" e "$(windows "$work/edited.keb")" -C "$(windows "$work/edited")" >/dev/null 2>&1
diff -r "$work/edited" "$work/reference" -x one.bin -x maps >/dev/null || fail "the edited archive lost more than its entry"
[ ! -e "$work/edited/maps" ] || fail "the deleted entry is still in the archive"
stop_viewer

echo "== Previews: text, an image that Windows decodes (through WIC), and hex"
mkdir -p "$work/pictures"
convert -size 40x30 xc:'#2F6DB5' "$work/pictures/blue.png"
convert -size 40x30 xc:'#F2C14E' "$work/pictures/yellow.gif"
printf 'not text \001\002\003' >"$work/pictures/raw.bin"
printf 'plain words\n' >"$work/pictures/words.txt"
(cd "$work/pictures" && "$loader" "$build/kebpack.exe" -i "$(windows "$work/pictures.keb")" blue.png yellow.gif raw.bin words.txt >/dev/null 2>&1) ||
  fail "kebpack.exe could not pack the pictures"
start_viewer "$(windows "$work/pictures.keb")"
previews=""
row=0
while IFS=$'\t' read -r _ name _; do
  drive select "$row"
  previews+="$name: $(drive status | sed 's/.* | //')"$'\n'
  row=$((row + 1))
done <<<"$(drive rows)"
[ "$(LC_ALL=C sort <<<"${previews%$'\n'}")" = "$(printf '%s\n' 'blue.png: PNG image' 'raw.bin: hex' 'words.txt: text' 'yellow.gif: GIF image')" ] ||
  fail "the previews are
$previews"
stop_viewer

echo "== The hostile sample: refused names marked, and one dialog after extracting all"
start_viewer "$(windows "$work/hostile.keb")"
rows=$(drive rows)
# (kebunpack's status is 1 here: entries were refused.)
"$loader" "$build/kebunpack.exe" t "$(windows "$work/hostile.keb")" >"$work/tested" 2>&1 || true
reasons=$(tr -d '\r' <"$work/tested" | sed -n "s/^Refusing to extract '\(.*\)': \(.*\)\.$/\1\t\2/p")
[ -n "$reasons" ] || fail "kebunpack.exe t refused nothing in the hostile sample"
while IFS=$'\t' read -r name reason; do
  # (Through the environment: awk -v would take the backslashes of a name for escapes.)
  printf '%s\n' "$rows" | n=$name r=$reason awk -F'\t' '$2 == ENVIRON["n"] && $6 == ENVIRON["r"] { found = 1 } END { exit !found }' ||
    fail "'$name' is not marked '$reason' in
$rows"
done <<<"$reasons"
printf '%s\n' "$rows" | awk -F'\t' '$2 == "ok\\first.txt" && $6 == "" { found = 1 } END { exit !found }' ||
  fail "'ok\\first.txt' is marked"
drive extract-all "$(windows "$work/hostile-out")" || fail "the extraction of the hostile sample did not run"
box=$(drive message 10) || fail "no dialog after extracting the hostile sample"
while IFS=$'\t' read -r name reason; do
  grep -qxF "Refusing to extract '$name': $reason." <<<"$box" || fail "the dialog does not list '$name':
$box"
done <<<"$reasons"
stop_viewer

echo "== A file that is no archive: the message, and the window stays usable"
start_viewer "$(windows "$work/notes.keb")"
box=$(drive message 10) || fail "no message box for a file that is no archive"
[ "$box" = "File '$(windows "$work/notes.keb")' is not correct KEB file..." ] || fail "the message box says '$box'"
[ "$(drive wait)" = "kebview" ] || fail "the title names the file that is no archive"
[ "$(drive focus)" = "SysListView32" ] || fail "after the message box the focus is in '$(drive focus)', not the list"
drive open "$(windows "$work/sample.keb")"
sleep 1
[ "$(drive rows | wc -l)" = 3 ] || fail "the window opens nothing after the message"
stop_viewer

echo "== Names in the ANSI code page, data past the end of the file, keys of the filter box, a long report"
mkdir -p "$work/ansi"
printf 'acute\n' >"$work/ansi/caf$(printf '\303\251').txt"
printf 'grave\n' >"$work/ansi/caf$(printf '\303\250').txt"
head -c 10000 /dev/zero | tr '\0' 'z' >"$work/ansi/zz.bin"
(cd "$work/ansi" && "$loader" "$build/kebpack.exe" "$(windows "$work/ansi.keb")" "caf$(printf '\303\251').txt" \
  "caf$(printf '\303\250').txt" zz.bin >/dev/null 2>&1) || fail "kebpack.exe could not pack the names"
start_viewer "$(windows "$work/ansi.keb")"
names=$(drive rows | cut -f2 | LC_ALL=C sort | tr '\n' ' ')
[ "$names" = "caf$(printf '\303\250').txt caf$(printf '\303\251').txt zz.bin " ] || fail "the names shown are '$names'"
"$loader" "$build/kebunpack.exe" e "$(windows "$work/ansi.keb")" -C "$(windows "$work/ansi-reference")" >/dev/null 2>&1
drive extract-all "$(windows "$work/ansi-all")" || fail "the extraction of the ANSI names did not run"
diff -r "$work/ansi-all" "$work/ansi-reference" || fail "extracting the ANSI names made another tree than kebunpack's"
# Ctrl+F puts the focus in the filter box, where Shift+Ins and Ins paste (no Add dialog opens).
drive command 131
[ "$(drive focus)" = "Edit" ] || fail "Filter put the focus in '$(drive focus)'"
xdotool key shift+Insert Insert
if drive message 2 >/dev/null 2>&1; then fail "Ins in the filter box opened a dialog"; fi
# A report wider than the screen would be: an extraction into a long path below a file.
long="$work/ansi/zz.bin/$(printf 'folder%.0s' $(seq 40))/$(printf 'deeper%.0s' $(seq 40))"
drive extract-all "$(windows "$long")" >/dev/null 2>&1 || true
drive message 10 >/dev/null || fail "the report of a failed extraction is missing or wider than the work area"
stop_viewer
# The last entry's data (zz.bin's, last in name order) cut to its first 5000 bytes.
kept=$(($(stat -c %s "$work/ansi.keb") - 5000))
head -c "$kept" "$work/ansi.keb" >"$work/cut.keb"
start_viewer "$(windows "$work/cut.keb")"
status=$(drive status)
[[ "$status" == "3 of 3 entries, "*" bytes, 1 cut short | "* ]] || fail "for a cut archive the status bar says '$status'"
total=$(sed 's/^3 of 3 entries, \([0-9,]*\) bytes.*/\1/' <<<"$status" | tr -d ,)
[ "$total" -le "$kept" ] || fail "the status bar sums $total bytes of a file of $kept"
"$loader" "$build/kebunpack.exe" t "$(windows "$work/cut.keb")" >"$work/cut-tested" 2>&1 || true
reason=$(tr -d '\r' <"$work/cut-tested" | sed -n "s/^File 'zz.bin' is truncated: \(.*\)\.$/\1/p")
[ -n "$reason" ] || fail "kebunpack.exe t did not report zz.bin cut short: $(cat "$work/cut-tested")"
drive rows | n=zz.bin r="$reason" awk -F'\t' '$2 == ENVIRON["n"] && $6 == ENVIRON["r"] { found = 1 } END { exit !found }' ||
  fail "zz.bin is not marked '$reason' in
$(drive rows)"
stop_viewer

echo "== con.keb, named in full, opens (a device's name does not take the path)"
cp "$work/sample.keb" "$work/con.keb"
start_viewer "$(windows "$work/con.keb")"
[ "$(drive rows | wc -l)" = 3 ] || fail "con.keb shows '$(drive rows)'"
stop_viewer
"$loader" "$build/kebunpack.exe" l "$(windows "$work/con.keb")" >"$work/con-listed" 2>&1 || fail "kebunpack.exe cannot list con.keb: $(cat "$work/con-listed")"
echo "check_viewer: all checks passed for $build"
