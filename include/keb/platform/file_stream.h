// Buffered binary streams over the platform's raw calls. Each owns fixed buffers, so memory stays
// the same whatever the size of the files; and seeks are lazy, so moving the archive stream back to
// where it already stands (which the directory walk does after every entry) costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "keb/platform/disk.h"
#include "keb/platform/platform.h"
#include "keb/status.h"

namespace keb::platform {

class OutputFile;
enum class CopyOutcome : int;

// An archive that is no file of its own: bytes in memory, or whatever a caller reads for the
// library (a descriptor, a stream of another language, part of a larger file). The input reads it
// at absolute positions, as it reads a file, through its windows; a source may give fewer bytes
// than asked at any position (the input asks again), and gives 0 only at its end.
class ReadSource {
public:
    virtual ~ReadSource() = default;
    // Up to `size` bytes from `position` on: how many were read (0 at the end), or the failure.
    virtual Transfer readAt(std::uint64_t position, void* buffer, std::size_t size) = 0;
    // The source's length in bytes, as a file's length: what lies past it is never asked for.
    virtual Status length(std::uint64_t& length) = 0;
};

// `size` bytes at `data`, which the caller keeps unchanged for as long as they are read.
class MemorySource : public ReadSource {
public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    Transfer readAt(std::uint64_t position, void* buffer, std::size_t size) override;
    Status length(std::uint64_t& length) override {
        length = size_;
        return Status();
    }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// The archive is read in two places by turns: the directory, one record at a time, and each entry's
// data, which usually lies far from the directory. So the input keeps two windows on the file: a
// read outside both refills one of them, and the walk and the data each keep a window of their own
// instead of throwing each other's bytes away after every entry. The windows are on the heap, made
// once with the object: an InputFile (and an ArchiveReader, which holds one) is small enough for any
// thread's stack.
class InputFile {
public:
    static constexpr std::size_t kBufferSize = 128 * 1024;

    InputFile() = default;
    // Reads through `disk` instead of the system's own (a test's fake).
    explicit InputFile(Disk& disk) : disk_(&disk) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    Status open(const char* path);
    // Reads `source` instead of a file, until close(); the caller keeps it alive until then. What
    // only a file has is missing: identity() says Unsupported, and copies go through the windows.
    void open(ReadSource& source);
    void close();
    // The disk that reads go through from now on.
    void useDisk(Disk& disk) { disk_ = &disk; }
    bool isOpen() const { return handle_ != kInvalidHandle || source_ != nullptr; }
    // Whether a file is read, through a handle the system can copy from (not a ReadSource).
    bool hasHandle() const { return handle_ != kInvalidHandle; }
    // Appends `size` bytes of this file, from `position` on, to `out`, copied by the system where it
    // can be (OutputFile::appendRange). The copy may move the handle: the next read seeks again.
    RangeResult copyRangeTo(OutputFile& out, std::uint64_t position, std::uint64_t size);

    Status length(std::uint64_t& length) const {
        return source_ != nullptr ? source_->length(length) : fileLength(handle_, length);
    }
    Status identity(FileIdentity& identity) const {
        if (source_ != nullptr) return Status::error(Status::Code::Unsupported, "The archive is read from no file");
        return identityOfHandle(handle_, identity);
    }

    void seek(std::uint64_t position) { position_ = position; }
    std::uint64_t tell() const { return position_; }

    // Moves bytes out of a window into the reader's memory; a caller can pass one that changes them
    // on the way, so that reading and decoding are one pass over the bytes. It must also work in
    // place (destination == source): a large read goes straight into the reader's memory, and is
    // decoded there.
    using CopyFunction = void (*)(unsigned char* destination, const unsigned char* source, std::size_t size);

    // Reads of at least this many bytes that begin outside both windows are read straight into the
    // caller's memory rather than through a window: one pass over the bytes fewer, and the windows
    // keep what they hold (the directory, above all).
    static constexpr std::size_t kDirectReadMinimum = 16 * 1024;

    // Reads up to `size` bytes; fewer only at the end of the file or on a read error: then status()
    // holds the failure, and is ok at the end of the file.
    std::size_t read(void* destination, std::size_t size) { return read(destination, size, copyBytes); }
    std::size_t read(void* destination, std::size_t size, CopyFunction copy);
    // The first failure of a seek or read since the file was opened (or since clearFailure()); ok
    // while none failed.
    const Status& status() const { return status_; }
    bool failed() const { return !status_.isOk(); }
    // Forgets the failure, for a caller that starts something new after one: its next short read is
    // then told apart (end of the file or failure) by what that read meets alone. The failed call may
    // have left the handle anywhere, so the next read seeks again.
    void clearFailure();

    // The plain CopyFunction: the bytes as they are.
    static void copyBytes(unsigned char* destination, const unsigned char* source, std::size_t size);

private:
    friend CopyOutcome copyData(InputFile&, OutputFile&, std::uint64_t, std::size_t, CopyFunction, std::uint64_t&);

    struct Window {
        std::uint64_t start = 0;  // file position of bytes[0]
        std::size_t fill = 0;     // bytes[0, fill) hold the file's bytes from `start` on
        // Page-aligned, like every buffer that the system copies whole pages into or out of.
        alignas(4096) unsigned char bytes[kBufferSize];
    };

    // The window that holds the byte at position_, or null.
    Window* windowHolding();
    // The window that holds the byte at position_, refilled if neither does; null at the end of
    // the file or on a read error.
    Window* windowAtPosition();
    // Reads at position_ straight into `destination`, past the windows; 0 at the end of the file or
    // on a read error.
    std::size_t readDirect(unsigned char* destination, std::size_t size);
    void forget();
    void fail(Status status);

    Disk* disk_ = &systemDisk();
    NativeHandle handle_ = kInvalidHandle;
    ReadSource* source_ = nullptr;      // read instead of handle_ when set
    std::uint64_t position_ = 0;        // where the next read begins
    std::uint64_t systemPosition_ = 0;  // where the handle itself stands
    static constexpr std::size_t kWindows = 2;
    std::unique_ptr<Window[]> windows_{new Window[kWindows]};
    Window* recent_ = &windows_[0];     // the window read from last; a refill takes the other one
    Status status_;
};

class OutputFile {
public:
    static constexpr std::size_t kBufferSize = 128 * 1024;

    OutputFile() = default;
    // Writes through `disk` instead of the system's own (a test's fake).
    explicit OutputFile(Disk& disk) : disk_(&disk) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    Status create(const char* path);
    // Takes over a file handle opened for writing elsewhere (see platform::createIn).
    void adopt(NativeHandle handle);
    bool isOpen() const { return handle_ != kInvalidHandle; }
    // The first failure of a write or the close since the file was opened; ok while none failed.
    const Status& status() const { return status_; }
    // False once any write has failed (see status()).
    bool write(const void* source, std::size_t size);
    // Room for `size` bytes (at most kBufferSize) at the end of the buffer, writing out what it
    // holds first if need be, so that a caller can fill it in place instead of filling a buffer of
    // its own and having it copied; commit() then adds the bytes actually filled. Null once any
    // write has failed.
    unsigned char* reserve(std::size_t size);
    void commit(std::size_t size) { fill_ += size; }
    // Appends `size` bytes of another file, from `position` on, after what is buffered, letting the
    // system copy them where it can (see copyRange).
    RangeResult appendRange(NativeHandle from, std::uint64_t position, std::uint64_t size);
    // Writes what is buffered, keeping the file open; false if anything could not be written.
    bool flush();
    // Writes what is buffered and marks the file whole with `mode` (platform::finishFile: for a file
    // created unfinished, once all of it is written), keeping it open; false if either failed.
    bool finish(unsigned mode);
    // Writes what is buffered and closes; false if anything could not be written.
    bool close();
    // Closes without writing what is still buffered.
    void abandon();

    // Writes into a handle that someone else opened and will close (standard output), through the
    // same buffer as a file of its own.
    void attach(NativeHandle handle);
    // Writes what is buffered and lets go of the attached handle without closing it; false if
    // anything could not be written.
    bool detach();

private:
    friend CopyOutcome copyData(InputFile&, OutputFile&, std::uint64_t, std::size_t, InputFile::CopyFunction,
                                std::uint64_t&);

    void start(NativeHandle handle, bool attached);
    bool writeOut(const void* source, std::size_t size);
    // Bytes from the end of what is buffered to the next offset in the file that is a multiple of
    // kBufferSize (1 to kBufferSize).
    std::size_t roomToBoundary() const {
        return kBufferSize - static_cast<std::size_t>((written_ + fill_) % kBufferSize);
    }

    Disk* disk_ = &systemDisk();
    NativeHandle handle_ = kInvalidHandle;
    std::uint64_t written_ = 0;  // bytes handed to the system since the file was opened: where it stands
    std::size_t fill_ = 0;
    Status status_;
    bool attached_ = false;  // handle_ is someone else's: never closed here
    // Page-aligned, as the input windows, and on the heap, made once with the object: an
    // OutputFile (and whatever holds one) is small enough for any thread's stack.
    struct Buffer {
        alignas(4096) unsigned char bytes[kBufferSize];
    };
    std::unique_ptr<Buffer> buffer_{new Buffer};
};

enum class CopyOutcome : int {
    Done,
    ShortRead,    // the input ended before `size` bytes
    ReadFailed,   // reading the input failed (see InputFile::status())
    WriteFailed,  // the output failed (see OutputFile::status())
};

// Copies `size` bytes from where `in` stands to the end of `out`, `block` bytes (at most
// OutputFile::kBufferSize) at a time, each block read through `copy` straight into the output's
// buffer. `copied` counts the bytes that reached the output: after a short read, exactly the bytes
// that were really read, never stale buffer contents.
//
// Bytes copied as they are (`copy` is InputFile::copyBytes), kInSystemMinimum or more of them, are
// first handed to the system: copied file to file (copyInSystem) when they lie at the same place
// within a page in both files, otherwise moved through a pipe, or straight into an output that is a
// pipe (spliceInSystem); where the system does neither, or stops early, the blocks carry on from
// where it stopped. (Measured on Linux, ext4: between pages that line up, the file-to-file copy
// takes 0.85 of the time of the block loop, and shares extents where the file system can; between
// pages that do not, it takes 1.2 of it, and the pipe 0.9. Into a pipe, moving the archive's pages
// by reference takes 0.6 of the time of reading and writing them.)
constexpr std::uint64_t kInSystemMinimum = 64 * 1024;
constexpr std::uint64_t kInSystemAlignment = 4096;
CopyOutcome copyData(InputFile& in, OutputFile& out, std::uint64_t size, std::size_t block,
                     InputFile::CopyFunction copy, std::uint64_t& copied);

}  // namespace keb::platform
