#!/usr/bin/env python3
"""Times the Python package keb over the C interface of a build:

  read    a 256 MiB entry read through KebFile.open() in reads of 1 MiB, with read() and with
          readinto() of one reused buffer, stored plain and stored inverted, against the same loop
          over the same bytes in a plain file (the floor; the files in the page cache); the targets
          are at most 1.1 times the floor stored plain, 1.3 times stored inverted
  list    KebFile.infolist() of an archive of 200 000 entries (make_bench_data list); the target
          is under 1 s
  write   KebFile.write() of each of the 20 000 small files of make_bench_data small, then close(),
          against kebpack packing the same folder; the target is at most 3 times kebpack's time

Each figure is the best of 5 runs. The archives are made once into the data directory and kept.

  /usr/bin/python3 bench/python_bench.py [--read] [BUILD_DIR [DATA_DIR]]
      defaults: build/ci, build/bench-python; --read: the reads alone
"""

import ctypes
import os
import random
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
READ_ONLY = "--read" in sys.argv[1:]
ARGUMENTS = [argument for argument in sys.argv[1:] if argument != "--read"]
BUILD = os.path.abspath(ARGUMENTS[0] if len(ARGUMENTS) > 0 else os.path.join(SOURCE, "build", "ci"))
DATA = os.path.abspath(ARGUMENTS[1] if len(ARGUMENTS) > 1 else os.path.join(SOURCE, "build", "bench-python"))
os.environ.setdefault("KEB_LIBRARY", os.path.join(BUILD, "capi", "libkeb.so.1"))
sys.path.insert(0, os.path.join(SOURCE, "python"))

import keb  # noqa: E402
from keb import _lib  # noqa: E402

MIB = 1 << 20
SIZE = 256 * MIB
RUNS = 5


def best(function):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def make_data():
    os.makedirs(DATA, exist_ok=True)
    plain_file = os.path.join(DATA, "big.bin")
    if not os.path.exists(plain_file) or os.path.getsize(plain_file) != SIZE:
        generator = random.Random(22)
        with open(plain_file + ".part", "wb") as out:
            for _ in range(SIZE // MIB):
                out.write(generator.randbytes(MIB))
        os.replace(plain_file + ".part", plain_file)
    archives = {}
    for label, flags in (("plain", 0), ("inverted", 1)):
        path = os.path.join(DATA, f"big-{label}.keb")
        if not os.path.exists(path):
            options = _lib.PackOptions()
            options.flags = flags
            options.directory = DATA.encode()
            paths = _lib.string_array([b"big.bin"])
            status = _lib.lib.keb_pack(path.encode(), paths, 1, ctypes.byref(options), _lib.PACK_CALLBACK(0), None)
            if status != _lib.OK:
                sys.exit(f"packing {path} failed: {_lib.last_error()}")
        archives[label] = path
    if READ_ONLY:
        return plain_file, archives, None
    listing = os.path.join(DATA, "list.keb")
    if not os.path.exists(listing):
        subprocess.run([os.path.join(BUILD, "bench", "make_bench_data"), "list", DATA], check=True)
    if not os.path.isdir(os.path.join(DATA, "small-tree")):
        subprocess.run([os.path.join(BUILD, "bench", "make_bench_data"), "small", DATA], check=True)
    return plain_file, archives, listing


def drain(stream, how):
    if how == "read":
        while stream.read(MIB):
            pass
    else:
        buffer = bytearray(MIB)
        while stream.readinto(buffer):
            pass


def read_plain(path, how="read"):
    with open(path, "rb", buffering=0) as file:
        drain(file, how)


def read_entry(path, how="read"):
    with keb.KebFile(path) as archive, archive.open("big.bin") as stream:
        drain(stream, how)


TARGETS = {"plain": 1.1, "inverted": 1.3}


def time_reads(plain_file, archives):
    """Prints the plain file's time and each entry's against it, for read() and readinto()."""
    read_plain(plain_file)  # into the page cache
    for path in archives.values():
        read_entry(path)
    for how in ("read", "readinto"):
        floor = best(lambda: read_plain(plain_file, how))
        print(f"plain file, 256 MiB by {how}() of 1 MiB (floor): {floor * 1000:.1f} ms")
        for label, path in archives.items():
            took = best(lambda: read_entry(path, how))
            ratio = took / floor
            verdict = "met" if ratio <= TARGETS[label] else "MISSED"
            print(f"KebFile.open() {how}(), entry stored {label}: {took * 1000:.1f} ms, {ratio:.2f}x the floor "
                  f"(target {TARGETS[label]}x) {verdict}")


def main():
    plain_file, archives, listing = make_data()
    time_reads(plain_file, archives)
    if READ_ONLY:
        return
    with keb.KebFile(listing) as archive:
        count = len(archive.infolist())

    def list_all():
        with keb.KebFile(listing) as archive:
            archive.infolist()

    took = best(list_all)
    print(f"KebFile.infolist() of {count} entries: {took * 1000:.1f} ms (target under 1000 ms)")

    tree = os.path.join(DATA, "small-tree")
    files = []
    for root, directories, names in os.walk(tree):
        directories.sort()
        files.extend(os.path.join(root, name) for name in sorted(names))
    written = os.path.join(DATA, "write.keb")

    def write_all():
        with keb.KebFile(written, "w") as archive:
            for path in files:
                archive.write(path, os.path.relpath(path, tree))

    def kebpack():
        subprocess.run([os.path.join(BUILD, "kebpack"), "-C", tree, written, "."], check=True,
                       stdout=subprocess.DEVNULL)

    packed = best(kebpack)
    took = best(write_all)
    print(f"KebFile.write() of {len(files)} small files and close(): {took * 1000:.1f} ms, "
          f"{took / packed:.2f}x kebpack's {packed * 1000:.1f} ms (target 3x)")
    os.remove(written)


if __name__ == "__main__":
    main()
