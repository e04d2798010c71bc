#!/usr/bin/env bash
# Runs the 64-bit kebunpack.exe and kebpack.exe of a Windows build under Wine as Explorer starts
# them: in a console of their own. `script` gives Wine a terminal, and Wine then makes a console for
# the program alone, as Windows does for a program started from Explorer (GetConsoleProcessList
# lists only it). Checks:
#   - an archive "dropped" (its full path the only argument) is extracted into a new folder beside
#     it, "game (2)" when "game" is taken, the same tree as kebunpack on Linux makes, and the run
#     ends with "Press Enter to close this window.";
#   - the same command line with the output redirected (not a console of its own) prints the usage
#     text, byte for byte as before, and extracts nothing;
#   - Explorer's commands "Test archive" and "List contents" (t or l, then the archive's full path),
#     in a folder that holds files named t and l, test and list: no drop of those files;
#   - a folder "dropped" onto kebpack.exe is packed into <folder>.keb; with that file there, the
#     answer typed ("n") keeps it, "y" replaces it;
#   - paths that the ANSI code page cannot hold (the wide command line) reach their files: typed for
#     kebunpack e and kebpack, and dropped;
#   - in the console, a name in CP1252 shows right with --charset CP1252 (UTF-8 text converted for
#     WriteConsoleW) and without it; redirected, the bytes are exactly what they were (UTF-8 with
#     --charset, the stored byte without).
# What Wine cannot show: Explorer's drop itself and its console window (here a terminal stands in
# for the window), and a Windows console's own code page: Wine's console shows the ANSI bytes of
# a program that does not use WriteConsoleW right anyway, so only the --charset case tells the two
# ways apart here.
#
# Usage: bash scripts/check_windows_console.sh [BUILD_DIR]   (build/windows-x64 unless named)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows-x64}
version=$(sed -n 's/^project(kebunpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
linux=""
for candidate in build/ci build/default; do
  [ -x "$candidate/kebunpack" ] && [ -x "$candidate/kebpack" ] && { linux=$candidate; break; }
done
[ -n "$linux" ] || { echo "check_windows_console: no Linux build in build/ci or build/default"; exit 1; }
work=$(mktemp -d)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$work/prefix"
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_windows_console: $*"; exit 1; }
wine=/usr/lib/wine/wine64
unpack="$PWD/$build/kebunpack.exe"
pack="$PWD/$build/kebpack.exe"
"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w

# Runs a Wine command line in a terminal of its own, with `typed` as what the user types (sent a
# few seconds in, once the program waits); what the terminal showed goes to $work/shown, without the
# terminal's control sequences and line breaks.
in_console() {
  local typed=$1
  shift
  local line
  printf -v line '%q ' "$@"
  # A wide terminal, so that no line of interest is wrapped.
  (sleep 4; printf '%s' "$typed") | timeout 120 script -qfec "stty cols 400 rows 50; $line" "$work/typescript" >/dev/null 2>&1 ||
    { cat "$work/typescript" 2>/dev/null; fail "in a console, '$*' failed or did not end"; }
  # Wine's console moves the cursor forward over blanks (ESC [ n C): those become n spaces.
  # Its redrawing may still break a line anywhere: the lines are looked for with the breaks taken out.
  perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[a-zA-Z]//g; s/\r//g' "$work/typescript" |
    tr -d '\n' >"$work/shown"
}
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

mkdir -p "$work/reference" "$work/games/game"
(cd "$work/reference" && "$OLDPWD/$linux/kebunpack" e "$OLDPWD/examples/sample.keb" >/dev/null)
cp examples/sample.keb "$work/games/game.keb"
archive=$(windows_path "$work/games/game.keb")

echo "== kebunpack.exe with an archive, output redirected: the usage text"
(cd "$work/games" && "$wine" "$unpack" "$archive" </dev/null >"$work/out" 2>/dev/null) && fail "the usage run ended with status 0"
expected=$'\r\n'"'Varkhold' KEB Files Unpacker."$'\t'"kebunpack $version"$'\r\n'
expected+=$'Usage: kebunpack.exe <operation> <KEBFileName>\r\n\r\nWhere operation is:\r\n\r\n'
expected+=$'\tl - List KEB file\r\n\te - Extract files from KEB file\r\n'
[ "$(cat "$work/out"; echo x)" == "${expected}x" ] || { od -c "$work/out" | head; fail "the usage text differs"; }
[ "$(ls "$work/games")" == $'game\ngame.keb' ] || fail "the usage run made something: $(ls "$work/games")"

echo "== kebunpack.exe with an archive dropped on it, in a console of its own"
in_console $'\r' "$wine" "$unpack" "$archive"
grep -q "Extracting file: maps\\\\one.bin" "$work/shown" || { cat "$work/shown"; fail "no extraction lines"; }
grep -q "Press Enter to close this window." "$work/shown" || { cat "$work/shown"; fail "no closing line"; }
[ -z "$(ls -A "$work/games/game")" ] || fail "the folder 'game' that was there changed"
diff -r "$work/reference" "$work/games/game (2)" || fail "the dropped archive gave another tree in 'game (2)'"

echo "== Explorer's Test archive and List contents, in a folder holding files named t and l"
printf 'not an archive' >"$work/games/t"
printf 'not an archive' >"$work/games/l"
for operation in t l; do
  (cd "$work/games" && in_console $'\r' "$wine" "$unpack" "$operation" "$archive")
  if [ $operation = t ]; then want="is sound"; else want="maps\\\\one.bin"; fi
  grep -q "$want" "$work/shown" || { cat "$work/shown"; fail "'$operation ARCHIVE' was not run as the command it is"; }
done
[ "$(ls "$work/games" | LC_ALL=C sort | tr '\n' ' ')" == "game game (2) game.keb l t " ] ||
  fail "Explorer's commands made something: $(ls "$work/games")"
rm "$work/games/t" "$work/games/l"

echo "== kebpack.exe with a folder dropped on it"
folder=$(windows_path "$work/reference")
in_console $'\r' "$wine" "$pack" "$folder"
grep -q "KEB file '.*reference.keb' is written" "$work/shown" || { cat "$work/shown"; fail "the folder was not packed"; }
mkdir "$work/back"
(cd "$work/back" && "$OLDPWD/$linux/kebunpack" e "$work/reference.keb" >/dev/null)
diff -r "$work/reference" "$work/back" || fail "the packed folder does not extract to the same tree"
printf 'old' >"$work/reference.keb"
in_console $'n\r\r' "$wine" "$pack" "$folder"
grep -q "exists already. Replace it? \[y/N\]" "$work/shown" || { cat "$work/shown"; fail "no question"; }
grep -q "is kept as it was." "$work/shown" || { cat "$work/shown"; fail "'n' did not keep it"; }
[ "$(head -c 4 "$work/reference.keb")" == old ] || fail "'n' replaced the archive"
in_console $'y\r\r' "$wine" "$pack" "$folder"
grep -q "is written" "$work/shown" || { cat "$work/shown"; fail "'y' did not replace it"; }
[ "$(head -c 4 "$work/reference.keb" | tr -d '\0')" != old ] || fail "'y' kept the archive"

echo "== Names in a console: a CP1252 name"
mkdir "$work/names"
printf 'x' >"$work/names/caf"$'\xe9'".txt"
(cd "$work/names" && "$OLDPWD/$linux/kebpack" ../names.keb . >/dev/null)
names=$(windows_path "$work/names.keb")
for charset in "" "--charset CP1252"; do
  # shellcheck disable=SC2086
  in_console $'\r' "$wine" "$unpack" l "$names" $charset
  grep -q "café.txt" "$work/shown" || { grep -a txt "$work/shown" | od -c | head -3; fail "'café.txt' does not show in the console (${charset:-no charset})"; }
  # shellcheck disable=SC2086
  "$wine" "$unpack" l "$names" $charset </dev/null 2>/dev/null | grep -a "txt" >"$work/redirected" || true
  if [ -z "$charset" ]; then want=$'caf\xe9.txt'; else want="café.txt"; fi
  [[ "$(cat "$work/redirected")" == "$want"* ]] || { od -c "$work/redirected" | head -3; fail "redirected, the name's bytes changed (${charset:-no charset})"; }
done
echo "== Paths outside the ANSI code page, typed (redirected) and dropped"
mkdir -p "$work/wide"
cp examples/sample.keb "$work/wide/漢字.keb"
wide_archive=$(windows_path "$work/wide/漢字.keb")
"$wine" "$unpack" e "$wide_archive" -C "$(windows_path "$work/wide/出力")" </dev/null >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "kebunpack.exe could not extract an archive whose path the ANSI code page lacks"; }
diff -r "$work/reference" "$work/wide/出力" || fail "the archive at a wide path gave another tree"
"$wine" "$pack" "$(windows_path "$work/wide/再.keb")" -C "$(windows_path "$work/wide/出力")" . </dev/null >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "kebpack.exe could not pack into a path that the ANSI code page lacks"; }
mkdir "$work/wide/back"
(cd "$work/wide/back" && "$OLDPWD/$linux/kebunpack" e "$work/wide/再.keb" >/dev/null)
diff -r "$work/reference" "$work/wide/back" || fail "the archive packed at a wide path does not extract to the same tree"
in_console $'\r' "$wine" "$unpack" "$wide_archive"
diff -r "$work/reference" "$work/wide/漢字" || { cat "$work/shown"; fail "the archive dropped from a wide path gave another tree"; }
echo "The programs run as Explorer starts them: checked."
