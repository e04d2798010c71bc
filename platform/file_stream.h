// Buffered binary streams over the platform's raw calls. Each owns one fixed buffer, so memory stays
// the same whatever the size of the files; and seeks are lazy, so moving the archive stream back to
// where it already stands (which the directory walk does after every entry) costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

class InputFile {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    bool open(const char* path);
    void close();
    bool isOpen() const { return handle_ != kInvalidHandle; }

    bool length(std::uint64_t& length) const { return fileLength(handle_, length); }
    bool identity(FileIdentity& identity) const { return identityOfHandle(handle_, identity); }

    void seek(std::uint64_t position);
    std::uint64_t tell() const { return bufferStart_ + cursor_; }

    // Reads up to `size` bytes; fewer only at the end of the file or on a read error (see failed()).
    std::size_t read(void* destination, std::size_t size);
    bool failed() const { return failed_; }

private:
    bool refill();

    NativeHandle handle_ = kInvalidHandle;
    std::uint64_t bufferStart_ = 0;  // file position of buffer_[0]
    std::size_t bufferFill_ = 0;
    std::size_t cursor_ = 0;
    std::uint64_t systemPosition_ = 0;  // where the handle itself stands
    bool failed_ = false;
    unsigned char buffer_[kBufferSize];
};

class OutputFile {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    bool create(const char* path);
    // Like create, but fails if anything exists at `path` already (see createNewForWrite).
    bool createNew(const char* path);
    bool isOpen() const { return handle_ != kInvalidHandle; }
    // False once any write has failed; the system's reason is in lastErrorText().
    bool write(const void* source, std::size_t size);
    // Writes what is buffered and closes; false if anything could not be written.
    bool close();
    // Closes without writing what is still buffered.
    void abandon();

private:
    bool flush();

    NativeHandle handle_ = kInvalidHandle;
    std::size_t fill_ = 0;
    bool failed_ = false;
    unsigned char buffer_[kBufferSize];
};

}  // namespace platform
