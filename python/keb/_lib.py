"""The C interface of libkeb (keb/keb.h) through ctypes: the library found, and each function's types.

The library is looked for, in this order: the file that the environment variable KEB_LIBRARY names;
beside this package (a copy shipped with it); the system's (libkeb.so.1, keb.dll, libkeb.dylib).
"""

import ctypes
import ctypes.util
import os
import sys

# keb_status values (keb/keb.h)
OK = 0
END = 1
NOT_FOUND = 2
NOT_ARCHIVE = 3
END_OF_FILE = 4
IO_ERROR = 5
NO_SPACE = 6
INVALID_ARGUMENT = 7
CANCELLED = 8
NAME_TOO_LONG = 9
DIRECTORY_TRUNCATED = 10
UNKNOWN_CODE_PAGE = 11
NOT_IN_CODE_PAGE = 12
PROBLEMS = 13
NO_MEMORY = 14
UNSUPPORTED = 15

# Event kinds of extraction and test
EVENT_STARTING = 0
EVENT_DONE = 1
EVENT_KEPT = 2
EVENT_REFUSED = 3
EVENT_FAILED = 4
EVENT_NO_SPACE = 5
EVENT_WALK_ENDED = 6

PACK_REFUSED = 1
PACK_FAILED = 2

# The library's reasons of pack and edit events (keb_pack_event.reason, KEB_REASON_*)
REASON_FILE_AND_FOLDER = 40  # a name added would be a file and a folder at once

# keb_name_key: fold ASCII case where this system's file names do
NAME_HOST_CASE = 2

# keb_edit_begin: make the archive anew; keb_edit_add_file: read the file at the call
EDIT_CREATE = 1
EDIT_READ_NOW = 1

# keb_edit_entry.from: an entry kept as it is, one whose data is replaced, a new one
EDIT_KEPT = 0
EDIT_REPLACED = 1
EDIT_ADDED = 2


class Entry(ctypes.Structure):
    _fields_ = [
        ("position", ctypes.c_uint64),
        ("index", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("inverted", ctypes.c_uint32),
        ("name_size", ctypes.c_uint32),
        ("name_offset", ctypes.c_uint32),
        ("status", ctypes.c_int32),
        ("name_field_size", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


# One Entry as bytes, for struct.iter_unpack over a whole array at once: standard sizes, the
# machine's byte order, no padding (the structure has none).
ENTRY_FORMAT = "=QIIIIIiII"


class Event(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("problem", ctypes.c_int32),
        ("index", ctypes.c_uint32),
        ("count", ctypes.c_uint32),
        ("stored_name", ctypes.c_void_p),
        ("stored_name_size", ctypes.c_size_t),
        ("name", ctypes.c_char_p),
        ("shown_name", ctypes.c_char_p),
        ("part", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
        ("size", ctypes.c_uint64),
        ("bytes", ctypes.c_uint64),
        ("available", ctypes.c_uint64),
    ]


class ExtractOptions(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_uint32),
        ("name_count", ctypes.c_uint32),
        ("names", ctypes.POINTER(ctypes.c_char_p)),
        ("ignore_case", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
        ("entry_count", ctypes.c_uint32),
        ("entries", ctypes.POINTER(ctypes.c_uint32)),
    ]


class PackEvent(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("reason", ctypes.c_int32),
        ("name", ctypes.c_void_p),
        ("name_size", ctypes.c_size_t),
        ("other", ctypes.c_void_p),
        ("other_size", ctypes.c_size_t),
        ("text", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
        ("count", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
    ]


class PackOptions(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_uint32),
        ("exclusion_count", ctypes.c_uint32),
        ("exclusions", ctypes.POINTER(ctypes.c_char_p)),
        ("directory", ctypes.c_char_p),
        ("code_page", ctypes.c_char_p),
    ]


class EditEntry(ctypes.Structure):
    """keb_edit_entry: one entry of the archive as an edit would write it now (keb_edit_preview)."""
    _fields_ = [
        ("name", ctypes.c_void_p),
        ("name_size", ctypes.c_size_t),
        ("shown", ctypes.c_void_p),
        ("shown_size", ctypes.c_size_t),
        ("size", ctypes.c_uint64),
        ("origin", ctypes.c_uint32),
        ("index", ctypes.c_uint32),
        ("operation", ctypes.c_uint32),
        ("inverted", ctypes.c_uint32),
    ]


EDIT_ENTRY_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(EditEntry))
EVENT_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(Event), ctypes.c_void_p)
PACK_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(PackEvent), ctypes.c_void_p)
READ_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                 ctypes.POINTER(ctypes.c_size_t))
READ_AT_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p,
                                    ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t))

_P = ctypes.POINTER
_u32 = ctypes.c_uint32
_size = ctypes.c_size_t
_char_pp = _P(ctypes.c_char_p)

_SIGNATURES = {
    "keb_version": [_P(_u32), _P(_u32), _char_pp],
    "keb_last_error": [_char_pp, _P(ctypes.c_void_p), _P(_size)],
    "keb_status_text": [ctypes.c_int32, _char_pp],
    "keb_open": [ctypes.c_char_p, _P(ctypes.c_void_p)],
    "keb_open_memory": [ctypes.c_void_p, _size, _P(ctypes.c_void_p)],
    "keb_open_reader": [ctypes.c_uint64, READ_AT_CALLBACK, ctypes.c_void_p, _P(ctypes.c_void_p)],
    "keb_write_to_fd": [ctypes.c_void_p, _P(Entry), ctypes.c_int, _P(ctypes.c_uint64)],
    "keb_shown_name": [ctypes.c_char_p, _size, ctypes.c_char_p, _size, _P(_size)],
    "keb_close": [ctypes.c_void_p],
    "keb_entry_count": [ctypes.c_void_p, _P(_u32)],
    "keb_set_code_page": [ctypes.c_void_p, ctypes.c_char_p],
    "keb_rewind": [ctypes.c_void_p],
    "keb_next_entry": [ctypes.c_void_p, _P(Entry)],
    "keb_next_entries": [ctypes.c_void_p, _P(Entry), _u32, ctypes.c_void_p, _size, _P(_u32)],
    "keb_entry_name": [ctypes.c_void_p, _P(ctypes.c_void_p), _P(_size)],
    "keb_entry_name_utf8": [ctypes.c_void_p, _P(ctypes.c_void_p), _P(_size)],
    "keb_name_to_utf8": [ctypes.c_void_p, ctypes.c_char_p, _size, _P(ctypes.c_void_p), _P(_size)],
    "keb_entry_start": [ctypes.c_void_p, _P(Entry)],
    "keb_entry_read": [ctypes.c_void_p, ctypes.c_void_p, _size, _P(_size)],
    "keb_read_at": [ctypes.c_void_p, _P(Entry), ctypes.c_uint64, ctypes.c_void_p, _size, _P(_size)],
    "keb_extract": [ctypes.c_void_p, ctypes.c_char_p, _P(ExtractOptions), EVENT_CALLBACK, ctypes.c_void_p],
    "keb_test_entries": [ctypes.c_void_p, _P(ExtractOptions), EVENT_CALLBACK, ctypes.c_void_p],
    "keb_pack": [ctypes.c_char_p, _char_pp, _u32, _P(PackOptions), PACK_CALLBACK, ctypes.c_void_p],
    "keb_update": [ctypes.c_char_p, _char_pp, _u32, _P(PackOptions), PACK_CALLBACK, ctypes.c_void_p],
    "keb_delete": [ctypes.c_char_p, _char_pp, _u32, _P(PackOptions), PACK_CALLBACK, ctypes.c_void_p],
    "keb_edit_begin": [ctypes.c_char_p, _P(PackOptions), _u32, PACK_CALLBACK, ctypes.c_void_p, _P(ctypes.c_void_p)],
    "keb_edit_add_bytes": [ctypes.c_void_p, ctypes.c_char_p, _size, ctypes.c_void_p, _size],
    "keb_edit_add_file": [ctypes.c_void_p, ctypes.c_char_p, _size, ctypes.c_char_p, _u32],
    "keb_edit_add_reader": [ctypes.c_void_p, ctypes.c_char_p, _size, ctypes.c_uint64, READ_CALLBACK, ctypes.c_void_p],
    "keb_edit_update": [ctypes.c_void_p, _char_pp, _u32],
    "keb_edit_remove": [ctypes.c_void_p, ctypes.c_char_p, _size],
    "keb_edit_remove_matching": [ctypes.c_void_p, _char_pp, _u32],
    "keb_edit_remove_at": [ctypes.c_void_p, _u32],
    "keb_edit_preview": [ctypes.c_void_p, EDIT_ENTRY_CALLBACK, ctypes.c_void_p],
    "keb_edit_commit": [ctypes.c_void_p],
    "keb_edit_discard": [ctypes.c_void_p],
    "keb_name_key": [ctypes.c_char_p, _size, _u32, ctypes.c_char_p, _size, _P(_size)],
}


def _candidates():
    named = os.environ.get("KEB_LIBRARY")
    if named:
        yield named
    here = os.path.dirname(os.path.abspath(__file__))
    for file_name in ("libkeb.so.1", "keb.dll", "libkeb.1.dylib", "libkeb.dylib"):
        path = os.path.join(here, file_name)
        if os.path.exists(path):
            yield path
    found = ctypes.util.find_library("keb")
    if found:
        yield found
    if sys.platform == "win32":
        yield "keb.dll"
    else:
        yield "libkeb.so.1"


_MISSING_HELP = (
    "install the package with `pip install ./python` from the project's source tree where CMake and a "
    "C++ compiler are at hand (its build makes libkeb and puts it inside the package), or install "
    "libkeb (the package libkeb1), or name the library in the variable KEB_LIBRARY "
    "(e.g. KEB_LIBRARY=/path/to/libkeb.so.1)")


def _load():
    failures = []
    for candidate in _candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
            continue
        try:
            for name, arguments in _SIGNATURES.items():
                function = getattr(library, name)
                function.argtypes = arguments
                function.restype = ctypes.c_int32
        except AttributeError as error:
            failures.append(f"{candidate}: an older libkeb than this package ({error})")
            continue
        return library
    raise ImportError("the KEB library (libkeb) was not found (" + "; ".join(failures) + "): " + _MISSING_HELP)


lib = _load()


def last_error():
    """The calling thread's last failure: (status, message, name bytes)."""
    message = ctypes.c_char_p()
    name = ctypes.c_void_p()
    size = ctypes.c_size_t()
    status = lib.keb_last_error(ctypes.byref(message), ctypes.byref(name), ctypes.byref(size))
    name_bytes = ctypes.string_at(name.value, size.value) if size.value else b""
    return status, (message.value or b"").decode("utf-8", "replace"), name_bytes


def status_text(status):
    text = ctypes.c_char_p()
    lib.keb_status_text(status, ctypes.byref(text))
    return text.value.decode("ascii")


def library_version():
    major = ctypes.c_uint32()
    minor = ctypes.c_uint32()
    text = ctypes.c_char_p()
    lib.keb_version(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(text))
    return text.value.decode("ascii")


def string_array(values):
    """A C array of char* over `values` (bytes); the array keeps the bytes alive."""
    array = (ctypes.c_char_p * max(len(values), 1))()
    for k, value in enumerate(values):
        array[k] = value
    return array


def shown_name(name):
    """A name (bytes) as a listing shows it: the library's escapes of control characters (BEL as
    \\x07, ESC as \\x1B, ...), exactly as extraction's events show names."""
    room = 4 * len(name) + 1
    shown = ctypes.create_string_buffer(room)
    length = ctypes.c_size_t()
    lib.keb_shown_name(name, len(name), shown, room, ctypes.byref(length))
    return shown.raw[:length.value]


def name_key(name, flags=NAME_HOST_CASE):
    """The key of a name (bytes) by which names match, as the library resolves them for extraction:
    its parts, split at both separators, without empty and "." parts, joined by a backslash; where
    the system's file names fold ASCII case (Windows), in lower case (with flags 0, never). Two names
    are one path exactly when their keys are equal."""
    size = len(name)
    key = ctypes.create_string_buffer(size + 1)  # a key is never longer than its name
    length = ctypes.c_size_t()
    lib.keb_name_key(name, size, flags, key, size + 1, ctypes.byref(length))
    return key.raw[:length.value]
