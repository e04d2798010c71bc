#!/bin/sh
# Runs a Windows program of a cross build under Wine: the CMAKE_CROSSCOMPILING_EMULATOR through which
# ctest lists and runs the tests. The first argument is Wine's loader for the program's kind
# (/usr/lib/wine/wine for 32-bit programs, /usr/lib/wine/wine64 for 64-bit ones), the rest the
# program and its arguments.
#
# The first program of a Wine session starts the session's background processes (wineserver,
# services.exe and others). They inherit the program's standard output and error, and they stay
# until some seconds after the session's last program has ended. ctest waits for the output it reads
# to be closed, so every test would last those seconds as well. The program therefore writes into a
# file, which is handed on to ctest once the program has ended.
loader=$1
shift
# Each test is a Wine program of its own. The session's server ends some seconds after its last
# program, and a program that starts just as it ends is dropped: "recvmsg: Connection reset by peer",
# or status 9009 from cmd for the program it was starting (seen about once in a thousand starts). One
# server for the whole run, kept for a minute after its last program, leaves no such moment between
# tests. (When one is running already this only says so, and is quiet.)
if [ -n "${WINEPREFIX:-}" ]; then
  mkdir -p "$WINEPREFIX"
  "$(dirname "$loader")/wineserver" -p60 >/dev/null 2>&1 || true
fi
output=$(mktemp) || exit 1
"$loader" "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status
