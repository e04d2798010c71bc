// POSIX half of the platform layer: plain file descriptors with 64-bit offsets.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {
namespace {

int lastError = 0;

bool fail() {
    lastError = errno;
    return false;
}

int fd(NativeHandle handle) { return static_cast<int>(handle); }

bool openForWrite(const char* path, int flags, NativeHandle& handle) {
    int descriptor;
    do {
        descriptor = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail();
    handle = descriptor;
    return true;
}

}  // namespace

bool openForRead(const char* path, NativeHandle& handle) {
    int descriptor;
    do {
        // Non-blocking, so that a FIFO given as the archive cannot hang the run before it is refused
        // below; for a regular file the flag changes nothing.
        descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return fail();
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        lastError = errno;
        ::close(descriptor);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        // A directory or a device opens, but is no archive to seek in and read.
        lastError = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return false;
    }
    handle = descriptor;
    return true;
}

bool createForWrite(const char* path, NativeHandle& handle) {
    // Non-blocking, so that a FIFO standing where an entry goes fails at once instead of waiting
    // for a reader forever; for a regular file the flag changes nothing.
    return openForWrite(path, O_TRUNC | O_NONBLOCK, handle);
}

std::int64_t readSome(NativeHandle handle, void* buffer, std::size_t size) {
    ssize_t got;
    do {
        got = ::read(fd(handle), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        lastError = errno;
        return -1;
    }
    return got;
}

bool writeAll(NativeHandle handle, const void* buffer, std::size_t size) {
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t put = ::write(fd(handle), bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool seekTo(NativeHandle handle, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) {
        lastError = EINVAL;
        return false;
    }
    if (::lseek(fd(handle), static_cast<off_t>(position), SEEK_SET) < 0) return fail();
    return true;
}

bool fileLength(NativeHandle handle, std::uint64_t& length) {
    struct stat info;
    if (::fstat(fd(handle), &info) != 0) return fail();
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool closeHandle(NativeHandle handle) {
    if (::close(fd(handle)) != 0 && errno != EINTR) return fail();
    return true;
}

bool identityOfHandle(NativeHandle handle, FileIdentity& identity) {
    struct stat info;
    if (::fstat(fd(handle), &info) != 0) return fail();
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool identityOfPath(const char* path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path, &info) != 0) return fail();
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

void createDirectory(const char* path) { ::mkdir(path, 0777); }

bool removeFile(const char* path) {
    if (::unlink(path) != 0) return fail();
    return true;
}

bool createNewForWrite(const char* path, NativeHandle& handle) { return openForWrite(path, O_EXCL, handle); }

bool renameFile(const char* from, const char* to) {
    if (::rename(from, to) != 0) return fail();
    return true;
}

bool pathKind(const char* path, PathKind& kind) {
    struct stat info;
    if (::stat(path, &info) != 0) return fail();
    kind = S_ISREG(info.st_mode) ? PathKind::File : S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
    return true;
}

bool listDirectory(const char* path, std::vector<std::string>& names) {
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
    if (readError != 0) {
        lastError = readError;
        return false;
    }
    return true;
}

const char* lastErrorText() { return std::strerror(lastError); }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void toNativePath(char* path) {
    for (; *path != '\0'; ++path) {
        if (*path == '\\') *path = '/';
    }
}

bool windowsNameRules() { return false; }

bool programExpandsWildcards() { return false; }

namespace {

// The bytes of a copy that the kernel does not do itself pass through here: one buffer for the
// process, so that memory does not grow with the data.
alignas(4096) unsigned char rangeBuffer[1 << 20];

RangeCopy copyThroughBuffer(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) {
    while (size > 0) {
        const std::size_t want = size < sizeof rangeBuffer ? static_cast<std::size_t>(size) : sizeof rangeBuffer;
        ssize_t got;
        do {
            got = ::pread(fd(from), rangeBuffer, want, static_cast<off_t>(position));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            lastError = errno;
            return RangeCopy::ReadFailed;
        }
        if (got == 0) return RangeCopy::ShortRead;
        if (!writeAll(to, rangeBuffer, static_cast<std::size_t>(got))) return RangeCopy::WriteFailed;
        position += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return RangeCopy::Done;
}

}  // namespace

RangeCopy copyRange(NativeHandle from, std::uint64_t position, NativeHandle to, std::uint64_t size) {
    if (position > static_cast<std::uint64_t>(INT64_MAX) || size > static_cast<std::uint64_t>(INT64_MAX) - position) {
        lastError = EINVAL;
        return RangeCopy::ReadFailed;
    }
    // The kernel copies within the page cache (or shares the blocks, on file systems that can),
    // and the data never comes up to this process. Any refusal (another file system, an old kernel,
    // a special file) hands the rest to the buffer loop, which reports real errors precisely.
    while (size > 0) {
        const std::size_t want = size < (std::uint64_t{1} << 30) ? static_cast<std::size_t>(size) : std::size_t{1} << 30;
        loff_t offset = static_cast<loff_t>(position);
        const ssize_t got = ::copy_file_range(fd(from), &offset, fd(to), nullptr, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // 0: the end of `from`, which the loop confirms as a short read
        position += static_cast<std::uint64_t>(got);
        size -= static_cast<std::uint64_t>(got);
    }
    return size == 0 ? RangeCopy::Done : copyThroughBuffer(from, position, to, size);
}

}  // namespace platform

namespace platform {

bool createDirectoryPath(const char* path) {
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
    if (::mkdir(path, 0777) == 0) return true;
    const int error = errno;
    struct stat info;
    if (error == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    lastError = error == ENOENT && parentError != 0 ? parentError : error;
    return false;
}

bool changeDirectory(const char* path) {
    if (::chdir(path) != 0) return fail();
    return true;
}

bool nonDirectoryAt(const char* path) {
    struct stat info;
    return ::lstat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

NativeHandle standardOutputForData() { return STDOUT_FILENO; }

bool consoleClosesWithProcess() { return false; }

}  // namespace platform

namespace platform {

std::int64_t copyInSystem(NativeHandle in, std::uint64_t inPosition, NativeHandle out, std::size_t size) {
#if defined(__linux__)
    if (inPosition > static_cast<std::uint64_t>(INT64_MAX)) {
        lastError = EINVAL;
        return -1;
    }
    loff_t from = static_cast<loff_t>(inPosition);
    ssize_t copied;
    do {
        copied = ::copy_file_range(fd(in), &from, fd(out), nullptr, size, 0);
    } while (copied < 0 && errno == EINTR);
    if (copied < 0) {
        lastError = errno;
        return -1;
    }
    return copied;
#else
    (void)in;
    (void)inPosition;
    (void)out;
    (void)size;
    lastError = ENOSYS;
    return -1;
#endif
}

}  // namespace platform
