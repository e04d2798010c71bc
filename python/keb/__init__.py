"""Read, extract, make and edit KEB archives, in the shape of the standard zipfile module.

    import keb
    with keb.KebFile("game.keb") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size)
        data = archive.read("maps\\\\one.bin")
        archive.extractall("out")            # the library's safe extraction

    with keb.KebFile("new.keb", "w") as archive:
        archive.write("readme.txt")
        archive.writestr("maps\\\\one.bin", b"...")   # written when the archive closes

Names: with charset=None a name is its stored bytes, one character each (latin-1), so every name
is kept exactly; with a code page ("cp932", "cp1252", ...) names are text converted by the library.
Both '\\\\' and '/' separate the parts of a name. A name may also be given as bytes: the name as
stored (KebInfo.stored_name). Reading looks it up as the archive's names read; writing stores it as
it is, without a code page only (with one the library takes names as text, and converting bytes back
and forth may give other bytes than given): there bytes are refused with TypeError.

Everything goes through the KEB library's C interface (libkeb) with ctypes.
"""

import ctypes
import errno
import io
import os
import signal
import struct
import tempfile
import threading
from typing import IO, BinaryIO, Iterable, List, Optional, Union

try:
    import _signal as _signals  # signal's own calls, without its conversions to enums (a call's cost)
except ImportError:
    _signals = signal

from . import _lib
from ._lib import lib

__version__ = "1.0"

__all__ = ["KebFile", "KebInfo", "Error", "BadKebFile", "ExtractError", "is_kebfile", "__version__"]


class Error(Exception):
    """The base of this module's errors: what the format or the library refuses. The system's
    failures are OSError (FileNotFoundError, IsADirectoryError, ...), with errno and filename."""


class BadKebFile(Error):
    """The file is no KEB archive, or the archive is damaged."""


class ExtractError(Error):
    """Some entries were refused or failed; the rest were extracted. `problems` lists them as
    (name, reason) pairs, in the archive's order."""

    def __init__(self, problems):
        self.problems = list(problems)
        shown = "; ".join(f"{name!r}: {reason}" for name, reason in self.problems[:5])
        more = f" and {len(self.problems) - 5} more" if len(self.problems) > 5 else ""
        super().__init__(f"{len(self.problems)} entries not extracted: {shown}{more}")


# CPython's bytes objects, made uninitialised and filled in place by KebExtFile.read; other Pythons
# read through a bytearray.
try:
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _new_bytes.restype = ctypes.py_object
    _BYTES_DATA_OFFSET = bytes.__basicsize__ - 1
except (AttributeError, OSError):
    _new_bytes = None

_BAD = {_lib.NOT_ARCHIVE, _lib.END_OF_FILE, _lib.DIRECTORY_TRUNCATED, _lib.NAME_TOO_LONG}


def _raise(status, path=None):
    """Raises the exception of a failed call's status, with the system's words."""
    _, message, name = _lib.last_error()
    text = message or _lib.status_text(status)
    if status == _lib.NOT_FOUND:
        raise FileNotFoundError(errno.ENOENT, text, path)
    if status == _lib.IO_ERROR:
        raise OSError(errno.EIO, text, path)
    if status == _lib.NO_SPACE:
        raise OSError(errno.ENOSPC, text, path)
    if status == _lib.NO_MEMORY:
        raise MemoryError(text)
    if status in _BAD:
        raise BadKebFile(f"{path}: {text}" if path else text)
    if status == _lib.UNKNOWN_CODE_PAGE:
        raise LookupError(f"unknown code page for names: {name.decode('latin-1')}")
    if name:
        raise Error(f"{name.decode('utf-8', 'replace')!r}: {text}")
    raise Error(text)


class _Callbacks:
    """The Python side of the callbacks that one call into the library makes: what they were told,
    and an exception raised in one (Ctrl+C above all), which cancels the call and is raised once the
    call has returned.

    Python runs its SIGINT handler in the main thread between two bytecodes, which during a call into
    the library means inside a callback, at its very first bytecode: before any try block, where the
    KeyboardInterrupt would escape into ctypes, which prints it and drops it. So while a call runs,
    SIGINT only marks the call as interrupted; the callbacks then return nonzero (cancel), the
    library stops at its next point (each entry), and the handler that was there is run once the call
    has returned: Python's own raises KeyboardInterrupt there."""

    def __init__(self):
        self.problems = []
        self.interrupted = False
        self.error = None

    def wrap(self, function, stop=1):
        """`function` as a callback that never raises: it returns `stop` once the call is to stop."""

        def callback(*arguments):
            if self.interrupted or self.error is not None:
                return stop
            try:
                return function(*arguments)
            except BaseException as error:  # KeyboardInterrupt too: raised after the call
                self.error = error
                return stop

        return callback

    def _interrupt(self, _signal, _frame):
        self.interrupted = True

    def run(self, function, *arguments):
        """Calls function(*arguments), a call that may run long and call back for each entry, and
        gives its status, or raises what interrupted it."""
        self.problems = []
        self.interrupted = False
        self.error = None
        previous = None
        if threading.current_thread() is threading.main_thread():
            handler = _signals.getsignal(signal.SIGINT)
            if callable(handler):
                previous = handler
                _signals.signal(signal.SIGINT, self._interrupt)
        try:
            status = function(*arguments)
        finally:
            if previous is not None:
                _signals.signal(signal.SIGINT, previous)
        if self.interrupted:
            self.interrupted = False
            previous(signal.SIGINT, None)
        return self._raise_error(status)

    def call(self, function, *arguments):
        """Calls function(*arguments), a short call that calls back only for a refusal; a Ctrl+C
        during it is raised by Python once it has returned."""
        self.problems = []
        self.error = None
        return self._raise_error(function(*arguments))

    def _raise_error(self, status):
        if self.error is not None:
            error, self.error = self.error, None
            raise error
        return status


def _path_bytes(path):
    """A path as the library takes it: the system's bytes (UTF-8 on Windows)."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    if os.name == "nt":
        return path.encode("utf-8")
    return os.fsencode(path)


class KebInfo:
    """One entry of an archive: `filename` (str), `file_size`, `position` (where its data starts in
    the archive), `inverted` (stored byte-inverted) and `index` (from 0, in the directory's order).
    `stored_name` holds the name's bytes as stored."""

    __slots__ = ("filename", "file_size", "position", "inverted", "index", "stored_name", "_source")

    def __init__(self, filename: str, file_size: int = 0, position: int = 0, inverted: bool = False, index: int = 0,
                 stored_name: bytes = b"") -> None:
        self.filename = filename
        self.file_size = file_size
        self.position = position
        self.inverted = inverted
        self.index = index
        self.stored_name = stored_name
        # For an entry written but not yet in the file: where its data is until then (bytes, a
        # temporary file, or (path, size, mtime) of a file write() took). None: in the archive.
        self._source = None

    def is_dir(self) -> bool:
        """False: the format has entries of data only, no directories (a folder exists only as a
        part of its entries' names)."""
        return False

    @property
    def shown_name(self) -> str:
        """The name as a listing shows it, each control character escaped by the library (BEL as
        \\x07), exactly as extraction's events show names."""
        return _lib.shown_name(self.stored_name).decode("utf-8", "replace")

    def __repr__(self) -> str:
        return (f"<KebInfo filename={self.filename!r} file_size={self.file_size} position={self.position} "
                f"inverted={self.inverted} index={self.index}>")

    def _entry(self):
        return _lib.Entry(self.position, self.index, self.file_size, 1 if self.inverted else 0,
                          len(self.stored_name), 0, _lib.OK, len(self.stored_name) + 1, 0)


class KebExtFile(io.RawIOBase):
    """An entry's data as a readable, seekable binary stream. It reads from the archive at each call,
    so it never holds more than what a call asks for."""

    def __init__(self, archive: "KebFile", info: KebInfo) -> None:
        super().__init__()
        self._archive = archive
        self._entry = info._entry()
        self._size = info.file_size
        self._position = 0
        self.name = info.filename

    def readable(self) -> bool:
        """True."""
        return True

    def seekable(self) -> bool:
        """True."""
        return True

    def tell(self) -> int:
        """The position in the entry's data."""
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to `offset` from the start, the position (SEEK_CUR) or the end (SEEK_END)."""
        if whence == io.SEEK_SET:
            position = offset
        elif whence == io.SEEK_CUR:
            position = self._position + offset
        elif whence == io.SEEK_END:
            position = self._size + offset
        else:
            raise ValueError(f"invalid whence ({whence})")
        if position < 0:
            raise ValueError(f"negative seek position {position}")
        self._position = position
        return position

    def _read_into(self, address, size):
        if self._position >= self._size or size <= 0:
            return 0
        size = min(size, self._size - self._position)
        got = ctypes.c_size_t()
        status = lib.keb_read_at(self._archive._handle(), ctypes.byref(self._entry), self._position, address, size,
                                 ctypes.byref(got))
        self._position += got.value
        if status != _lib.OK:
            self._archive._fail(status)
        return got.value

    def readinto(self, buffer) -> int:
        """Reads into a writable buffer; the number of bytes read (0 at the end)."""
        view = memoryview(buffer).cast("B")
        if view.readonly:
            raise TypeError("readinto() needs a writable buffer")
        if len(view) == 0:
            return 0
        target = (ctypes.c_char * len(view)).from_buffer(view)
        return self._read_into(ctypes.addressof(target), len(view))

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` bytes (all that is left with -1 or None)."""
        if size is None or size < 0:
            size = max(self._size - self._position, 0)
        size = min(size, max(self._size - self._position, 0))
        if size == 0:
            return b""
        if _new_bytes is not None:
            # Read straight into a new bytes object, as a file's read() does: no zeroed buffer first
            # and no copy after (the object is seen by no one before it is filled).
            data = _new_bytes(None, size)
            got = self._read_into(id(data) + _BYTES_DATA_OFFSET, size)
            return data if got == size else data[:got]
        buffer = bytearray(size)
        got = self.readinto(buffer)
        if got < size:
            del buffer[got:]
        return bytes(buffer)

    def readall(self) -> bytes:
        """All that is left."""
        return self.read(-1)


class _KebWriteFile(io.RawIOBase):
    """What KebFile.open(name, "w") gives: a writable stream whose bytes become the entry `name` when
    it closes. They are kept in memory up to 1 MiB, then in an unnamed temporary file (the system's
    temporary folder), until the archive is written."""

    _IN_MEMORY = 1 << 20

    def __init__(self, archive: "KebFile", name) -> None:
        super().__init__()
        self._archive = archive
        self._arcname = name
        self._buffer = tempfile.SpooledTemporaryFile(max_size=self._IN_MEMORY)
        self.name = name

    def writable(self) -> bool:
        """True."""
        return True

    def write(self, data) -> int:
        """Appends `data` (bytes-like) to the entry; the number of bytes taken."""
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        view = memoryview(data).cast("B")
        self._buffer.write(view)
        return len(view)

    def close(self) -> None:
        """Adds the entry with the bytes written (through the archive's edit, written when the archive
        closes). A name that the library refuses raises ValueError here."""
        if self.closed:
            return
        try:
            buffer = self._buffer
            size = buffer.tell()
            if size <= self._IN_MEMORY:
                buffer.seek(0)
                data = buffer.read()
                buffer.close()
                self._archive.writestr(self._arcname, data)
            else:
                self._archive._write_spooled(self._arcname, buffer, size)
        finally:
            super().close()



class KebFile:
    """A KEB archive: mode "r" reads, "w" makes a new one, "a" edits one in place (adds, replaces and
    removes entries). Writes and removals are operations of one edit of the library, applied in the
    order called and written when the archive closes, all or nothing: on any failure, or Ctrl+C,
    the file is exactly as it was and nothing is left beside it."""

    def __init__(self, file: Union[str, bytes, "os.PathLike", BinaryIO], mode: str = "r",
                 charset: Optional[str] = None) -> None:
        if mode not in ("r", "w", "a"):
            raise ValueError("KebFile requires mode 'r', 'w' or 'a'")
        self.mode = mode
        self.charset = charset
        self._archive = None
        self._infos = None
        self._by_name = None
        self._closed = False
        # A binary file object given instead of a path: read through the library's read callback
        # ("r"), or edited as a temporary file whose bytes go back into it at close ("w", "a").
        self.fp = None
        self._reader = None
        self._reader_error = None
        self._size = None
        self._scratch = None
        # The edit, begun at the first write or removal: its handle, the callback it was given, the
        # operations so far in order, as the library numbers them (each write's KebInfo, for reading
        # its data before it is written), what the library's preview of them gave (dropped at each
        # operation), and the callbacks and temporary files the edit reads at the commit.
        self._edit = None
        self._calls = _Callbacks()
        self._pack_callback = None
        self._pending = {}
        self._operations = []
        self._preview = None
        self._keep_alive = []
        self._encoded_charset = charset.encode("ascii") if charset else None
        if hasattr(file, "read") or hasattr(file, "write"):
            self._take_file_object(file)
        else:
            self.filename = os.fspath(file)
            if os.path.isdir(self.filename):
                raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.filename)
            if mode == "a" and not os.path.exists(self.filename):
                self.mode = "w"  # as zipfile does: appending to nothing makes a new archive
            if self.mode in ("r", "a"):
                self._open()

    def _take_file_object(self, file):
        if isinstance(file, io.TextIOBase):
            raise TypeError("KebFile needs a binary file object (open(..., 'rb')), not a text one")
        self.fp = file
        self.filename = getattr(file, "name", None)
        if not isinstance(self.filename, (str, bytes)):
            self.filename = None
        try:
            seekable = file.seekable()
        except AttributeError:
            seekable = False
        if not seekable:
            raise io.UnsupportedOperation("KebFile needs a seekable binary file object: the directory and the "
                                          "data of an archive are read at any place")
        start = file.tell()
        size = file.seek(0, io.SEEK_END)
        if self.mode == "r":
            self._size = size
            self._open_file_object()
            return
        # "w" and "a": the library edits files by path, all or nothing; the archive is edited in a
        # temporary folder and its bytes are written into the file object when it closes.
        self._scratch = tempfile.TemporaryDirectory(prefix="keb-")
        path = os.path.join(self._scratch.name, "archive.keb")
        if self.mode == "a" and size > 0:
            file.seek(0)
            with open(path, "wb") as copy:
                while True:
                    block = file.read(1 << 20)
                    if not block:
                        break
                    copy.write(block)
            self._open(path)
        else:
            self.mode = "w"
        file.seek(start)
        self._path = path

    def _open_file_object(self):
        file = self.fp

        def read_at(_user, offset, buffer, size, got):
            try:
                file.seek(offset)
                data = file.read(size)
            except BaseException as error:  # told once the call has returned
                self._reader_error = error
                got[0] = 0
                return _lib.IO_ERROR
            if not isinstance(data, (bytes, bytearray, memoryview)):
                self._reader_error = TypeError("the file object is not binary: read() gave "
                                               f"{type(data).__name__}, not bytes")
                got[0] = 0
                return _lib.IO_ERROR
            count = min(len(data), size)
            ctypes.memmove(buffer, bytes(data[:count]), count)
            got[0] = count
            return _lib.OK

        self._reader = _lib.READ_AT_CALLBACK(read_at)  # alive as long as the handle that calls it
        handle = ctypes.c_void_p()
        status = lib.keb_open_reader(self._size, self._reader, None, ctypes.byref(handle))
        if status != _lib.OK:
            self._fail(status)
        self._archive = handle

    # ---- opening and names ----------------------------------------------------------------------

    def _open(self, path=None):
        handle = ctypes.c_void_p()
        status = lib.keb_open(_path_bytes(path or self.filename), ctypes.byref(handle))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._archive = handle
        if self._encoded_charset is not None:
            status = lib.keb_set_code_page(handle, self._encoded_charset)
            if status != _lib.OK:
                self._close_handle()
                _raise(status, self.filename)

    def _fail(self, status):
        """Raises the failure of a call that read the archive: what the file object raised while the
        library read through it, else the library's own."""
        if self._reader_error is not None:
            error, self._reader_error = self._reader_error, None
            raise error
        _raise(status, self.filename)

    def _edit_path(self):
        """The path that the library edits: the archive's, or the temporary copy of a file object."""
        return self._path if self.fp is not None else self.filename

    def _handle(self):
        if self._archive is None:
            raise ValueError("the archive is closed" if self._closed else "the archive is not open for reading")
        return self._archive

    def _decode(self, stored):
        if self.charset is None:
            return stored.decode("latin-1")
        name = ctypes.c_void_p()
        size = ctypes.c_size_t()
        status = lib.keb_name_to_utf8(self._archive, stored, len(stored), ctypes.byref(name), ctypes.byref(size))
        if status != _lib.OK:
            return None
        return ctypes.string_at(name.value, size.value).decode("utf-8")

    def _encode(self, name):
        """A name as the library matches and stores it: bytes (latin-1), or UTF-8 with a code page.
        Bytes are the name as stored, passed as they are; with a code page the library takes only
        text, so they are refused rather than converted into bytes other than those given."""
        if isinstance(name, str):
            return name.encode("latin-1") if self.charset is None else name.encode("utf-8")
        if isinstance(name, (bytes, bytearray)):
            if self.charset is None:
                return bytes(name)
            raise TypeError(f"with a code page ({self.charset}) a name is stored through it: pass it as str, "
                            "not bytes")
        raise TypeError(f"a name is str, or bytes as stored, not {type(name).__name__}")

    def _load(self):
        if self._infos is not None:
            return
        handle = self._handle()
        lib.keb_rewind(handle)
        capacity = 8192
        entries = (_lib.Entry * capacity)()
        names_size = 1 << 20
        names = ctypes.create_string_buffer(names_size)
        count = ctypes.c_uint32()
        entry_size = ctypes.sizeof(_lib.Entry)
        infos = []
        append = infos.append
        decode = self._decode
        latin = self.charset is None
        while True:
            status = lib.keb_next_entries(handle, entries, capacity, names, names_size, ctypes.byref(count))
            n = count.value
            if n:
                raw = ctypes.string_at(entries, n * entry_size)
                # Only the names' part of the buffer that was filled.
                last = _lib.Entry.from_buffer(entries, (n - 1) * entry_size)
                used = ctypes.string_at(names, last.name_offset + last.name_size)
                for position, index, size, inverted, name_size, offset, entry_status, _, _ in \
                        struct.iter_unpack(_lib.ENTRY_FORMAT, raw):
                    if entry_status != _lib.OK:
                        continue  # a name field too long to read: no entry to give
                    stored = used[offset:offset + name_size]
                    name = stored.decode("latin-1") if latin else decode(stored)
                    if name is None:
                        continue  # not in the code page: no name to give it
                    append(KebInfo(name, size, position, inverted != 0, index, stored))
            if status == _lib.END:
                break
            if status != _lib.OK:
                self._fail(status)
        lib.keb_rewind(handle)
        self._infos = infos
        self._by_name = None

    # ---- reading --------------------------------------------------------------------------------

    def _view(self):
        """The entries as the archive will hold them once written: those of the file with the writes
        and removals so far applied in order, as the library's preview of the edit tells them (the
        commit's own rules: a replaced entry keeps its name and place, new ones follow in byte order
        of their names, a pattern removes what still stands when its turn comes). Just the file's in
        "r"."""
        if self._archive is not None:
            self._load()
            base = self._infos
        else:
            base = []
        if not self._operations:
            return base
        if self._preview is not None:
            return self._preview
        by_index = {info.index: info for info in base}
        operations = self._operations
        latin = self.charset is None
        view = []

        def on_entry(_user, entry_pointer):
            entry = entry_pointer.contents
            old = by_index.get(entry.index) if entry.origin != _lib.EDIT_ADDED else None
            if entry.origin == _lib.EDIT_KEPT:
                if old is not None:  # else a name that the file's listing leaves out too
                    view.append(old)
                return 0
            _, _, put = operations[entry.operation]
            if entry.origin == _lib.EDIT_REPLACED:
                if old is None:
                    return 0
                info = KebInfo(old.filename, entry.size, 0, entry.inverted != 0, 0, old.stored_name)
            else:
                stored = ctypes.string_at(entry.name, entry.name_size)
                shown = ctypes.string_at(entry.shown, entry.shown_size)
                name = stored.decode("latin-1") if latin else shown.decode("utf-8")
                info = KebInfo(name, entry.size, 0, entry.inverted != 0, 0, stored)
            info._source = put._source
            view.append(info)
            return 0

        callback = _lib.EDIT_ENTRY_CALLBACK(self._calls.wrap(on_entry))
        status = self._calls.call(lib.keb_edit_preview, self._edit, callback, None)
        if status != _lib.OK:
            problem = self._problem()
            if problem is not None:
                raise problem
            _raise(status, self.filename)
        self._preview = view
        return view

    def _operation(self, kind, key, info):
        """Notes an operation that the edit took, in the library's numbering of them."""
        self._operations.append((kind, key, info))
        self._preview = None

    def infolist(self) -> List[KebInfo]:
        """Every entry, in the directory's order, as KebInfo; in "w" and "a" with the writes and
        removals not yet written (their KebInfo have position 0 until then)."""
        return list(self._view())

    def namelist(self) -> List[str]:
        """The names of infolist()."""
        return [info.filename for info in self._view()]

    def _key(self, name):
        """The key of a name by which names match: "maps/x.bin" is the entry maps\\x.bin. A name in
        bytes is read as the archive's stored names are (through the code page, if any)."""
        if isinstance(name, (bytes, bytearray)) and self.charset is not None:
            text = self._decode(bytes(name))
            if text is None:
                raise KeyError(name)  # not in the code page: no entry reads as it
            name = text
        return _lib.name_key(self._encode(name))

    def _entry_keys(self):
        """Each entry's KebInfo by its name's key; the last of names that are one path. The file's
        entries only (as extraction finds them)."""
        self._load()
        if self._by_name is None:
            key = self._key
            self._by_name = {key(info.filename): info for info in self._infos}
        return self._by_name

    def getinfo(self, name: Union[str, bytes]) -> KebInfo:
        """The KebInfo of `name`, whose parts '\\' and '/' both separate; the last entry of a name that
        is repeated, as extraction keeps; in "w" and "a" as the writes and removals so far leave it.
        KeyError when there is none."""
        try:
            if self._operations:
                wanted = self._key(name)
                for info in reversed(self._view()):
                    if self._key(info.filename) == wanted:
                        return info
                raise KeyError(name)
            return self._entry_keys()[self._key(name)]
        except (KeyError, UnicodeEncodeError, ValueError):
            raise KeyError(f"There is no item named {name!r} in the archive") from None

    def _info(self, name_or_info):
        return name_or_info if isinstance(name_or_info, KebInfo) else self.getinfo(name_or_info)

    def _stored_info(self, name_or_info):
        """The entry of the file itself (not one written since), for extraction."""
        info = self._info(name_or_info)
        if info._source is not None:
            raise KeyError(f"{info.filename!r} is not written yet: extraction reads the archive as it is")
        return info

    def open(self, name: Union[str, bytes, KebInfo], mode: str = "r") -> IO[bytes]:
        """With mode "r", the entry's data as a readable, seekable binary stream (from memory or a
        temporary file for an entry written but not yet in the file). With mode "w" (in "w" and
        "a"), a writable binary stream: its bytes become the entry `name` when it closes (see
        _KebWriteFile), through the same edit as writestr()."""
        if mode == "w":
            self._writable('open(name, "w")')
            if isinstance(name, KebInfo):
                name = name.filename
            self._encode(name)  # a name of a wrong type is refused now, not at close
            return _KebWriteFile(self, name)
        if mode != "r":
            raise ValueError('open() requires mode "r" or "w"')
        if self._closed:
            raise ValueError("the archive is closed")
        info = self._info(name)
        source = info._source
        if source is None:
            self._handle()
            return KebExtFile(self, info)
        if isinstance(source, bytes):
            return io.BytesIO(source)
        if isinstance(source, tuple):
            path, size, modified = source
            stat = os.stat(path)
            if stat.st_size != size or stat.st_mtime_ns != modified:
                raise OSError(errno.ESTALE, "the file has changed since write() took it", path)
            return open(path, "rb")
        source.seek(0)
        return io.BytesIO(source.read(info.file_size))

    def read(self, name: Union[str, bytes, KebInfo]) -> bytes:
        """The entry's whole data (see open())."""
        with self.open(name) as stream:
            return stream.read()

    def testkeb(self) -> Optional[str]:
        """None when every entry would extract in full, else the first problem entry's name."""
        first = []

        def on_event(event_pointer, _user):
            event = event_pointer.contents
            if event.kind in (_lib.EVENT_REFUSED, _lib.EVENT_FAILED) and not first:
                first.append(self._event_name(event))
            return 0

        calls = _Callbacks()
        callback = _lib.EVENT_CALLBACK(calls.wrap(on_event))
        status = calls.run(lib.keb_test_entries, self._handle(), None, callback, None)
        if first:
            return first[0]
        if status not in (_lib.OK, _lib.PROBLEMS):
            self._fail(status)
        self._load()
        # Every entry's data must be in the file as well: the directory alone cannot say so.
        length = self._size if self.fp is not None and self._size is not None else os.path.getsize(self._edit_path())
        for info in self._infos:
            if info.position + info.file_size > length:
                return info.filename
        return None

    def _event_name(self, event):
        stored = ctypes.string_at(event.stored_name, event.stored_name_size) if event.stored_name_size else b""
        if event.name:
            return event.name.decode("utf-8", "replace") if self.charset else event.name.decode("latin-1")
        return stored.decode("latin-1")

    def extract(self, member: Union[str, bytes, KebInfo], path: Union[str, "os.PathLike", None] = None) -> str:
        """Extracts one entry below `path` (the working directory by default) with the library's
        safety; returns the path made. ExtractError when it is refused or fails. It reads the archive
        as it is: an entry written but not yet in the file is a KeyError."""
        info = self._stored_info(member)
        self._extract([info.index], path)
        directory = os.getcwd() if path is None else os.fspath(path)
        # The parts extraction keeps, as the library resolves them (no empty or "." parts): without a
        # code page the file's name is the stored bytes, which the system's encoding reads back.
        parts = _lib.name_key(self._encode(info.filename), 0)
        parts = os.fsdecode(parts) if self.charset is None else parts.decode("utf-8")
        return os.path.join(directory, *parts.split("\\"))

    def extractall(self, path: Union[str, "os.PathLike", None] = None,
                   members: Optional[Iterable[Union[str, bytes, KebInfo]]] = None) -> None:
        """Extracts every entry (or those of `members`, names or KebInfo) below `path`. Entries that
        are refused or fail are reported together afterwards by ExtractError; the rest are extracted.
        Nothing is ever written outside `path`."""
        places = None
        if members is not None:
            places = [self._stored_info(member).index for member in members]
            if not places:
                return
        self._extract(places, path)

    def _extract(self, places, path):
        # Entries are chosen by their place in the directory, exactly those asked for: a NAME would
        # also choose the other entries of that name, all below it, and what its * and ? match. The
        # callback is told of every entry: a point to stop at on Ctrl+C.
        handle = self._handle()
        problems = []

        def on_event(event_pointer, _user):
            event = event_pointer.contents
            if event.kind in (_lib.EVENT_REFUSED, _lib.EVENT_FAILED):
                reason = (event.reason or b"").decode("utf-8", "replace")
                message = (event.message or b"").decode("utf-8", "replace")
                problems.append((self._event_name(event), f"{reason}: {message}" if message else reason))
            return 0

        options = _lib.ExtractOptions()
        keep = None
        if places is not None:
            keep = (ctypes.c_uint32 * len(places))(*places)
            options.entries = keep
            options.entry_count = len(places)
        calls = _Callbacks()
        callback = _lib.EVENT_CALLBACK(calls.wrap(on_event))
        directory = _path_bytes(os.getcwd() if path is None else path)
        status = calls.run(lib.keb_extract, handle, directory, ctypes.byref(options), callback, None)
        if problems:
            raise ExtractError(problems)
        if status != _lib.OK:
            self._fail(status)

    # ---- writing --------------------------------------------------------------------------------

    def _writable(self, what="write()"):
        if self._closed:
            raise ValueError("the archive is closed")
        if self.mode == "r":
            raise ValueError(f'{what} requires mode "w" or "a"')

    def _edit_handle(self):
        """The edit of the archive, begun at its first operation ("w": made anew when written)."""
        if self._edit is not None:
            return self._edit
        calls = self._calls

        def on_event(event_pointer, _user):
            event = event_pointer.contents
            if event.kind in (_lib.PACK_REFUSED, _lib.PACK_FAILED):
                name = ctypes.string_at(event.name, event.name_size) if event.name_size else b""
                calls.problems.append((name, event.reason, (event.text or b"").decode("utf-8", "replace"),
                                       (event.message or b"").decode("utf-8", "replace")))
            return 0

        # The callback is told of each entry while the edit is written: a point to stop at on Ctrl+C.
        callback = _lib.PACK_CALLBACK(calls.wrap(on_event))
        options = _lib.PackOptions()
        options.code_page = self._encoded_charset
        flags = _lib.EDIT_CREATE if self.mode == "w" else 0
        handle = ctypes.c_void_p()
        status = lib.keb_edit_begin(_path_bytes(self._edit_path()), ctypes.byref(options), flags, callback, None,
                                    ctypes.byref(handle))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._edit = handle
        self._pack_callback = callback  # kept alive as long as the edit that calls it
        return handle

    def _problem(self):
        """keb.Error for the first problem told during the last call into the library, or None."""
        if not self._calls.problems:
            return None
        name, _, text, message = self._calls.problems[0]
        shown = name.decode("utf-8", "replace") if self.charset else name.decode("latin-1")
        return Error(f"{shown!r}: {text}{': ' + message if message else ''}")

    def _add(self, function, arcname, *arguments, source=None, data=None, size=0):
        """Adds (or replaces) the entry `arcname` through one of the edit's calls that add (the data
        from the file `source`, when it names one); `data` is where its bytes are until the archive is
        written, for reading them before."""
        if isinstance(arcname, KebInfo):
            arcname = arcname.filename
        name = self._encode(arcname)
        status = self._calls.call(function, self._edit_handle(), name, len(name), *arguments)
        if status == _lib.OK:
            key = _lib.name_key(name)
            self._pending[key] = True
            # The name as the library stores it: its parts joined by '\\', without empty or "."
            # parts. With a code page its stored bytes are made at the commit: unknown until then.
            stored = _lib.name_key(name, 0)
            if self.charset is None:
                info = KebInfo(stored.decode("latin-1"), size, 0, False, 0, stored)
            else:
                info = KebInfo(stored.decode("utf-8"), size, 0, False, 0, b"")
            info._source = data
            self._operation("add", key, info)
            return
        problems = self._calls.problems
        if status == _lib.INVALID_ARGUMENT and problems:
            # A name that the library's rules refuse (the archive cannot hold it, extraction would
            # not make it, or it would be a file and a folder at once): nothing was taken, the edit
            # goes on without it, and the caller hears why at once, in the library's words.
            _, _, text, _ = problems[0]
            raise ValueError(f"cannot store {arcname!r}: {text}")
        _raise(status, arcname if source is None else source)

    def writestr(self, arcname: Union[str, bytes, KebInfo], data: Union[bytes, str]) -> None:
        """Adds (or in "a", replaces) the entry `arcname` with `data` (bytes, or str as UTF-8), taken
        at the call."""
        self._writable()
        if isinstance(data, str):
            data = data.encode("utf-8")
        elif not isinstance(data, bytes):
            data = bytes(data)
        self._add(lib.keb_edit_add_bytes, arcname, data, len(data), data=data, size=len(data))

    def _write_spooled(self, arcname, buffer, size):
        """Adds the entry `arcname` with the `size` bytes of the temporary file `buffer`, read by the
        library at the commit (open(name, "w") of more than fits in memory)."""
        self._writable()

        # Reading the entry before the commit moves the file: each read seeks to its own place.
        done = [0]

        def read(_user, out, want, got):
            buffer.seek(done[0])
            data = buffer.read(want)
            ctypes.memmove(out, data, len(data))
            done[0] += len(data)
            got[0] = len(data)
            return _lib.OK

        callback = _lib.READ_CALLBACK(self._calls.wrap(read, _lib.IO_ERROR))
        self._keep_alive.append((callback, buffer))
        self._add(lib.keb_edit_add_reader, arcname, size, callback, None, data=buffer, size=size)

    def write(self, filename: Union[str, "os.PathLike"], arcname: Union[str, bytes, None] = None) -> None:
        """Adds (or in "a", replaces) the file `filename` as the entry `arcname` (its path without a
        drive or leading separators by default). Its data is read at the call, as zipfile reads it: a
        file changed or removed afterwards changes nothing."""
        self._writable()
        filename = os.fspath(filename)
        if os.path.isdir(filename):
            raise IsADirectoryError(errno.EISDIR, "write() takes files; the format holds no directories", filename)
        if arcname is None:
            arcname = os.path.splitdrive(os.fsdecode(filename))[1].lstrip("\\/")
        stat = os.stat(filename)
        self._add(lib.keb_edit_add_file, arcname, _path_bytes(os.path.abspath(filename)), _lib.EDIT_READ_NOW,
                  source=filename, data=(os.path.abspath(filename), stat.st_size, stat.st_mtime_ns), size=stat.st_size)

    def remove(self, name: Union[str, bytes, KebInfo]) -> None:
        """Removes the entry `name` (every entry of that name, '\\' and '/' alike) when the archive is
        written; after a write of that name, the entry written. KeyError at once when there is none."""
        self._writable("remove()")
        if isinstance(name, KebInfo):
            name = name.filename
        try:
            encoded = self._encode(name)
        except UnicodeEncodeError:
            raise KeyError(f"There is no item named {name!r} in the archive") from None
        key = _lib.name_key(encoded)
        if any(kind == "patterns" for kind, _, _ in self._operations):
            # What the patterns took, the library's preview tells.
            present = any(self._key(info.filename) == key for info in self._view())
        else:
            present = self._pending.get(key)
            if present is None:
                present = self.mode == "a" and key in self._entry_keys()
        if not present:
            raise KeyError(f"There is no item named {name!r} in the archive")
        status = self._calls.call(lib.keb_edit_remove, self._edit_handle(), encoded, len(encoded))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._pending[key] = False
        self._operation("remove", key, None)

    def remove_matching(self, *patterns: Union[str, bytes]) -> None:
        """Removes the entries that the NAME patterns select when the archive is written, as kebpack -d
        does: `*` and `?` match within a part, and a folder's name selects every entry below it. A
        pattern that selects nothing makes close() raise keb.Error, and nothing is written. As after
        the other writes and removals, what it removes is gone from namelist(), getinfo() and read()
        at once (as the library's preview of the edit tells), and a write of a name it removed brings
        that name back."""
        self._writable("remove_matching()")
        if not patterns:
            raise TypeError("remove_matching() takes at least one pattern")
        encoded = [self._encode(os.fspath(pattern)) for pattern in patterns]
        status = self._calls.call(lib.keb_edit_remove_matching, self._edit_handle(), _lib.string_array(encoded),
                                  len(encoded))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._operation("patterns", None, None)

    def _commit(self):
        if self._edit is None:
            if self.mode != "w":
                return  # nothing written or removed: the archive stays as it is
            self._edit_handle()  # an archive of no entries
        edit, self._edit = self._edit, None  # the commit ends the handle, whatever its outcome
        try:
            status = self._calls.run(lib.keb_edit_commit, edit)
        finally:
            self._pack_callback = None
            self._pending.clear()
            self._operations = []
            self._preview = None
            self._keep_alive = []
        if status != _lib.OK:
            problem = self._problem()
            if problem is not None:
                raise problem
            _raise(status, self.filename)
        if self.fp is not None:
            # The archive written, into the file object: from its start, the rest cut off.
            self.fp.seek(0)
            with open(self._path, "rb") as written:
                while True:
                    block = written.read(1 << 20)
                    if not block:
                        break
                    self.fp.write(block)
            self.fp.truncate()

    def _discard_edit(self):
        if self._edit is not None:
            lib.keb_edit_discard(self._edit)
            self._edit = None
        self._pack_callback = None
        self._pending.clear()
        self._operations = []
        self._preview = None
        self._keep_alive = []

    # ---- closing --------------------------------------------------------------------------------

    def _close_handle(self):
        if self._archive is not None:
            lib.keb_close(self._archive)
            self._archive = None

    def close(self) -> None:
        """Writes what was written or removed ("w", "a"), all or nothing, and closes the archive. A
        file object given is left open (it is the caller's)."""
        if self._closed:
            return
        self._closed = True
        try:
            if self.mode in ("w", "a"):
                self._close_handle()  # an edit replaces the file: nothing of it is held open
                self._commit()
        finally:
            self._close_handle()
            self._discard_edit()
            self._reader = None
            if self._scratch is not None:
                self._scratch.cleanup()
                self._scratch = None

    def __enter__(self) -> "KebFile":
        return self

    def __exit__(self, kind, value, traceback) -> None:
        if kind is not None and self.mode in ("w", "a"):
            # An exception inside the block (Ctrl+C too): nothing is written.
            self._discard_edit()
            self.mode = "r"
        self.close()

    def __del__(self):
        try:
            self._close_handle()
            self._discard_edit()  # never closed: nothing is written, as after an exception
        except Exception:
            pass


def is_kebfile(filename: Union[str, bytes, "os.PathLike"]) -> bool:
    """True when `filename` is a KEB archive that the library accepts."""
    handle = ctypes.c_void_p()
    try:
        path = _path_bytes(filename)
    except TypeError:
        return False
    if lib.keb_open(path, ctypes.byref(handle)) != _lib.OK:
        return False
    lib.keb_close(handle)
    return True
