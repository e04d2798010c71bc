#!/usr/bin/env bash
# Checks the Windows installers that scripts/package.sh made in dist/ (packaging/windows/kebunpack.nsi):
# each is the right kind of Windows program, and under Wine, in a fresh prefix of its own, for the
# current user and for all users in turn:
#   - installs silently (/S, with /PATH, and /ALLUSERS for all users) and gives exit status 0;
#   - puts exactly the expected files in the install folder and the Start menu;
#   - registers what it says (wine reg query): the entry in Apps & features (name, version, publisher,
#     size, uninstaller), the .keb file type "KEB archive" and its Explorer commands, the PATH entry,
#     appended to what the PATH held before;
#   - its "Extract here" command, the command line from the registry with the archive and its folder
#     put in as Explorer puts them (%1, %W), run from a batch file, extracts the sample archive into
#     the folder that holds it, the same tree as kebunpack on Linux makes; "Test archive" says sound;
#   - .keb opens in kebview (a double click), with List contents, Extract here, Extract to its own
#     folder and Test archive on the menu; kebview has a Start menu entry; the command prompt's
#     shortcut starts in the profile of whoever opens it;
#   - installed again over itself with /PATH and /DEV (an upgrade in place, with the files for
#     developers), then uninstalled: no PATH entry, file or folder of its own is left;
#   - uninstalls silently and leaves no file, key or PATH entry of its own, the PATH exactly as it
#     was, .keb naming again the file type it named before, and kebview's settings gone.
# The 64-bit installer runs under /usr/lib/wine/wine64, the 32-bit one under /usr/lib/wine/wine,
# which a kernel without 32-bit support cannot start: then the 32-bit installer is checked only as
# a file, and the script says so loudly.
#
# Usage: bash scripts/check_installer.sh [BITS...]   (64 and 32 unless named)
#
# What Wine cannot show: Explorer itself (its menus, a drop onto a program, the window it opens for
# a console program), UAC's elevation (Wine's user is an administrator), and the look of the pages
# of an installer run without /S.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(kebunpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
cleanup() {
  # Wine's processes of each prefix end before the prefix is removed.
  for prefix in "$work"/prefix-*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_installer: $*"; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The tree that extracting the sample gives, made by the Linux kebunpack of any build there is.
linux_kebunpack=""
for candidate in build/default/kebunpack build/ci/kebunpack; do
  [ -x "$candidate" ] && { linux_kebunpack=$candidate; break; }
done
[ -n "$linux_kebunpack" ] || fail "no Linux kebunpack in build/default or build/ci: build one first"
mkdir -p "$work/reference"
(cd "$work/reference" && "$OLDPWD/$linux_kebunpack" e "$OLDPWD/examples/sample.keb" >/dev/null)

# A Windows path in the prefix, as a path here (C:\ is the prefix's drive_c).
unix_path() { local p=${1#[Cc]:\\}; echo "$WINEPREFIX/drive_c/${p//\\//}"; }
# The value of `name` ("" for the default) in key `key`, as one line; empty when there is none.
reg_value() {
  local key=$1 name=$2 args
  if [ -z "$name" ]; then args=(/ve); else args=(/v "$name"); fi
  "$loader" reg query "$key" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    [^ ].*    REG_[A-Z_]*    \{0,1\}//p' | head -n 1
}
key_exists() { "$loader" reg query "$1" >/dev/null 2>&1; }
expect_value() {  # key name expected
  local got
  got=$(reg_value "$1" "$2")
  [ "$got" == "$3" ] || fail "$label: $1 ${2:-(default)} is '$got', not '$3'"
}
# Runs a Windows command line in the prefix from a batch file, with its output kept.
run_line() {
  local line=$1
  printf '@%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$line" >"$WINEPREFIX/drive_c/run.bat"
  "$loader" cmd /c 'C:\run.bat' </dev/null >"$work/line.out" 2>&1
}

check_installer() {  # bits mode(user|all)
  local bits=$1 mode=$2
  setup="dist/kebunpack-${version}-win${bits}-setup.exe"
  label="win${bits} installer, $mode"
  echo "== $label"
  export WINEPREFIX="$work/prefix-$bits-$mode"
  if [ "$bits" = 32 ]; then export WINEARCH=win32; else export WINEARCH=win64; fi
  "$loader" wineboot --init >/dev/null 2>&1 || fail "$label: Wine cannot make a prefix"
  "$wineserver" -w

  local root instdir environment path_key menu options=(/S /PATH)
  if [ "$mode" = all ]; then
    root=HKLM
    options+=(/ALLUSERS)
    if [ "$bits" = 64 ]; then instdir='C:\Program Files\kebunpack'; else instdir='C:\Program Files\kebunpack'; fi
    path_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
    menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/kebunpack"
  else
    root=HKCU
    local user
    user=$("$loader" cmd /c 'echo %USERNAME%' </dev/null 2>/dev/null | tr -d '\r\n')
    instdir="C:\\users\\$user\\AppData\\Local\\Programs\\kebunpack"
    path_key='HKCU\Environment'
    menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/kebunpack"
  fi
  # A PATH that the install appends to and the uninstall must give back as it was.
  "$loader" reg add "$path_key" /v Path /t REG_EXPAND_SZ /d 'C:\keep;D:\tools' /f >/dev/null 2>&1
  "$wineserver" -w
  local path_before
  path_before=$(reg_value "$path_key" Path)
  (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$work/files-before"
  # Another program's file type for .keb, which the uninstall gives back.
  local classes_before="$([ "$mode" = all ] && echo HKLM || echo HKCU)\\Software\\Classes"
  "$loader" reg add "$classes_before\\.keb" /ve /d other.type /f >/dev/null 2>&1
  "$wineserver" -w

  "$loader" "$setup" "${options[@]}" </dev/null >/dev/null 2>&1 || fail "$label: the silent install failed"
  "$wineserver" -w

  local dir
  dir=$(unix_path "$instdir")
  [ -d "$dir" ] || fail "$label: nothing in $instdir"
  local expected
  expected=$(printf '%s\n' LICENSE.txt README.txt kebpack.exe kebunpack.exe kebview.exe uninstall.exe; (cd docs && ls -1 -- *.md | sed 's|^|docs/|'))
  diff <(sort <<<"$expected") <(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "$label: unexpected files in $instdir (< expected, > found)"
  diff <(printf '%s\n' "README.lnk" "Uninstall kebunpack.lnk" "kebunpack command prompt.lnk" "kebview.lnk") \
       <(ls -1 "$menu" 2>/dev/null | LC_ALL=C sort) || fail "$label: unexpected Start menu entries (< expected, > found)"
  strings -el "$menu/kebunpack command prompt.lnk" | grep -qF 'cd /d "%USERPROFILE%"' ||
    fail "$label: the command prompt does not start in the profile of whoever opens it"

  local uninstall="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\kebunpack"
  local classes="$root\\Software\\Classes"
  local exe="$instdir\\kebunpack.exe"
  expect_value "$uninstall" DisplayName "kebunpack $version (${bits}-bit)"
  expect_value "$uninstall" DisplayVersion "$version"
  expect_value "$uninstall" Publisher "The kebunpack authors"
  expect_value "$uninstall" InstallLocation "$instdir"
  expect_value "$uninstall" UninstallString "\"$instdir\\uninstall.exe\""
  expect_value "$uninstall" QuietUninstallString "\"$instdir\\uninstall.exe\" /S"
  local size
  size=$(reg_value "$uninstall" EstimatedSize)
  [[ "$size" =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 100 ] || fail "$label: EstimatedSize is '$size'"
  echo "Apps & features: kebunpack $version (${bits}-bit), $((size)) KiB"
  expect_value "$classes\\.keb" "" kebunpack.archive
  expect_value "$classes\\kebunpack.archive" "" "KEB archive"
  expect_value "$classes\\kebunpack.archive\\shell\\open" "" "Open"
  expect_value "$classes\\kebunpack.archive\\shell\\open\\command" "" "\"$instdir\\kebview.exe\" \"%1\""
  expect_value "$classes\\kebunpack.archive\\shell\\list" "" "List contents"
  expect_value "$classes\\kebunpack.archive\\shell\\list\\command" "" "\"$exe\" l \"%1\""
  expect_value "$classes\\kebunpack.archive\\shell\\extracthere" "" "Extract here"
  expect_value "$classes\\kebunpack.archive\\shell\\extracthere\\command" "" "\"$exe\" e \"%1\" -C \"%W\\.\""
  expect_value "$classes\\kebunpack.archive\\shell\\extractfolder" "" "Extract to its own folder"
  expect_value "$classes\\kebunpack.archive\\shell\\extractfolder\\command" "" "\"$exe\" \"%1\""
  expect_value "$classes\\kebunpack.archive\\shell\\test" "" "Test archive"
  expect_value "$classes\\kebunpack.archive\\shell\\test\\command" "" "\"$exe\" t \"%1\""
  expect_value "$path_key" Path "$path_before;$instdir"

  # Explorer's "Extract here" on a copy of the sample in a folder of its own.
  mkdir -p "$WINEPREFIX/drive_c/games"
  cp examples/sample.keb "$WINEPREFIX/drive_c/games/sample.keb"
  local command line
  command=$(reg_value "$classes\\kebunpack.archive\\shell\\extracthere\\command" "")
  line=${command//%1/'C:\games\sample.keb'}
  line=${line//%W/'C:\games'}
  run_line "$line" || { cat "$work/line.out"; fail "$label: Extract here failed: $line"; }
  rm "$WINEPREFIX/drive_c/games/sample.keb"
  diff -r "$work/reference" "$WINEPREFIX/drive_c/games" || fail "$label: Extract here gave another tree"
  rm -rf "$WINEPREFIX/drive_c/games"
  # The same with the archive at a drive's root, where Explorer's %W is "K:\".
  mkdir -p "$work/drive-k-$bits-$mode"
  ln -sfn "$work/drive-k-$bits-$mode" "$WINEPREFIX/dosdevices/k:"
  cp examples/sample.keb "$work/drive-k-$bits-$mode/sample.keb"
  line=${command//%1/'K:\sample.keb'}
  line=${line//%W/'K:\'}
  run_line "$line" || { cat "$work/line.out"; fail "$label: Extract here at a drive's root failed: $line"; }
  rm "$work/drive-k-$bits-$mode/sample.keb"
  diff -r "$work/reference" "$work/drive-k-$bits-$mode" || fail "$label: Extract here at a drive's root gave another tree"
  rm -f "$WINEPREFIX/dosdevices/k:"
  mkdir -p "$WINEPREFIX/drive_c/games"
  cp examples/sample.keb "$WINEPREFIX/drive_c/games/sample.keb"
  command=$(reg_value "$classes\\kebunpack.archive\\shell\\test\\command" "")
  run_line "${command//%1/'C:\games\sample.keb'}" || { cat "$work/line.out"; fail "$label: Test archive failed"; }
  grep -q "KEB file 'C:\\\\games\\\\sample.keb' is sound" "$work/line.out" || { cat "$work/line.out"; fail "$label: Test archive did not say sound"; }
  rm -rf "$WINEPREFIX/drive_c/games" "$WINEPREFIX/drive_c/run.bat"
  "$wineserver" -w

  # Installed again over itself, with /PATH again and the files for developers: an upgrade in place.
  "$loader" "$setup" "${options[@]}" /DEV </dev/null >/dev/null 2>&1 || fail "$label: the second install failed"
  "$wineserver" -w
  for file in keb.dll 'include\keb\keb.h' 'lib\libkeb.dll.a' 'lib\keb.def'; do
    [ -f "$(unix_path "$instdir\\$file")" ] || fail "$label: /DEV did not install $file"
  done
  expect_value "$path_key" Path "$path_before;$instdir"
  # kebview's settings, as it writes them.
  "$loader" reg add 'HKCU\Software\kebunpack\kebview' /v Width /t REG_DWORD /d 800 /f >/dev/null 2>&1
  "$wineserver" -w

  "$loader" "$(unix_path "$instdir\\uninstall.exe")" /S </dev/null >/dev/null 2>&1 || fail "$label: the silent uninstall failed"
  # The uninstaller runs on from a copy of itself in the temporary folder: wait for it to end.
  "$wineserver" -w
  [ ! -e "$dir" ] || { find "$dir"; fail "$label: $instdir is still there"; }
  [ ! -e "$menu" ] || fail "$label: the Start menu folder is still there"
  for key in "$uninstall" "$classes\\kebunpack.archive" 'HKCU\Software\kebunpack'; do
    if key_exists "$key"; then fail "$label: $key is still there"; fi
  done
  expect_value "$classes\\.keb" "" other.type
  expect_value "$path_key" Path "$path_before"
  # No file of its own anywhere in the prefix (Wine's own temporary and cache files aside).
  (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$work/files-after"
  diff "$work/files-before" "$work/files-after" | grep '^[<>]' | grep -v -i -e '/temp' -e '/cache' -e 'INetCache' >"$work/files-diff" || true
  if [ -s "$work/files-diff" ]; then cat "$work/files-diff"; fail "$label: files differ after the uninstall"; fi
  if [ "$mode" = user ]; then
    # A PATH longer than the installer's strings hold (1023 characters) reads as empty there: it
    # must be left exactly as it was, not replaced by the install folder alone.
    local long='C:\keep'
    for n in $(seq 1000 1149); do long+=";C:\\long$n"; done
    "$loader" reg add "$path_key" /v Path /t REG_EXPAND_SZ /d "$long" /f >/dev/null 2>&1
    "$wineserver" -w
    path_before=$(reg_value "$path_key" Path)
    [ ${#path_before} -gt 1100 ] || fail "$label: could not set a long PATH (${#path_before} characters)"
    "$loader" "$setup" "${options[@]}" </dev/null >/dev/null 2>&1 || fail "$label: the install with a long PATH failed"
    "$wineserver" -w
    expect_value "$path_key" Path "$path_before"
    "$loader" "$(unix_path "$instdir\\uninstall.exe")" /S </dev/null >/dev/null 2>&1 || fail "$label: the second uninstall failed"
    "$wineserver" -w
    expect_value "$path_key" Path "$path_before"
    [ ! -e "$dir" ] || fail "$label: $instdir is still there after the second uninstall"
  fi
  "$wineserver" -k 2>/dev/null || true
  echo "$label: installed, registered, extracted, uninstalled"
}

for bits in ${*:-64 32}; do
  setup="dist/kebunpack-${version}-win${bits}-setup.exe"
  [ -f "$setup" ] || fail "$setup is missing"
  if [ $bits = 64 ]; then kind="PE32+ executable (GUI) x86-64"; loader=/usr/lib/wine/wine64
  else kind="PE32 executable (GUI) Intel 80386"; loader=/usr/lib/wine/wine; fi
  wineserver=/usr/lib/wine/wineserver
  description=$(file -b "$setup")
  echo "$setup: $(stat -c %s "$setup") bytes, $description"
  [[ "$description" == "$kind"* ]] || fail "$setup is not a $kind"
  resource=$(strings -el -n 3 "$setup" | tr '\n' '|')
  for field in "ProductName|kebunpack|" "ProductVersion|$version|" "CompanyName|The kebunpack authors|"; do
    [[ "$resource" == *"$field"* ]] || fail "$setup has no version resource field '$field'"
  done
  if ! "$loader" --version >/dev/null 2>&1; then
    reason=$( ("$loader" --version 2>&1 || true) | tail -n 1 | sed 's/.*: //')
    echo "!! This kernel does not run 32-bit programs: starting $loader fails ($reason)."
    echo "!! The 32-bit installer is built and checked as a file, but NOT installed and tested under Wine."
    continue
  fi
  check_installer "$bits" user
  check_installer "$bits" all
done
echo "Installers checked."
