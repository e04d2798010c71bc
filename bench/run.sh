#!/usr/bin/env bash
# Times kebunpack against GNU tar on the same content and prints medians, ratios and peak memory.
#
#   bash bench/run.sh   (RUNS=11 rounds; KEB_BENCH_DIR=/some/dir to work elsewhere than $TMPDIR;
#                        KEB_BENCH_SAMPLES=1 to print every sample, not only the medians)
#
# It builds the release preset, writes the content once as KEB archives and as directory trees
# (bench/make_bench_data.cpp), packs each tree with tar, and then times, in interleaved rounds:
#   1. extracting 8 files of 256 MiB in all, stored plain and stored inverted, against tar -xf,
#      with `cat ARCHIVE > out` of the same archive as the floor of one pass over the data (GNU
#      cat copies inside the kernel with copy_file_range where it can) and `dd bs=128K` as that of
#      a read and write loop;
#   2. extracting 20 000 files of 0.5-3 KiB in 700 nested directories, against tar -xf;
#   3. listing 200 000 entries, against tar -tvf (both to /dev/null);
#   and kebunpack against itself: printing the large archive's entries into one file (p) against
#   extracting them (and against dd, which writes one file too), and testing the 200 000 entries
#   (t) against listing them;
#   4. peak resident memory (/usr/bin/time -f %M) for a tiny archive, the listing and the large
#      extraction.
# Both tools run on the same file system with the page cache warm and filled the same way for every
# archive (by reading it back after it was written), plus one untimed run each first;
# every extraction starts in an emptied output directory with no dirty pages left from the run
# before (sync). Within a round the order of the contestants alternates. Everything is removed at
# the end.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-11}

echo "== Building the release preset"
(cd "$root" && cmake --workflow --preset default >/dev/null)
kebunpack=$root/build/default/kebunpack
generator=$root/build/default/bench/make_bench_data

parent=${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}
needKiB=$((3 * 1024 * 1024))
availKiB=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$availKiB" -lt "$needKiB" ]; then
  echo "bench: $parent has $((availKiB / 1024)) MiB free; 3 GiB are needed (set KEB_BENCH_DIR)." >&2
  exit 2
fi
work=$(mktemp -d "$parent/kebunpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== Writing the content in $work ($(df -PT . | awk 'NR == 2 { print $2 }'))"
for content in tiny large small list; do
  "$generator" "$content" "$work"
done
tar -C large-tree -cf large.tar .
tar -C small-tree -cf small.tar .
tar -C list-tree -cf list.tar .
rm -rf list-tree tiny-tree

# How a file came into the page cache changes how fast it reads back by a third: pages left by the
# writer's small writes are read more slowly than those that readahead brings in. So that no
# contestant is favoured by how its archive was written, every archive is dropped from the cache
# (written out first) and read back in the same way.
sync
for archive in *.keb *.tar; do
  dd if="$archive" iflag=nocache count=0 status=none
  cat "$archive" >/dev/null
done

# --- timing -------------------------------------------------------------------------------------

# Every contestant is a name and a command; extraction commands run inside an emptied directory out/.
declare -A command
command[keb_plain]="$kebunpack e ../large-plain.keb"
command[keb_inverted]="$kebunpack e ../large-inverted.keb"
command[tar_large]="tar -xf ../large.tar"
command[cat_large]="cat ../large-plain.keb > large-plain.keb"
command[cat_inverted]="cat ../large-inverted.keb > large-inverted.keb"
command[dd_large]="dd if=../large-plain.keb of=large-plain.keb bs=128K status=none"
command[keb_small]="$kebunpack e ../small.keb"
command[tar_small]="tar -xf ../small.tar"
command[keb_list]="$kebunpack l list.keb"
command[keb_print]="$kebunpack p ../large-plain.keb 2>/dev/null > large-plain.out"
command[keb_test_list]="$kebunpack t list.keb"
command[tar_list]="tar -tvf list.tar"
# The archive each contestant reads.
declare -A input=([keb_plain]=large-plain.keb [keb_inverted]=large-inverted.keb [tar_large]=large.tar
  [cat_large]=large-plain.keb [cat_inverted]=large-inverted.keb [dd_large]=large-plain.keb [keb_small]=small.keb [tar_small]=small.tar
  [keb_list]=list.keb [tar_list]=list.tar [keb_print]=large-plain.keb [keb_test_list]=list.keb)
groups=("keb_plain keb_inverted tar_large cat_large cat_inverted dd_large keb_print" "keb_small tar_small"
  "keb_list tar_list keb_test_list")
declare -A times

# Runs one contestant and prints its wall time in microseconds. Its archive is read once just
# before, untimed: on a virtual machine the host may take back cached pages at any time, and an
# archive read less often than another (the inverted one, say) would otherwise pay for that.
timeOne() {
  local name=$1 start end
  if [[ $name == *_list ]]; then
    cat "${input[$name]}" >/dev/null
    start=${EPOCHREALTIME/./}
    bash -c "${command[$name]}" >/dev/null
    end=${EPOCHREALTIME/./}
  else
    rm -rf out && mkdir out && sync
    cat "${input[$name]}" >/dev/null
    start=${EPOCHREALTIME/./}
    (cd out && bash -c "${command[$name]}" >/dev/null)
    end=${EPOCHREALTIME/./}
  fi
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== Warming up and checking that both tools extract the same files"
for group in "${groups[@]}"; do
  for name in $group; do
    timeOne "$name" >/dev/null
    case $name in
      keb_plain | keb_inverted | tar_large) diff -r out large-tree ;;
      keb_small | tar_small) diff -r out small-tree ;;
    esac
  done
done

echo "== Timing $runs interleaved rounds"
for ((round = 1; round <= runs; round++)); do
  for group in "${groups[@]}"; do
    read -r -a names <<<"$group"
    count=${#names[@]}
    for ((i = 0; i < count; i++)); do
      name=${names[$(((i + round) % count))]}
      times[$name]+="$(timeOne "$name") "
    done
  done
  printf '.'
done
echo
declare -A med
for name in "${!command[@]}"; do
  # shellcheck disable=SC2086
  med[$name]=$(median ${times[$name]})
  if [ -n "${KEB_BENCH_SAMPLES:-}" ]; then echo "  $name (us): ${times[$name]}"; fi
done

# --- peak memory --------------------------------------------------------------------------------

# Peak resident set in KiB, the median of three runs.
peakKiB() {
  local archive=$1 mode=$2 samples=() i
  for i in 1 2 3; do
    rm -rf out && mkdir out
    (cd out && /usr/bin/time -f %M -o ../rss.txt "$kebunpack" "$mode" "../$archive" >/dev/null)
    samples+=("$(cat rss.txt)")
  done
  median "${samples[@]}"
}
rssTiny=$(peakKiB tiny.keb e)
rssList=$(peakKiB list.keb l)
rssLarge=$(peakKiB large-plain.keb e)
rm -rf out rss.txt

# --- report -------------------------------------------------------------------------------------

verdict() { if awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v <= limit) }'; then echo "met"; else echo "MISSED"; fi; }
row() { printf '%-46s %9s s %9s s %7s\n' "$1" "$(seconds "$2")" "$(seconds "$3")" "$(ratio "$2" "$3")"; }

echo
echo "Medians of $runs runs; $(nproc) cores; $(uname -sr); $(tar --version | head -1)"
echo
printf '%-46s %11s %11s %7s\n' "scenario" "kebunpack" "other" "ratio"
row "1. large extraction, plain   / tar -xf" "${med[keb_plain]}" "${med[tar_large]}"
row "1. large extraction, inverted / tar -xf" "${med[keb_inverted]}" "${med[tar_large]}"
row "1. large extraction, plain   / cat floor" "${med[keb_plain]}" "${med[cat_large]}"
row "1. large extraction, inverted / cat floor" "${med[keb_inverted]}" "${med[cat_inverted]}"
row "1. large extraction, plain   / dd bs=128K" "${med[keb_plain]}" "${med[dd_large]}"
row "1. inverted / plain" "${med[keb_inverted]}" "${med[keb_plain]}"
row "   (cat: inverted archive / plain archive)" "${med[cat_inverted]}" "${med[cat_large]}"
row "2. 20 000 small files / tar -xf" "${med[keb_small]}" "${med[tar_small]}"
row "3. listing 200 000 entries / tar -tvf" "${med[keb_list]}" "${med[tar_list]}"
row "p of the 8 large files into one / e" "${med[keb_print]}" "${med[keb_plain]}"
row "p of the 8 large files into one / dd bs=128K" "${med[keb_print]}" "${med[dd_large]}"
row "t of 200 000 entries / listing them" "${med[keb_test_list]}" "${med[keb_list]}"
echo
echo "4. peak resident memory of kebunpack: tiny extraction ${rssTiny} KiB, 200 000-entry listing ${rssList} KiB," \
  "256 MiB extraction ${rssLarge} KiB"
echo
spread=$(printf '%s\n' "$rssTiny" "$rssList" "$rssLarge" | sort -n | awk 'NR == 1 { low = $1 } END { print $1 - low }')
worstTar=$(awk -v a="${med[keb_plain]}" -v b="${med[keb_inverted]}" -v c="${med[keb_small]}" -v d="${med[keb_list]}" \
  -v t="${med[tar_large]}" -v s="${med[tar_small]}" -v l="${med[tar_list]}" \
  'BEGIN { m = a / t; if (b / t > m) m = b / t; if (c / s > m) m = c / s; if (d / l > m) m = d / l; print m }')
worstCat=$(awk -v a="${med[keb_plain]}" -v b="${med[keb_inverted]}" -v c="${med[cat_large]}" -v d="${med[cat_inverted]}" \
  'BEGIN { m = a / c; if (b / d > m) m = b / d; print m }')
echo "Targets:"
echo "  every ratio kebunpack / tar <= 1.0 (worst $(ratio "$worstTar" 1)): $(verdict "$worstTar" 1.0)"
echo "  large extraction within 1.3x of cat (worst $(ratio "$worstCat" 1)): $(verdict "$worstCat" 1.3)"
inversion=$(awk -v a="${med[keb_inverted]}" -v b="${med[keb_plain]}" 'BEGIN { print a / b }')
echo "  inverting costs under 10% over plain ($(ratio "$inversion" 1)): $(verdict "$inversion" 1.1)"
testing=$(awk -v a="${med[keb_test_list]}" -v b="${med[keb_list]}" 'BEGIN { print a / b }')
echo "  t no slower than a listing ($(ratio "$testing" 1)): $(verdict "$testing" 1.0)"
echo "  peak memory within 1 MiB across the three runs (spread ${spread} KiB): $(verdict "$spread" 1024)"
