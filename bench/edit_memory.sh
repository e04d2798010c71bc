#!/usr/bin/env bash
# Measures the peak memory of an edit of an archive of many entries: kebpack -d of one entry and
# kebpack -u of one file in an archive of ENTRIES entries (2,000,000 unless set) of one byte each,
# names dir<k>\file<n>.bin (about 40 bytes of directory per entry, 88 MB in all), with
# /usr/bin/time -v; prints the maximum resident set size and the times of each run.
#
#   bash bench/edit_memory.sh [KEBPACK]   (default build/default/kebpack, built by the release preset)
#
# An edit reads the old directory again for each of its steps instead of holding it, so its memory
# stays the same whatever the number of entries it keeps.
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
entries=${ENTRIES:-2000000}
kebpack=${1:-}
if [ -z "$kebpack" ]; then
  (cd "$root" && cmake --workflow --preset default >/dev/null)
  kebpack=$root/build/default/kebpack
fi

work=$(mktemp -d "${KEB_BENCH_DIR:-${TMPDIR:-/tmp}}/keb_edit_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$entries" big.keb <<'PY'
import struct, sys
n = int(sys.argv[1])
names = [("dir%03d\\file%07d.bin" % (i // 10000, i)).encode() for i in range(n)]
directory = sum(20 + len(x) + 1 for x in names)
with open(sys.argv[2], "wb") as f:
    header = bytearray(44); header[0] = 26; header[8:12] = struct.pack("<I", n)
    f.write(header)
    records = []
    for i, x in enumerate(names):
        field = bytes(255 - b for b in x + b"\0")
        records.append(struct.pack("<5I", len(field), 1, directory + i, 0, 0) + field)
        if len(records) >= 100000:
            f.write(b"".join(records)); records = []
    f.write(b"".join(records))
    f.write(bytes((i * 7) & 0xFF for i in range(n)))
    if 44 + directory + n < 512: f.write(b"\0" * (512 - 44 - directory - n))
PY
mkdir -p dir000
echo "new data" > dir000/file0000005.bin
ls -l big.keb

measure() {
  cp big.keb edit.keb
  /usr/bin/time -v "$kebpack" "$@" >/dev/null 2>time.txt
  printf '%-40s %s KB peak, %s s user, %s wall\n' "$*" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)" \
    "$(sed -n 's/.*User time (seconds): //p' time.txt)" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)"
}
measure -d edit.keb dir000/file0000003.bin
measure -u edit.keb dir000/file0000005.bin
