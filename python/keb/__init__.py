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
import threading

try:
    import _signal as _signals  # signal's own calls, without its conversions to enums (a call's cost)
except ImportError:
    _signals = signal

from . import _lib
from ._lib import lib

__version__ = "1.0"

__all__ = ["KebFile", "KebInfo", "Error", "BadKebFile", "ExtractError", "is_kebfile", "__version__"]


class Error(Exception):
    """The base of this module's errors."""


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

    __slots__ = ("filename", "file_size", "position", "inverted", "index", "stored_name")

    def __init__(self, filename, file_size=0, position=0, inverted=False, index=0, stored_name=b""):
        self.filename = filename
        self.file_size = file_size
        self.position = position
        self.inverted = inverted
        self.index = index
        self.stored_name = stored_name

    def __repr__(self):
        return (f"<KebInfo filename={self.filename!r} file_size={self.file_size} position={self.position} "
                f"inverted={self.inverted} index={self.index}>")

    def _entry(self):
        return _lib.Entry(self.position, self.index, self.file_size, 1 if self.inverted else 0,
                          len(self.stored_name), 0, _lib.OK, len(self.stored_name) + 1, 0)


class KebExtFile(io.RawIOBase):
    """An entry's data as a readable, seekable binary stream. It reads from the archive at each call,
    so it never holds more than what a call asks for."""

    def __init__(self, archive, info):
        super().__init__()
        self._archive = archive
        self._entry = info._entry()
        self._size = info.file_size
        self._position = 0
        self.name = info.filename

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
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
            _raise(status, self._archive.filename)
        return got.value

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        if view.readonly:
            raise TypeError("readinto() needs a writable buffer")
        if len(view) == 0:
            return 0
        target = (ctypes.c_char * len(view)).from_buffer(view)
        return self._read_into(ctypes.addressof(target), len(view))

    def read(self, size=-1):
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

    def readall(self):
        return self.read(-1)


class KebFile:
    """A KEB archive: mode "r" reads, "w" makes a new one, "a" edits one in place (adds, replaces and
    removes entries). Writes and removals are operations of one edit of the library, applied in the
    order called and written when the archive closes, all or nothing: on any failure, or Ctrl+C,
    the file is exactly as it was and nothing is left beside it."""

    def __init__(self, file, mode="r", charset=None):
        if mode not in ("r", "w", "a"):
            raise ValueError("KebFile requires mode 'r', 'w' or 'a'")
        self.filename = os.fspath(file)
        self.mode = mode
        self.charset = charset
        self._archive = None
        self._infos = None
        self._by_name = None
        self._closed = False
        # The edit, begun at the first write or removal: its handle, the callback it was given, the
        # names (keys) that the operations so far add (True) or remove (False), and the first
        # refusal, raised when the archive closes.
        self._edit = None
        self._calls = _Callbacks()
        self._pack_callback = None
        self._pending = {}
        self._encoded_charset = charset.encode("ascii") if charset else None
        if mode == "a" and not os.path.exists(self.filename):
            self.mode = "w"  # as zipfile does: appending to nothing makes a new archive
        if self.mode in ("r", "a"):
            self._open()

    # ---- opening and names ----------------------------------------------------------------------

    def _open(self):
        handle = ctypes.c_void_p()
        status = lib.keb_open(_path_bytes(self.filename), ctypes.byref(handle))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._archive = handle
        if self._encoded_charset is not None:
            status = lib.keb_set_code_page(handle, self._encoded_charset)
            if status != _lib.OK:
                self._close_handle()
                _raise(status, self.filename)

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
                _raise(status, self.filename)
        lib.keb_rewind(handle)
        self._infos = infos
        self._by_name = None

    # ---- reading --------------------------------------------------------------------------------

    def infolist(self):
        """Every entry, in the directory's order, as KebInfo."""
        self._load()
        return list(self._infos)

    def namelist(self):
        self._load()
        return [info.filename for info in self._infos]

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
        """Each entry's KebInfo by its name's key; the last of names that are one path."""
        self._load()
        if self._by_name is None:
            key = self._key
            self._by_name = {key(info.filename): info for info in self._infos}
        return self._by_name

    def getinfo(self, name):
        """The KebInfo of `name`, whose parts '\\' and '/' both separate; the last entry of a name that
        is repeated, as extraction keeps. KeyError when there is none."""
        try:
            return self._entry_keys()[self._key(name)]
        except (KeyError, UnicodeEncodeError):
            raise KeyError(f"There is no item named {name!r} in the archive") from None

    def _info(self, name_or_info):
        return name_or_info if isinstance(name_or_info, KebInfo) else self.getinfo(name_or_info)

    def open(self, name, mode="r"):
        """The entry's data as a readable, seekable binary stream."""
        if mode != "r":
            raise ValueError('open() requires mode "r"; write with write() or writestr()')
        self._handle()
        return KebExtFile(self, self._info(name))

    def read(self, name):
        with self.open(name) as stream:
            return stream.read()

    def testkeb(self):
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
            _raise(status, self.filename)
        self._load()
        # Every entry's data must be in the file as well: the directory alone cannot say so.
        length = os.path.getsize(self.filename)
        for info in self._infos:
            if info.position + info.file_size > length:
                return info.filename
        return None

    def _event_name(self, event):
        stored = ctypes.string_at(event.stored_name, event.stored_name_size) if event.stored_name_size else b""
        if event.name:
            return event.name.decode("utf-8", "replace") if self.charset else event.name.decode("latin-1")
        return stored.decode("latin-1")

    def extract(self, member, path=None):
        """Extracts one entry below `path` (the working directory by default) with the library's
        safety; returns the path made. ExtractError when it is refused or fails."""
        info = self._info(member)
        self._extract([info.index], path)
        directory = os.getcwd() if path is None else os.fspath(path)
        # The parts extraction keeps, as the library resolves them (no empty or "." parts): without a
        # code page the file's name is the stored bytes, which the system's encoding reads back.
        parts = _lib.name_key(self._encode(info.filename), 0)
        parts = os.fsdecode(parts) if self.charset is None else parts.decode("utf-8")
        return os.path.join(directory, *parts.split("\\"))

    def extractall(self, path=None, members=None):
        """Extracts every entry (or those of `members`, names or KebInfo) below `path`. Entries that
        are refused or fail are reported together afterwards by ExtractError; the rest are extracted.
        Nothing is ever written outside `path`."""
        places = None
        if members is not None:
            places = [self._info(member).index for member in members]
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
            _raise(status, self.filename)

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
        status = lib.keb_edit_begin(_path_bytes(self.filename), ctypes.byref(options), flags, callback, None,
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

    def _add(self, function, arcname, *arguments, source=None):
        """Adds (or replaces) the entry `arcname` through one of the edit's calls that add (the data
        from the file `source`, when it names one)."""
        if isinstance(arcname, KebInfo):
            arcname = arcname.filename
        name = self._encode(arcname)
        status = self._calls.call(function, self._edit_handle(), name, len(name), *arguments)
        if status == _lib.OK:
            self._pending[_lib.name_key(name)] = True
            return
        problems = self._calls.problems
        if status == _lib.INVALID_ARGUMENT and problems:
            # A name that the library's rules refuse (the archive cannot hold it, extraction would
            # not make it, or it would be a file and a folder at once): nothing was taken, the edit
            # goes on without it, and the caller hears why at once, in the library's words.
            _, _, text, _ = problems[0]
            raise ValueError(f"cannot store {arcname!r}: {text}")
        _raise(status, arcname if source is None else source)

    def writestr(self, arcname, data):
        """Adds (or in "a", replaces) the entry `arcname` with `data` (bytes, or str as UTF-8), taken
        at the call."""
        self._writable()
        if isinstance(data, str):
            data = data.encode("utf-8")
        elif not isinstance(data, bytes):
            data = bytes(data)
        self._add(lib.keb_edit_add_bytes, arcname, data, len(data))

    def write(self, filename, arcname=None):
        """Adds (or in "a", replaces) the file `filename` as the entry `arcname` (its path without a
        drive or leading separators by default). Its data is read at the call, as zipfile reads it: a
        file changed or removed afterwards changes nothing."""
        self._writable()
        filename = os.fspath(filename)
        if os.path.isdir(filename):
            raise IsADirectoryError(errno.EISDIR, "write() takes files; the format holds no directories", filename)
        if arcname is None:
            arcname = os.path.splitdrive(os.fsdecode(filename))[1].lstrip("\\/")
        self._add(lib.keb_edit_add_file, arcname, _path_bytes(os.path.abspath(filename)), _lib.EDIT_READ_NOW,
                  source=filename)

    def remove(self, name):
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
        present = self._pending.get(key)
        if present is None:
            present = self.mode == "a" and key in self._entry_keys()
        if not present:
            raise KeyError(f"There is no item named {name!r} in the archive")
        status = self._calls.call(lib.keb_edit_remove, self._edit_handle(), encoded, len(encoded))
        if status != _lib.OK:
            _raise(status, self.filename)
        self._pending[key] = False

    def remove_matching(self, *patterns):
        """Removes the entries that the NAME patterns select when the archive is written, as kebpack -d
        does: `*` and `?` match within a part, and a folder's name selects every entry below it. A
        pattern that selects nothing makes close() raise keb.Error, and nothing is written."""
        self._writable("remove_matching()")
        if not patterns:
            raise TypeError("remove_matching() takes at least one pattern")
        encoded = [self._encode(os.fspath(pattern)) for pattern in patterns]
        status = self._calls.call(lib.keb_edit_remove_matching, self._edit_handle(), _lib.string_array(encoded),
                                  len(encoded))
        if status != _lib.OK:
            _raise(status, self.filename)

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
        if status != _lib.OK:
            problem = self._problem()
            if problem is not None:
                raise problem
            _raise(status, self.filename)

    def _discard_edit(self):
        if self._edit is not None:
            lib.keb_edit_discard(self._edit)
            self._edit = None
        self._pack_callback = None
        self._pending.clear()

    # ---- closing --------------------------------------------------------------------------------

    def _close_handle(self):
        if self._archive is not None:
            lib.keb_close(self._archive)
            self._archive = None

    def close(self):
        """Writes what was written or removed ("w", "a"), all or nothing, and closes the archive."""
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

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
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


def is_kebfile(filename):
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
