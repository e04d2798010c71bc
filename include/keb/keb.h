/* The KEB archive library's C interface: for C programs, and for every language that can call C
 * (Python through ctypes, C# through P/Invoke, ...). C99; no C++ type and no exception crosses it.
 *
 * Every call returns a keb_status: KEB_OK, or what went wrong. After a failure, keb_last_error()
 * gives, for the calling thread, that status again, the system's words ("Permission denied") and,
 * when the failure concerns one entry, that entry's name as stored (bytes, not always text). Each
 * call starts clean: no failure of an earlier call, kept by the thread or by the handle, carries
 * into it (a read that failed does not make the next walk, read or extraction fail).
 *
 *   keb_archive* archive;
 *   if (keb_open("game.keb", &archive) != KEB_OK) { report(); return; }
 *   keb_entry entry;
 *   while (keb_next_entry(archive, &entry) == KEB_OK) {
 *       const char* name; size_t size;
 *       keb_entry_name(archive, &name, &size);            // the bytes stored, size of them
 *       char block[65536]; size_t got;
 *       keb_entry_start(archive, &entry);
 *       while (keb_entry_read(archive, block, sizeof block, &got) == KEB_OK && got > 0) use(block, got);
 *   }
 *   keb_close(archive);
 *
 * An archive handle is used by one thread at a time; two handles of one archive are independent.
 * Memory does not grow with the archive: the handle holds one record and one name at a time.
 * Strings handed out stay valid until the next call on the same handle (or, for keb_last_error,
 * the next call of the thread). Paths are UTF-8 on Windows, and bytes as the system takes them
 * elsewhere. */
#ifndef KEB_KEB_H
#define KEB_KEB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KEB_C_BUILDING)
#    define KEB_API __declspec(dllexport)
#  elif defined(KEB_C_STATIC)
#    define KEB_API
#  else
#    define KEB_API __declspec(dllimport)
#  endif
#else
#  define KEB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call did. The numbers never change meaning; new ones may be added. */
typedef int32_t keb_status;
enum {
    KEB_OK = 0,
    KEB_END = 1,                /* keb_next_entry: no more entries (not a failure) */
    KEB_NOT_FOUND = 2,          /* nothing at the path */
    KEB_NOT_ARCHIVE = 3,        /* the file is no KEB archive (too short for its header included) */
    KEB_END_OF_FILE = 4,        /* the file ends before the bytes it claims: header, data */
    KEB_IO_ERROR = 5,           /* the system failed to read or write (see the system's words) */
    KEB_NO_SPACE = 6,           /* the volume is too full */
    KEB_INVALID_ARGUMENT = 7,   /* a null pointer, an offset past the entry, a refused file or name */
    KEB_CANCELLED = 8,          /* the callback asked to stop */
    KEB_NAME_TOO_LONG = 9,      /* keb_next_entry: this record's name field is too long to read;
                                   the walk can go on */
    KEB_DIRECTORY_TRUNCATED = 10, /* the directory ends inside a record: the walk cannot go on */
    KEB_UNKNOWN_CODE_PAGE = 11, /* no such code page here, or one that cannot hold names */
    KEB_NOT_IN_CODE_PAGE = 12,  /* a name does not convert from or to the code page */
    KEB_PROBLEMS = 13,          /* extraction or test ran through, but some entries were refused or failed */
    KEB_NO_MEMORY = 14,
    KEB_UNSUPPORTED = 15        /* the system does not do this here */
};

/* The library's version: major, minor and the text "1.0". Any pointer may be null. */
KEB_API keb_status keb_version(uint32_t* major, uint32_t* minor, const char** text);

/* The failure of the calling thread's last call: its status (returned too), the system's words (""
 * when none) and the name of the entry concerned (stored bytes, `name_size` of them; size 0 when
 * none). Every call clears it first, so after one that succeeded (or gave KEB_END) it is KEB_OK, ""
 * and no name; only keb_last_error, keb_status_text, keb_version, keb_close and keb_edit_discard
 * leave it as it was (unless they fail themselves), so that a failure can be told after them. Any
 * pointer may be null. */
KEB_API keb_status keb_last_error(const char** message, const char** name, size_t* name_size);

/* A short English text for a status ("no such file", ...), never null. */
KEB_API keb_status keb_status_text(keb_status status, const char** text);

/* ---- Reading ---------------------------------------------------------------------------------- */

typedef struct keb_archive keb_archive;

/* One record of the directory, as keb_next_entry gives it and as keb_entry_start and keb_read_at
 * take it back (a copy kept by the caller works as well, for as long as the archive is open). */
typedef struct keb_entry {
    uint64_t position;         /* where the data starts in the archive file */
    uint32_t index;            /* from 0, in the directory's order */
    uint32_t size;             /* the data's size in bytes */
    uint32_t inverted;         /* 1: the data is stored byte-inverted (reading undoes it) */
    uint32_t name_size;        /* bytes of the name (up to its first zero byte) */
    uint32_t name_offset;      /* keb_next_entries: where the name starts in the names buffer */
    keb_status status;         /* KEB_OK, or KEB_NAME_TOO_LONG (no name, no data) */
    uint32_t name_field_size;  /* the name field's size as stored, its zero byte included */
    uint32_t reserved;         /* 0 */
} keb_entry;

/* Opens and accepts the archive at `path`. KEB_NOT_FOUND, KEB_IO_ERROR, KEB_NOT_ARCHIVE,
 * KEB_END_OF_FILE (the header runs past the end). On success *archive must be closed. */
KEB_API keb_status keb_open(const char* path, keb_archive** archive);
/* Closes the archive and frees the handle; null is accepted. */
KEB_API keb_status keb_close(keb_archive* archive);

/* Opens and accepts an archive that `size` bytes at `data` hold (a file read or mapped into memory,
 * a download): nothing is copied, so the caller keeps the bytes valid and unchanged until keb_close.
 * Statuses as keb_open (KEB_NOT_ARCHIVE, KEB_END_OF_FILE); bytes cut short read as a file cut short
 * does. */
KEB_API keb_status keb_open_memory(const void* data, size_t size, keb_archive** archive);

/* Gives up to `size` bytes of the archive from `offset` on into `buffer`, their number in *got:
 * fewer than asked is allowed (the library asks again for the rest), 0 only at the archive's end.
 * Any status but KEB_OK is a failed read: the call that read fails with KEB_IO_ERROR, and the walk
 * or data it was reading ends as after a failed read of a file. Never asked past `size` of
 * keb_open_reader, nor for more than it can hold. */
typedef int32_t (*keb_read_at_callback)(void* user, uint64_t offset, void* buffer, size_t size, size_t* got);

/* Opens and accepts an archive of `size` bytes that `read_at` reads (with `user`), for an archive
 * that is not a file the library may open: a descriptor (pread), a stream of another language, a
 * part of a larger file. The callback is called during this call and every later one that reads,
 * until keb_close; the caller keeps `user` valid until then. Statuses as keb_open. An archive opened
 * so (or from memory) is no file: extraction cannot tell whether an entry would write over it (as
 * it refuses to for keb_open), so the caller keeps it out of the destination. */
KEB_API keb_status keb_open_reader(uint64_t size, keb_read_at_callback read_at, void* user, keb_archive** archive);

KEB_API keb_status keb_entry_count(keb_archive* archive, uint32_t* count);

/* Names are stored as bytes; a code page ("CP932", "CP1252", "UTF-8", ...) says how they read as
 * text: keb_entry_name_utf8 then converts, and extraction creates names in UTF-8. Null or "" goes
 * back to names as bytes. KEB_UNKNOWN_CODE_PAGE leaves the choice as it was. */
KEB_API keb_status keb_set_code_page(keb_archive* archive, const char* code_page);

/* Starts the walk again at the first record. */
KEB_API keb_status keb_rewind(keb_archive* archive);
/* The next record: KEB_OK, KEB_END after the last, KEB_NAME_TOO_LONG (entry filled but for the name;
 * the walk can go on), KEB_DIRECTORY_TRUNCATED or KEB_IO_ERROR (the walk cannot go on). */
KEB_API keb_status keb_next_entry(keb_archive* archive, keb_entry* entry);
/* Up to `capacity` records at once, their names one after the other into `names` (`names_size`
 * bytes; name_offset in each entry): stops early when the names buffer is full (at least one entry
 * always fits a buffer of 512 bytes). *count says how many were given. KEB_OK while there may be
 * more, KEB_END when the directory is done (*count may still be > 0), or the failure that ended the
 * walk (the entries before it are given). A record with a name too long is given with that status. */
KEB_API keb_status keb_next_entries(keb_archive* archive, keb_entry* entries, uint32_t capacity, char* names,
                                    size_t names_size, uint32_t* count);
/* The name of the record keb_next_entry read last: its stored bytes, zero-terminated. */
KEB_API keb_status keb_entry_name(keb_archive* archive, const char** name, size_t* size);
/* The same name in UTF-8 through the code page chosen (the bytes as they are without one):
 * KEB_NOT_IN_CODE_PAGE when it does not convert. */
KEB_API keb_status keb_entry_name_utf8(keb_archive* archive, const char** name, size_t* size);
/* Converts any stored name through the code page chosen (for names of keb_next_entries). */
KEB_API keb_status keb_name_to_utf8(keb_archive* archive, const char* stored, size_t stored_size, const char** name,
                                    size_t* size);

/* Names as extraction resolves them into paths: '\' and '/' both separate parts, empty and "."
 * parts are dropped, and with KEB_NAME_FOLD_CASE (or KEB_NAME_HOST_CASE on Windows) ASCII letters
 * count in either case. The numbers never change meaning. */
enum {
    KEB_NAME_FOLD_CASE = 1,  /* ASCII letters in lower case, as the Windows file system compares names */
    KEB_NAME_HOST_CASE = 2   /* fold case where this system's file names do (Windows) */
};
/* The key of the name's `size` bytes (a name as stored or in UTF-8; zero bytes are bytes like any):
 * its parts joined by '\', folded as `flags` say ("maps/./One.bin" is "maps\One.bin", or
 * "maps\one.bin" folded). Two names are the same path exactly when their keys are equal, so keys
 * serve to look names up. Writes the key and a terminating zero to `key` when `key_size` has room
 * for both, and its length (without the zero) to *key_length in any case; a key is never longer than
 * its name, so `size` + 1 bytes always do. KEB_INVALID_ARGUMENT when the room is too small (nothing
 * written but the length), or a pointer needed is null; `key_length` may be null. */
KEB_API keb_status keb_name_key(const char* name, size_t size, uint32_t flags, char* key, size_t key_size,
                                size_t* key_length);

/* An entry's data, decoded, in blocks: keb_entry_start, then keb_entry_read until *got is 0. A read
 * that gives 0 bytes says KEB_OK at the end of the data, KEB_END_OF_FILE when the archive ended
 * inside it (every byte present was given) or KEB_IO_ERROR; that read alone says so: the reading
 * has ended, and a read after it gives 0 bytes and KEB_OK. */
KEB_API keb_status keb_entry_start(keb_archive* archive, const keb_entry* entry);
KEB_API keb_status keb_entry_read(keb_archive* archive, void* buffer, size_t size, size_t* got);
/* Up to `size` bytes of an entry's data from `offset` on, decoded. *got is less than `size` only at
 * the end of the data (KEB_OK), or when the archive ends first (KEB_END_OF_FILE) or a read fails.
 * An offset past the entry's size gives KEB_INVALID_ARGUMENT. Leaves a keb_entry_start as it was
 * only if not interleaved: one reading at a time per handle. */
KEB_API keb_status keb_read_at(keb_archive* archive, const keb_entry* entry, uint64_t offset, void* buffer,
                               size_t size, size_t* got);

/* Writes the whole of an entry's data, decoded, to the open file descriptor `fd` (a file, a pipe,
 * a socket; on Windows one of _open or _fileno), from where it stands; *written (may be null) says
 * how many bytes reached it. Short writes are continued, calls interrupted by a signal are made
 * again, and a non-blocking descriptor is waited for. KEB_OK: all of it; KEB_END_OF_FILE: the
 * archive ends inside the data (every byte present was written); KEB_IO_ERROR or KEB_NO_SPACE with
 * the system's words: reading the archive or writing to `fd` failed (the words say which). `fd` is
 * the caller's: it is neither closed nor synced. After a failed write *written is 0: how much of
 * the last block reached `fd` is not known. The library changes no signal's handling: a program
 * that writes to a pipe whose reader may go away ignores SIGPIPE to be told of it as KEB_IO_ERROR. */
KEB_API keb_status keb_write_to_fd(keb_archive* archive, const keb_entry* entry, int fd, uint64_t* written);

/* A name as a listing shows it, escaped exactly as the `shown_name` of extraction's events and
 * kebunpack's lines: each control byte (0x01-0x1F, 0x7F, such as BEL or ESC) as \xHH, each C1
 * control character in UTF-8 as \xC2\xHH, and then, in a name that shows any escape, each
 * backslash as \\; any other name as it is. The name is its `size` bytes up to the first zero
 * byte, if any (as a stored name ends). Writes the shown name and a terminating zero to `shown`
 * when `shown_size` has room for both, and its length (without the zero) to *shown_length in any
 * case: 4 * size + 1 bytes always do. KEB_INVALID_ARGUMENT when the room is too small (nothing
 * written but the length) or a pointer needed is null; `shown_length` may be null. */
KEB_API keb_status keb_shown_name(const char* name, size_t size, char* shown, size_t shown_size, size_t* shown_length);

/* ---- Testing and extracting --------------------------------------------------------------------- */

/* What happens to one entry, or to the run. Like every number of this header (statuses, events,
 * problems, pack kinds and reasons), these never change meaning: new ones may only be added. */
enum {
    KEB_EVENT_STARTING = 0,  /* about to be written (extraction only) */
    KEB_EVENT_DONE = 1,      /* written in full, or (test) would be */
    KEB_EVENT_KEPT = 2,      /* KEB_KEEP_EXISTING: something stood at the name and was left alone */
    KEB_EVENT_REFUSED = 3,   /* not written, for its name or what the disk holds; nothing changed */
    KEB_EVENT_FAILED = 4,    /* not written, or not in full; what was at the name is as it was */
    KEB_EVENT_NO_SPACE = 5,  /* the run: nothing written, `needed` bytes or files, `available` free */
    KEB_EVENT_WALK_ENDED = 6 /* the run: the directory ended early at entry `index` */
};

/* Why an entry was refused or failed (KEB_EVENT_REFUSED, KEB_EVENT_FAILED); the event's `reason`
 * says it in words, the same words kebunpack prints. */
enum {
    KEB_PROBLEM_NONE = 0,
    KEB_PROBLEM_NAME_FIELD_TOO_LONG = 1,
    KEB_PROBLEM_NOT_IN_CODE_PAGE = 2,
    KEB_PROBLEM_EMPTY_NAME = 3,
    KEB_PROBLEM_UNSAFE_NAME = 4,      /* `..` parts, an absolute name, a device, ... (see reason) */
    KEB_PROBLEM_SAME_AS_ARCHIVE = 5,
    KEB_PROBLEM_LINK_IN_PATH = 6,     /* `part` is a link */
    KEB_PROBLEM_UNDER_FILE = 7,       /* test: an earlier entry makes `part` a file */
    KEB_PROBLEM_IS_DIRECTORY = 8,     /* test: earlier entries make the name a directory */
    KEB_PROBLEM_PART_TOO_LONG = 9,
    KEB_PROBLEM_CANNOT_MAKE_DIRECTORY = 10,
    KEB_PROBLEM_CANNOT_CREATE = 11,
    KEB_PROBLEM_CANNOT_WRITE = 12,
    KEB_PROBLEM_DATA_TRUNCATED = 13,  /* `bytes` of `size` were in the archive */
    KEB_PROBLEM_CANNOT_READ = 14      /* the run stops after it */
};

typedef struct keb_event {
    int32_t kind;               /* KEB_EVENT_... */
    int32_t problem;            /* KEB_PROBLEM_... */
    uint32_t index;             /* the entry's, from 0 */
    uint32_t count;             /* entries in the directory */
    const char* stored_name;    /* the name's bytes as stored */
    size_t stored_name_size;
    const char* name;           /* as created: UTF-8 with a code page; "" while unknown */
    const char* shown_name;     /* `name` escaped so that it cannot drive a terminal; "" while unknown */
    const char* part;           /* the leading part of `name` concerned, or "" */
    const char* reason;         /* the problem's reason in kebunpack's words ("" for none); where the
                                   system failed, what failed, and `message` the system's words */
    const char* message;        /* the system's words, or "" */
    uint64_t size;              /* the entry's size */
    uint64_t bytes;             /* bytes written, or present (test); NO_SPACE: needed */
    uint64_t available;         /* NO_SPACE: what the volume has */
} keb_event;

/* Told each event; the pointers last only for the call. A nonzero return cancels the run (asked
 * between entries): the call then returns KEB_CANCELLED. */
typedef int32_t (*keb_event_callback)(const keb_event* event, void* user);

enum {
    KEB_KEEP_EXISTING = 1,    /* leave what stands at an entry's name alone */
    KEB_WINDOWS_RULES = 2,    /* names must also be safe on Windows (always so on Windows) */
    KEB_NO_SPACE_CHECK = 4    /* do not count the entries against the free space first */
};

typedef struct keb_extract_options {
    uint32_t flags;            /* KEB_KEEP_EXISTING, ... */
    uint32_t name_count;       /* 0: every entry */
    const char* const* names;  /* NAMEs that choose entries: `*`, `?`; a directory chooses all below it */
    uint32_t ignore_case;      /* 1: NAMEs match whatever the case of ASCII letters */
    uint32_t reserved;
    /* With entry_count > 0, only the entries at these places (from 0, in the directory's order) are
     * chosen, and NAMEs, if any, choose among them: for a caller that picks entries one by one, since
     * a NAME also chooses the other entries of that name and all below it. A place past the last
     * entry is KEB_INVALID_ARGUMENT, and nothing is done. */
    uint32_t entry_count;
    const uint32_t* entries;
} keb_extract_options;

/* Extracts the chosen entries (all with null options) below `directory` (made when missing), with
 * every safety of the library: names checked, never through a link, a file replaced only once
 * complete, the free space counted first. Names are converted through the code page chosen.
 * KEB_OK: all done; KEB_PROBLEMS: some refused or failed (told to the callback), the rest done;
 * KEB_INVALID_ARGUMENT with the NAME in keb_last_error when a NAME chose nothing (the rest done);
 * KEB_NO_SPACE, KEB_DIRECTORY_TRUNCATED, KEB_IO_ERROR, KEB_CANCELLED: the run could not go on. */
KEB_API keb_status keb_extract(keb_archive* archive, const char* directory, const keb_extract_options* options,
                               keb_event_callback callback, void* user);
/* Whether extracting into an empty directory would succeed, from the directory alone: no data is
 * read, nothing is written. Statuses as keb_extract. */
KEB_API keb_status keb_test_entries(keb_archive* archive, const keb_extract_options* options, keb_event_callback callback,
                            void* user);

/* ---- Making and editing ----------------------------------------------------------------------- */

/* What a pack or an edit tells (see the kinds of keb/pack.h: added, refused, written, ...). The
 * numbers never change meaning; new ones may only be added. */
enum {
    KEB_PACK_SKIPPED = 0, KEB_PACK_REFUSED = 1, KEB_PACK_FAILED = 2, KEB_PACK_CASE_TWINS = 3,
    KEB_PACK_WAITING = 4, KEB_PACK_STARTED = 5, KEB_PACK_ADDED = 6, KEB_PACK_REPLACED = 7,
    KEB_PACK_DELETED = 8, KEB_PACK_REPLACING = 9, KEB_PACK_WRITTEN = 10, KEB_PACK_NOT_WRITTEN = 11,
    /* the archive replaced had `count` names (hard links): the others keep the archive as it was */
    KEB_PACK_OTHER_NAMES = 12
};

/* Why a file, an entry, a NAME or an archive is skipped, refused or failed (keb_pack_event's
 * `reason`; its `text` says it in kebpack's words). The numbers never change meaning; new ones may
 * only be added. */
enum {
    KEB_REASON_NONE = 0,
    /* KEB_PACK_SKIPPED: a file found */
    KEB_REASON_IS_ARCHIVE = 1,            /* the archive being written, met inside a directory */
    KEB_REASON_IS_TEMPLATE = 2,           /* the template archive */
    KEB_REASON_IS_TEMPORARY = 3,          /* what an interrupted run left beside its target */
    KEB_REASON_EMPTY_DIRECTORY = 4,       /* a directory without files */
    /* KEB_PACK_REFUSED: a file found */
    KEB_REASON_NAME_TOO_LONG = 5,         /* its stored name would be longer than 511 bytes */
    KEB_REASON_NAMES_TOO_LONG = 6,        /* a directory: names in it would be longer than 511 bytes */
    KEB_REASON_BACKSLASH = 7,             /* a file or directory name in it holds a backslash */
    KEB_REASON_UNSAFE_NAME = 8,           /* extraction would refuse its name */
    KEB_REASON_NAMED_ARCHIVE = 9,         /* it is the archive being written, given as a path */
    KEB_REASON_LOOP = 10,                 /* a link back into a directory being packed */
    KEB_REASON_SAME_NAME = 11,            /* another file is packed under the same name */
    KEB_REASON_NOT_IN_CODE_PAGE = 12,     /* the code page cannot hold its name */
    KEB_REASON_DISGUISED_IN_CODE_PAGE = 13, /* in the code page its name would hold a separator, ... */
    KEB_REASON_NOT_ROUND_TRIP = 14,       /* in the code page its name would read back as `other` */
    /* KEB_PACK_REFUSED: the archive as planned */
    KEB_REASON_ENTRY_NAME_TOO_LONG = 15,  /* a stored name longer than 511 bytes */
    KEB_REASON_BEYOND_OFFSETS = 16,       /* its data would lie beyond the first 4 GiB */
    KEB_REASON_TOO_MANY_FILES = 17,       /* `count` entries: more than an archive holds */
    /* KEB_PACK_REFUSED: an entry an edit would keep as it is, but that extraction would not take */
    KEB_REASON_KEPT_NAME_FIELD_TOO_LONG = 18,
    KEB_REASON_KEPT_NAME_EMPTY = 19,
    KEB_REASON_KEPT_UNSAFE_NAME = 20,
    KEB_REASON_KEPT_NOT_IN_CODE_PAGE = 21,
    KEB_REASON_KEPT_DATA_PAST_END = 22,
    /* KEB_PACK_REFUSED: a NAME of a deletion */
    KEB_REASON_NO_MATCH = 23,             /* it selects no entry */
    KEB_REASON_ONLY_EXCLUDED = 24,        /* it selects only excluded entries, the first `other` */
    /* KEB_PACK_FAILED: a file */
    KEB_REASON_PATH_UNREADABLE = 25,
    KEB_REASON_FILE_UNREADABLE = 26,
    KEB_REASON_NOT_FILE_OR_DIRECTORY = 27,
    KEB_REASON_COPY_FAILED = 28,
    KEB_REASON_FILE_CHANGED = 29,         /* it grew or shrank since it was measured */
    /* KEB_PACK_FAILED: an archive that is read (a template, the archive edited) */
    KEB_REASON_CANT_OPEN = 30,
    KEB_REASON_NOT_KEB = 31,
    KEB_REASON_READ_FAILED = 32,
    KEB_REASON_DIRECTORY_TRUNCATED = 33,
    KEB_REASON_ARCHIVE_CHANGED = 34,      /* it changed while being edited */
    /* KEB_PACK_FAILED: the target */
    KEB_REASON_TARGET_IS_DIRECTORY = 35,
    KEB_REASON_TARGET_NOT_REGULAR = 36,
    KEB_REASON_CANT_WRITE = 37,           /* writing, syncing, locking or renaming failed */
    KEB_REASON_CANCELLED = 38,            /* the callback cancelled the run */
    /* KEB_PACK_REFUSED: an operation of an edit handle */
    KEB_REASON_NO_ENTRY_AT = 39,          /* keb_edit_remove_at: no entry at that place */
    KEB_REASON_FILE_AND_FOLDER = 40       /* another name added, `other`, would make it a folder, or the reverse */
};

typedef struct keb_pack_event {
    int32_t kind;           /* KEB_PACK_... */
    int32_t reason;         /* the library's reason number (0: none) */
    const char* name;       /* the file's or entry's name, `name_size` bytes */
    size_t name_size;
    const char* other;      /* a second name, when the event has one */
    size_t other_size;
    const char* text;       /* the reason in kebpack's words, or ""; where the system failed, what
                               failed, and `message` the system's words */
    const char* message;    /* the system's words, or "" */
    uint64_t count;
    uint64_t size;
} keb_pack_event;

typedef int32_t (*keb_pack_callback)(const keb_pack_event* event, void* user);

enum { KEB_PACK_INVERTED = 1 /* new entries store their data inverted */ };

typedef struct keb_pack_options {
    uint32_t flags;                 /* KEB_PACK_INVERTED */
    uint32_t exclusion_count;
    const char* const* exclusions;  /* files and entries that patterns select are left out */
    const char* directory;          /* the paths are relative to it; null: the working directory */
    const char* code_page;          /* the names' code page; null: bytes as found */
} keb_pack_options;

/* A new archive at `archive_path` from files and folders (names as given, plus their path below,
 * '\'-separated), written all or nothing. KEB_OK: written; otherwise the target is exactly as it was:
 * KEB_INVALID_ARGUMENT for a refused file or name (told to the callback, and in keb_last_error),
 * the system's failure, or KEB_CANCELLED. */
KEB_API keb_status keb_pack(const char* archive_path, const char* const* paths, uint32_t path_count,
                            const keb_pack_options* options, keb_pack_callback callback, void* user);
/* Replaces the entries that the files have the names of and adds the others, in place, all or nothing. */
KEB_API keb_status keb_update(const char* archive_path, const char* const* paths, uint32_t path_count,
                              const keb_pack_options* options, keb_pack_callback callback, void* user);
/* Leaves out the entries that the NAMEs select, in place, all or nothing; a NAME that selects
 * nothing refuses the edit. */
KEB_API keb_status keb_delete(const char* archive_path, const char* const* names, uint32_t name_count,
                              const keb_pack_options* options, keb_pack_callback callback, void* user);

/* ---- An edit of several operations, written as one -------------------------------------------- */

/* An edit is a list of operations on one archive, applied in the order called and written all at
 * once by keb_edit_commit: the archive's lock held throughout, a temporary file beside it synced
 * with its folder, one rename; the archive is the old one or the whole new one.
 *
 *   keb_edit* edit;
 *   if (keb_edit_begin("game.keb", NULL, 0, callback, user, &edit) != KEB_OK) { report(); return; }
 *   keb_edit_add_bytes(edit, "maps/one.bin", 12, data, size);    // '/' or '\' separate
 *   keb_edit_add_file(edit, "readme.txt", 10, "/home/me/readme.txt", KEB_EDIT_READ_NOW);
 *   keb_edit_remove(edit, "old\\x.bin", 9);
 *   keb_status status = keb_edit_commit(edit);                    // ends the handle
 *
 * Names are as keb_pack finds them: UTF-8 with a code page, else the bytes to store; they match
 * existing entries as extraction writes them (both separators, and on Windows any ASCII case). An
 * entry replaced keeps its place; new entries follow the old ones in byte order of their names.
 * An operation that is refused at its call (an unsafe name, a file that cannot be read now) is told
 * to the callback, gives its status (KEB_INVALID_ARGUMENT, or the system's failure) and is left out;
 * the edit stays usable. Events during the commit are those of keb_update and keb_delete; a nonzero
 * return from the callback cancels the commit. */
typedef struct keb_edit keb_edit;

enum { KEB_EDIT_CREATE = 1 /* keb_edit_begin: make the archive anew, whatever is at the path */ };
enum { KEB_EDIT_READ_NOW = 1 /* keb_edit_add_file: read the file at the call, not at the commit */ };

/* Gives up to `size` bytes of an entry's data into `buffer`, their number in *got (0 only at the
 * end); anything but KEB_OK stops the commit, and so do more or fewer bytes than declared. */
typedef int32_t (*keb_read_callback)(void* user, void* buffer, size_t size, size_t* got);

/* Starts an edit of the archive at `archive_path` (options: code page, directory, exclusions, the
 * inverted flag of new entries; may be null). Nothing is read or written yet. */
KEB_API keb_status keb_edit_begin(const char* archive_path, const keb_pack_options* options, uint32_t flags,
                                  keb_pack_callback callback, void* user, keb_edit** edit);
/* Adds or replaces the entry `name` with `size` bytes at `data`, copied at the call. */
KEB_API keb_status keb_edit_add_bytes(keb_edit* edit, const char* name, size_t name_size, const void* data,
                                      size_t size);
/* Adds or replaces the entry `name` with the file at `path`: read at the commit, or at the call
 * with KEB_EDIT_READ_NOW. */
KEB_API keb_status keb_edit_add_file(keb_edit* edit, const char* name, size_t name_size, const char* path,
                                     uint32_t flags);
/* Adds or replaces the entry `name` with `size` bytes that `read` gives at the commit. */
KEB_API keb_status keb_edit_add_reader(keb_edit* edit, const char* name, size_t name_size, uint64_t size,
                                       keb_read_callback read, void* user);
/* Files and folders, found at the commit as keb_update finds them, replace or add entries. */
KEB_API keb_status keb_edit_update(keb_edit* edit, const char* const* paths, uint32_t path_count);
/* Removes the entries of exactly this name; one that matches nothing refuses the commit. */
KEB_API keb_status keb_edit_remove(keb_edit* edit, const char* name, size_t name_size);
/* Removes the entries that NAME patterns select, as keb_delete does. */
KEB_API keb_status keb_edit_remove_matching(keb_edit* edit, const char* const* names, uint32_t name_count);
/* Removes the entry at this place (from 0) of the archive as the commit finds it. */
KEB_API keb_status keb_edit_remove_at(keb_edit* edit, uint32_t index);
/* What keb_edit_preview tells of one entry of the archive as the edit would write it now. */
enum {
    KEB_EDIT_KEPT = 0,      /* an entry of the archive, kept as it is stored */
    KEB_EDIT_REPLACED = 1,  /* an entry of the archive whose data an operation replaces (its name and place stay) */
    KEB_EDIT_ADDED = 2      /* a new entry */
};
typedef struct keb_edit_entry {
    const char* name;      /* as the archive stores it, `name_size` bytes (none for a name field too long to read) */
    size_t name_size;
    const char* shown;     /* as matched and shown: UTF-8 with a code page, else the bytes stored */
    size_t shown_size;
    uint64_t size;         /* of its data */
    uint32_t from;         /* KEB_EDIT_KEPT, KEB_EDIT_REPLACED or KEB_EDIT_ADDED */
    uint32_t index;        /* KEPT, REPLACED: the entry's place (from 0) in the archive as it is */
    uint32_t operation;    /* REPLACED, ADDED: the operation whose data it holds, from 0 in the order of the
                              calls that took one (every call of an operation that returned KEB_OK) */
    uint32_t inverted;     /* 1: its data will be stored byte-inverted */
} keb_edit_entry;
/* Told each entry in turn; the entry's strings last only for the call. Nonzero stops (KEB_CANCELLED). */
typedef int32_t (*keb_edit_entry_callback)(void* user, const keb_edit_entry* entry);
/* Tells the entries that keb_edit_commit would write now, in the order it would write them,
 * without writing anything: what becomes of each entry is worked out as the commit does (a
 * pattern removes only the entries still there when its turn comes; an entry added after a removal
 * of its name is there). The archive is read, not locked; files to read at the commit are measured
 * and keb_edit_update looks for its files. What only the commit refuses is not told here: a removal
 * that removes nothing (it removes nothing here), an entry kept that extraction would not take. The
 * edit's callback is told only the failure that stops the preview. */
KEB_API keb_status keb_edit_preview(keb_edit* edit, keb_edit_entry_callback callback, void* user);
/* Writes the edit, all or nothing, and ends the handle: KEB_OK, or as keb_update fails (the
 * archive exactly as it was). An edit of no operations writes nothing (KEB_EDIT_CREATE: an archive
 * of no entries). */
KEB_API keb_status keb_edit_commit(keb_edit* edit);
/* Ends the handle without writing anything; null is accepted. */
KEB_API keb_status keb_edit_discard(keb_edit* edit);

#ifdef __cplusplus
}
#endif

#endif /* KEB_KEB_H */
