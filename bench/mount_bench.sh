#!/usr/bin/env bash
# Times kebmount against the other read-only archive mounts on the same content, side by side in one
# run: archivemount on a tar of the files and fuse-zip on a stored zip of them (`zip -0`), and the
# same bytes read from a plain file (the floor). Prints medians and the daemons' peak memory.
#
#   bash bench/mount_bench.sh     RUNS=3          rounds (medians of these)
#                                 KEB_BENCH_DIR=D work in D instead of $TMPDIR (about 3 GiB free)
#                                 KEBMOUNT=PATH   time this kebmount instead of the release build's
#                                 MILLION=0       leave out the 1,000,000 entries (their tar and zip
#                                                 take minutes to make)
#                                 LIMIT=120       seconds a timed command may take; one that takes
#                                                 longer is stopped and shown as >LIMIT
#                                 LARGE_ONLY=1    time kebmount alone on the 256 MiB entry (the
#                                                 rows against the floor; no peers, seconds)
#
# Rows, each on a fresh mount (nothing in the kernel's caches from a run before):
#   mount      from the command to the first file seen in the folder (the daemon in the foreground,
#              so that a peer that defers work past its return is timed too): 200,000 entries in
#              7,000 directories, and 1,000,000 entries in 1,110 directories
#   find       `find MNT | wc -l` over the same mounts (right after the mount)
#   cat plain / cat inverted
#              `cat MNT/big.bin > /dev/null` of one 256 MiB entry, stored plain and stored inverted
#              (the peers store it as they store everything); the floor: `cat` of the same bytes from
#              a file in the page cache
#   copy out plain / copy out inverted (the peers store it as they store everything)
#              `cat MNT/big.bin > FILE`, a new file on the work directory's file system, its dirty
#              pages written out (sync) before each run; the floor: the same from the plain file
#   tar small  reading 20,000 files of 0.5-3 KiB in 700 directories: `tar -cf - -C MNT . | cat`
#              (GNU tar reads nothing when its archive is /dev/null itself, so it writes to a pipe)
#   peak       the daemon's peak resident memory (/usr/bin/time -f %M), over its mount and the row
# The peers are installed with apt-get when missing. Everything is removed at the end.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
million=${MILLION:-1}
limit=${LIMIT:-120}
largeOnly=${LARGE_ONLY:-0}
peers=(keb tar zip)
if [ "$largeOnly" = 1 ]; then
  peers=(keb)
  million=0
fi

missing=()
needs=(fusermount3:fuse3 mountpoint:util-linux)
[ "$largeOnly" = 1 ] || needs+=(archivemount:archivemount fuse-zip:fuse-zip zip:zip)
for need in "${needs[@]}"; do
  command -v "${need%%:*}" >/dev/null 2>&1 || missing+=("${need#*:}")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "== Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null ||
    { $sudo apt-get update -q >/dev/null && $sudo apt-get install -y -q "${missing[@]}" >/dev/null; }
fi
[ -c /dev/fuse ] || { echo "bench: /dev/fuse is missing: nothing can be mounted here." >&2; exit 2; }

if [ -z "${KEBMOUNT:-}" ]; then
  echo "== Building the release preset"
  (cd "$root" && cmake --workflow --preset default >/dev/null)
fi
kebmount=${KEBMOUNT:-$root/build/default/mount/kebmount}
bin=$(dirname "$kebmount")/..
kebunpack=$bin/kebunpack
kebpack=$bin/kebpack
generator=$bin/bench/make_bench_data
for program in "$kebmount" "$kebunpack" "$kebpack" "$generator"; do
  [ -x "$program" ] || { echo "bench: $program is missing" >&2; exit 2; }
done

parent=${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$parent/kebmount-bench.XXXXXX")
mnt=$work/mnt
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u -z "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p "$mnt"

echo "== Writing the content in $work ($(df -PT . | awk 'NR == 2 { print $2 }'))"
mkdir -p big-tree
head -c $((256 << 20)) /dev/urandom >big-tree/big.bin
"$kebpack" -C big-tree big-plain.keb big.bin >/dev/null
"$kebpack" -i -C big-tree big-inverted.keb big.bin >/dev/null
sets=(big)
if [ "$largeOnly" != 1 ]; then
  "$generator" list "$work" >/dev/null
  "$generator" small "$work" >/dev/null
  sets+=(list small)
fi
if [ "$million" = 1 ]; then
  "$generator" million "$work" >/dev/null
  mkdir -p million-tree
  (cd million-tree && "$kebunpack" e ../million.keb >/dev/null)
  sets+=(million)
fi
for set in "${sets[@]}"; do
  [ "$largeOnly" = 1 ] && break
  tar -C $set-tree -cf $set.tar .
  (cd $set-tree && zip -0 -q -r ../$set.zip .)
  [ "$set" = big ] || rm -rf $set-tree
done
sync
for archive in *.keb big-tree/big.bin $(ls *.tar *.zip 2>/dev/null); do
  dd if="$archive" iflag=nocache count=0 status=none
  cat "$archive" >/dev/null
done

now() { date +%s.%N; }
# Mounts with $1 (keb, tar or zip) the archive $2 in the foreground, the peak memory to $work/peak
# once unmounted; sets `elapsed` to the seconds until the first name is seen in the folder.
mount_with() {
  local peer=$1 archive=$2 start end
  start=$(now)
  case $peer in
    keb) /usr/bin/time -f %M -o "$work/peak" "$kebmount" -f "$archive" "$mnt" 2>/dev/null & ;;
    tar) /usr/bin/time -f %M -o "$work/peak" archivemount -f -o readonly "$archive" "$mnt" 2>/dev/null & ;;
    zip) /usr/bin/time -f %M -o "$work/peak" fuse-zip -f -r "$archive" "$mnt" 2>/dev/null & ;;
  esac
  daemon=$!
  until mountpoint -q "$mnt" && [ -n "$(ls -A "$mnt" 2>/dev/null | head -1)" ]; do
    if ! kill -0 "$daemon" 2>/dev/null; then
      echo "!! $peer could not mount $archive" >&2
      elapsed=failed
      return
    fi
    sleep 0.005
  done
  end=$(now)
  elapsed=$(echo "$end - $start" | bc)
}
unmount() {  # a daemon still busy with a read that was stopped is ended after 30 s
  fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt"
  for ((i = 0; i < 300; i++)); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
timed() {  # seconds of a shell command, or "over" when it was stopped at the limit
  local start end
  local status=0
  start=$(now)
  timeout "$limit" sh -c "$1" >/dev/null || status=$?
  end=$(now)
  if [ "$status" -eq 124 ]; then
    echo over
    return
  fi
  echo "$end - $start" | bc
}
# The median of the samples on standard input; a sample stopped at the limit counts as the longest.
median() {
  sed "s/^over$/inf/" | sort -g | awk -v limit="$limit" '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : v[NR / 2 + 1]
          if (m == "inf") printf ">%d", limit
          else printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A samples peaks shown
record() { samples[$1]+="$2"$'\n'; }
archive_of() {  # peer, set -> archive
  case $1 in keb) echo "$2.keb" ;; tar) echo "$2.tar" ;; zip) echo "$2.zip" ;; esac
}

# Seconds of `cat SOURCE > FILE` into a new file, with no dirty pages left from the run before.
copied() {
  rm -f "$work/copy.bin"
  sync
  timed "cat '$1' > '$work/copy.bin'"
  rm -f "$work/copy.bin"
  sync
}

for ((round = 1; round <= runs; round++)); do
  echo "== Round $round of $runs"
  for peer in "${peers[@]}"; do
    for set in list million; do
      [ "$largeOnly" = 1 ] && continue
      [ "$set" = million ] && [ "$million" != 1 ] && continue
      mount_with $peer "$(archive_of $peer $set)"
      record "mount $set $peer" "$elapsed"
      record "find $set $peer" "$(timed "find '$mnt' 2>/dev/null | wc -l")"
      # What each shows (a peer that fails to list a directory shows less, and says so on stderr).
      shown["$set $peer"]=$(find "$mnt" 2>/dev/null | wc -l || true)
      unmount
      peaks["$set $peer"]=$(cat "$work/peak")
    done
    for stored in plain inverted; do
      archive=$(archive_of $peer big)
      [ $peer = keb ] && archive=big-$stored.keb
      mount_with $peer "$archive"
      record "cat $stored $peer" "$(timed "cat '$mnt/big.bin'")"
      unmount
      peaks["big $peer"]=$(cat "$work/peak")
      mount_with $peer "$archive"
      record "copy $stored $peer" "$(copied "$mnt/big.bin")"
      unmount
    done
    [ "$largeOnly" = 1 ] && continue
    mount_with $peer "$(archive_of $peer small)"
    record "tar small $peer" "$(timed "tar -cf - -C '$mnt' . | cat")"
    unmount
    peaks["small $peer"]=$(cat "$work/peak")
  done
  record "cat floor" "$(timed "cat big-tree/big.bin")"
  record "copy floor" "$(copied big-tree/big.bin)"
done

# The median of the samples of `key`.
med() { printf '%s' "${samples[$1]}" | grep . | median; }
# kebmount against the floor: text, kebmount's key, the floor's key, target.
against() {
  local ours floor ratio verdict
  ours=$(med "$2")
  floor=$(med "$3")
  ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { if (a ~ /^>/ || b + 0 == 0) print "-"; else printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v t="$4" 'BEGIN { print (r != "-" && r <= t) ? "met" : "MISSED" }')
  printf '%-52s %8s %8s %6s  (target %s) %s\n' "$1" "$ours" "$floor" "$ratio" "$4" "$verdict"
}
report_floor() {
  echo
  echo "kebmount against the floor, the 256 MiB entry on a fresh mount (medians of $runs rounds, seconds):"
  printf '%-52s %8s %8s %6s\n' "" kebmount floor ratio
  against "first read, stored plain: cat MNT/big.bin > /dev/null" "cat plain keb" "cat floor" 2.0
  against "first read, stored inverted" "cat inverted keb" "cat floor" 2.0
  against "copy out, stored plain: cat MNT/big.bin > FILE" "copy plain keb" "copy floor" 1.5
  against "copy out, stored inverted" "copy inverted keb" "copy floor" 1.5
  printf '%-52s %8s\n' "peak memory of the daemon, MiB" "$(awk '{ printf "%.1f", $1 / 1024 }' <<<"${peaks[big keb]}")"
}
if [ "$largeOnly" = 1 ]; then
  report_floor
  exit 0
fi

echo
echo "Medians of $runs rounds, in seconds; peak resident memory of the daemon in MiB"
printf '%-34s %12s %12s %12s\n' "" kebmount archivemount fuse-zip
row() {
  local label=$1 key=$2
  printf '%-34s' "$label"
  for peer in keb tar zip; do printf ' %12s' "$(printf '%s' "${samples[$key $peer]}" | grep . | median)"; done
  echo
}
row "mount, 200,000 entries" "mount list"
[ "$million" = 1 ] && row "mount, 1,000,000 entries" "mount million"
row "find | wc -l, 200,000 entries" "find list"
[ "$million" = 1 ] && row "find | wc -l, 1,000,000 entries" "find million"
row "cat 256 MiB, stored plain" "cat plain"
row "cat 256 MiB, stored inverted (keb)" "cat inverted"
row "copy out 256 MiB, stored plain" "copy plain"
row "copy out, stored inverted (keb)" "copy inverted"
row "tar of 20,000 small files" "tar small"
printf '%-34s %12s\n' "cat 256 MiB from a file (floor)" "$(printf '%s' "${samples[cat floor]}" | grep . | median)"
printf '%-34s %12s\n' "copy 256 MiB from a file (floor)" "$(printf '%s' "${samples[copy floor]}" | grep . | median)"
for set in list million; do
  [ "$set" = million ] && [ "$million" != 1 ] && continue
  printf '%-34s' "names that find sees, $set"
  for peer in keb tar zip; do printf ' %12s' "${shown[$set $peer]}"; done
  echo
done
for set in list million big small; do
  [ "$set" = million ] && [ "$million" != 1 ] && continue
  printf '%-34s' "peak memory, $set"
  for peer in keb tar zip; do printf ' %12s' "$(awk '{ printf "%.1f", $1 / 1024 }' <<<"${peaks[$set $peer]}")"; done
  echo
done
report_floor
