#!/usr/bin/env bash
# kebmount end to end, with real mounts: the folder must hold what `kebunpack e` writes into an empty
# directory, byte for byte (diff -r), leave out what extraction refuses, refuse every write with
# EROFS, refuse a damaged archive at mount with the tools' words and exit status 2, leave nothing
# behind when unmounted, and outlive a reader killed in the middle of a read.
#
#   scripts/check_mount.sh KEBMOUNT KEBUNPACK MAKE_SAMPLE MAKE_MOUNT_CASES [MAKE_BENCH_DATA]
#
# Run by ctest (the test kebmount_end_to_end). Where /dev/fuse is missing or mounting is not allowed
# (a container without the device or the right), it says so loudly and exits 77: skipped.
set -u
kebmount=$1 kebunpack=$2 make_sample=$3 make_cases=$4 make_bench=${5:-}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/keb_mount_check.XXXXXX)
failures=0
mounted=()

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() {
    local m
    for m in "${mounted[@]}"; do fusermount3 -u -z "$m" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

skip() {
    echo "##################################################################"
    echo "SKIPPED: kebmount end-to-end tests: $*"
    echo "##################################################################"
    exit 77
}
[ -c /dev/fuse ] || skip "/dev/fuse is missing on $(uname -n)"
command -v fusermount3 >/dev/null || skip "fusermount3 is not installed (Debian: fuse3)"

# Mounts $1 at $2 (further arguments are options); the daemon's standard error goes to $2.err.
mount_it() {
    local archive=$1 point=$2
    shift 2
    mkdir -p "$point"
    if "$kebmount" "$@" "$archive" "$point" 2>"$point.err"; then
        mounted+=("$point")
        return 0
    fi
    return 1
}
unmount_it() {
    fusermount3 -u "$1" || fail "unmounting '$1'"
}
# What extraction writes into an empty directory.
extract_it() {
    mkdir -p "$2"
    (cd "$2" && "$kebunpack" e "$1" "${@:3}" >/dev/null 2>&1)
}
# Mounts the archive, extracts it, and compares the two trees, contents and the type of every path.
compare() {
    local name=$1 archive=$2
    shift 2
    local point=$work/mnt-$name out=$work/out-$name
    if ! mount_it "$archive" "$point" "$@"; then
        fail "$name: kebmount refused the archive: $(cat "$point.err")"
        return
    fi
    extract_it "$archive" "$out" "$@"
    diff -r "$out" "$point" >"$work/diff-$name" 2>&1 || fail "$name: the mount differs from extraction: $(head -20 "$work/diff-$name")"
    (cd "$out" && find . -printf '%y %p\n' | sort) >"$work/types-out"
    (cd "$point" && find . -printf '%y %p\n' | sort) >"$work/types-mnt"
    cmp -s "$work/types-out" "$work/types-mnt" || fail "$name: files and directories differ: $(diff "$work/types-out" "$work/types-mnt" | head)"
}

"$make_sample" --hostile "$work/hostile.keb" || fail "make_sample --hostile"
"$make_cases" "$work" || fail "make_mount_cases"

# Is mounting allowed here at all?
if ! mount_it "$here/examples/sample.keb" "$work/probe"; then
    skip "mounting is not allowed on $(uname -n): $(cat "$work/probe.err")"
fi
unmount_it "$work/probe"

# The folder is what extraction writes.
compare sample "$here/examples/sample.keb"
compare hostile "$work/hostile.keb"
compare conflicts "$work/conflicts.keb"
compare cp1252 "$work/cp1252.keb" --charset CP1252
compare cut "$work/cut.keb"
if [ -n "$make_bench" ]; then
    mkdir -p "$work/bench"
    "$make_bench" mixed "$work/bench" >/dev/null || fail "make_bench_data mixed"
    compare mixed "$work/bench/mixed-interleaved.keb"
    rm -rf "$work/bench" "$work/out-mixed"
fi

# Names extraction refuses are absent, and each is said once on standard error.
for name in up.txt absolute.txt C:drive.txt; do
    [ -z "$(find "$work/mnt-hostile" -name "$name" -print -quit)" ] || fail "hostile: '$name' is shown"
done
for line in "Leaving out '..\\up.txt': " "Leaving out '\\absolute.txt': " "Leaving out '/absolute.txt': " \
            "Leaving out 'C:drive.txt': " "Leaving out 'bell\\x07.txt': " "Leaving out 'ok\\': "; do
    count=$(grep -cF -- "$line" "$work/mnt-hostile.err")
    [ "$count" = 1 ] || fail "hostile: \"$line\" said $count times, not once: $(cat "$work/mnt-hostile.err")"
done
expected_conflicts="Leaving out 'file\\under': an earlier entry makes 'file' a file.
Leaving out 'made': earlier entries make it a directory.
Leaving out '..\\outside': the name climbs out of the current directory."
[ "$(cat "$work/mnt-conflicts.err")" = "$expected_conflicts" ] ||
    fail "conflicts: standard error was: $(cat "$work/mnt-conflicts.err")"
[ "$(cat "$work/mnt-conflicts/same.txt")" = "second, longer" ] || fail "conflicts: the later same.txt does not replace the earlier"
# An entry whose data runs past the end of the file: extraction writes the bytes there are over its
# namesake; the folder shows it at its full size, gives those bytes, and an error for the rest.
if mount_it "$work/past.keb" "$work/mnt-past"; then
    extract_it "$work/past.keb" "$work/out-past"
    present=$(stat -c %s "$work/out-past/same")
    [ "$(cat "$work/mnt-past.err")" = "File 'same' is truncated: $present of 4096 bytes were in the KEB file." ] ||
        fail "past: standard error was: $(cat "$work/mnt-past.err")"
    [ "$(stat -c %s "$work/mnt-past/same")" = 4096 ] || fail "past: size $(stat -c %s "$work/mnt-past/same")"
    said=$(cat "$work/mnt-past/same" 2>&1 >"$work/past-read")
    case $said in *"Input/output error"*) ;; *) fail "past: reading past the end said: '$said'" ;; esac
    cmp -s "$work/past-read" "$work/out-past/same" || fail "past: the bytes before the end differ from extraction's"
    cmp -s "$work/mnt-past/other" "$work/out-past/other" || fail "past: another entry differs"
    unmount_it "$work/mnt-past"
else
    fail "past: kebmount refused the archive: $(cat "$work/mnt-past.err")"
fi
grep -qF "Directory of KEB file '$work/cut.keb' is truncated at entry 2 of 1000." "$work/mnt-cut.err" ||
    fail "cut: standard error was: $(cat "$work/mnt-cut.err")"

# Sizes, modes and times.
point=$work/mnt-conflicts
archive_time=$(stat -c %Y "$work/conflicts.keb")
[ "$(stat -c '%a %s %Y' "$point/same.txt")" = "444 15 $archive_time" ] || fail "attributes of a file: $(stat -c '%a %s %Y' "$point/same.txt")"
[ "$(stat -c '%a %Y' "$point/dir")" = "555 $archive_time" ] || fail "attributes of a directory: $(stat -c '%a %Y' "$point/dir")"
[ "$(stat -c '%h' "$point/deep")" = 3 ] || fail "links of a directory with one directory in it: $(stat -c '%h' "$point/deep")"
if mount_it "$work/conflicts.keb" "$work/mnt-umask" -o umask=027; then
    [ "$(stat -c %a "$work/mnt-umask/same.txt") $(stat -c %a "$work/mnt-umask/dir")" = "440 550" ] ||
        fail "-o umask=027: $(stat -c %a "$work/mnt-umask/same.txt") $(stat -c %a "$work/mnt-umask/dir")"
    unmount_it "$work/mnt-umask"
else
    fail "-o umask=027 refused: $(cat "$work/mnt-umask.err")"
fi

# Every write is refused with EROFS (strerror: "Read-only file system").
refused_write() {
    local what=$1
    shift
    local said
    said=$("$@" 2>&1) && { fail "write: '$what' succeeded"; return; }
    case $said in *"Read-only file system"*) ;; *) fail "write: '$what' said: $said" ;; esac
}
refused_write "create" sh -c "echo x > '$point/new.txt'"
refused_write "append" sh -c "echo x >> '$point/same.txt'"
refused_write "truncate" truncate -s 0 "$point/same.txt"
refused_write "mkdir" mkdir "$point/newdir"
refused_write "rm" rm -f "$point/same.txt"
refused_write "rename" mv "$point/same.txt" "$point/moved.txt"
refused_write "chmod" chmod 600 "$point/same.txt"
refused_write "touch" touch "$point/same.txt"
python3 - "$point/same.txt" <<'PY' || fail "open for writing did not give EROFS"
import errno, os, sys
try:
    os.open(sys.argv[1], os.O_WRONLY)
except OSError as e:
    sys.exit(0 if e.errno == errno.EROFS else 1)
sys.exit(1)
PY
[ "$(cat "$point/same.txt")" = "second, longer" ] || fail "write: the file changed"

# A damaged archive is refused before anything is mounted: the tools' words, exit status 2.
mkdir -p "$work/mnt-bad"
"$kebmount" "$work/bad.keb" "$work/mnt-bad" 2>"$work/bad.err"
status=$?
[ "$status" = 2 ] || fail "bad: exit status $status"
[ "$(cat "$work/bad.err")" = "File '$work/bad.keb' is not correct KEB file..." ] || fail "bad: said $(cat "$work/bad.err")"
"$kebmount" "$work/missing.keb" "$work/mnt-bad" 2>"$work/missing.err"
status=$?
[ "$status" = 2 ] || fail "missing: exit status $status"
[ "$(cat "$work/missing.err")" = "Can't open KEB file '$work/missing.keb'..." ] || fail "missing: said $(cat "$work/missing.err")"
grep -qs " $work/mnt-bad " /proc/mounts && fail "bad: something was mounted"

# Large entries, plain and inverted; a reader killed in the middle of a read; then the data again.
if mount_it "$work/big.keb" "$work/mnt-big" -o nosplice; then
    unmount_it "$work/mnt-big"
    mount_it "$work/big.keb" "$work/mnt-big"
    extract_it "$work/big.keb" "$work/out-big"
    daemon=$(pgrep -n -f "kebmount $work/big.keb") || true
    for i in 1 2 3; do
        cat "$work/mnt-big/big-inverted.bin" >/dev/null &
        reader=$!
        sleep 0.05
        kill -9 "$reader" 2>/dev/null
        wait "$reader" 2>/dev/null
    done
    [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null || fail "big: the daemon ended with a reader killed"
    cmp -s "$work/out-big/big-inverted.bin" "$work/mnt-big/big-inverted.bin" || fail "big: inverted entry differs"
    cmp -s "$work/out-big/big-plain.bin" "$work/mnt-big/big-plain.bin" || fail "big: plain entry differs"
    # Unmounting leaves nothing: no daemon, no mount, an empty mountpoint.
    unmount_it "$work/mnt-big"
    for i in $(seq 50); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$daemon" 2>/dev/null && fail "unmount: the daemon is still running"
    grep -qs " $work/mnt-big " /proc/mounts && fail "unmount: still in /proc/mounts"
    [ -z "$(ls -A "$work/mnt-big")" ] || fail "unmount: the mountpoint is not empty"
else
    fail "big: kebmount refused the archive: $(cat "$work/mnt-big.err")"
fi

# An archive cut short after the mount: reads past its new end are errors, never other bytes.
cp "$work/big.keb" "$work/shrunk.keb"
if mount_it "$work/shrunk.keb" "$work/mnt-shrunk"; then
    truncate -s $((30 << 20)) "$work/shrunk.keb"
    for file in big-plain.bin big-inverted.bin; do
        said=$(cat "$work/mnt-shrunk/$file" 2>&1 >/dev/null)
        case $said in *"Input/output error"*) ;; *) fail "shrunk: reading $file said: '$said'" ;; esac
    done
    head -c $((8 << 20)) "$work/mnt-shrunk/big-inverted.bin" | cmp -s - <(head -c $((8 << 20)) "$work/out-big/big-inverted.bin") ||
        fail "shrunk: the bytes still in the archive differ"
    unmount_it "$work/mnt-shrunk"
fi

for m in "${mounted[@]}"; do grep -qs " $m " /proc/mounts && fusermount3 -u "$m"; done
mounted=()
if [ "$failures" != 0 ]; then
    echo "kebmount end to end: $failures failed (on $(uname -n))"
    exit 1
fi
echo "kebmount end to end: all passed, with real mounts on $(uname -n)"
