#!/usr/bin/env bash
# Times an in-place edit of a 1 GiB archive against what it replaces, and prints medians side by side:
#   1. kebpack -u: replacing one 2 KiB file in the archive (written beside it, then renamed over it);
#   2. cp of the same archive to a new file (GNU cp copies inside the kernel where it can): one
#      sequential copy;
#   3. cp to a temporary file and mv over the archive: the same copy plus what any all-or-nothing
#      rewrite also pays, the system freeing the old archive's 1 GiB when the new one replaces it;
#   4. kebunpack e + kebpack --template onto the archive: the edit as it is done without -u
#      (extracting everything, packing it again); removing the extracted tree is not timed.
#
#   bash bench/edit_bench.sh   (RUNS=5 rounds; KEB_BENCH_DIR=/some/dir to work elsewhere than $TMPDIR)
#
# The archive holds 64 files of 16 MiB of pseudo-random data and one small file; all three work on
# the same file system with the page cache warm, and each round ends with sync so that no dirty pages
# of one run are written during the next. Everything is removed at the end.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}

echo "== Building the release preset"
(cd "$root" && cmake --workflow --preset default >/dev/null)
kebpack=$root/build/default/kebpack
kebunpack=$root/build/default/kebunpack

work=$(mktemp -d "${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}/keb_edit_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== Writing a 1 GiB archive"
mkdir -p tree/maps
for i in $(seq -w 1 64); do
  head -c $((16 << 20)) /dev/urandom > "tree/maps/part$i.bin"
done
head -c 2048 /dev/urandom > tree/small.txt
(cd tree && "$kebpack" ../game.keb . >/dev/null)
head -c 2048 /dev/urandom > tree/small.txt  # the edit: new content of the same size
cat game.keb > /dev/null
ls -l game.keb

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: > t_update; : > t_cp; : > t_replace; : > t_repack
for round in $(seq 0 "$runs"); do
  sync
  start=$(now); (cd tree && "$kebpack" -u ../game.keb small.txt >/dev/null); end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_update
  sync
  start=$(now); cp game.keb copy.keb; end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_cp
  rm -f copy.keb
  sync
  start=$(now); cp game.keb game.tmp && mv game.tmp game.keb; end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_replace
  cp game.keb before.keb
  sync
  rm -rf out && mkdir out
  start=$(now)
  (cd out && "$kebunpack" e ../game.keb >/dev/null && "$kebpack" ../game.keb --template ../game.keb . >/dev/null)
  end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_repack
  cmp -s game.keb before.keb || { echo "the repacked archive differs from the edited one"; exit 1; }
  rm -rf out before.keb
done

update=$(median < t_update); copy=$(median < t_cp); replace=$(median < t_replace); repack=$(median < t_repack)
row() { printf '%-52s %10.3f %8.2f %8.2f\n' "$1" "$2" "$(echo "$2 / $copy" | bc -l)" "$(echo "$2 / $replace" | bc -l)"; }
printf '\n%-52s %10s %8s %8s\n' "median of $runs rounds, 1 GiB archive" seconds "x cp" "x cp+mv"
row "kebpack -u (replace one 2 KiB file)" "$update"
row "cp of the archive to a new file" "$copy"
row "cp to a temporary file, mv over the archive" "$replace"
row "kebunpack e + kebpack --template onto the archive" "$repack"
