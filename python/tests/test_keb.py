"""The package keb over the C interface: reading, streams, extraction, writing and editing, errors."""

import io
import os
import shutil
import subprocess
import sys
import venv

import pytest

import keb
from conftest import SAMPLE, SOURCE


def tree(directory):
    """Every file below `directory` with its bytes, by relative path."""
    found = {}
    for root, _, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory).replace(os.sep, "/")] = open(path, "rb").read()
    return found


def write_archive(path, entries, charset=None):
    with keb.KebFile(path, "w", charset=charset) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return path


ENTRIES = [
    ("readme.txt", b"hello\n"),
    ("maps\\one.bin", bytes(range(256)) * 3),
    ("maps/deep/two.bin", b""),
    ("caf\xe9.txt", b"latin-1 name: one byte per character"),
]


def test_the_sample_reads_as_kebunpack_lists_and_prints_it(kebunpack):
    with keb.KebFile(SAMPLE) as archive:
        infos = archive.infolist()
        listing = kebunpack("l", SAMPLE, "--tsv").stdout.decode("latin-1").splitlines()[1:]
        rows = [line.split("\t") for line in listing]
        assert [(info.filename, str(info.file_size)) for info in infos] == \
               [(row[0].replace("\\\\", "\\"), row[1]) for row in rows]
        assert [info.index for info in infos] == list(range(len(infos)))
        assert any(info.inverted for info in infos), "the sample stores one entry inverted"
        for info in infos:
            assert archive.read(info) == kebunpack("p", SAMPLE, info.filename).stdout, info.filename
            assert archive.read(info.filename) == archive.read(info)


def test_written_entries_read_back(tmp_path):
    path = write_archive(tmp_path / "a.keb", ENTRIES)
    assert keb.is_kebfile(path)
    with keb.KebFile(path) as archive:
        stored = {name.replace("/", "\\"): data for name, data in ENTRIES}
        assert sorted(archive.namelist()) == sorted(stored)
        for info in archive.infolist():
            assert archive.read(info) == stored[info.filename], info.filename
            assert info.file_size == len(stored[info.filename])
            assert info.inverted is False
            assert info.position >= 512 or info.file_size == 0 or info.position > 0
        assert archive.getinfo("caf\xe9.txt").stored_name == b"caf\xe9.txt"
        assert archive.testkeb() is None


@pytest.mark.parametrize("offset, whence, size, start", [
    (0, io.SEEK_SET, 10, 0),
    (100, io.SEEK_SET, 50, 100),
    (-20, io.SEEK_END, 100, 768 - 20),      # a read past the end gives what is left
    (5000, io.SEEK_SET, 10, 5000),          # past the end: nothing
    (0, io.SEEK_END, -1, 768),
    (700, io.SEEK_SET, -1, 700),            # the rest
])
def test_an_open_entry_seeks_and_reads_like_a_file(tmp_path, offset, whence, size, start):
    data = bytes(range(256)) * 3
    path = write_archive(tmp_path / "a.keb", [("one.bin", data)])
    with keb.KebFile(path) as archive, archive.open("one.bin") as stream:
        assert stream.readable() and stream.seekable()
        stream.read(3)
        stream.seek(offset, whence)
        assert stream.tell() == start
        got = stream.read(size)
        expected = data[start:] if size < 0 else data[start:start + size]
        assert got == expected
        assert stream.tell() == start + len(expected)


def test_an_open_entry_reads_into_buffers_and_lines(tmp_path):
    data = b"".join(b"line %d\n" % k for k in range(1000))
    path = write_archive(tmp_path / "a.keb", [("lines.txt", data)])
    with keb.KebFile(path) as archive:
        with archive.open("lines.txt") as stream:
            buffer = bytearray(1000)
            assert stream.readinto(buffer) == 1000 and bytes(buffer) == data[:1000]
        with archive.open("lines.txt") as stream:
            assert stream.readlines() == data.splitlines(keepends=True)
        with io.BufferedReader(archive.open("lines.txt"), 64) as stream:
            assert stream.read() == data


def test_getinfo_gives_the_last_of_a_repeated_name_and_keyerror_when_absent(tmp_path, make_sample):
    path = make_sample("repeated")
    with keb.KebFile(path) as archive:
        assert archive.namelist() == ["twice.txt", "other.txt", "twice.txt"]
        assert archive.getinfo("twice.txt").index == 2
        assert archive.read("twice.txt") == b"the second, which extraction keeps\n"
        with pytest.raises(KeyError):
            archive.getinfo("absent.txt")
        archive.extractall(tmp_path / "out")
    assert tree(tmp_path / "out") == {"twice.txt": b"the second, which extraction keeps\n",
                                      "other.txt": b"between them\n"}


@pytest.mark.skipif(os.name == "nt", reason="'*' cannot stand in a Windows name")
def test_extract_takes_exactly_the_entry_asked_for(tmp_path):
    # A pattern's characters in a name, a name given twice, a name that is also a folder's prefix:
    # each extract() writes its own entry and nothing else.
    path = write_archive(tmp_path / "a.keb", [("a*.txt", b"star"), ("ab.txt", b"ab"), ("dup.txt", b"first")])
    with keb.KebFile(path, "a") as archive:
        archive.writestr("dup.txt", b"second")
    with keb.KebFile(path) as archive:
        infos = archive.infolist()
        assert [info.filename for info in infos] == ["a*.txt", "ab.txt", "dup.txt"]
        for member, expected in [("a*.txt", {"a*.txt": b"star"}), (infos[2], {"dup.txt": b"second"})]:
            out = tmp_path / f"out{len(os.listdir(tmp_path))}"
            archive.extract(member, out)
            assert {p.name: p.read_bytes() for p in out.iterdir()} == expected
        out = tmp_path / "some"
        archive.extractall(out, members=["ab.txt"])
        assert os.listdir(out) == ["ab.txt"]


def test_extract_one_entry_and_all_of_them(tmp_path):
    path = write_archive(tmp_path / "a.keb", ENTRIES)
    with keb.KebFile(path) as archive:
        made = archive.extract("maps\\one.bin", tmp_path / "one")
        assert made == os.path.join(tmp_path / "one", "maps", "one.bin")
        assert tree(tmp_path / "one") == {"maps/one.bin": ENTRIES[1][1]}
        archive.extractall(tmp_path / "all", members=["readme.txt", archive.getinfo("maps\\deep\\two.bin")])
        assert tree(tmp_path / "all") == {"readme.txt": b"hello\n", "maps/deep/two.bin": b""}
        archive.extractall(tmp_path / "every")
    expected = {name.replace("\\", "/"): data for name, data in ENTRIES}
    expected = {name.encode("latin-1").decode(sys.getfilesystemencoding(), "surrogateescape"): data
                for name, data in expected.items()}
    assert tree(tmp_path / "every") == expected


def test_hostile_names_are_reported_together_and_nothing_lands_outside(tmp_path, make_sample, kebunpack):
    path = make_sample("hostile")
    destination = tmp_path / "deep" / "out"
    destination.mkdir(parents=True)
    before = sorted(os.listdir(tmp_path))
    with keb.KebFile(path) as archive:
        with pytest.raises(keb.ExtractError) as raised:
            archive.extractall(destination)
        assert archive.testkeb() == raised.value.problems[0][0]
    problems = raised.value.problems
    assert all(reason for _, reason in problems)
    assert {"..\\up.txt", "\\absolute.txt", "/absolute.txt", "ok\\..\\..\\up.txt", "bell\x07.txt"} <= \
           {name for name, _ in problems}
    assert sorted(os.listdir(tmp_path)) == before
    assert sorted(os.listdir(tmp_path / "deep")) == ["out"]
    # The same files, and the same names refused, as kebunpack's.
    reference = tmp_path / "reference"
    said = kebunpack("e", path, "-C", reference).stdout.decode("latin-1").splitlines()
    assert tree(destination) == tree(reference)
    kebunpack_refused = [line.split("'")[1] for line in said if line.startswith("Refusing to extract '")]
    assert [name.replace("\x07", "\\x07") for name, _ in problems] == kebunpack_refused


def test_testkeb_names_the_first_entry_whose_data_is_cut_short(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("a.txt", b"a" * 1000), ("b.txt", b"b" * 1000)])
    with keb.KebFile(path) as archive:
        end = max(info.position + info.file_size for info in archive.infolist())
    path.write_bytes(path.read_bytes()[:end - 10])
    with keb.KebFile(path) as archive:
        assert archive.testkeb() == "b.txt"
        with archive.open("b.txt") as stream, pytest.raises(keb.BadKebFile):
            stream.read()


@pytest.mark.parametrize("content, expected", [
    (None, False),                 # absent
    (b"", False),
    (b"not an archive\n" * 100, False),
    ("archive", True),
])
def test_is_kebfile(tmp_path, content, expected):
    path = tmp_path / "file"
    if content == "archive":
        write_archive(path, [("a.txt", b"a")])
    elif content is not None:
        path.write_bytes(content)
    assert keb.is_kebfile(path) is expected


@pytest.mark.parametrize("content, error", [
    (None, FileNotFoundError),
    (b"short", keb.BadKebFile),
    (b"x" * 4096, keb.BadKebFile),
])
def test_opening_what_is_no_archive(tmp_path, content, error):
    path = tmp_path / "file"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(error):
        keb.KebFile(path)
    assert issubclass(keb.BadKebFile, keb.Error)
    assert issubclass(keb.ExtractError, keb.Error)


def test_append_replaces_adds_and_removes_all_at_once(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("keep.txt", b"kept"), ("old.txt", b"old"), ("gone.txt", b"x")])
    source = tmp_path / "new.txt"
    source.write_bytes(b"from a file")
    with keb.KebFile(path, "a") as archive:
        archive.writestr("old.txt", b"replaced")
        archive.write(source, "dir/new.txt")
        archive.remove("gone.txt")
        with pytest.raises(KeyError):
            archive.remove("absent.txt")
    with keb.KebFile(path) as archive:
        assert {info.filename: archive.read(info) for info in archive.infolist()} == \
               {"keep.txt": b"kept", "old.txt": b"replaced", "dir\\new.txt": b"from a file"}
    with keb.KebFile(path, "a") as archive:
        archive.remove("dir\\new.txt")
    with keb.KebFile(path) as archive:
        assert sorted(archive.namelist()) == ["keep.txt", "old.txt"]


def test_append_through_a_link_edits_the_file_it_leads_to_and_keeps_its_mode(tmp_path):
    real = write_archive(tmp_path / "real.keb", [("gone.txt", b"x"), ("keep.txt", b"kept")])
    os.chmod(real, 0o640)
    link = tmp_path / "link.keb"
    os.symlink("real.keb", link)
    with keb.KebFile(link, "a") as archive:
        archive.remove("gone.txt")
        archive.writestr("new.txt", b"new")
    assert os.path.islink(link) and os.readlink(link) == "real.keb"
    assert os.stat(real).st_mode & 0o777 == 0o640
    with keb.KebFile(real) as archive:
        assert sorted(archive.namelist()) == ["keep.txt", "new.txt"]


@pytest.mark.parametrize("mode, name, words", [
    ("w", "bell\x07.txt", "control character"),
    ("a", "CON.txt", "device"),
    ("a", "", "empty"),
    ("w", "../up", "climbs out"),
    ("a", "a\\..\\b", "climbs out"),
    ("w", "nul\0byte", "control character"),
    ("w", "folder/", "names no file"),
])
def test_a_refused_name_is_refused_at_once_and_the_rest_is_written(tmp_path, mode, name, words):
    # The library's rules of names refuse it at the call, in its words; the edit goes on without it.
    path = write_archive(tmp_path / "a.keb", [("a.txt", b"a")])
    with keb.KebFile(path, mode) as archive:
        archive.writestr("b.txt", b"b")
        with pytest.raises(ValueError, match=words):
            archive.writestr(name, b"data")
    with keb.KebFile(path) as archive:
        assert archive.namelist() == (["a.txt", "b.txt"] if mode == "a" else ["b.txt"])
    assert sorted(os.listdir(tmp_path)) == ["a.keb"]


@pytest.mark.parametrize("name, stored", [
    ("a//b.txt", "a\\b.txt"),
    ("a/./b.txt", "a\\b.txt"),
    ("./c.txt", "c.txt"),
    ("maps\\x.bin", "maps\\x.bin"),
])
def test_names_are_stored_as_the_library_resolves_a_typed_path(tmp_path, name, stored):
    with keb.KebFile(tmp_path / "a.keb", "w") as archive:
        archive.writestr(name, b"data")
    with keb.KebFile(tmp_path / "a.keb") as archive:
        assert archive.namelist() == [stored]
        assert archive.read(name) == b"data"


def test_a_name_both_file_and_directory_is_refused(tmp_path):
    with keb.KebFile(tmp_path / "a.keb", "w") as archive:
        archive.writestr("a/b", b"")
        with pytest.raises(ValueError):
            archive.writestr("a", b"")


def test_an_exception_in_the_block_writes_nothing(tmp_path):
    path = tmp_path / "a.keb"
    with pytest.raises(RuntimeError):
        with keb.KebFile(path, "w") as archive:
            archive.writestr("a.txt", b"a")
            raise RuntimeError("stop")
    assert not path.exists()


def test_an_empty_archive(tmp_path):
    path = tmp_path / "empty.keb"
    keb.KebFile(path, "w").close()
    with keb.KebFile(path) as archive:
        assert archive.infolist() == []
        assert archive.testkeb() is None


@pytest.mark.parametrize("charset, name, stored", [
    ("CP932", "\u3042.txt", b"\x82\xa0.txt"),
    ("CP1252", "\u20ac.txt", b"\x80.txt"),
    ("UTF-8", "\u00e9t\u00e9.txt", "\u00e9t\u00e9.txt".encode("utf-8")),
])
def test_names_in_a_code_page(tmp_path, charset, name, stored):
    path = write_archive(tmp_path / "a.keb", [(name, b"data")], charset=charset)
    with keb.KebFile(path, charset=charset) as archive:
        assert archive.namelist() == [name]
        assert archive.read(name) == b"data"
        archive.extract(name, tmp_path / "out")
        assert (tmp_path / "out" / name).read_bytes() == b"data"
    with keb.KebFile(path) as archive:  # no charset: the bytes, one character each
        assert archive.namelist() == [stored.decode("latin-1")]
        assert archive.getinfo(stored.decode("latin-1")).stored_name == stored


def test_an_unknown_code_page(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("a.txt", b"a")])
    with pytest.raises(LookupError):
        keb.KebFile(path, charset="NO-SUCH-PAGE")


def test_version():
    from keb import _lib
    assert keb.__version__ == _lib.library_version()
    version_line = [line for line in open(os.path.join(SOURCE, "CMakeLists.txt")) if line.startswith("project(")][0]
    assert f"VERSION {keb.__version__} " in version_line


def test_pip_installs_the_package_offline_into_a_virtual_environment(tmp_path):
    environment = tmp_path / "venv"
    venv.EnvBuilder(with_pip=True).create(environment)
    python = environment / "bin" / "python"
    shutil.copytree(os.path.join(SOURCE, "python"), tmp_path / "package",
                    ignore=shutil.ignore_patterns("__pycache__", "tests", "*.egg-info", "build", ".pytest_cache"))
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", tmp_path / "package"], check=True,
                   env={**os.environ, "PIP_DISABLE_PIP_VERSION_CHECK": "1"})
    out = subprocess.run([python, "-c", "import keb, sys; print(keb.__version__, keb.is_kebfile(sys.argv[1]))", SAMPLE],
                         check=True, capture_output=True, cwd=tmp_path, env=os.environ).stdout
    assert out == f"{keb.__version__} True\n".encode()


# ---- writing through one edit ----------------------------------------------------------------------


def entries(path):
    with keb.KebFile(path) as archive:
        return [(info.filename, archive.read(info)) for info in archive.infolist()]


def beside(path):
    """What the archive's folder holds besides the archive."""
    return sorted(name for name in os.listdir(os.path.dirname(path)) if name != os.path.basename(path))


@pytest.mark.parametrize("label, actions, expected", [
    ("written then removed: gone",
     lambda a: (a.writestr("x.txt", b"x"), a.remove("x.txt")),
     [("keep.txt", b"k"), ("old.txt", b"o")]),
    ("removed then written: there, after the old entries",
     lambda a: (a.remove("old.txt"), a.writestr("old.txt", b"again")),
     [("keep.txt", b"k"), ("old.txt", b"again")]),
    ("written twice: the last wins",
     lambda a: (a.writestr("x.txt", b"1"), a.writestr("x.txt", b"2")),
     [("keep.txt", b"k"), ("old.txt", b"o"), ("x.txt", b"2")]),
    ("replaced through the other separator, in its place",
     lambda a: (a.writestr("sub/deep.txt", b"new"), a.writestr("keep.txt", b"K")),
     [("keep.txt", b"K"), ("old.txt", b"o"), ("sub\\deep.txt", b"new")]),
    ("removed and written at once",
     lambda a: (a.remove("keep.txt"), a.writestr("new.txt", b"n"), a.remove("old.txt")),
     [("new.txt", b"n")]),
    ("patterns",
     lambda a: (a.writestr("sub\\a.tmp", b"t"), a.writestr("b.tmp", b"t"), a.remove_matching("sub", "*.tmp")),
     [("keep.txt", b"k"), ("old.txt", b"o")]),
])
def test_writes_and_removals_apply_in_the_order_called(tmp_path, label, actions, expected):
    path = write_archive(tmp_path / "a.keb", [("keep.txt", b"k"), ("old.txt", b"o")])
    with keb.KebFile(path, "a") as archive:
        actions(archive)
    assert entries(path) == expected, label
    assert beside(path) == []


def test_remove_takes_one_name_and_says_keyerror_at_once(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("a*.txt", b"star"), ("ab.txt", b"ab"), ("maps\\one.bin", b"1")])
    before = path.read_bytes()
    with keb.KebFile(path, "a") as archive:
        for name in ("absent.txt", "a?.txt", "maps"):
            with pytest.raises(KeyError):
                archive.remove(name)
        archive.writestr("new.txt", b"n")
        archive.remove("new.txt")
        with pytest.raises(KeyError):
            archive.remove("new.txt")  # removed already
        archive.remove("a*.txt")  # that name only, not a pattern
        archive.remove("maps/one.bin")
    assert entries(path) == [("ab.txt", b"ab")]
    # A pattern that selects nothing refuses the whole edit when it is written.
    path.write_bytes(before)
    archive = keb.KebFile(path, "a")
    archive.remove("ab.txt")
    archive.remove_matching("*.png")
    with pytest.raises(keb.Error, match=r"\*\.png"):
        archive.close()
    assert path.read_bytes() == before
    assert beside(path) == []


def test_names_are_looked_up_as_extraction_resolves_them(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("maps\\x.bin", b"x"), ("top.txt", b"t")])
    with keb.KebFile(path) as archive:
        for name in ("maps\\x.bin", "maps/x.bin", "maps//x.bin", "./maps/./x.bin", "maps\\x.bin\\"):
            assert archive.read(name) == b"x", name
            assert archive.getinfo(name).filename == "maps\\x.bin"
        with pytest.raises(KeyError):
            archive.getinfo("maps")
        # ASCII case counts where the system's file names fold it, as extraction writes them.
        if os.name == "nt":
            assert archive.getinfo("MAPS/X.bin").filename == "maps\\x.bin"
        else:
            with pytest.raises(KeyError):
                archive.getinfo("MAPS/X.bin")
        with pytest.raises(KeyError):
            archive.getinfo("\u3042")  # no such character in the names' bytes
    with keb.KebFile(path, "a") as archive:
        archive.remove("maps/x.bin")
    assert entries(path) == [("top.txt", b"t")]


def stored_entries(path):
    """The archive's entries as (stored name, data), read without a code page."""
    with keb.KebFile(path) as archive:
        return [(info.stored_name, archive.read(info)) for info in archive.infolist()]


BYTES_FIXTURES = {
    None: [("maps\\one.bin", b"1"), ("caf\xe9.txt", b"c")],
    "CP932": [("maps\\one.bin", b"1"), ("\u3042.txt", b"a")],  # stored b"\x82\xa0.txt"
}


def refused(kind, words=None):
    return ("raises", kind, words)


@pytest.mark.parametrize("label, charset, mode, action, expected", [
    # Reading: the stored bytes, looked up as the archive's names read.
    ("read", None, "r", lambda a, d: a.read(b"caf\xe9.txt"), b"c"),
    ("read through the other separator", None, "r", lambda a, d: a.read(b"maps/one.bin"), b"1"),
    ("getinfo", None, "r", lambda a, d: a.getinfo(b"caf\xe9.txt").filename, "caf\xe9.txt"),
    ("open", None, "r", lambda a, d: a.open(b"maps\\one.bin").read(), b"1"),
    ("extract", None, "r", lambda a, d: open(a.extract(b"caf\xe9.txt", d), "rb").read(), b"c"),
    ("getinfo of no entry", None, "r", lambda a, d: a.getinfo(b"absent"), refused(KeyError)),
    ("a name neither str nor bytes", None, "r", lambda a, d: a.getinfo(5), refused(TypeError, "str")),
    ("read in a code page", "CP932", "r", lambda a, d: a.read(b"\x82\xa0.txt"), b"a"),
    ("getinfo in a code page", "CP932", "r", lambda a, d: a.getinfo(b"\x82\xa0.txt").filename, "\u3042.txt"),
    ("open in a code page", "CP932", "r", lambda a, d: a.open(b"\x82\xa0.txt").read(), b"a"),
    ("extract in a code page", "CP932", "r", lambda a, d: open(a.extract(b"\x82\xa0.txt", d), "rb").read(), b"a"),
    ("bytes not in the code page", "CP932", "r", lambda a, d: a.getinfo(b"\x82"), refused(KeyError)),
    # Writing without a code page: stored exactly as given.
    ("writestr", None, "a", lambda a, d: a.writestr(b"new\xff.bin", b"n"),
     [(b"caf\xe9.txt", b"c"), (b"maps\\one.bin", b"1"), (b"new\xff.bin", b"n")]),
    ("write's arcname", None, "a", lambda a, d: a.write(d / "file.bin", arcname=b"w\x80.bin"),
     [(b"caf\xe9.txt", b"c"), (b"maps\\one.bin", b"1"), (b"w\x80.bin", b"file")]),
    ("remove", None, "a", lambda a, d: a.remove(b"caf\xe9.txt"), [(b"maps\\one.bin", b"1")]),
    ("remove_matching", None, "a", lambda a, d: a.remove_matching(b"maps"), [(b"caf\xe9.txt", b"c")]),
    ("remove of no entry", None, "a", lambda a, d: a.remove(b"absent"), refused(KeyError)),
    # Writing in a code page: the library takes names as text only; bytes are refused, not converted.
    ("writestr in a code page", "CP932", "a", lambda a, d: a.writestr(b"\x82\xa0.txt", b"x"),
     refused(TypeError, "pass it as str")),
    ("write's arcname in a code page", "CP932", "a", lambda a, d: a.write(d / "file.bin", arcname=b"w.bin"),
     refused(TypeError, "pass it as str")),
    ("remove in a code page", "CP932", "a", lambda a, d: a.remove(b"\x82\xa0.txt"), refused(TypeError, "pass it as str")),
    ("remove_matching in a code page", "CP932", "a", lambda a, d: a.remove_matching(b"*"),
     refused(TypeError, "pass it as str")),
])
def test_names_given_as_bytes_are_the_stored_names(tmp_path, label, charset, mode, action, expected):
    path = write_archive(tmp_path / "a.keb", BYTES_FIXTURES[charset], charset=charset)
    before = stored_entries(path)
    work = tmp_path / "work"
    work.mkdir()
    (work / "file.bin").write_bytes(b"file")
    with keb.KebFile(path, mode, charset=charset) as archive:
        if isinstance(expected, tuple):
            _, kind, words = expected
            with pytest.raises(kind, match=words):
                action(archive, work)
        else:
            got = action(archive, work)
            if mode == "r":
                assert got == expected, label
            else:  # what is listed before the archive is written: what it then holds
                assert [(info.stored_name, archive.read(info)) for info in archive.infolist()] == expected, label
    if mode == "a" and not isinstance(expected, tuple):
        assert stored_entries(path) == expected, label
    else:
        assert stored_entries(path) == before, label  # nothing written
    assert beside(path) == ["work"]


def test_pattern_removals_show_before_the_archive_is_written_in_a_code_page(tmp_path):
    path = write_archive(tmp_path / "a.keb", BYTES_FIXTURES["CP932"], charset="CP932")
    with keb.KebFile(path, "a", charset="CP932") as archive:
        archive.remove_matching("*.txt")
        assert archive.namelist() == ["maps\\one.bin"]
        with pytest.raises(KeyError):
            archive.getinfo("\u3042.txt")
        archive.writestr("\u3042.txt", b"new")
        listed = [(info.filename, info.stored_name, archive.read(info)) for info in archive.infolist()]
        assert listed == [("maps\\one.bin", b"maps\\one.bin", b"1"), ("\u3042.txt", b"\x82\xa0.txt", b"new")]
    with keb.KebFile(path, charset="CP932") as archive:
        assert [(info.filename, info.stored_name, archive.read(info)) for info in archive.infolist()] == listed


def test_write_takes_the_file_at_the_call(tmp_path):
    source = tmp_path / "in" / "data.bin"
    source.parent.mkdir()
    source.write_bytes(b"at the call")
    gone = tmp_path / "in" / "gone.bin"
    gone.write_bytes(b"removed after the call")
    path = tmp_path / "out" / "a.keb"
    path.parent.mkdir()
    with keb.KebFile(path, "w") as archive:
        archive.write(source, "data.bin")
        archive.write(gone, "gone.bin")
        source.write_bytes(b"changed after the call, and longer")
        gone.unlink()
        with pytest.raises(FileNotFoundError):
            archive.write(tmp_path / "in" / "absent.bin", "absent.bin")
    assert entries(path) == [("data.bin", b"at the call"), ("gone.bin", b"removed after the call")]
    assert beside(path) == []


def test_writing_makes_no_staging_folder_and_no_copy(tmp_path, monkeypatch):
    import tempfile
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    monkeypatch.setenv("TMPDIR", str(scratch))
    path = write_archive(tmp_path / "a.keb", [("a.txt", b"a"), ("b.txt", b"b")])
    source = tmp_path / "c.txt"
    source.write_bytes(b"c")
    with keb.KebFile(path, "a") as archive:
        archive.remove("a.txt")
        archive.writestr("big.bin", bytes(range(256)) * 40000)  # beyond what is held in memory
        archive.write(source, "c.txt")
        archive.writestr("a.txt", b"again")
    assert os.listdir(scratch) == []
    assert sorted(os.listdir(tmp_path)) == ["a.keb", "c.txt", "scratch"]
    assert entries(path) == [("b.txt", b"b"), ("a.txt", b"again"), ("big.bin", bytes(range(256)) * 40000),
                             ("c.txt", b"c")]


def test_an_exception_in_a_callback_is_raised_after_the_call(tmp_path, monkeypatch):
    path = write_archive(tmp_path / "a.keb", [("a.txt", b"a"), ("b.txt", b"b")])
    before = path.read_bytes()
    original = keb._Callbacks.wrap

    def failing(self, function, stop=1):
        def told(*arguments):
            raise RuntimeError("from the callback")
        return original(self, told, stop)

    monkeypatch.setattr(keb._Callbacks, "wrap", failing)
    with keb.KebFile(path) as archive, pytest.raises(RuntimeError, match="from the callback"):
        archive.extractall(tmp_path / "out")
    archive = keb.KebFile(path, "a")
    archive.writestr("c.txt", b"c")
    with pytest.raises(RuntimeError, match="from the callback"):
        archive.close()
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["a.keb", "out"]


CTRL_C_CHILD = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import keb
work, archive = sys.argv[2], sys.argv[3]
try:
    if work == "extractall":
        with keb.KebFile(archive) as opened:
            print("ready", flush=True)
            opened.extractall(sys.argv[4])
    else:
        edited = keb.KebFile(archive, "a")
        for k in range(20000):
            edited.writestr(f"new/{k}.txt", b"n" * 100)
        edited.remove("d0/0.txt")
        print("ready", flush=True)
        edited.close()
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("finished", flush=True)
"""


def _started(pid, folder, archive, work):
    """Whether the child's long call is under way: files extracted, or (Linux) a file open beside
    the archive that the edit writes."""
    if work == "extractall":
        return os.path.isdir(folder) and len(os.listdir(folder)) > 0
    fds = f"/proc/{pid}/fd"
    try:
        links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
    except OSError:
        return True  # no /proc: the time the edit takes to start must do
    return any(link.startswith(os.path.dirname(archive) + os.sep) and link != archive for link in links)


@pytest.mark.skipif(os.name == "nt", reason="SIGINT is sent to a process on POSIX systems")
@pytest.mark.parametrize("work", ["extractall", "close"])
def test_ctrl_c_stops_a_long_call_and_raises_keyboardinterrupt(tmp_path, work):
    import signal
    import time
    folder = tmp_path / "archive"
    folder.mkdir()
    path = folder / "big.keb"
    data = {f"d{k % 100}\\{k}.txt": (b"%d " % k) * 30 for k in range(20000)}
    with keb.KebFile(path, "w") as archive:
        for name, value in data.items():
            archive.writestr(name, value)
    before = path.read_bytes()
    out = tmp_path / "out"
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, os.path.join(SOURCE, "python"), work, str(path),
                              str(out)], stdout=subprocess.PIPE, env=os.environ)
    assert child.stdout.readline() == b"ready\n"
    deadline = time.monotonic() + 30
    while not _started(child.pid, str(out), str(path), work) and time.monotonic() < deadline:
        time.sleep(0.001)
    child.send_signal(signal.SIGINT)
    said, _ = child.communicate(timeout=60)
    assert (child.returncode, said) == (3, b"interrupted\n")
    assert path.read_bytes() == before
    assert os.listdir(folder) == ["big.keb"]
    if work == "extractall":
        # What a cancelled extraction leaves: whole files of entries, nothing else.
        made = tree(out)
        assert 0 < len(made) < len(data)
        assert all(data.get(name.replace("/", "\\")) == value for name, value in made.items())


# ---- archives in file objects ------------------------------------------------------------------------


class ChunkedReader(io.RawIOBase):
    """A seekable binary stream that gives at most `most` bytes a read, and can be made to fail."""

    def __init__(self, data, most):
        super().__init__()
        self._data = data
        self._most = most
        self._position = 0
        self.failing = False

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self._position = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: len(self._data)}[whence] + offset
        return self._position

    def tell(self):
        return self._position

    def read(self, size=-1):
        if self.failing:
            raise OSError(5, "the medium failed")
        end = len(self._data) if size < 0 else min(len(self._data), self._position + min(size, self._most))
        data = self._data[self._position:end]
        self._position = end
        return data


@pytest.mark.parametrize("label, make", [
    ("BytesIO", lambda data, path: io.BytesIO(data)),
    ("an open file", lambda data, path: open(path, "rb")),
    ("a stream of short reads", lambda data, path: ChunkedReader(data, 7)),
])
def test_a_file_object_reads_as_the_path_does(tmp_path, label, make):
    path = write_archive(tmp_path / "a.keb", ENTRIES + [("big.bin", bytes(range(251)) * 1000)])
    data = path.read_bytes()
    with keb.KebFile(path) as by_path:
        expected = [(info.filename, info.file_size, info.position, by_path.read(info)) for info in by_path.infolist()]
        tested = by_path.testkeb()
    stream = make(data, path)
    with keb.KebFile(stream) as archive:
        assert [(i.filename, i.file_size, i.position, archive.read(i)) for i in archive.infolist()] == expected
        assert archive.testkeb() == tested
        with archive.open("maps/one.bin") as entry:
            entry.seek(700)
            assert entry.read(10) == (bytes(range(256)) * 3)[700:710]
        archive.extractall(tmp_path / "out")
    assert tree(tmp_path / "out")["big.bin"] == bytes(range(251)) * 1000
    assert not stream.closed  # the caller's to close
    stream.close()


def test_file_objects_that_cannot_serve_are_told_clearly(tmp_path):
    big = bytes(range(251)) * 1200  # past what the library keeps of the file from the open
    path = write_archive(tmp_path / "a.keb", ENTRIES + [("big.bin", big)])
    data = path.read_bytes()

    class Unseekable(io.RawIOBase):
        def readable(self):
            return True

    with pytest.raises(io.UnsupportedOperation, match="seekable"):
        keb.KebFile(Unseekable())
    with pytest.raises(keb.BadKebFile):
        keb.KebFile(io.BytesIO(b"no archive" * 100))
    # A stream that fails while the archive is read: its own exception, raised where it was read.
    stream = ChunkedReader(data, 1 << 20)
    with keb.KebFile(stream) as archive:
        info = archive.getinfo("big.bin")
        stream.failing = True
        with pytest.raises(OSError, match="the medium failed"):
            archive.read(info)
        stream.failing = False
        assert archive.read(info) == big
    with open(path, "r") as text, pytest.raises(TypeError, match="binary file object"):
        keb.KebFile(text)


@pytest.mark.parametrize("mode", ["w", "a"])
def test_a_file_object_is_written_when_the_archive_closes(tmp_path, mode):
    stream = io.BytesIO(write_archive(tmp_path / "a.keb", [("old.txt", b"o")]).read_bytes() if mode == "a" else b"")
    with keb.KebFile(stream, mode) as archive:
        archive.writestr("new.txt", b"n")
    stream.seek(0)
    with keb.KebFile(stream) as archive:
        assert archive.namelist() == (["old.txt", "new.txt"] if mode == "a" else ["new.txt"])
        assert archive.read("new.txt") == b"n"


# ---- what an edit lists before it is written -----------------------------------------------------------


@pytest.mark.parametrize("label, actions, names, reads", [
    ("written: listed after the old, read from memory",
     lambda a: a.writestr("x.txt", b"x"), ["keep.txt", "old.txt", "x.txt"], {"x.txt": b"x", "keep.txt": b"k"}),
    ("replaced: in its place, its new data",
     lambda a: a.writestr("keep.txt", b"K"), ["keep.txt", "old.txt"], {"keep.txt": b"K"}),
    ("removed: gone",
     lambda a: a.remove("old.txt"), ["keep.txt"], {}),
    ("written then removed: gone",
     lambda a: (a.writestr("x.txt", b"x"), a.remove("x.txt")), ["keep.txt", "old.txt"], {}),
    ("removed then written: after the old",
     lambda a: (a.remove("keep.txt"), a.writestr("keep.txt", b"again")), ["old.txt", "keep.txt"],
     {"keep.txt": b"again"}),
    ("separators of the library: maps//x.bin is maps\\x.bin",
     lambda a: a.writestr("maps//x.bin", b"m"), ["keep.txt", "old.txt", "maps\\x.bin"], {"maps/x.bin": b"m"}),
    ("a pattern: what it selects is gone at once",
     lambda a: a.remove_matching("o*"), ["keep.txt"], {"keep.txt": b"k"}),
    ("a pattern, then a write of a name it removed: there again, after the old",
     lambda a: (a.remove_matching("*.txt"), a.writestr("old.txt", b"again")), ["old.txt"], {"old.txt": b"again"}),
    ("a write, then a pattern that selects it: gone",
     lambda a: (a.writestr("x.txt", b"x"), a.remove_matching("x*")), ["keep.txt", "old.txt"], {}),
    ("a folder's pattern takes what was written below it; a later write comes back",
     lambda a: (a.writestr("sub/a.bin", b"a"), a.writestr("sub/b.bin", b"b"), a.remove_matching("sub"),
                a.writestr("sub/b.bin", b"B")),
     ["keep.txt", "old.txt", "sub\\b.bin"], {"sub/b.bin": b"B"}),
    ("a replacement, then a pattern that leaves it: its new data in its place",
     lambda a: (a.writestr("keep.txt", b"K"), a.remove_matching("old.*")), ["keep.txt"], {"keep.txt": b"K"}),
])
def test_writes_and_removals_show_before_the_archive_is_written(tmp_path, label, actions, names, reads):
    path = write_archive(tmp_path / "a.keb", [("keep.txt", b"k"), ("old.txt", b"o")])
    with keb.KebFile(path, "a") as archive:
        actions(archive)
        assert archive.namelist() == names
        for name, data in reads.items():
            assert archive.read(name) == data
            assert archive.getinfo(name).file_size == len(data)
        for gone in {"keep.txt", "old.txt", "x.txt", "sub/a.bin"} - {n.replace("\\", "/") for n in names}:
            with pytest.raises(KeyError):
                archive.getinfo(gone)
            with pytest.raises(KeyError):
                archive.read(gone)
            with pytest.raises(KeyError):
                archive.remove(gone)
    with keb.KebFile(path) as archive:
        assert archive.namelist() == names


def test_write_is_read_back_from_its_file_until_written(tmp_path):
    source = tmp_path / "f.txt"
    source.write_bytes(b"file data")
    with keb.KebFile(tmp_path / "a.keb", "w") as archive:
        archive.write(source, "f.txt")
        assert archive.read("f.txt") == b"file data"
        source.write_bytes(b"changed since")  # the archive still gets what write() took
        with pytest.raises(OSError):
            archive.read("f.txt")
        with pytest.raises(KeyError, match="not written yet"):
            archive.extract("f.txt", tmp_path / "out")
    with keb.KebFile(tmp_path / "a.keb") as archive:
        assert archive.read("f.txt") == b"file data"


@pytest.mark.parametrize("size", [0, 5, (1 << 20) + 3])
def test_open_for_writing_adds_the_entry_when_it_closes(tmp_path, size):
    data = bytes(k * 7 % 256 for k in range(size)) if size < 100 else os.urandom(size)
    with keb.KebFile(tmp_path / "a.keb", "w") as archive:
        with archive.open("dir/new.bin", "w") as stream:
            for start in range(0, size, 65536):
                stream.write(data[start:start + 65536])
            assert "dir\\new.bin" not in archive.namelist()
        assert archive.namelist() == ["dir\\new.bin"]
        assert archive.read("dir/new.bin") == data
        with pytest.raises(ValueError):
            with archive.open("../out", "w") as stream:
                stream.write(b"x")
    with keb.KebFile(tmp_path / "a.keb") as archive:
        assert archive.read("dir\\new.bin") == data
        with pytest.raises(ValueError, match='requires mode "w" or "a"'):
            archive.open("x", "w")


# ---- what zipfile users expect ----------------------------------------------------------------------------


def test_paths_that_are_no_archive_raise_the_system_exceptions(tmp_path):
    for mode in ("r", "a", "w"):
        with pytest.raises(IsADirectoryError) as raised:
            keb.KebFile(tmp_path, mode)
        assert raised.value.errno == __import__("errno").EISDIR
        assert raised.value.filename == tmp_path.__fspath__()
    with pytest.raises(FileNotFoundError) as raised:
        keb.KebFile(tmp_path / "missing.keb")
    assert raised.value.filename == str(tmp_path / "missing.keb")
    (tmp_path / "bad.keb").write_bytes(b"x" * 600)
    with pytest.raises(keb.BadKebFile):
        keb.KebFile(tmp_path / "bad.keb")


def test_entries_are_no_directories_and_show_their_names_escaped(tmp_path):
    path = write_archive(tmp_path / "a.keb", [("maps\\one.bin", b"1")])
    with keb.KebFile(path, "a") as archive:
        archive.writestr("bell\\a.txt", b"b")  # a backslash, not BEL
    with keb.KebFile(path) as archive:
        assert [info.is_dir() for info in archive.infolist()] == [False, False]
        assert [info.shown_name for info in archive.infolist()] == ["maps\\one.bin", "bell\\a.txt"]
    assert keb.KebInfo("x", stored_name=b"ring\x07\x1b[2J").shown_name == "ring\\x07\\x1B[2J"


def test_every_public_name_has_a_docstring_and_the_package_is_typed():
    import inspect
    public = [getattr(keb, name) for name in keb.__all__ if name != "__version__"]
    for thing in public:
        assert thing.__doc__, thing
        if inspect.isclass(thing):
            for name, member in vars(thing).items():
                if not name.startswith("_") and callable(member):
                    assert member.__doc__, f"{thing.__name__}.{name}"
    assert os.path.exists(os.path.join(os.path.dirname(keb.__file__), "py.typed"))
    assert "return" in keb.KebFile.read.__annotations__


def test_pip_installs_a_package_that_builds_its_own_library(tmp_path):
    """`pip install ./python` of the source tree, in a fresh virtual environment with nothing naming a
    library: the package builds libkeb with CMake and carries it, and `import keb` reads an archive."""
    if shutil.which("cmake") is None:
        pytest.skip("no cmake here")
    environment = tmp_path / "venv"
    try:
        venv.EnvBuilder(with_pip=True).create(environment)
    except Exception as error:  # no ensurepip in this Python
        pytest.skip(f"no virtual environment with pip here: {error}")
    python = environment / "bin" / "python"
    clean = {name: value for name, value in os.environ.items() if name != "KEB_LIBRARY"}
    clean["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--quiet", os.path.join(SOURCE, "python")],
                   check=True, env=clean)
    installed = subprocess.run([python, "-c", "import keb, os; print(os.listdir(os.path.dirname(keb.__file__)))"],
                               check=True, capture_output=True, cwd=tmp_path, env=clean).stdout.decode()
    assert "libkeb.so.1" in installed or "keb.dll" in installed
    assert "py.typed" in installed
    out = subprocess.run([python, "-c", "import keb, sys; a = keb.KebFile(sys.argv[1]); print(a.namelist()[0], "
                          "len(a.read(a.namelist()[0])))", SAMPLE],
                         check=True, capture_output=True, cwd=tmp_path, env=clean).stdout
    assert out == b"readme.txt 57\n"
