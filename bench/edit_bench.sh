#!/usr/bin/env bash
# Times an in-place edit of a 1 GiB archive against what it replaces, and prints medians side by side:
#   1. kebpack -u: replacing one 2 KiB file in the archive (the archive rewritten beside itself);
#   2. cp of the same archive (GNU cp copies inside the kernel where it can): the floor of one
#      sequential copy;
#   3. kebunpack e + kebpack --template: extracting everything, then packing it again.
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

: > t_update; : > t_cp; : > t_repack
for round in $(seq 0 "$runs"); do
  sync
  start=$(now); (cd tree && "$kebpack" -u ../game.keb small.txt >/dev/null); end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_update
  sync
  start=$(now); cp game.keb copy.keb; end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_cp
  rm -f copy.keb
  sync
  rm -rf out && mkdir out
  start=$(now)
  (cd out && "$kebunpack" e ../game.keb >/dev/null && "$kebpack" ../repacked.keb --template ../game.keb . >/dev/null)
  end=$(now)
  [ "$round" -gt 0 ] && echo "$end - $start" | bc >> t_repack
  cmp -s game.keb repacked.keb || { echo "the repacked archive differs from the edited one"; exit 1; }
  rm -rf out repacked.keb
done

update=$(median < t_update); copy=$(median < t_cp); repack=$(median < t_repack)
printf '\n%-44s %10s %8s\n' "median of $runs rounds, 1 GiB archive" seconds "x cp"
printf '%-44s %10.3f %8.2f\n' "kebpack -u (replace one 2 KiB file)" "$update" "$(echo "$update / $copy" | bc -l)"
printf '%-44s %10.3f %8.2f\n' "cp of the archive" "$copy" 1
printf '%-44s %10.3f %8.2f\n' "kebunpack e + kebpack --template" "$repack" "$(echo "$repack / $copy" | bc -l)"
