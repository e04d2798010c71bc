#!/usr/bin/env bash
# Times kebunpack d, h and v against the system's own tools doing the same work on the same bytes,
# and prints medians side by side:
#   d  two archives whose every file is the same (all data is read from both and compared), against
#      `cmp` of two files holding as many bytes (the large archive and a copy), and `diff -rq` of the
#      tree and a copy of it (the small files);
#   h  every file's SHA-256, against `sha256sum` of the extracted tree's files;
#   v  the extracted tree checked against the archive, against `sha256sum -c` of the same tree and
#      `diff -rq` of the tree and a copy (which reads as many bytes as v does).
# On the 256 MiB archive of 8 files (stored plain; d also against the same content stored inverted)
# and on the archive of 20 000 small files in 700 directories (bench/make_bench_data large, small).
#
#   bash bench/compare_bench.sh   RUNS=5 rounds; KEB_BENCH_DIR=D to work in D instead of $TMPDIR;
#                                 KEBUNPACK=PATH to time that kebunpack instead of the release build's
#
# The page cache is warm for every run (each command runs once untimed before its rounds), so the
# figures are of the work itself, not of the disk. Everything is removed at the end.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}

if [ -z "${KEBUNPACK:-}" ] || [ -z "${KEB_BENCH_GENERATOR:-}" ]; then
  echo "== Building the release preset's kebunpack and bench data generator"
  (cd "$root" && cmake --preset default >/dev/null && cmake --build build/default -j2 --target kebunpack make_bench_data >/dev/null)
fi
kebunpack=${KEBUNPACK:-$root/build/default/kebunpack}
generator=${KEB_BENCH_GENERATOR:-$root/build/default/bench/make_bench_data}

work=$(mktemp -d "${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}/keb_compare_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== Writing the archives and trees"
"$generator" large "$work" >/dev/null
"$generator" small "$work" >/dev/null
cp large-plain.keb large-copy.keb
cp small.keb small-copy.keb
cp -r large-tree large-tree-copy
cp -r small-tree small-tree-copy
"$kebunpack" h large-plain.keb > large.sums 2>/dev/null
"$kebunpack" h small.keb > small.sums 2>/dev/null

# The median of $runs timings of a command, in seconds; its output goes nowhere. The command must
# end with 0 or 1 (d and v end with 1 where they find a difference).
median() {
  local times=() start end status
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    status=0
    "$@" >/dev/null 2>&1 || status=$?
    end=$(date +%s.%N)
    [ "$status" -le 1 ] || { echo "failed: $*" >&2; exit 1; }
    times+=("$(echo "$end - $start" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

row() {
  local label=$1 ours=$2 theirs=$3 peer=$4
  printf '%-44s %8.3f s   %-30s %8.3f s   %5.2fx\n' "$label" "$ours" "$peer" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
}

echo "== Medians of $runs runs (page cache warm)"
printf '%-44s %10s   %-30s %10s   %6s\n' "kebunpack" "" "peer" "" "ratio"

t1=$(median "$kebunpack" d large-plain.keb large-copy.keb)
t2=$(median cmp large-plain.keb large-copy.keb)
row "d 256 MiB, same content (2 x 256 MiB read)" "$t1" "$t2" "cmp of the two archives"
t1=$(median "$kebunpack" d large-plain.keb large-inverted.keb)
row "d 256 MiB, plain against inverted" "$t1" "$t2" "cmp of the two archives"
t1=$(median "$kebunpack" d small.keb small-copy.keb)
t2=$(median diff -rq small-tree small-tree-copy)
row "d 20,000 files, same content" "$t1" "$t2" "diff -rq of two trees"

t1=$(median "$kebunpack" h large-plain.keb)
t2=$(median sh -c 'cd large-tree && find . -type f -print0 | xargs -0 sha256sum')
row "h 256 MiB" "$t1" "$t2" "sha256sum of the tree's files"
t1=$(median "$kebunpack" h small.keb)
t2=$(median sh -c 'cd small-tree && find . -type f -print0 | xargs -0 sha256sum')
row "h 20,000 files" "$t1" "$t2" "sha256sum of the tree's files"

t1=$(median "$kebunpack" v large-plain.keb -C large-tree)
t2=$(median sh -c 'cd large-tree && sha256sum --quiet -c ../large.sums')
t3=$(median diff -rq large-tree large-tree-copy)
row "v 256 MiB" "$t1" "$t2" "sha256sum -c in the tree"
row "v 256 MiB" "$t1" "$t3" "diff -rq of two trees"
t1=$(median "$kebunpack" v small.keb -C small-tree)
t2=$(median sh -c 'cd small-tree && sha256sum --quiet -c ../small.sums')
t3=$(median diff -rq small-tree small-tree-copy)
row "v 20,000 files" "$t1" "$t2" "sha256sum -c in the tree"
row "v 20,000 files" "$t1" "$t3" "diff -rq of two trees"
