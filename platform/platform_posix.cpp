// POSIX half of the platform layer: plain file descriptors with 64-bit offsets.
#include "keb/platform/platform.h"
#include "platform/console.h"
#include "platform/temporary_files.h"
#include "platform/temporary_name.h"
#include "platform/unfinished_record.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>


namespace keb::platform {
namespace {

// The failure that the system error `error` means, in the system's own words.
Status systemError(int error) {
    Status::Code code = Status::Code::IoError;
    switch (error) {
        case ENOENT: code = Status::Code::NotFound; break;
        case ENOSPC:
        case EDQUOT: code = Status::Code::NoSpace; break;
        case ENOSYS:
        case EXDEV:
        case EOPNOTSUPP: code = Status::Code::Unsupported; break;
        case EINVAL:
        case ENAMETOOLONG: code = Status::Code::InvalidArgument; break;
        default: break;
    }
    return Status::error(code, std::strerror(error));
}

// The failure of the call that has just set errno.
Status fail() { return systemError(errno); }

int fd(NativeHandle handle) { return static_cast<int>(handle); }

bool sameInode(const struct stat& info, const FileIdentity& identity) {
    return static_cast<std::uint64_t>(info.st_dev) == identity.device &&
           static_cast<std::uint64_t>(info.st_ino) == identity.index;
}

// This process's next temporary name for `target` (see nextTemporaryName).
void temporaryName(char* name, const char* target) {
    nextTemporaryName(name, static_cast<unsigned long>(::getpid()), target);
}

Status openForWrite(const char* path, int flags, NativeHandle& handle) {
    int descriptor;
    do {
        descriptor = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail();
    handle = descriptor;
    return Status();
}

}  // namespace

Status openForRead(const char* path, NativeHandle& handle) {
    int descriptor;
    do {
        // Non-blocking, so that a FIFO given as the archive cannot hang the run before it is refused
        // below; for a regular file the flag changes nothing.
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail();
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        const Status failed = fail();
        ::close(descriptor);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        // A directory or a device opens, but is no archive to seek in and read.
        ::close(descriptor);
        return systemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    // A regular file from here on: blocking again, so that moving its pages into a pipe (see
    // spliceInSystem) waits for them instead of giving up.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    handle = descriptor;
    return Status();
}

Status createForWrite(const char* path, NativeHandle& handle) {
    // Non-blocking, so that a FIFO standing where an entry goes fails at once instead of waiting
    // for a reader forever; for a regular file the flag changes nothing.
    return openForWrite(path, O_TRUNC | O_NONBLOCK, handle);
}

Transfer readSome(NativeHandle handle, void* buffer, std::size_t size) {
    Transfer result;
    ssize_t got;
    do {
        got = ::read(fd(handle), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        result.status = fail();
    } else {
        result.bytes = static_cast<std::size_t>(got);
    }
    return result;
}

Status writeAll(NativeHandle handle, const void* buffer, std::size_t size) {
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t put = ::write(fd(handle), bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor of the caller's (a pipe, a socket) may be non-blocking: wait until it
                // takes bytes again rather than give up half-way.
                pollfd ready{fd(handle), POLLOUT, 0};
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return fail();
                continue;
            }
            return fail();
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return Status();
}

Status seekTo(NativeHandle handle, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return systemError(EINVAL);
    if (::lseek(fd(handle), static_cast<off_t>(position), SEEK_SET) < 0) return fail();
    return Status();
}

Status fileLength(NativeHandle handle, std::uint64_t& length) {
    struct stat info;
    if (::fstat(fd(handle), &info) != 0) return fail();
    length = static_cast<std::uint64_t>(info.st_size);
    return Status();
}

Status handleOfDescriptor(int descriptor, NativeHandle& handle) {
    handle = kInvalidHandle;
    if (descriptor < 0 || ::fcntl(descriptor, F_GETFD) < 0) return systemError(descriptor < 0 ? EBADF : errno);
    handle = descriptor;
    return Status();
}

Status closeHandle(NativeHandle handle) {
    if (::close(fd(handle)) != 0 && errno != EINTR) return fail();
    return Status();
}

Status identityOfHandle(NativeHandle handle, FileIdentity& identity) {
    struct stat info;
    if (::fstat(fd(handle), &info) != 0) return fail();
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    identity.links = static_cast<std::uint64_t>(info.st_nlink);
    return Status();
}

Status identityOfPath(const char* path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path, &info) != 0) return fail();
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    identity.links = static_cast<std::uint64_t>(info.st_nlink);
    return Status();
}

void createDirectory(const char* path) { ::mkdir(path, 0777); }

Status pathKind(const char* path, PathKind& kind) {
    struct stat info;
    if (::stat(path, &info) != 0) return fail();
    kind = S_ISREG(info.st_mode) ? PathKind::File : S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
    return Status();
}

Status listDirectory(const char* path, std::vector<std::string>& names) {
    names.clear();
    DIR* directory = ::opendir(path);
    if (directory == nullptr) return fail();
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (item == nullptr) break;
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        names.emplace_back(item->d_name);
    }
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0) return systemError(readError);
    return Status();
}

// The directories of entry names are held only to create and examine names inside them, which a
// handle that merely marks the place does (Linux: O_PATH, the cheaper open); a link there is still
// refused, since O_DIRECTORY then finds no directory.
#ifdef O_PATH
constexpr int kSubdirectoryAccess = O_PATH;
#else
constexpr int kSubdirectoryAccess = O_RDONLY;
#endif

PartResult openSubdirectory(const Directory& parent, const char* part, const char*, NativeHandle& handle, bool known) {
    // Created first: extraction usually goes into an empty directory, where this is the one call
    // that is needed besides the open. An existing directory (or anything else) answers EEXIST,
    // and the open below finds out what it is. A directory that the caller knows is there is
    // opened at once, and made only if it has gone since.
    bool created = false;
    int makeError = EEXIST;
    const auto make = [&] {
        created = ::mkdirat(fd(parent.handle), part, 0777) == 0;
        makeError = created ? 0 : errno;
    };
    if (!known) make();
    while (true) {
        int descriptor;
        do {
            descriptor = ::openat(fd(parent.handle), part, kSubdirectoryAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            handle = descriptor;
            PartResult opened{PartOutcome::Opened, Status()};
            opened.created = created;
            return opened;
        }
        const int error = errno;
        if (error == ENOENT && known) {
            known = false;
            make();
            continue;
        }
        struct stat info;
        if ((error == ELOOP || error == ENOTDIR) &&
            ::fstatat(fd(parent.handle), part, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            return {PartOutcome::Link, Status()};
        }
        // Nothing there: why it could not be made is the reason to give, not that it is missing.
        if (error == ENOENT && makeError != EEXIST && makeError != 0) {
            return {PartOutcome::CannotMake, systemError(makeError)};
        }
        return {PartOutcome::Failed, systemError(error)};
    }
}

Status openDirectory(const char* path, NativeHandle& handle) {
    const int descriptor = ::open(path[0] == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return fail();
    handle = descriptor;
    return Status();
}

void closeDirectory(NativeHandle handle) {
    if (handle != kInvalidHandle && handle != AT_FDCWD) ::close(fd(handle));
}

namespace {

CreateResult createExclusively(const Directory& directory, const char* name, mode_t mode, NativeHandle& file) {
    int descriptor;
    do {
        // O_EXCL never opens what is there, link or not: a FIFO cannot block it and no existing
        // file is ever written through.
        descriptor = ::openat(fd(directory.handle), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) {
        file = descriptor;
        return {CreateOutcome::Created, Status()};
    }
    if (errno == EEXIST) return {CreateOutcome::Taken, Status()};
    return {CreateOutcome::Failed, fail()};
}

// The mode of a file created unfinished: the sticky bit, which means nothing on a regular file to
// Linux and which no user's file has, beside the permissions that any new file gets (the umask and
// a directory's default ACL apply to them as they do to any file).
constexpr mode_t kUnfinishedMode = S_ISVTX | 0666;

bool unfinished(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

}  // namespace

CreateResult createIn(const Directory& directory, const char* name, NativeHandle& file) {
    return createExclusively(directory, name, 0666, file);
}

CreateResult createUnfinishedIn(const Directory& directory, const char* name, NativeHandle& file) {
    return createExclusively(directory, name, kUnfinishedMode, file);
}

Status finishFile(NativeHandle file, unsigned mode) {
    if (::fchmod(fd(file), static_cast<mode_t>(mode & 0777)) == 0) return Status();
    const Status failed = fail();
    // A file system without modes (FAT, say) took no mark either: the file is whole as it is.
    struct stat info;
    if (::fstat(fd(file), &info) == 0 && (info.st_mode & S_ISVTX) == 0) return Status();
    return failed;
}

Status examineIn(const Directory& directory, const char* name, const FileIdentity& file, Occupant& occupant) {
    struct stat info;
    if (::fstatat(fd(directory.handle), name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fail();
    if (S_ISDIR(info.st_mode)) {
        occupant = Occupant::Directory;
        return systemError(EISDIR);
    }
    occupant = Occupant::Other;
    if (sameInode(info, file)) {
        occupant = Occupant::TheFile;
    } else if (unfinished(info)) {
        occupant = Occupant::Unfinished;
    } else if (S_ISLNK(info.st_mode)) {
        struct stat target;
        if (::fstatat(fd(directory.handle), name, &target, 0) == 0 && sameInode(target, file)) occupant = Occupant::TheFile;
    }
    return Status();
}

Status createTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file) {
    Status failed = systemError(EEXIST);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporaryName(name, target);
        CreateResult created = createIn(directory, name, file);
        if (created.outcome == CreateOutcome::Created) return Status();
        if (created.outcome == CreateOutcome::Failed) {
            failed = std::move(created.status);
            break;
        }
    }
    name[0] = '\0';  // no file of this process has that name
    return failed;
}

Status createUnnamedIn(const Directory& directory, NativeHandle& file) {
#ifdef O_TMPFILE
    // Linking needs /proc (see nameUnnamedIn); without it, a named file is made instead.
    if (::access("/proc/self/fd", X_OK) != 0) return systemError(EOPNOTSUPP);
    const int descriptor = ::openat(fd(directory.handle), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) return fail();
    file = descriptor;
    return Status();
#else
    (void)directory;
    (void)file;
    return systemError(EOPNOTSUPP);
#endif
}

Status nameUnnamedIn(const Directory& directory, NativeHandle file, const char* target, char* name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd(file));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporaryName(name, target);
        if (::linkat(AT_FDCWD, self, fd(directory.handle), name, AT_SYMLINK_FOLLOW) == 0) return Status();
        if (errno != EEXIST && errno != EINTR) break;
    }
    const Status failed = fail();
    name[0] = '\0';  // no file of this process has that name
    return failed;
}

Status replaceIn(const Directory& directory, const char* from, const char* to) {
    if (::renameat(fd(directory.handle), from, fd(directory.handle), to) != 0) return fail();
    return Status();
}

Status removeIn(const Directory& directory, const char* name) {
    if (::unlinkat(fd(directory.handle), name, 0) != 0) return fail();
    return Status();
}

std::string finalPathOf(const char* path) {
    std::string current = path;
    // As many links as the system itself would follow before it gives up.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t size = ::readlink(current.c_str(), &target[0], target.size());
        if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) break;
        target.resize(static_cast<std::size_t>(size));
        if (target[0] != '/') {
            const std::size_t slash = current.rfind('/');
            target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        current = target;
    }
    return current;
}

Status permissionsOf(const char* path, unsigned& mode) {
    struct stat info;
    if (::stat(path, &info) != 0) return fail();
    mode = static_cast<unsigned>(info.st_mode) & 0777u;
    return Status();
}

Status setPermissions(NativeHandle file, unsigned mode) {
    if (::fchmod(fd(file), static_cast<mode_t>(mode & 0777u)) != 0) return fail();
    return Status();
}

Status freeSpace(const char* path, std::uint64_t& bytes) {
    VolumeSpace space;
    Status known = volumeSpace(path, space);
    bytes = space.freeBytes;
    return known;
}

Status volumeSpace(const char* path, VolumeSpace& space) {
    struct statvfs info;
    if (::statvfs(path, &info) != 0) return fail();
    // Root may fill the blocks and inodes that the file system keeps back from other users.
    const bool root = ::geteuid() == 0;
    const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    space.blockSize = block != 0 ? block : 1;
    space.freeBytes = static_cast<std::uint64_t>(root ? info.f_bfree : info.f_bavail) * space.blockSize;
    // A file system that does not count its files (btrfs, some network ones) reports none at all.
    space.filesCounted = info.f_files != 0;
    space.freeFiles = static_cast<std::uint64_t>(root ? info.f_ffree : info.f_favail);
    return Status();
}

bool namePartTooLong(const char*, std::size_t size) { return size > 255; }

bool openClosedStandardStreams() {
    bool outputClosed = false;
    for (int stream = 0; stream <= 2; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        if (stream == 1) outputClosed = true;
        // The lowest free descriptor is the closed one.
        const int null = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != stream) {
            ::dup2(null, stream);
            ::close(null);
        }
    }
    return outputClosed;
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void toNativePath(char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '\\') *path = '/';
    }
}

char nativeSeparator() { return '/'; }

FileNaming hostFileNaming() { return FileNaming::Posix; }

bool shellExpandsWildcards() { return true; }

namespace {

// The bytes of a copy that the kernel does not do itself pass through here: one buffer for the
// process, so that memory does not grow with the data.
alignas(4096) unsigned char rangeBuffer[1 << 20];

RangeResult copyThroughBuffer(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) {
    while (size > 0) {
        const std::size_t want = size < sizeof rangeBuffer ? static_cast<std::size_t>(size) : sizeof rangeBuffer;
        ssize_t got;
        do {
            got = ::pread(fd(from), rangeBuffer, want, static_cast<off_t>(position));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return {RangeCopy::ReadFailed, fail()};
        if (got == 0) return {RangeCopy::ShortRead, Status()};
        Status written = writeAll(to, rangeBuffer, static_cast<std::size_t>(got));
        if (!written) return {RangeCopy::WriteFailed, std::move(written)};
        position += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return {RangeCopy::Done, Status()};
}

}  // namespace

RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) {
    if (position > static_cast<std::uint64_t>(INT64_MAX) || size > static_cast<std::uint64_t>(INT64_MAX) - position) {
        return {RangeCopy::ReadFailed, systemError(EINVAL)};
    }
    // The kernel copies within the page cache (or shares the blocks, on file systems that can),
    // and the data never comes up to this process. Any refusal (another file system, an old kernel,
    // a special file) hands the rest to the buffer loop, which reports real errors precisely.
    while (size > 0) {
        const std::size_t want = size < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(size) : std::size_t{1} << 30;
        const Transfer got = copyInSystem(from, position, to, want);
        if (!got.status || got.bytes == 0) break;  // 0: the end of `from`, which the loop confirms as a short read
        position += got.bytes;
        size -= got.bytes;
    }
    return size == 0 ? RangeResult() : copyThroughBuffer(from, position, to, size);
}

Status createDirectoryPath(const char* path) {
    std::string partial = path;
    // Each directory above the last one is requested first, shortest first; their failures matter
    // only if the last one then cannot be made, and the last such failure is then the cause to
    // report (a refused parent makes the child's own error a mere "No such file or directory").
    int parentError = 0;
    for (std::size_t k = 1; k < partial.size(); ++k) {
        if (partial[k] != '/' || partial[k - 1] == '/') continue;
        partial[k] = '\0';
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) parentError = errno;
        partial[k] = '/';
    }
    if (::mkdir(path, 0777) == 0) return Status();
    const int error = errno;
    struct stat info;
    if (error == EEXIST && ::stat(path, &info) == 0) {
        if (S_ISDIR(info.st_mode)) return Status();
        // Something that is not a directory stands at the path: that, not its existing, is the fault.
        return systemError(ENOTDIR);
    }
    return systemError(error == ENOENT && parentError != 0 ? parentError : error);
}

Status openDestinationDirectory(const char* path, NativeHandle& handle, std::string& fullPath) {
    int descriptor;
    do {
        // Only a place to resolve names from (O_PATH where there is one): no right to read the
        // directory's list is needed, as none was to write below the working directory.
        descriptor = ::open(path[0] == '\0' ? "." : path, kSubdirectoryAccess | O_DIRECTORY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail();
    handle = descriptor;
    fullPath = path;
    return Status();
}

Standing standingIn(const Directory& directory, const char* path, std::uint64_t& size) {
    struct stat info;
    if (::fstatat(fd(directory.handle), path, &info, AT_SYMLINK_NOFOLLOW) != 0) return Standing::Nothing;
    // A file with other names as well frees nothing when this one is replaced: it counts as
    // something other than a file of its own.
    if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
        size = static_cast<std::uint64_t>(info.st_size);
        return Standing::File;
    }
    return S_ISDIR(info.st_mode) ? Standing::Directory : Standing::Other;
}

ReadBeneathResult openToReadBeneath(const Directory& root, const char* path, NativeHandle& file) {
    // Part by part from the root's descriptor: O_NOFOLLOW refuses a link at each part, so no link
    // swapped in for a directory can lead the open anywhere else.
    std::string part;
    int parent = fd(root.handle);
    int held = -1;  // the descriptor of the directory reached so far, when not the root's
    const auto finish = [&](ReadBeneathResult result) {
        if (held >= 0) ::close(held);
        return result;
    };
    const auto refused = [&](int error, int at, const char* name) -> ReadBeneathResult {
        if (error == ENOENT) return {ReadBeneath::Missing, Status()};
        struct stat info;
        if ((error == ELOOP || error == ENOTDIR || error == EMLINK) &&
            ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) return {ReadBeneath::Link, Status()};
            return {ReadBeneath::NotFile, Status()};
        }
        if (error == ENOTDIR) return {ReadBeneath::NotFile, Status()};
        return {ReadBeneath::Failed, systemError(error)};
    };
    const char* at = path;
    while (true) {
        const char* slash = std::strchr(at, '/');
        if (slash == nullptr) break;
        part.assign(at, static_cast<std::size_t>(slash - at));
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        int descriptor;
        do {
            descriptor = ::openat(parent, part.c_str(), kSubdirectoryAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) return finish(refused(errno, parent, part.c_str()));
        if (held >= 0) ::close(held);
        held = descriptor;
        parent = descriptor;
    }
    int descriptor;
    // O_NONBLOCK: a FIFO put at the name opens at once instead of waiting for a writer; it is then
    // refused as no regular file.
    do {
        descriptor = ::openat(parent, at, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return finish(refused(errno, parent, at));
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        return finish({ReadBeneath::Failed, systemError(error)});
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return finish({ReadBeneath::NotFile, Status()});
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    file = descriptor;
    return finish({ReadBeneath::Opened, Status()});
}

NativeHandle standardOutputForData() { return STDOUT_FILENO; }

std::size_t consoleProcessCount() { return 0; }

#if defined(__linux__)
namespace {

// A file position as the kernel's copy calls take it; false for one beyond their signed range.
bool kernelOffset(std::uint64_t position, loff_t& offset) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
    offset = static_cast<loff_t>(position);
    return true;
}

}  // namespace
#endif

Transfer copyInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) {
    Transfer result;
#if defined(__linux__)
    loff_t from;
    if (!kernelOffset(inPosition, from)) {
        result.status = systemError(EINVAL);
        return result;
    }
    ssize_t copied;
    do {
        copied = ::copy_file_range(fd(in), &from, fd(out), nullptr, size, 0);
    } while (copied < 0 && errno == EINTR);
    if (copied < 0) {
        result.status = fail();
    } else {
        result.bytes = static_cast<std::size_t>(copied);
    }
#else
    (void)in;
    (void)inPosition;
    (void)out;
    (void)size;
    result.status = systemError(ENOSYS);
#endif
    return result;
}

#if defined(__linux__)
namespace {

// The pipe that spliceInSystem moves bytes through, made on first use and kept for the run; the
// largest the system allows an unprivileged process, so that each step moves as much as it can.
int splicePipe[2] = {-1, -1};
std::size_t splicePipeSize = 0;

void dropSplicePipe() {
    if (splicePipe[0] >= 0) ::close(splicePipe[0]);
    if (splicePipe[1] >= 0) ::close(splicePipe[1]);
    splicePipe[0] = splicePipe[1] = -1;
}

Status haveSplicePipe() {
    if (splicePipe[0] >= 0) return Status();
    if (::pipe2(splicePipe, O_CLOEXEC) != 0) return fail();
    ::fcntl(splicePipe[1], F_SETPIPE_SZ, 1 << 20);
    const int size = ::fcntl(splicePipe[1], F_GETPIPE_SZ);
    splicePipeSize = size > 0 ? static_cast<std::size_t>(size) : 65536;
    return Status();
}

// Moves up to `size` bytes from `in` at `from` into the pipe `out`, waiting while the pipe is full.
ssize_t spliceToPipe(int in, loff_t& from, int out, std::size_t size) {
    while (true) {
        const ssize_t moved = ::splice(in, &from, out, nullptr, size, SPLICE_F_MORE);
        if (moved >= 0) return moved;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -1;
        // A pipe that its owner made non-blocking, and full: wait for its reader.
        pollfd writable = {out, POLLOUT, 0};
        if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

}  // namespace
#endif

Transfer spliceInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) {
    Transfer result;
#if defined(__linux__)
    loff_t from;
    if (!kernelOffset(inPosition, from)) {
        result.status = systemError(EINVAL);
        return result;
    }
    // What `out` is decides the way for the whole call, which moves step after step until `size`
    // bytes are through: one look at it per copy, not per step.
    struct stat info;
    if (::fstat(fd(out), &info) != 0) {
        result.status = fail();
        return result;
    }
    if (S_ISFIFO(info.st_mode)) {
        // The archive's pages go into the pipe by reference: no copy at all on this side. One step
        // per call: as much as the pipe has room for, then the caller asks again.
        const ssize_t moved = spliceToPipe(fd(in), from, fd(out), size);
        if (moved < 0) {
            result.status = fail();
        } else {
            result.bytes = static_cast<std::size_t>(moved);
        }
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = systemError(EINVAL);
        return result;
    }
    result.status = haveSplicePipe();
    if (!result.status) return result;
    while (result.bytes < size) {
        // The pipe is empty between steps: what goes in here is all moved on below, or dropped with
        // the pipe, and then the caller goes on from the bytes that did reach `out`.
        const std::size_t want = size - result.bytes < splicePipeSize ? size - result.bytes : splicePipeSize;
        const ssize_t moved = spliceToPipe(fd(in), from, splicePipe[1], want);
        if (moved <= 0) {
            if (moved < 0 && result.bytes == 0) result.status = fail();
            return result;
        }
        ssize_t done = 0;
        while (done < moved) {
            const ssize_t put = ::splice(splicePipe[0], nullptr, fd(out), nullptr,
                                         static_cast<std::size_t>(moved - done), SPLICE_F_MORE);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // What did reach `out` counts; only a call that moved nothing is a failure.
                if (result.bytes + static_cast<std::size_t>(done) == 0) {
                    result.status = systemError(put < 0 ? errno : EIO);
                }
                dropSplicePipe();
                result.bytes += static_cast<std::size_t>(done);
                return result;
            }
            done += put;
        }
        result.bytes += static_cast<std::size_t>(done);
    }
#else
    (void)in;
    (void)inPosition;
    (void)out;
    (void)size;
    result.status = systemError(ENOSYS);
#endif
    return result;
}

}  // namespace keb::platform

#include <iconv.h>

namespace keb::platform {

// Code pages of names, through the C library's iconv. Each character is converted on its own, with
// the conversion's state reset in between: the code pages meant have no shift states.
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t converterOf(std::intptr_t handle) { return reinterpret_cast<iconv_t>(handle); }

CharacterOutcome convertCharacter(iconv_t converter, const char* in, std::size_t size, std::string& out) {
    if (converter == kNoConverter) return CharacterOutcome::Invalid;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char buffer[32];
    char* input = const_cast<char*>(in);
    std::size_t inputLeft = size;
    char* output = buffer;
    std::size_t outputLeft = sizeof buffer;
    // Some converters signal an unmappable character by counting it as irreversible instead of
    // failing: only a conversion with no such count is taken.
    const std::size_t irreversible = iconv(converter, &input, &inputLeft, &output, &outputLeft);
    if (irreversible != 0 || inputLeft != 0) return CharacterOutcome::Invalid;
    if (iconv(converter, nullptr, nullptr, &output, &outputLeft) == static_cast<std::size_t>(-1)) {
        return CharacterOutcome::Invalid;
    }
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    return CharacterOutcome::Converted;
}

}  // namespace

namespace {

bool isAsciiItself(const std::string& converted, unsigned char c) {
    return converted.size() == 1 && static_cast<unsigned char>(converted[0]) == c;
}

// The character U+`point` in UTF-8.
std::string utf8Of(std::uint32_t point) {
    std::string text;
    if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
    } else {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (point & 0x3F));
    return text;
}

// Whether an ASCII character must be itself in any code page that names may use: letters, digits
// and the marks of ordinary names. A few national variants of ASCII draw other characters at some
// of the remaining bytes (a yen sign at 0x5C in Shift JIS), which the name conversion allows for.
bool ordinaryAscii(unsigned c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
           c == '_' || c == ' ' || c == '/';
}

bool allHigh(const std::string& bytes) {
    for (const char b : bytes) {
        if (static_cast<unsigned char>(b) < 0x80) return false;
    }
    return !bytes.empty();
}

// Whether the converters just opened suit names (see CodeConverter::open). Every ASCII character
// must be its own single byte, or (outside the ordinary ones) a character of its own made of bytes
// above ASCII, or none; every byte below 0x80 must read back as one whole character; nothing may
// be written when a conversion is reset (the shift back). A sample of the other characters (every
// 61st of the Basic Multilingual Plane, and a few of the scripts that stateful code pages exist
// for) must come out without control bytes (ESC, SO, SI start a shift) and without a zero byte;
// and no single byte may convert to nothing, as a shift does.
bool suitsNames(iconv_t toUtf8, iconv_t fromUtf8) {
    for (unsigned c = 1; c < 0x80; ++c) {
        const char byte = static_cast<char>(c);
        std::string there;
        std::string back;
        const CharacterOutcome stored = convertCharacter(fromUtf8, &byte, 1, there);
        const bool itself = stored == CharacterOutcome::Converted && isAsciiItself(there, c);
        if (ordinaryAscii(c) ? !itself : !(itself || stored != CharacterOutcome::Converted || allHigh(there))) {
            return false;
        }
        if (convertCharacter(toUtf8, &byte, 1, back) != CharacterOutcome::Converted || back.empty()) return false;
        if (!isAsciiItself(back, c) && (ordinaryAscii(c) || !allHigh(back))) return false;
    }
    for (unsigned c = 0x80; c < 0x100; ++c) {
        const char byte = static_cast<char>(c);
        std::string back;
        if (convertCharacter(toUtf8, &byte, 1, back) == CharacterOutcome::Converted && back.empty()) return false;
    }
    static const std::uint32_t kScripts[] = {0xE9, 0x3B1, 0x436, 0x5D0, 0x627, 0x3042, 0x30A2, 0x4E2D, 0x65E5, 0xAC00, 0xFF76};
    std::vector<std::uint32_t> sample(std::begin(kScripts), std::end(kScripts));
    for (std::uint32_t point = 0xA0; point < 0xFFFE; point += 61) {
        if (point < 0xD800 || point > 0xDFFF) sample.push_back(point);
    }
    for (const std::uint32_t point : sample) {
        const std::string character = utf8Of(point);
        std::string there;
        if (convertCharacter(fromUtf8, character.data(), character.size(), there) != CharacterOutcome::Converted) continue;
        if (there.empty()) return false;
        for (const char b : there) {
            if (static_cast<unsigned char>(b) < 0x20) return false;
        }
    }
    return true;
}

}  // namespace

CodeConverter::~CodeConverter() { close(); }

CodeConverter::CodeConverter(CodeConverter&& other) noexcept : toUtf8_(other.toUtf8_), fromUtf8_(other.fromUtf8_) {
    other.toUtf8_ = other.fromUtf8_ = kClosed;
}

CodeConverter& CodeConverter::operator=(CodeConverter&& other) noexcept {
    if (this != &other) {
        close();
        toUtf8_ = other.toUtf8_;
        fromUtf8_ = other.fromUtf8_;
        other.toUtf8_ = other.fromUtf8_ = kClosed;
    }
    return *this;
}

void CodeConverter::close() {
    if (toUtf8_ != kClosed) iconv_close(converterOf(toUtf8_));
    if (fromUtf8_ != kClosed) iconv_close(converterOf(fromUtf8_));
    toUtf8_ = fromUtf8_ = kClosed;
}

CodePageChoice CodeConverter::open(const char* name) {
    close();
    // The converter's own suffixes (//TRANSLIT, //IGNORE) would replace or drop characters.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return CodePageChoice::Unknown;
    const iconv_t to = iconv_open("UTF-8", name);
    if (to == kNoConverter) return CodePageChoice::Unknown;
    const iconv_t from = iconv_open(name, "UTF-8");
    if (from == kNoConverter) {
        iconv_close(to);
        return CodePageChoice::Unknown;
    }
    toUtf8_ = reinterpret_cast<std::intptr_t>(to);
    fromUtf8_ = reinterpret_cast<std::intptr_t>(from);
    if (suitsNames(to, from)) return CodePageChoice::Chosen;
    close();
    return CodePageChoice::Unsuited;
}

CharacterOutcome CodeConverter::toUtf8(const char* in, std::size_t size, std::string& out) const {
    return convertCharacter(converterOf(toUtf8_), in, size, out);
}

CharacterOutcome CodeConverter::fromUtf8(const char* in, std::size_t size, std::string& out) const {
    return convertCharacter(converterOf(fromUtf8_), in, size, out);
}

// POSIX takes paths as bytes, whatever they are.
void usePathsInUtf8(bool) {}

std::string pathArgument(const char* argument) { return argument; }

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool argumentsInUtf8() { return false; }

std::string defaultNameCodePage() { return "UTF-8"; }

Status listDirectory(const char* path, std::vector<std::string>& names, std::vector<std::string>& unheld) {
    unheld.clear();
    return listDirectory(path, names);
}

// A terminal here takes the bytes as they are: nothing to put between.
void writeConsolesInUnicode() {}
void finishConsoleWrites() {}

}  // namespace keb::platform

#include <sys/file.h>

namespace keb::platform {

namespace {

// A new file of this process's next free temporary name for `target`, readable by its owner only,
// opened with `access` (O_WRONLY or O_RDWR).
Status createOwnTemporaryIn(const Directory& directory, const char* target, int access, char* name, int& file) {
    Status failed = systemError(EEXIST);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        temporaryName(name, target);
        int descriptor;
        do {
            descriptor = ::openat(fd(directory.handle), name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            file = descriptor;
            return Status();
        }
        if (errno != EEXIST) {
            failed = fail();
            break;
        }
    }
    name[0] = '\0';  // no file of this process has that name
    return failed;
}

}  // namespace

Status createPrivateTemporaryIn(const Directory& directory, const char* target, char* name, NativeHandle& file) {
    int descriptor = -1;
    Status made = createOwnTemporaryIn(directory, target, O_WRONLY, name, descriptor);
    if (made) file = descriptor;
    return made;
}

Status createHoldingFileIn(const Directory& directory, const char* target, NativeHandle& file) {
#ifdef O_TMPFILE
    const int unnamed = ::openat(fd(directory.handle), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        file = unnamed;
        return Status();
    }
#endif
    // Named for a moment only: its name goes as soon as it is open, so that it goes with its handle.
    char name[kTemporaryNameSize];
    int descriptor = -1;
    Status made = createOwnTemporaryIn(directory, target, O_RDWR, name, descriptor);
    if (!made) return made;
    ::unlinkat(fd(directory.handle), name, 0);
    file = descriptor;
    return Status();
}

Status newFilePermissions(unsigned& mode) {
    // Linux tells the umask in /proc without changing it: another thread of the caller's that makes
    // a file meanwhile is not touched.
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status >= 0) {
        char text[4096];
        const ssize_t size = ::read(status, text, sizeof text - 1);
        ::close(status);
        if (size > 0) {
            text[size] = '\0';
            if (const char* line = std::strstr(text, "\nUmask:")) {
                unsigned mask = 0;
                if (std::sscanf(line + 7, "%o", &mask) == 1) {
                    mode = 0666u & ~mask;
                    return Status();
                }
            }
        }
    }
    // Elsewhere the umask can only be read by setting it: set back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666u & ~static_cast<unsigned>(mask);
    return Status();
}

Status writeAccess(const char* path) {
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return fail();
    return Status();
}

Status lockFile(NativeHandle file, bool wait, bool& locked) {
    locked = false;
    int result;
    do {
        result = ::flock(fd(file), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        locked = true;
        return Status();
    }
    if (errno == EWOULDBLOCK && !wait) return Status();
    // A file system that keeps no locks (some network ones) says so as Unsupported.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return systemError(EOPNOTSUPP);
    return fail();
}

Status syncFile(NativeHandle file) {
    if (::fsync(fd(file)) != 0) return fail();
    return Status();
}

Status syncDirectory(const Directory& directory) {
    int descriptor = fd(directory.handle);
    bool own = false;
    if (directory.handle == kInvalidHandle || descriptor == AT_FDCWD) {
        descriptor = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return fail();
        own = true;
    }
    Status result;
    // Some file systems cannot sync a directory (EINVAL): then its names are as durable as they get.
    if (::fsync(descriptor) != 0 && errno != EINVAL) result = fail();
    if (own) ::close(descriptor);
    return result;
}

bool replacesOpenFiles() { return true; }

}  // namespace keb::platform

// --- Reaching an entry's directory in one call, and cleaning up after an ending signal ------------

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <csignal>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <thread>

namespace keb::platform {
namespace {

// Set once the system has said that it has no openat2 (or a filter in front of it refuses it).
bool beneathMissing = false;

}  // namespace

CreateResult createBeneath(const Directory& root, const char* path, NativeHandle& file) {
#if defined(__linux__) && defined(SYS_openat2)
    if (!beneathMissing) {
        // Any link on the way refuses the whole path (ELOOP), as does a step out of `root` (EXDEV);
        // the caller's walk then finds which part it is. O_EXCL never opens what is at the name.
        open_how how{};
        how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        how.mode = kUnfinishedMode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long descriptor;
        do {
            descriptor = ::syscall(SYS_openat2, fd(root.handle), path, &how, sizeof how);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0) {
            file = static_cast<NativeHandle>(descriptor);
            return {CreateOutcome::Created, Status()};
        }
        const int error = errno;
        if (error == EEXIST) return {CreateOutcome::Taken, Status()};
        // No such call (an older kernel), or a filter that refuses calls it does not know (EPERM,
        // as some container runtimes answer); EINVAL and E2BIG where the call lacks these flags.
        if (error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG) {
            beneathMissing = true;
        } else {
            return {CreateOutcome::Failed, Status::error(Status::Code::IoError, std::strerror(error))};
        }
    }
#else
    (void)root;
    (void)path;
    (void)file;
#endif
    return {CreateOutcome::Failed, systemError(ENOSYS)};
}

Status removeDirectoryIn(const Directory& parent, const char* name) {
    if (::unlinkat(fd(parent.handle), name, AT_REMOVEDIR) != 0) return fail();
    return Status();
}

// Enough for the directories of a large game's data stored in any order: extracting 20,000 files of
// 700 directories stored interleaved took 1.05 times the time of a program that only creates them
// with all 700 held, and 1.12 times with 256 held (the rest reached with a path from the top).
constexpr std::size_t kMostHeldDirectories = 4096;

namespace {

// The soft limit of open files, or 0 when there is none.
std::size_t openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// What a run needs open besides the directories it keeps: the files being written on two threads, a
// replacement's temporary file, a listing of a directory, and the directories of the path being
// walked (held until its entry is done, however deep).
constexpr std::size_t kBesideHeldDirectories = 12;

}  // namespace

std::size_t directoryHandleBudget() {
    const std::size_t limit = openFileLimit();
    if (limit == 0 || limit / 4 >= kMostHeldDirectories) return kMostHeldDirectories;
    // A quarter of the limit at most, the rest left to the process; under a low limit, what the
    // descriptors open already (standard streams, the archive, the destination, the caller's own)
    // and the run's others leave: down to none, every directory then reached from the destination
    // for each file, which costs time and takes no descriptor between files.
    std::size_t used = 0;
    for (std::size_t descriptor = 0; descriptor < limit; ++descriptor) {
        if (::fcntl(static_cast<int>(descriptor), F_GETFD) != -1) ++used;
    }
    const std::size_t spare = limit > used + kBesideHeldDirectories ? limit - used - kBesideHeldDirectories : 0;
    return spare < limit / 4 ? spare : limit / 4;
}

void raiseOpenFileLimit() {
    // Most systems start a process with a soft limit of 1024 and allow far more.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = 4 * kMostHeldDirectories;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool saysTooManyOpenFiles(const char* words) {
    return std::strcmp(words, std::strerror(EMFILE)) == 0 || std::strcmp(words, std::strerror(ENFILE)) == 0;
}

bool namesCompareExactly(const Directory& directory) {
#if defined(__linux__)
    const int base = directory.handle == kInvalidHandle ? AT_FDCWD : fd(directory.handle);
    // Opened for reading: the handle kept may be one that names the directory only (O_PATH).
    const int opened = ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return false;
    struct statfs volume {};
    bool exact = false;
    if (::fstatfs(opened, &volume) == 0) {
        switch (static_cast<unsigned long>(volume.f_type)) {
            case 0xEF53:      // ext2, ext3, ext4
            case 0x58465342:  // XFS
            case 0x9123683E:  // Btrfs
            case 0xF2F52010:  // F2FS
            case 0x01021994:  // tmpfs
                exact = true;
                break;
            default: break;
        }
    }
    // ext4, F2FS and tmpfs fold case (with Unicode normalisation) in a directory so marked.
    constexpr long kCaseFold = 0x40000000;  // FS_CASEFOLD_FL
    long flags = 0;
    if (exact && ::ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCaseFold) != 0) exact = false;
    ::close(opened);
    return exact;
#else
    (void)directory;
    return false;
#endif
}

namespace {

// The processors this process may run on: those of its affinity (taskset, a container's cpuset),
// which may be fewer than the machine has; a second thread on the same one only takes turns.
unsigned processorsToRunOn() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

}  // namespace

std::size_t smallFileWriters() {
    // The second thread's file takes a descriptor more: not where the limit is that low.
    const std::size_t limit = openFileLimit();
    if (limit != 0 && limit < 64) return 1;
    return processorsToRunOn() > 1 ? 2 : 1;
}

void growDescriptorTable(NativeHandle any, std::size_t count) {
    if (any == kInvalidHandle) return;
    // The lowest free number, where the next descriptor goes, then one `count` above it: a copy
    // at a number no lower than asked never replaces a descriptor of the caller's.
    const int lowest = ::fcntl(fd(any), F_DUPFD_CLOEXEC, 0);
    if (lowest < 0) return;
    ::close(lowest);
    std::size_t highest = static_cast<std::size_t>(lowest) + count;
    const std::size_t limit = openFileLimit();
    if (limit != 0 && highest >= limit) highest = limit - 1;
    if (highest > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    const int copy = ::fcntl(fd(any), F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (copy >= 0) ::close(copy);
}

void blockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

namespace {

// The slots of the files in flight (TemporaryInFlight), which the guard's handler reads: a few, for
// a temporary file that replaces another and for the new files that the threads of extraction write
// at once. Each slot's state moves by atomic exchanges, which a signal handler may make (they take no
// lock): its path is written only by the slot's holder while the state is Creating, and read by the
// handler only once it has moved the state from Named to Ending.
enum SlotState : int {
    kFree,
    kCreating,  // the holder is creating its file
    kNamed,     // `path` (below `directory`) is the file
    kDeferred,  // a signal came while Creating: the holder ends the process once the file is named
    kEnding,    // the handler has removed the file, or the holder has given the slot up to the end
};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the guard's handler needs slots without locks");

// Room for a name relative to the slot's directory: an entry's whole path at the most.
constexpr std::size_t kSlotPathSize = 1600;
struct Slot {
    std::atomic<int> state{kFree};
    int directory = AT_FDCWD;
    char path[kSlotPathSize] = {};
    std::size_t leaf = 0;  // where the last part of `path` starts: 0 for a name in `directory` itself
};
constexpr int kSlots = 4;
Slot slots[kSlots];
// The ending signal that the handler took; nonzero once one came.
std::atomic<int> deferredSignal{0};

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the file of a slot, never through a link: a name in the slot's directory itself, or one
// below it whose directory is opened beneath it without following any link (as it was created).
// Only calls that a signal handler may make.
void removeSlotFile(const Slot& slot) {
    if (slot.leaf == 0) {
        ::unlinkat(slot.directory, slot.path, 0);
        return;
    }
#if defined(__linux__) && defined(SYS_openat2)
    char parent[kSlotPathSize];
    std::memcpy(parent, slot.path, slot.leaf - 1);
    parent[slot.leaf - 1] = '\0';
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long directory = ::syscall(SYS_openat2, slot.directory, parent, &how, sizeof how);
    if (directory < 0) return;
    ::unlinkat(static_cast<int>(directory), slot.path + slot.leaf, 0);
    ::close(static_cast<int>(directory));
#endif
}

// Removes the files of the slots that are named (not those being created).
void removeNamedSlots() {
    for (Slot& slot : slots) {
        int named = kNamed;
        if (slot.state.compare_exchange_strong(named, kEnding)) removeSlotFile(slot);
    }
}

// After a deferred signal, by each holder that gives its slot up: the last one ends the process, as
// the signal would have, once every file named meanwhile is gone. The signal goes to the process, not
// to the thread (which may block every signal): its handler was reset as it was entered, so that it
// ends the process now.
void endIfLast() {
    for (const Slot& slot : slots) {
        const int state = slot.state.load();
        if (state == kCreating || state == kDeferred) return;  // that holder ends it
    }
    removeNamedSlots();
    ::kill(::getpid(), deferredSignal.load());
}

// Only what a signal handler may call: atomic operations, unlinkat, openat2, close, kill and raise.
// The handler was reset to the default action as it was entered (SA_RESETHAND), so the signal raised
// again ends the process as it would have without the guard, once the handler returns.
extern "C" void removeTemporaryInFlight(int signal) {
    deferredSignal.store(signal);
    bool deferred = false;
    for (Slot& slot : slots) {
        int state = slot.state.load();
        for (;;) {
            if (state == kCreating) {
                if (!slot.state.compare_exchange_weak(state, kDeferred)) continue;
                deferred = true;
            } else if (state == kDeferred) {
                deferred = true;
            } else if (state == kNamed) {
                if (!slot.state.compare_exchange_weak(state, kEnding)) continue;
                removeSlotFile(slot);
            }
            break;
        }
    }
    if (deferred) return;  // named() ends the process, once the file being created is there to remove
    ::raise(signal);
}

// Whether the process numbered `process` has ended: the system knows no such process. One that
// runs as another user still exists (EPERM); a number no process of this system can have is taken
// for one that runs, so that its file is left alone.
bool processEnded(unsigned long process) {
    if (process == 0 || process > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

}  // namespace

void TemporaryInFlight::creating() {
    slot_ = -1;
    for (int k = 0; k < kSlots; ++k) {
        int free = kFree;
        if (slots[k].state.compare_exchange_strong(free, kCreating)) {
            slot_ = k;
            break;
        }
    }
    // All in use: this file is not recorded (it stays marked unfinished, or is a temporary file that
    // a later run removes).
    if (slot_ < 0 || deferredSignal.load() == 0) return;
    // The process is ending already (a signal was deferred for another file being created): this
    // file, once made, goes at once, as named() finds.
    int creating = kCreating;
    slots[slot_].state.compare_exchange_strong(creating, kDeferred);
}

void TemporaryInFlight::named(const Directory& directory, const char* name) {
    if (slot_ < 0) return;
    Slot& slot = slots[slot_];
    const std::size_t size = name == nullptr ? 0 : std::strlen(name);
    const bool made = size > 0;
    const bool recorded = made && size < kSlotPathSize;
    if (recorded) {
        slot.directory = directory.handle == kInvalidHandle ? AT_FDCWD : fd(directory.handle);
        std::memcpy(slot.path, name, size + 1);
        const char* last = std::strrchr(name, '/');
        slot.leaf = last == nullptr ? 0 : static_cast<std::size_t>(last - name + 1);
    }
    int creating = kCreating;
    if (slot.state.compare_exchange_strong(creating, recorded ? kNamed : kFree)) {
        if (deferredSignal.load() == 0) {
            if (!recorded) slot_ = -1;
            return;
        }
        // A signal came after the handler looked at this slot: the same as one deferred, unless the
        // handler has just taken the file (and ends the process itself).
        int mine = recorded ? kNamed : kFree;
        if (!slot.state.compare_exchange_strong(mine, kEnding)) {
            slot_ = -1;
            return;
        }
    }
    // The guard deferred an ending signal while the file was being created: it goes, and once no
    // other file is being created, the process ends as the signal would have ended it then.
    if (recorded) removeSlotFile(slot);
    slot.state.store(kEnding);
    slot_ = -1;
    endIfLast();
}

void TemporaryInFlight::clear() {
    if (slot_ < 0) return;
    int named = kNamed;
    slots[slot_].state.compare_exchange_strong(named, kFree);
    slot_ = -1;
}

void removeTemporaryOnEndingSignals() {
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        // A signal that the process was started ignoring (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporaryInFlight;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        // A deferred signal returns from the handler: the call it interrupted goes on.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

bool replacementPendingIn(const Directory&, const char*) { return false; }

std::size_t removeStaleTemporariesIn(const Directory& directory, const char* target) {
    const int base = directory.handle == kInvalidHandle ? AT_FDCWD : fd(directory.handle);
    // A descriptor of its own for the listing, which closedir closes.
    const int listed = ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return 0;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return 0;
    }
    const std::uint32_t wanted = target != nullptr ? temporaryTag(target) : 0;
    const std::uint32_t record = recordTag();
    const unsigned long self = static_cast<unsigned long>(::getpid());
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        unsigned long process = 0;
        std::uint32_t tag = 0;
        if (!readTemporaryName(entry->d_name, process, tag) || (target != nullptr && tag != wanted)) continue;
        // A record of new files is read before it goes (recoverUnfinishedIn).
        if (tag == record) continue;
        if (process == self || !processEnded(process)) continue;
        struct stat info;
        if (::fstatat(base, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_nlink != 1) {
            continue;
        }
        if (::unlinkat(base, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    return removed;
}

// --- The record of new files in flight ---------------------------------------------------------------

bool unfinishedFilesNeedARecord() { return true; }

namespace {

ChangeTime changeTimeOf(const struct stat& info) {
    ChangeTime time;
    time.seconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    time.nanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
    return time;
}

bool later(const ChangeTime& a, const ChangeTime& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

}  // namespace

Status createUnfinishedRecordIn(const Directory& root, char* name, NativeHandle& file, ChangeTime& made) {
    if (Status created = createTemporaryIn(root, recordTarget(), name, file); !created) return created;
    struct stat info;
    if (::fstat(fd(file), &info) != 0) {
        const Status failed = fail();
        ::close(fd(file));
        removeIn(root, name);
        name[0] = '\0';
        return failed;
    }
    made = changeTimeOf(info);
    return Status();
}

bool changedAfter(NativeHandle file, const ChangeTime& time) {
    struct stat info;
    return ::fstat(fd(file), &info) == 0 && later(changeTimeOf(info), time);
}

Status emptyRecord(NativeHandle file) {
    if (::ftruncate(fd(file), 0) != 0) return fail();
    return seekTo(file, 0);
}

namespace {

// Marks the file at `path` below `root` unfinished if it is one that the record's run made (a regular
// file of this user's with one name, changed after the record was made) and is shorter than `size`.
void markIfShort(const Directory& root, const char* path, std::uint64_t size, const ChangeTime& made) {
    // The record's paths are this run's own, never climbing; one that does is no file of its.
    for (const char* part = path;;) {
        if (std::strncmp(part, "..", 2) == 0 && (part[2] == '/' || part[2] == '\0')) return;
        const char* slash = std::strchr(part, '/');
        if (slash == nullptr) break;
        part = slash + 1;
    }
    NativeHandle file = kInvalidHandle;
    if (openToReadBeneath(root, path, file).outcome != ReadBeneath::Opened) return;
    struct stat info;
    if (::fstat(fd(file), &info) == 0 && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
        later(changeTimeOf(info), made) && static_cast<std::uint64_t>(info.st_size) < size) {
        ::fchmod(fd(file), (info.st_mode & 07777) | S_ISVTX);
    }
    ::close(fd(file));
}

void recoverRecord(const Directory& root, const char* name) {
    const int file = ::openat(fd(root.handle), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return;
    struct stat info;
    std::string text;
    bool read = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                info.st_uid == ::geteuid() && static_cast<std::uint64_t>(info.st_size) <= kMostRecord;
    if (read) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t step = ::read(file, &text[got], text.size() - got);
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) break;
            got += static_cast<std::size_t>(step);
        }
        text.resize(got);
    }
    ::close(file);
    if (!read) return;
    ChangeTime made;
    if (!readRecord(text.data(), text.size(), made,
                    [&](const char* path, std::uint64_t size) { markIfShort(root, path, size, made); })) {
        return;  // not a record of this form: left alone
    }
    ::unlinkat(fd(root.handle), name, 0);
}

}  // namespace

void recoverUnfinishedIn(const Directory& root) {
    // Extraction's root is always a directory held open (its files are opened from it).
    if (root.handle == kInvalidHandle) return;
    const int base = fd(root.handle);
    const int listed = ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    const std::uint32_t wanted = recordTag();
    const unsigned long self = static_cast<unsigned long>(::getpid());
    std::vector<std::string> records;
    while (const dirent* entry = ::readdir(entries)) {
        unsigned long process = 0;
        std::uint32_t tag = 0;
        if (!readTemporaryName(entry->d_name, process, tag) || tag != wanted) continue;
        if (process == self || !processEnded(process)) continue;
        records.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const std::string& name : records) recoverRecord(root, name.c_str());
}

}  // namespace keb::platform
