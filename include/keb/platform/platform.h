// The operating system's file and directory services, reduced to the handful of raw calls that the
// rest of kebunpack needs. One implementation file per platform (platform_posix.cpp,
// platform_windows.cpp); CMake compiles exactly one of them, so nothing above this layer needs an
// #ifdef. Buffering lives above this layer, in file_stream.*, and is shared by every platform.
//
// Every call that can fail says so in the Status it returns (or in the small result that carries
// one): the kind of failure and the system's own words, made from errno or GetLastError right where
// the call failed. A Status owns its words, so a caller may keep it as long as it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keb/status.h"

namespace keb::platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kInvalidHandle = -1;

// Which file a path or an open handle refers to, independent of how its path is spelled: device and
// inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    std::uint64_t links = 1;  // the names the file has (hard links); not part of its identity
};

inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.index == b.index;
}

// Opens an existing regular file for binary reading without denying other processes any access.
Status openForRead(const char* path, NativeHandle& handle);
// Creates a file, or empties an existing one, for binary writing without denying other processes
// any access.
Status createForWrite(const char* path, NativeHandle& handle);
// How many bytes a read or copy moved, and how it ended. With an ok status, 0 bytes is the end of
// the input; a failure is never taken for the end of the file.
struct Transfer {
    std::size_t bytes = 0;
    Status status;
};

// Reads at most `size` bytes: the number read, 0 at the end of the file, or the failure.
Transfer readSome(NativeHandle handle, void* buffer, std::size_t size);
// Writes all `size` bytes, or says why not.
Status writeAll(NativeHandle handle, const void* buffer, std::size_t size);
// Moves to an absolute 64-bit position.
Status seekTo(NativeHandle handle, std::uint64_t position);
// The file's length in bytes.
Status fileLength(NativeHandle handle, std::uint64_t& length);
// Closes the handle; a failure when the system reports that data could not be written.
Status closeHandle(NativeHandle handle);
// The handle behind a C file descriptor of the caller's (`open`, `_open`, a pipe), still the
// caller's to close: on POSIX the descriptor itself, on Windows its HANDLE. A failure when the
// descriptor is not open.
Status handleOfDescriptor(int descriptor, NativeHandle& handle);

Status identityOfHandle(NativeHandle handle, FileIdentity& identity);
// NotFound when nothing exists at `path`; another failure when it cannot be examined.
Status identityOfPath(const char* path, FileIdentity& identity);

// Requests one directory. Whether it was created, already existed or was refused is not reported:
// the caller finds out when it creates the file inside it.
void createDirectory(const char* path);

enum class RangeCopy {
    Done,
    ShortRead,    // `from` ended before `size` bytes
    ReadFailed,   // reading `from` failed
    WriteFailed,  // writing `to` failed
};
struct RangeResult {
    RangeCopy outcome = RangeCopy::Done;
    Status status;  // the system's words for ReadFailed and WriteFailed
};
// Copies `size` bytes of `from`, starting at `position`, to where `to` stands, without going through
// the caller's buffers: where the system can copy between files itself it does, otherwise the bytes
// pass through one fixed buffer of 1 MiB. `from`'s own position is left undefined.
RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size);

enum class PathKind { File, Directory, Other };
// What `path` names, links followed. A failure when nothing is there, a link leads nowhere, or it
// cannot be examined.
Status pathKind(const char* path, PathKind& kind);
// The names of everything in a directory, "." and ".." left out, in no particular order.
Status listDirectory(const char* path, std::vector<std::string>& names);

// Directories below a destination (see openDestinationDirectory), and the
// files created in them by name. A Directory is
// an open descriptor on POSIX, and names are resolved relative to it, so that a link swapped in for
// one of its parents cannot redirect a write; on Windows it is a handle that keeps the directory
// from being moved or removed while it is held, plus the path that names are joined to.
struct Directory {
    NativeHandle handle = kInvalidHandle;
    // The same directory as a path (native separators): from the working directory, or absolute
    // below a destination on Windows; "" is the working directory.
    const char* path = "";
};

enum class PartOutcome {
    Opened,
    Link,        // a link of some kind stands at the name
    CannotMake,  // nothing is there and the directory could not be made (status: the system's reason)
    Failed,
};
struct PartResult {
    PartOutcome outcome = PartOutcome::Opened;
    Status status;         // why, for CannotMake and Failed
    bool created = false;  // Opened: this call made the directory
};
// Opens the directory `part` (one name) inside `parent`, creating it when it is missing, and never
// through a link: a symbolic link, junction or other reparse point at that name gives Link. `path`
// spells the same directory from the working directory (used where the system needs whole paths).
// With `known`, the caller has opened this directory before and expects it there: it is opened
// without asking for it to be made first, and made only if it has gone since.
PartResult openSubdirectory(const Directory& parent, const char* part, const char* path, NativeHandle& handle,
                            bool known = false);
// Opens an existing directory by its path, links followed (the user named it).
Status openDirectory(const char* path, NativeHandle& handle);
void closeDirectory(NativeHandle handle);

enum class CreateOutcome { Created, Taken, Failed };
struct CreateResult {
    CreateOutcome outcome = CreateOutcome::Created;
    Status status;  // why, for Failed
};
// Creates `name` in `directory` for binary writing, only if nothing at all is there (not even a
// link that leads nowhere), with the permissions a new file gets under the user's umask.
CreateResult createIn(const Directory& directory, const char* name, NativeHandle& file);
// Creates `name` in `directory` as createIn does, but marked unfinished until finishFile: a process
// that ends before then (killed, or by a console event) leaves no file that passes for whole. On
// POSIX the file's mode holds the sticky bit, which no regular file of a user's has (examineIn tells
// it apart); on Windows the file is to be deleted when its handle closes, so nothing is left.
// Extraction creates every new entry's file so.
CreateResult createUnfinishedIn(const Directory& directory, const char* name, NativeHandle& file);
// Marks a file that createUnfinishedIn or createBeneath made as whole, once all of it is written:
// on POSIX it gets `mode`, the permissions any new file gets (newFilePermissions, asked once for a
// run), on Windows it is kept when its handle closes.
Status finishFile(NativeHandle file, unsigned mode);

enum class Occupant { Directory, TheFile, Unfinished, Other };
// What stands at the taken `name`, without following a link there: a directory, `file` itself (also
// through a hard or symbolic link), a file of this user's with one name that createUnfinishedIn made
// and that was never finished (left by a run that ended before), or anything else. A failure when it cannot be examined, and for
// a directory, which no file can replace: then the failure holds the system's words for that.
Status examineIn(const Directory& directory, const char* name, const FileIdentity& file, Occupant& occupant);

// Room for the name of a temporary file, terminator included.
constexpr std::size_t kTemporaryNameSize = 48;
// Whether `name` is one that createTemporaryIn gives (or gave, in an earlier version): a file that a
// run killed before it finished may have left behind.
bool isTemporaryName(const char* name);
// Creates a new, empty file with a short unique name in `directory`, exclusively and not through a
// link, to replace `target` (a name in `directory`) once complete; writes the name to `name`
// (kTemporaryNameSize bytes). The name holds this process's number and a tag of `target`, so that
// one that a killed process leaves behind is known for what it is and removed by a later run.
Status createTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file);
// Creates a file in `directory` that has no name yet, where the system can (Linux); a failure
// elsewhere (Unsupported), and then the caller makes a named one.
Status createUnnamedIn(const Directory& directory, NativeHandle& file);
// Gives a file made by createUnnamedIn a temporary name (as createTemporaryIn would for `target`) in
// `directory`.
Status nameUnnamedIn(const Directory& directory, NativeHandle file, const char* target, char* name);
// Renames `from` over `to`, both in `directory`, replacing whatever `to` holds: a link itself, never
// what it leads to.
Status replaceIn(const Directory& directory, const char* from, const char* to);
Status removeIn(const Directory& directory, const char* name);

// Where a write to `path` lands: the path with the links at its end followed, as far as they lead
// (a link that leads nowhere gives the path it names). Elsewhere than POSIX, the path itself.
std::string finalPathOf(const char* path);
// The permission bits of the file at `path` (links followed), and setting them on an open file;
// a failure (Unsupported) where the system keeps none of its own (Windows: nothing to copy).
Status permissionsOf(const char* path, unsigned& mode);
Status setPermissions(NativeHandle file, unsigned mode);

// Free bytes for this user on the volume that holds `path` (on POSIX, root may also use the blocks
// reserved for it).
Status freeSpace(const char* path, std::uint64_t& bytes);
// What the volume that holds `path` has left for this user: bytes (as freeSpace), the size of the
// blocks that files are made of (each file takes whole blocks), and where the volume counts them,
// how many more files and directories it can hold.
struct VolumeSpace {
    std::uint64_t freeBytes = 0;
    std::uint64_t blockSize = 1;
    bool filesCounted = false;
    std::uint64_t freeFiles = 0;
};
Status volumeSpace(const char* path, VolumeSpace& space);

// What stands at a path (see standingIn).
enum class Standing { Nothing, File, Directory, Other };

// Whether one part of a path (a file or directory name of `size` bytes, as this layer takes paths)
// is longer than the system takes: 255 bytes on POSIX, 255 UTF-16 units on Windows.
bool namePartTooLong(const char* part, std::size_t size);

// Entry names separate directories with a backslash. `toNativePath` rewrites a name, in place, into
// a path this platform understands (the backslash becomes '/' on POSIX; Windows keeps it).
void toNativePath(char* path);
// The separator of this platform's paths: '\\' on Windows, '/' elsewhere.
char nativeSeparator();
// The rules that the names of files and directories follow on this system.
enum class FileNaming {
    // Any bytes but '/' and NUL make a name; '/' alone separates directories; case counts.
    Posix,
    // '\\' and '/' both separate directories, and a drive's colon ends one; some names are reserved
    // for devices (CON, NUL, COM1, ...); trailing dots and spaces are dropped from each part of a
    // path; case does not count.
    Windows,
};
FileNaming hostFileNaming();

// The directory that extraction writes below, opened once from `path` (links followed: the user
// named it; "" is the working directory), so that no later call depends on the working directory.
// On POSIX `handle` is a descriptor that every name below is resolved from, and `fullPath` is
// `path` itself; on Windows `handle` keeps the directory from being moved or removed while it is
// held, and `fullPath` is its absolute path, captured now, that names below are joined to. A
// failure when nothing is there or it is no directory.
Status openDestinationDirectory(const char* path, NativeHandle& handle, std::string& fullPath);
// What stands at `path` (relative, native separators) below `directory`, a link itself rather than
// what it leads to. For a regular file, `size` is its length; a file with more than one name (hard
// links) is Other, since replacing one of its names frees nothing.
Standing standingIn(const Directory& directory, const char* path, std::uint64_t& size);

// What openToReadBeneath found.
enum class ReadBeneath {
    Opened,   // a regular file, open for reading
    Missing,  // nothing at the path, or a leading part of it is missing
    Link,     // a link of some kind stands at the path or at one of its leading parts
    NotFile,  // something that is no regular file (a directory, a device), or a leading part is no directory
    Failed,   // it could not be examined or opened (status: the system's words)
};
struct ReadBeneathResult {
    ReadBeneath outcome = ReadBeneath::Opened;
    Status status;  // Failed: why
};
// Opens the existing regular file at `path` (relative, native separators) below `root` for reading,
// never through a link of any kind, neither on the way nor at the end, and never above `root`:
// nothing is made or changed. On POSIX each part is opened from its parent's descriptor with links
// refused; on Windows each leading part is examined for a reparse point before the file is opened
// with its own reparse point refused.
ReadBeneathResult openToReadBeneath(const Directory& root, const char* path, NativeHandle& file);

// Creates the directory `path` and every missing directory above it. Ok when `path` is a directory
// afterwards, whether made now or there before.
Status createDirectoryPath(const char* path);

// The handle of standard output, for writing raw bytes to it (on Windows, standard output is put
// into binary mode first, so that no byte is translated).
NativeHandle standardOutputForData();

// Copies up to `size` bytes from `in`, at `inPosition`, to where `out` stands, inside the system:
// the bytes do not pass through the process, and file systems that can share extents do so instead
// of copying. `in`'s own position does not move; `out`'s moves past the bytes copied. Gives the
// number copied, 0 at the end of the input, or a failure where the system does not copy between
// these two files (other file systems, special files, a pipe, or no such call on this platform:
// Unsupported) or fails; the caller then reads and writes the bytes itself, which gives the true
// outcome of a real failure.
Transfer copyInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size);

// Code pages of names. An archive stores each name as bytes in the code page of whoever packed it;
// a converter turns one character at a time of such a code page into UTF-8 and back, so that a
// separator is told from the second byte of a double-byte character. Only code pages without shift
// states are meant (single-byte ones, CP932, CP936, CP949, CP950, UTF-8, ...).
enum class CodePageChoice { Chosen, Unknown, Unsuited };
enum class CharacterOutcome { Converted, Invalid };

// The system's converter between one code page and UTF-8 (iconv on POSIX, the code page's number
// on Windows). Each object holds its own: two converters of different code pages work side by
// side. Movable, not copyable; one object converts for one thread at a time.
class CodeConverter {
public:
    CodeConverter() = default;
    ~CodeConverter();
    CodeConverter(CodeConverter&& other) noexcept;
    CodeConverter& operator=(CodeConverter&& other) noexcept;
    CodeConverter(const CodeConverter&) = delete;
    CodeConverter& operator=(const CodeConverter&) = delete;

    // Opens the converter of the code page called `name` ("CP1252", "CP932", "SHIFT_JIS", "UTF-8",
    // ...), closing any it held. Unknown for a name this system does not know. Unsuited for a code
    // page that cannot hold names, which is then not opened: one that does not write every ASCII
    // character as that very byte (UTF-16, UTF-32, UCS-2, UCS-4 and UTF-7, whose separators, dots
    // and letters would be other bytes, or hold zero bytes that end a name), and one with shift
    // states (ISO-2022-*, HZ), whose bytes mean different characters depending on what came
    // before, where names are converted one character at a time. Both are found by probing the
    // converters, not by a list of names. Anything but Chosen leaves the object closed.
    CodePageChoice open(const char* name);
    bool isOpen() const { return toUtf8_ != kClosed; }

    // Converts the first `size` bytes of `in`, which must make exactly one character, from the code
    // page to UTF-8 (appended to `out`). Invalid: the bytes are no character there (or more bytes
    // are needed), or the converter is closed.
    CharacterOutcome toUtf8(const char* in, std::size_t size, std::string& out) const;
    // The other way: one UTF-8 character to the code page, with no best-fit replacement. Invalid:
    // the code page has no such character, or the converter is closed.
    CharacterOutcome fromUtf8(const char* in, std::size_t size, std::string& out) const;

private:
    void close();

    static constexpr std::intptr_t kClosed = -1;
    // POSIX: the two iconv descriptors. Windows: the code page's number in toUtf8_.
    std::intptr_t toUtf8_ = kClosed;
    std::intptr_t fromUtf8_ = kClosed;
};

// The encoding of this process's narrow (char) paths: UTF-8, or the system's own bytes. Windows
// keeps its files' names in UTF-16 and takes narrow paths in the process's code page, the ANSI code
// page unless the program declares UTF-8 (its manifest's active code page): a setting of the
// process that the operating system applies to every narrow path and name it hands over. This sets
// the same for the paths given to this layer and the names listDirectory gives, at run time rather
// than in a manifest, for a caller that learns only from its arguments whether it works with names
// in UTF-8. On Windows it also sets what a program's console writes take the text written to a
// console to be (writeConsolesInUnicode, platform/console.h). POSIX takes paths as bytes whatever this says. False (the system's own bytes) until set;
// one setting for the whole process, like its working directory.
void usePathsInUtf8(bool utf8);
// The code page that names are read and written in without a choice, as the tools name it in
// messages ("CP1252", from the ANSI code page on Windows; "UTF-8" elsewhere).
std::string defaultNameCodePage();
// As listDirectory, but a name that the paths' code page (see usePathsInUtf8) cannot hold is left out of `names` and
// given in `unheld` instead, as the system shows it, with '?' for each character it cannot hold.
// Only Windows, where names are converted from wide characters, has such names.
Status listDirectory(const char* path, std::vector<std::string>& names, std::vector<std::string>& unheld);

// Like copyInSystem, for bytes that do not lie at the same place within a page in both files (where
// the system's file-to-file copy is slower than reading and writing them): moved by reference into
// a pipe of the process's own and from there into `out`, so that they are copied once, not twice;
// into `out` directly where `out` is a pipe itself. Gives the number of bytes that reached `out`,
// 0 at the end of the input, or a failure where the system does not do this (Unsupported) or fails.
Transfer spliceInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size);

// How many bytes of entry data extraction moves per step, on every system: large blocks, each read
// straight into the output's buffer. The step shows in nothing the tools print or write; 1024-byte
// steps cost Windows a system call per KiB.
constexpr std::size_t kDataBlockSize = 128 * 1024;

// --- Reaching an entry's directory in one call, and the threads that extraction starts -----------

// Creates the file at `path` below `root` in one call, where the system can resolve a whole path
// safely (Linux 5.6 and later: openat2): only if nothing at all is at the name, never through a link
// of any kind on the way (symbolic links, the /proc kind, mount points are fine), never above
// `root`. `path` is relative, with native separators, and its directories are expected to exist.
// Created or Taken as createIn; a file created is unfinished, as createUnfinishedIn makes it. Failed with Unsupported where the system has no such call (then every
// later call says so at once, without asking the system); any other Failed means only that this path
// could not be reached in one call: the caller then walks it part by part, which tells exactly what
// is in the way.
CreateResult createBeneath(const Directory& root, const char* path, NativeHandle& file);
// Removes the empty directory `name` in `parent`, not through a link.
Status removeDirectoryIn(const Directory& parent, const char* name);
// How many directory handles a caller may keep open at once for its own speed: well under what the
// process may open (on POSIX a quarter of the limit, at most 4096; under a low limit, what the
// descriptors open now and a dozen more for the run's files leave, down to none).
std::size_t directoryHandleBudget();
// Raises the process's own limit of open files (the soft one, never past the hard one) so that
// directoryHandleBudget() can reach its most: a program calls it once at its start. The library
// never calls it: the limits of a process that uses it are that process's business. Nothing to do
// on Windows, where handles are not counted so.
void raiseOpenFileLimit();
// Whether the file system of `directory` compares names byte for byte (no folding of case, no
// normalisation of Unicode): Linux's own file systems (ext2/3/4, XFS, Btrfs, F2FS, tmpfs) where the
// directory does not fold case (the casefold attribute). False where that is not known, and on
// Windows, whose file systems fold case.
bool namesCompareExactly(const Directory& directory);
// Whether the system's words of a failure say that the process (or the system) has no descriptor or
// handle left to open another file.
bool saysTooManyOpenFiles(const char* words);
// How many threads extraction creates and writes small files on at once: two where the processor
// runs more than one thread at a time, one otherwise, and one under a low limit of open files.
std::size_t smallFileWriters();
// Makes the process's table of descriptors hold `count` more than are open now, opening none of
// them for longer than this call (`any` is an open handle to copy for the purpose): called before a
// thread is started that, with the caller, opens that many. The system grows the table when a
// descriptor beyond it is opened, doubling it; once the process has a second thread, each growth
// waits for every processor to pass through its scheduler first (8-16 ms each on a test machine,
// both threads stalled: two such growths cost a run holding 700 directories open a tenth of its
// time), while grown before, it costs a microsecond. Never past the process's limit of open files.
// Nothing on Windows, whose table of handles grows without such a wait.
void growDescriptorTable(NativeHandle any, std::size_t count);
// Keeps every signal away from the calling thread for the rest of its life: called first by a thread
// that the library starts, so that its caller's handlers run only on the caller's own threads, as
// they would without the library. Nothing on Windows, where no signal goes to a thread.
void blockAllSignals();

// What an edit of an archive needs beyond the calls above: a temporary file that only its owner can
// read, the permissions a new file gets, whether the user may write a file, a lock that keeps two
// edits of one archive apart, and making data and names durable before and after a rename.
//
// As createTemporaryIn, but the file is readable and writable by its owner only (0600 on POSIX), so
// that what is written into it is not exposed before it is given the permissions it is meant to have.
Status createPrivateTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file);
// A file to read and write back, readable by its owner only, that has no name in `directory` (or
// none that outlives its handle, whatever ends the process): where an edit holds data until it is
// committed. `target` is the file the data is for, as for createTemporaryIn.
Status createHoldingFileIn(const Directory& directory, const char* target, NativeHandle& file);
// The permission bits that a file created now would get (0666 less the umask on POSIX); Unsupported
// where the system keeps no such bits (Windows).
Status newFilePermissions(unsigned& mode);
// Ok when this user may write the existing file at `path` (links followed), judged with the
// process's effective identity; a failure, with the system's words ("Permission denied"), when not:
// on POSIX its access rights, on Windows its read-only attribute. NotFound when nothing is there.
Status writeAccess(const char* path);
// Takes an exclusive lock on the open file `file` (on POSIX an advisory flock, on Windows a lock of
// one byte far beyond any data, so that reads of the file stay free). With `wait`, waits for it;
// without, gives up at once and clears `locked` when another process holds it. The lock goes with
// the handle's close or the process's end.
Status lockFile(NativeHandle file, bool wait, bool& locked);
// Writes what the system still holds of `file` to the device.
Status syncFile(NativeHandle file);
// Makes the names in `directory` durable (after a rename into it); nothing to do on Windows.
Status syncDirectory(const Directory& directory);
// Whether a file that some process holds open can be replaced by a rename (POSIX); on Windows it
// cannot, so a lock on it is let go before the rename, and a run waiting for one holds no handle.
bool replacesOpenFiles();

}  // namespace keb::platform
