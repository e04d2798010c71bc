#!/usr/bin/env bash
# Times kebunpack against every tool a user might pick instead, and against the floors, on the same
# content, in one interleaved run; prints medians, ratios, peak memory and which targets hold.
#
#   bash bench/run.sh      RUNS=7           interleaved rounds (the medians are of these)
#                          KEB_BENCH_DIR=D  work in D instead of $TMPDIR (about 9 GiB free needed)
#                          KEB_BENCH_SAMPLES=1  print every sample, not only the medians
#                          KEBUNPACK=PATH   time this kebunpack instead of the release build's
#                          KEBUNPACK_BEFORE=PATH  also time this one (a copy of an older build) in
#                                           the same rounds, for a before and after that the
#                                           machine's load cannot skew
#                          WINE_RUNS=N      rounds of the part under Wine (default: RUNS)
#                          KEB_WINE=PATH    the Wine loader to use (default: wine64, as installed)
#
# Peers: GNU tar and bsdtar on a tar of the same files, unzip and 7z on a stored zip (`zip -0`) of
# them; missing ones are installed with apt-get first. Floors: `cat ARCHIVE > FILE` (GNU cat copies
# inside the kernel where it can), `dd bs=1M` (a plain read and write loop), and bench/create_floor,
# which makes the same files and directories from memory with nothing but the calls that cannot be
# avoided (and, shown beside it, the same with the files' bytes read from the archive in 128 KiB
# blocks: what reading the data adds at the least; and the same from memory on two threads, as
# kebunpack writes small files where there are two cores), and bench/list_floor, which writes the listing's
# bytes from memory. Scenarios:
#   1. extracting 8 files of 256 MiB in all, stored plain and stored inverted;
#   2. extracting 20 000 files of 0.5-3 KiB in 700 nested directories, stored directory by
#      directory; and 20 000 files of 1.5-2.6 KiB in 700 directories (d%03d\s%02d\f%05d.dat for
#      i % 100, i % 7, i), stored interleaved (each file in another directory than the one before)
#      and sorted by directory, the peers' archives packed in the same orders; those two also
#      with kebunpack and the create-only floor held to one core (taskset -c 0);
#   3. listing 200 000 entries (all tools, to /dev/null, and the floor), and 1 000 000 entries
#      (kebunpack alone);
#   4. twice, taking turns with cat: extracting a 4 GiB archive (sparse where the file system
#      allows), checked byte for byte;
#   5. peak resident memory (/usr/bin/time -f %M) of kebunpack on a tiny archive, the listings and
#      the extractions;
#   6. under Wine, where it is installed (wine64 and the MinGW-w64 compiler; skipped with a notice
#      otherwise): kebunpack.exe of the windows-x64 preset on the large archives and the interleaved
#      and sorted small files, against bench/win_floor.exe of the same build (ReadFile and WriteFile
#      in 1 MiB blocks; CreateFile, WriteFile and CloseHandle of the same small files), both run the
#      same way under Wine;
#   7. kebmount and the Python package against their floors (bench/mount_bench.sh with LARGE_ONLY=1,
#      bench/python_bench.py --read, both on the release build): the first read of a 256 MiB entry
#      on a fresh mount and its copy into a file, against `cat` of a plain file; reading the entry
#      through KebFile.open() in 1 MiB reads, against the same loop over a plain file; stored plain
#      and stored inverted (skipped with a notice where FUSE or Python 3 is missing).
# `kebunpack t` (test, timed on the 200 000 entries) and `kebunpack p` (print the 256 MiB archive into
# a file and into a pipe) are timed where the kebunpack being timed has them; otherwise they are
# shown as "not available".
#
# Every contestant runs on the same file system with the page cache warm and filled the same way for
# every archive (each archive is written out, dropped from the cache and read back, and read once
# more, untimed, just before each run); every extraction starts in an emptied output directory with
# no dirty pages left from the run before (sync). Within a round the order of the contestants
# rotates. Everything is removed at the end.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
wineRuns=${WINE_RUNS:-$runs}
began=$SECONDS

# --- peers -----------------------------------------------------------------------------------------

missing=()
for need in tar:tar bsdtar:libarchive-tools unzip:unzip zip:zip 7z:p7zip-full cmp:diffutils; do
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

echo "== Building the release preset"
(cd "$root" && cmake --workflow --preset default >/dev/null)
kebunpack=${KEBUNPACK:-$root/build/default/kebunpack}
kebunpack=$(cd "$(dirname "$kebunpack")" && pwd)/$(basename "$kebunpack")
generator=$root/build/default/bench/make_bench_data
floor=$root/build/default/bench/create_floor
listFloor=$root/build/default/bench/list_floor

parent=${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}
needKiB=$((9 * 1024 * 1024))
availKiB=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$availKiB" -lt "$needKiB" ]; then
  echo "bench: $parent has $((availKiB / 1024)) MiB free; 9 GiB are needed (set KEB_BENCH_DIR)." >&2
  exit 2
fi
work=$(mktemp -d "$parent/kebunpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== Writing the content in $work ($(df -PT . | awk 'NR == 2 { print $2 }'))"
for content in tiny large small mixed list million huge; do
  "$generator" "$content" "$work"
done
hugeDiskKiB=$(du -k huge.keb | cut -f1)
if [ "$hugeDiskKiB" -lt $((1024 * 1024)) ]; then sparse="sparse, ${hugeDiskKiB} KiB on disk"; else sparse="not sparse here"; fi
for set in large small list; do
  tar -C $set-tree -cf $set.tar .
  (cd $set-tree && zip -0 -q -r ../$set.zip .)
done
for order in interleaved sorted; do
  tar -C mixed-tree -cf mixed-$order.tar -T "$work/mixed-$order.list"
  (cd mixed-tree && zip -0 -q ../mixed-$order.zip -@ <"$work/mixed-$order.list")
done
"$kebunpack" l list.keb >list.txt
rm -rf list-tree tiny-tree

# How a file came into the page cache changes how fast it reads back by a third: pages left by the
# writer's small writes are read more slowly than those that readahead brings in. So that no
# contestant is favoured by how its archive was written, every archive is dropped from the cache
# (written out first) and read back in the same way.
sync
for archive in *.keb *.tar *.zip; do
  [ "$archive" = huge.keb ] && continue
  dd if="$archive" iflag=nocache count=0 status=none
  cat "$archive" >/dev/null
done

# --- what this kebunpack can do ------------------------------------------------------------------

# `t` and `p` count as present when they succeed on the tiny archive (and `p` writes its 2240 bytes).
hasTest=no
hasPrint=no
if "$kebunpack" t tiny.keb >/dev/null 2>&1; then hasTest=yes; fi
if [ "$("$kebunpack" p tiny.keb 2>/dev/null | wc -c)" = 2240 ]; then hasPrint=yes; fi

# --- timing -------------------------------------------------------------------------------------

# Every contestant is a name, a command and the archive it reads. Extraction commands ("x" kind) run
# inside an emptied directory out/; the others ("o") in the work directory, output to /dev/null.
declare -A command input kind
add() { command[$1]=$2; input[$1]=$3; kind[$1]=$4; }
add keb_plain "'$kebunpack' e ../large-plain.keb" large-plain.keb x
add keb_inverted "'$kebunpack' e ../large-inverted.keb" large-inverted.keb x
add tar_large "tar -xf ../large.tar" large.tar x
add bsdtar_large "bsdtar -xf ../large.tar" large.tar x
add unzip_large "unzip -q ../large.zip" large.zip x
add 7z_large "7z x -y -bd ../large.zip" large.zip x
add cat_large "cat ../large-plain.keb > large-plain.keb" large-plain.keb x
add dd_large "dd if=../large-inverted.keb of=large-inverted.keb bs=1M status=none" large-inverted.keb x
add keb_small "'$kebunpack' e ../small.keb" small.keb x
add tar_small "tar -xf ../small.tar" small.tar x
add bsdtar_small "bsdtar -xf ../small.tar" small.tar x
add unzip_small "unzip -q ../small.zip" small.zip x
add 7z_small "7z x -y -bd ../small.zip" small.zip x
add floor_small "'$floor' ../small.manifest" small.keb x
add datafloor_small "'$floor' ../small.manifest ../small.keb" small.keb x
add floor2_small "'$floor' -2 ../small.manifest" small.keb x
add floor2c_small "'$floor' -2c ../small.manifest" small.keb x
for order in interleaved sorted; do
  o=${order:0:1}
  add keb_mixed_$o "'$kebunpack' e ../mixed-$order.keb" mixed-$order.keb x
  add tar_mixed_$o "tar -xf ../mixed-$order.tar" mixed-$order.tar x
  add bsdtar_mixed_$o "bsdtar -xf ../mixed-$order.tar" mixed-$order.tar x
  add unzip_mixed_$o "unzip -q ../mixed-$order.zip" mixed-$order.zip x
  add 7z_mixed_$o "7z x -y -bd ../mixed-$order.zip" mixed-$order.zip x
  add floor_mixed_$o "'$floor' ../mixed-$order.manifest" mixed-$order.keb x
  add datafloor_mixed_$o "'$floor' ../mixed-$order.manifest ../mixed-$order.keb" mixed-$order.keb x
  add floor2_mixed_$o "'$floor' -2 ../mixed-$order.manifest" mixed-$order.keb x
  add floor2c_mixed_$o "'$floor' -2c ../mixed-$order.manifest" mixed-$order.keb x
  # On one core (taskset: kebunpack then writes every file on the walking thread), against the
  # create-only floor on the same core.
  add keb1_mixed_$o "taskset -c 0 '$kebunpack' e ../mixed-$order.keb" mixed-$order.keb x
  add floor1_mixed_$o "taskset -c 0 '$floor' ../mixed-$order.manifest" mixed-$order.keb x
done
add keb_list "'$kebunpack' l list.keb" list.keb o
add tar_list "tar -tvf list.tar" list.tar o
add bsdtar_list "bsdtar -tvf list.tar" list.tar o
add unzip_list "unzip -l list.zip" list.zip o
add 7z_list "7z l list.zip" list.zip o
add floor_list "'$listFloor' list.txt" list.txt o
add keb_million "'$kebunpack' l million.keb" million.keb o
largeGroup="keb_plain keb_inverted tar_large bsdtar_large unzip_large 7z_large cat_large dd_large"
listGroup="keb_list tar_list bsdtar_list unzip_list 7z_list floor_list keb_million"
mixedIGroup="keb_mixed_i tar_mixed_i bsdtar_mixed_i unzip_mixed_i 7z_mixed_i floor_mixed_i datafloor_mixed_i floor2_mixed_i floor2c_mixed_i keb1_mixed_i floor1_mixed_i"
mixedSGroup="keb_mixed_s tar_mixed_s bsdtar_mixed_s unzip_mixed_s 7z_mixed_s floor_mixed_s datafloor_mixed_s floor2_mixed_s floor2c_mixed_s keb1_mixed_s floor1_mixed_s"
if [ $hasPrint = yes ]; then
  add keb_print_file "'$kebunpack' p ../large-plain.keb > large-plain.bin" large-plain.keb x
  add keb_print_pipe "'$kebunpack' p ../large-plain.keb | cat" large-plain.keb x
  add cat_pipe "cat ../large-plain.keb | cat" large-plain.keb x
  largeGroup+=" keb_print_file keb_print_pipe cat_pipe"
fi
before=${KEBUNPACK_BEFORE:-}
if [ -n "$before" ]; then
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
  add old_plain "'$before' e ../large-plain.keb" large-plain.keb x
  add old_inverted "'$before' e ../large-inverted.keb" large-inverted.keb x
  add old_small "'$before' e ../small.keb" small.keb x
  add old_mixed_i "'$before' e ../mixed-interleaved.keb" mixed-interleaved.keb x
  add old_mixed_s "'$before' e ../mixed-sorted.keb" mixed-sorted.keb x
  mixedIGroup+=" old_mixed_i"
  mixedSGroup+=" old_mixed_s"
  add old_list "'$before' l list.keb" list.keb o
  largeGroup+=" old_plain old_inverted"
  listGroup+=" old_list"
fi
if [ $hasTest = yes ]; then
  add keb_test "'$kebunpack' t list.keb" list.keb o
  listGroup+=" keb_test"
fi
smallGroup="keb_small tar_small bsdtar_small unzip_small 7z_small floor_small datafloor_small floor2_small floor2c_small"
[ -z "$before" ] || smallGroup+=" old_small"
groups=("$largeGroup" "$smallGroup" "$mixedIGroup" "$mixedSGroup" "$listGroup")
declare -A times

# Runs one contestant and prints its wall time in microseconds. Its archive is read once just
# before, untimed: on a virtual machine the host may take back cached pages at any time, and an
# archive read less often than another would otherwise pay for that.
timeOne() {
  local name=$1 start end
  if [ "${kind[$name]}" = o ]; then
    cat "${input[$name]}" >/dev/null
    start=${EPOCHREALTIME/./}
    bash -c "${command[$name]}" >/dev/null 2>&1
    end=${EPOCHREALTIME/./}
  else
    rm -rf out && mkdir out && sync
    cat "${input[$name]}" >/dev/null
    start=${EPOCHREALTIME/./}
    (cd out && bash -c "${command[$name]}" >/dev/null 2>&1)
    end=${EPOCHREALTIME/./}
  fi
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "== Warming up and checking that every tool extracts the same files"
for group in "${groups[@]}"; do
  for name in $group; do
    timeOne "$name" >/dev/null
    case $name in
      keb_plain | keb_inverted | old_plain | old_inverted | tar_large | bsdtar_large | unzip_large | 7z_large) diff -r out large-tree ;;
      keb_print_file) cat large-tree/large/part{0..7}.bin | cmp - out/large-plain.bin ;;
      keb_small | old_small | tar_small | bsdtar_small | unzip_small | 7z_small | datafloor_small) diff -r out small-tree ;;
      *_mixed_i | *_mixed_s) [[ $name == floor* ]] || diff -r out mixed-tree ;;
    esac
  done
done

# Times every contestant of the groups given (each a space-separated list) in $1 interleaved rounds;
# within a round the order of each group's contestants rotates.
timeRounds() {
  local rounds=$1 round group count i name names
  shift
  for ((round = 1; round <= rounds; round++)); do
    for group in "$@"; do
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
}

echo "== Timing $runs interleaved rounds ($((SECONDS - began)) s so far)"
timeRounds "$runs" "${groups[@]}"
declare -A med low high
for name in "${!command[@]}"; do
  # shellcheck disable=SC2086
  med[$name]=$(median ${times[$name]})
  # shellcheck disable=SC2086
  low[$name]=$(printf '%s\n' ${times[$name]} | sort -n | head -1)
  # shellcheck disable=SC2086
  high[$name]=$(printf '%s\n' ${times[$name]} | sort -n | tail -1)
  if [ -n "${KEB_BENCH_SAMPLES:-}" ]; then echo "  $name (us): ${times[$name]}"; fi
done
rm -rf out

# --- 4 GiB, twice each -------------------------------------------------------------------------

# kebunpack and cat take turns, kebunpack first and then cat first. 4 GiB of output take 4 GiB of
# page cache: the first run after the archive is read in takes them from memory that no run before
# has just freed, and measured here up to 1.9 times the processor time of the same run repeated.
# Each is shown with both samples; the summary takes the faster.
echo "== Extracting the 4 GiB archive ($((SECONDS - began)) s so far) ($sparse) twice, and cat of it twice"
hugeKeb() {  # sets hugeRun (seconds) and hugeRss (peak KiB); checks the files when asked to
  rm -rf out && mkdir out && sync
  cat huge.keb >/dev/null
  (cd out && /usr/bin/time -f "%e %M" -o ../huge-time.txt "$kebunpack" e ../huge.keb >/dev/null)
  if [ "${1:-}" = check ]; then
    for part in 0 1 2 3; do cmp out/huge/part$part.bin huge-tree/huge/part$part.bin; done
  fi
  read -r hugeRun hugeRss <huge-time.txt
}
hugeCatOnce() {  # prints seconds
  local start end
  rm -rf out && mkdir out && sync
  cat huge.keb >/dev/null
  start=${EPOCHREALTIME/./}
  cat huge.keb >out/huge.keb
  end=${EPOCHREALTIME/./}
  seconds $((end - start))
}
hugeKeb check
hugeKeb1=$hugeRun rssHuge1=$hugeRss
hugeCat1=$(hugeCatOnce)
hugeCat2=$(hugeCatOnce)
hugeKeb
hugeKeb2=$hugeRun rssHuge2=$hugeRss
fasterOf() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a < b ? a : b }'; }
hugeSeconds=$(fasterOf "$hugeKeb1" "$hugeKeb2")
hugeCat=$(fasterOf "$hugeCat1" "$hugeCat2")
rssHuge=$((rssHuge1 > rssHuge2 ? rssHuge1 : rssHuge2))
rm -rf out huge-time.txt && sync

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
rssMillion=$(peakKiB million.keb l)
rssLarge=$(peakKiB large-plain.keb e)
rm -rf out rss.txt

# --- Windows, under Wine ------------------------------------------------------------------------

# kebunpack.exe and the Windows floors of one windows-x64 build, each started the same way through
# the Wine loader, in a Wine prefix of the work directory's own with its server kept running, so
# that every contestant pays the same start-up.
wineNote=""
wine=${KEB_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine=$candidate; break; fi
  done
fi
winKeb=$root/build/windows-x64/kebunpack.exe
winFloor=$root/build/windows-x64/bench/win_floor.exe
if [ -z "$wine" ]; then
  wineNote="Wine (wine64) is not installed"
elif ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  wineNote="the MinGW-w64 compiler (x86_64-w64-mingw32-g++-posix) is not installed"
else
  echo "== Building the windows-x64 preset's kebunpack.exe and win_floor.exe ($((SECONDS - began)) s so far)"
  if ! (cd "$root" && cmake --preset windows-x64 >/dev/null && cmake --build --preset windows-x64 --target kebunpack win_floor >/dev/null); then
    wineNote="the windows-x64 build failed"
  fi
fi
if [ -n "$wineNote" ]; then
  echo "== Skipping the part under Wine: $wineNote"
else
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineServer=$(dirname "$wine")/wineserver
  [ -x "$wineServer" ] || wineServer=$(command -v wineserver || true)
  echo "== Starting Wine in a fresh prefix (the first start takes a while) ($((SECONDS - began)) s so far)"
  "$wine" "$winKeb" --version >/dev/null 2>&1 || true
  [ -z "$wineServer" ] || "$wineServer" -p 2>/dev/null || true
  trap 'if [ -n "${wineServer:-}" ]; then "$wineServer" -k 2>/dev/null || true; fi; rm -rf "$work"' EXIT
  add win_keb_plain "'$wine' '$winKeb' e ../large-plain.keb" large-plain.keb x
  add win_keb_inverted "'$wine' '$winKeb' e ../large-inverted.keb" large-inverted.keb x
  add win_floor_large "'$wine' '$winFloor' copy ../large-plain.keb large-plain.keb" large-plain.keb x
  add win_keb_mixed_i "'$wine' '$winKeb' e ../mixed-interleaved.keb" mixed-interleaved.keb x
  add win_floor_mixed_i "'$wine' '$winFloor' create ../mixed-interleaved.manifest" mixed-interleaved.keb x
  add win_keb_mixed_s "'$wine' '$winKeb' e ../mixed-sorted.keb" mixed-sorted.keb x
  add win_floor_mixed_s "'$wine' '$winFloor' create ../mixed-sorted.manifest" mixed-sorted.keb x
  wineGroups=("win_keb_plain win_keb_inverted win_floor_large" "win_keb_mixed_i win_floor_mixed_i"
    "win_keb_mixed_s win_floor_mixed_s")
  echo "== Under Wine: checking, then $wineRuns interleaved rounds ($((SECONDS - began)) s so far)"
  for name in win_keb_plain win_keb_inverted win_keb_mixed_i win_keb_mixed_s; do
    timeOne "$name" >/dev/null
    case $name in *_mixed_*) diff -r out mixed-tree ;; *) diff -r out large-tree ;; esac
  done
  timeRounds "$wineRuns" "${wineGroups[@]}"
  for group in "${wineGroups[@]}"; do
    for name in $group; do
      # shellcheck disable=SC2086
      med[$name]=$(median ${times[$name]})
      # shellcheck disable=SC2086
      low[$name]=$(printf '%s\n' ${times[$name]} | sort -n | head -1)
      # shellcheck disable=SC2086
      high[$name]=$(printf '%s\n' ${times[$name]} | sort -n | tail -1)
      if [ -n "${KEB_BENCH_SAMPLES:-}" ]; then echo "  $name (us): ${times[$name]}"; fi
    done
  done
  rm -rf out
fi

# --- kebmount and Python ------------------------------------------------------------------------

mountRows="" mountNote="" pythonRows="" pythonNote=""
kebmount=$root/build/default/mount/kebmount
if [ ! -x "$kebmount" ]; then
  mountNote="kebmount was not built (libfuse3-dev is missing)"
elif [ ! -c /dev/fuse ]; then
  mountNote="/dev/fuse is missing"
else
  echo "== kebmount, the 256 MiB entry against cat"
  if out=$(LARGE_ONLY=1 RUNS=$runs KEBMOUNT=$kebmount KEB_BENCH_DIR=$work bash "$root/bench/mount_bench.sh" 2>&1); then
    mountRows=$(sed -n '/^kebmount against the floor/,$p' <<<"$out")
  else
    mountNote="bench/mount_bench.sh failed: $(tail -1 <<<"$out")"
  fi
fi
if [ ! -x /usr/bin/python3 ]; then
  pythonNote="/usr/bin/python3 is missing"
else
  echo "== Python, KebFile.open() against a plain file"
  if out=$(/usr/bin/python3 "$root/bench/python_bench.py" --read "$root/build/default" "$work/python" 2>&1); then
    pythonRows=$out
  else
    pythonNote="bench/python_bench.py failed: $(tail -1 <<<"$out")"
  fi
  rm -rf "$work/python"
fi

# --- report -------------------------------------------------------------------------------------

best() {  # the fastest of the named contestants: "name median"
  for name in "$@"; do echo "$name ${med[$name]}"; done | sort -k2 -n | head -1
}
# One line per contestant: median, fastest and slowest sample, and the ratio of `base` to it.
line() {
  local name=$1 base=$2
  printf '  %-18s %9s s  (%7s - %7s)  %s / this: %s\n' "$name" "$(seconds "${med[$name]}")" \
    "$(seconds "${low[$name]}")" "$(seconds "${high[$name]}")" "$base" "$(ratio "${med[$base]}" "${med[$name]}")"
}

echo
echo "Medians of $runs interleaved rounds (fastest - slowest sample in brackets); $(nproc) cores;" \
  "$(uname -sr); $(df -PT . | awk 'NR == 2 { print $2 }')"
echo "kebunpack: $kebunpack${before:+ (old_*: $before)}"
echo "peers: $(tar --version | head -1); $(bsdtar --version); $(unzip -v | head -1 | cut -c1-40);" \
  "$(7z | sed -n 2p | cut -c1-40)"
echo
echo "1. 8 files, 256 MiB"
for name in $largeGroup; do
  case $name in keb_inverted | dd_large | old_inverted) line "$name" keb_inverted ;; keb_print_pipe | cat_pipe) line "$name" keb_print_pipe ;;
    *) line "$name" keb_plain ;; esac
done
echo "2. 20 000 small files"
for name in $smallGroup; do line "$name" keb_small; done
echo "2b. 20 000 files of 1.5-2.6 KiB in 700 directories, stored interleaved"
for name in $mixedIGroup; do line "$name" keb_mixed_i; done
echo "2c. the same, sorted by directory"
for name in $mixedSGroup; do line "$name" keb_mixed_s; done
echo "3. listing"
for name in $listGroup; do line "$name" keb_list; done
echo "4. 4 GiB archive ($sparse): kebunpack e ${hugeSeconds} s (${hugeKeb1}, ${hugeKeb2}), cat ${hugeCat} s" \
  "(${hugeCat1}, ${hugeCat2}), the faster of two runs each, taking turns; every byte checked"
[ $hasTest = yes ] || echo "   kebunpack t: not available"
[ $hasPrint = yes ] || echo "   kebunpack p: not available"
echo "5. peak resident memory of kebunpack: tiny extraction ${rssTiny} KiB, listing 200 000 ${rssList} KiB," \
  "listing 1 000 000 ${rssMillion} KiB, 256 MiB extraction ${rssLarge} KiB, 4 GiB extraction ${rssHuge} KiB"

echo
read -r bestLarge bestLargeUs <<<"$(best tar_large bsdtar_large unzip_large 7z_large)"
read -r bestSmall bestSmallUs <<<"$(best tar_small bsdtar_small unzip_small 7z_small)"
read -r bestMixedI bestMixedIUs <<<"$(best tar_mixed_i bsdtar_mixed_i unzip_mixed_i 7z_mixed_i)"
read -r bestMixedS bestMixedSUs <<<"$(best tar_mixed_s bsdtar_mixed_s unzip_mixed_s 7z_mixed_s)"
read -r bestList bestListUs <<<"$(best tar_list bsdtar_list unzip_list 7z_list)"
printf '%-34s %10s %24s %26s\n' "scenario" "kebunpack" "vs best peer" "vs floor"
summary() {  # scenario, kebunpack's contestant, best peer, its median, floor contestant
  printf '%-34s %8s s %16s %6s %18s %6s\n' "$1" "$(seconds "${med[$2]}")" "$3" "$(ratio "${med[$2]}" "$4")" \
    "$5" "$(ratio "${med[$2]}" "${med[$5]}")"
}
summary "8 files, 256 MiB, plain" keb_plain "$bestLarge" "$bestLargeUs" cat_large
summary "same, inverted" keb_inverted "$bestLarge" "$bestLargeUs" dd_large
summary "20 000 files of 0.5-3 KiB" keb_small "$bestSmall" "$bestSmallUs" floor_small
summary "20 000 of 1.5-2.6 KiB, interleaved" keb_mixed_i "$bestMixedI" "$bestMixedIUs" floor_mixed_i
summary "same, sorted by directory" keb_mixed_s "$bestMixedS" "$bestMixedSUs" floor_mixed_s
summary "listing 200 000 entries" keb_list "$bestList" "$bestListUs" floor_list
printf '%-34s %8s s\n' "listing 1 000 000 entries" "$(seconds "${med[keb_million]}")"
if [ $hasTest = yes ]; then
  printf '%-34s %8s s %16s %6s\n' "test 200 000 entries" "$(seconds "${med[keb_test]}")" "keb_list" \
    "$(ratio "${med[keb_test]}" "${med[keb_list]}")"
fi
if [ $hasPrint = yes ]; then
  summary "print 256 MiB into a file" keb_print_file "$bestLarge" "$bestLargeUs" cat_large
  summary "print 256 MiB into a pipe" keb_print_pipe "$bestLarge" "$bestLargeUs" cat_pipe
fi

verdict() { if awk -v v="$1" -v limit="$2" 'BEGIN { exit !(v <= limit) }'; then echo "met"; else echo "MISSED"; fi; }
target() {  # text, value, limit
  printf '  %-64s %6s  %s\n' "$1" "$2" "$(verdict "$2" "$3")"
}
worstList=$(awk -v k="${med[keb_list]}" -v a="${med[tar_list]}" -v b="${med[bsdtar_list]}" -v c="${med[unzip_list]}" \
  -v d="${med[7z_list]}" 'BEGIN { m = k / a; if (k / b > m) m = k / b; if (k / c > m) m = k / c; if (k / d > m) m = k / d; printf "%.3f", m }')
spread=$(printf '%s\n' "$rssTiny" "$rssList" "$rssHuge" | sort -n | awk 'NR == 1 { low = $1 } END { print $1 - low }')
spreadAll=$(printf '%s\n' "$rssTiny" "$rssList" "$rssMillion" "$rssLarge" "$rssHuge" | sort -n |
  awk 'NR == 1 { low = $1 } END { print $1 - low }')
echo
echo "Targets:"
target "plain extraction / cat <= 1.05" "$(ratio "${med[keb_plain]}" "${med[cat_large]}")" 1.05
target "inverted extraction / dd bs=1M <= 1.15" "$(ratio "${med[keb_inverted]}" "${med[dd_large]}")" 1.15
target "small files / create-only floor <= 1.05" "$(ratio "${med[keb_small]}" "${med[floor_small]}")" 1.05
target "small files interleaved / create-only floor <= 1.05" "$(ratio "${med[keb_mixed_i]}" "${med[floor_mixed_i]}")" 1.05
target "small files sorted / create-only floor <= 1.05" "$(ratio "${med[keb_mixed_s]}" "${med[floor_mixed_s]}")" 1.05
# The two-thread floor: the faster of its two shapes.
twoThreadFloor() { best "floor2_$1" "floor2c_$1" | awk '{ print $2 }'; }
target "small files interleaved / two-thread floor (faster of -2, -2c) <= 1.05" \
  "$(ratio "${med[keb_mixed_i]}" "$(twoThreadFloor mixed_i)")" 1.05
target "small files sorted / two-thread floor (faster of -2, -2c) <= 1.05" \
  "$(ratio "${med[keb_mixed_s]}" "$(twoThreadFloor mixed_s)")" 1.05
target "small files interleaved on one core / create-only floor there <= 1.05" \
  "$(ratio "${med[keb1_mixed_i]}" "${med[floor1_mixed_i]}")" 1.05
target "small files sorted on one core / create-only floor there <= 1.05" \
  "$(ratio "${med[keb1_mixed_s]}" "${med[floor1_mixed_s]}")" 1.05
target "listing / every peer <= 0.10 (worst)" "$worstList" 0.10
target "listing / its bytes written from memory <= 2.00" "$(ratio "${med[keb_list]}" "${med[floor_list]}")" 2.00
if [ $hasTest = yes ]; then
  target "test / listing <= 1.00" "$(ratio "${med[keb_test]}" "${med[keb_list]}")" 1.00
else
  echo "  test / listing <= 1.00                                                  not available"
fi
if [ $hasPrint = yes ]; then
  target "print into a file / cat <= 1.10" "$(ratio "${med[keb_print_file]}" "${med[cat_large]}")" 1.10
  target "print into a pipe / cat into a pipe <= 1.10" "$(ratio "${med[keb_print_pipe]}" "${med[cat_pipe]}")" 1.10
else
  echo "  print into a file and a pipe / cat <= 1.10                              not available"
fi
target "memory growth tiny / 200 000 entries / 4 GiB, KiB <= 1024" "$spread" 1024
target "  (and across all five runs, KiB <= 1024)" "$spreadAll" 1024
echo
echo "Reading the data: the create-only floor again, writing the archive's bytes read in blocks of 128 KiB"
echo "(the least any extractor reads), instead of bytes already in the processor's cache:"
for set in small mixed_i mixed_s; do
  printf '  %-26s kebunpack / this floor %s; this floor / the create-only floor %s\n' "$set" \
    "$(ratio "${med[keb_$set]}" "${med[datafloor_$set]}")" "$(ratio "${med[datafloor_$set]}" "${med[floor_$set]}")"
done
echo "Two threads: kebunpack writes small files on two threads where there are two cores; the"
echo "create-only floor again, its files made on two threads, dealt every other file to each"
echo "(create_floor -2) or in two contiguous halves (-2c):"
for set in small mixed_i mixed_s; do
  printf '  %-26s kebunpack / -2 %s, / -2c %s; -2 / the create-only floor %s, -2c / it %s\n' "$set" \
    "$(ratio "${med[keb_$set]}" "${med[floor2_$set]}")" "$(ratio "${med[keb_$set]}" "${med[floor2c_$set]}")" \
    "$(ratio "${med[floor2_$set]}" "${med[floor_$set]}")" "$(ratio "${med[floor2c_$set]}" "${med[floor_$set]}")"
done
echo
if [ -n "$wineNote" ]; then
  echo "6. under Wine: skipped ($wineNote)"
else
  echo "6. under Wine ($("$wine" --version 2>/dev/null || echo "version unknown")), medians of $wineRuns interleaved rounds"
  line win_keb_plain win_floor_large
  line win_keb_inverted win_floor_large
  line win_floor_large win_floor_large
  line win_keb_mixed_i win_floor_mixed_i
  line win_floor_mixed_i win_floor_mixed_i
  line win_keb_mixed_s win_floor_mixed_s
  line win_floor_mixed_s win_floor_mixed_s
  echo "Targets under Wine (against win_floor.exe of the same build):"
  target "plain extraction / ReadFile+WriteFile 1 MiB <= 1.10" "$(ratio "${med[win_keb_plain]}" "${med[win_floor_large]}")" 1.10
  target "inverted extraction / ReadFile+WriteFile 1 MiB <= 1.10" "$(ratio "${med[win_keb_inverted]}" "${med[win_floor_large]}")" 1.10
  target "small files interleaved / CreateFile+WriteFile+CloseHandle <= 1.20" \
    "$(ratio "${med[win_keb_mixed_i]}" "${med[win_floor_mixed_i]}")" 1.20
  target "small files sorted / CreateFile+WriteFile+CloseHandle <= 1.20" \
    "$(ratio "${med[win_keb_mixed_s]}" "${med[win_floor_mixed_s]}")" 1.20
fi
echo
echo "7. kebmount and the Python package against their floors"
if [ -n "$mountNote" ]; then echo "kebmount: skipped ($mountNote)"; else echo "$mountRows"; fi
echo
if [ -n "$pythonNote" ]; then echo "Python: skipped ($pythonNote)"; else
  echo "Python, best of 5 runs:"
  echo "$pythonRows"
fi
echo
echo "($((SECONDS - began)) s in all)"
