#!/bin/sh
# Runs a Windows program of the windows-x64 build under wine64: the CMAKE_CROSSCOMPILING_EMULATOR
# through which ctest lists and runs the tests.
#
# The first program of a Wine session starts the session's background processes (wineserver,
# services.exe and others). They inherit the program's standard output and error, and they stay
# until some seconds after the session's last program has ended. ctest waits for the output it reads
# to be closed, so every test would last those seconds as well. The program therefore writes into a
# file, which is handed on to ctest once the program has ended.
output=$(mktemp) || exit 1
/usr/lib/wine/wine64 "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status
