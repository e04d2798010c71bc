/*
 * Holds pieces of data that are appended and read back later by their Place. A piece goes into an
 * in-memory string while that string stays within kMemoryLimit, and otherwise into a holding file.
 * The file is created in directoryPath_ on the first append that needs it, and then reused. Pieces
 * of both kinds can mix. appendStream copies a source in 64 KiB blocks and moves a piece into the
 * file if it outgrows memory partway through. clear releases the memory and both handles.
 */
#include "archive/held_data.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace keb {

HeldData::~HeldData() { clear(); }

void HeldData::clear() {
    // Swapping with an empty string frees the capacity, which resize or clear would keep.
    std::string().swap(memory_);
    if (file_ != platform::kInvalidHandle) platform::closeHandle(file_);
    file_ = platform::kInvalidHandle;
    if (directory_.handle != platform::kInvalidHandle) platform::closeDirectory(directory_.handle);
    directory_.handle = platform::kInvalidHandle;
    fileSize_ = 0;
}

Status HeldData::openFile() {
    // Both handles are kept once opened, and a failure resets them to invalid, so a later call
    // tries again.
    if (file_ != platform::kInvalidHandle) return Status();
    if (directory_.handle == platform::kInvalidHandle) {
        if (Status opened = platform::openDirectory(directoryPath_.c_str(), directory_.handle); !opened) {
            directory_.handle = platform::kInvalidHandle;
            return opened;
        }
        directory_.path = directoryPath_.c_str();
    }
    if (Status made = platform::createHoldingFileIn(directory_, target_.c_str(), file_); !made) {
        file_ = platform::kInvalidHandle;
        return made;
    }
    return Status();
}

Status HeldData::writeFile(const void* data, std::size_t size) {
    // Seeking to fileSize_ before each write is needed because read() moves the same handle's
    // position.
    if (Status sought = platform::seekTo(file_, fileSize_); !sought) return sought;
    if (Status written = disk_.writeAll(file_, data, size); !written) return written;
    fileSize_ += size;
    return Status();
}

Status HeldData::append(const void* data, std::size_t size, Place& place) {
    // A piece that fits whole goes to memory even after the file is in use.
    if (memory_.size() + size <= kMemoryLimit) {
        place.inFile = false;
        place.offset = memory_.size();
        memory_.append(static_cast<const char*>(data), size);
        return Status();
    }
    if (Status opened = openFile(); !opened) return opened;
    place.inFile = true;
    place.offset = fileSize_;
    return writeFile(data, size);
}

Status HeldData::appendFile(const char* path, Place& place, std::uint64_t& size) {
    platform::NativeHandle input;
    if (Status opened = platform::openForRead(path, input); !opened) return opened;
    struct Closer {
        platform::NativeHandle handle;
        ~Closer() { platform::closeHandle(handle); }
    } closer{input};
    std::uint64_t length = 0;
    if (Status measured = platform::fileLength(input, length); !measured) return measured;
    // Read to its end, whatever length it said: what is held is the file as it was read.
    const auto read = [input](void* buffer, std::size_t wanted, std::size_t& got) {
        const platform::Transfer transfer = platform::readSome(input, buffer, wanted);
        got = transfer.bytes;
        return transfer.status;
    };
    // The source is unbounded here, so the length only chooses where the piece starts, and size
    // returns the bytes actually read.
    return appendStream(read, length, false, place, size);
}

Status HeldData::appendReader(const std::function<Status(void*, std::size_t, std::size_t&)>& read,
                              std::uint64_t size, Place& place, std::uint64_t& got) {
    return appendStream(read, size, true, place, got);
}

Status HeldData::appendStream(const std::function<Status(void*, std::size_t, std::size_t&)>& read,
                              std::uint64_t expected, bool bounded, Place& place, std::uint64_t& got) {
    const std::size_t memoryBefore = memory_.size();
    const std::uint64_t fileBefore = fileSize_;
    // undo drops what this call added to memory and moves fileSize_ back, so the next append
    // overwrites any bytes written to the file; place is left as set.
    const auto undo = [&](const Status& status) {
        memory_.resize(memoryBefore);
        fileSize_ = fileBefore;
        return status;
    };
    // Where all of what is expected fits; a bounded source may give one byte more.
    bool inFile = expected >= kMemoryLimit || memoryBefore + expected + (bounded ? 1 : 0) > kMemoryLimit;
    // Example: a bounded source expecting 100 bytes, with memoryBefore at kMemoryLimit - 100,
    // gives 100 + 100 + 1 > limit, so it starts in the file.
    if (inFile) {
        if (Status opened = openFile(); !opened) return opened;
    }
    place.inFile = inFile;
    place.offset = inFile ? fileSize_ : memoryBefore;
    constexpr std::size_t kBlock = 64 * 1024;
    const std::unique_ptr<char[]> block(new char[kBlock]);
    got = 0;
    for (;;) {
        // A bounded source is asked for one byte more than it should give at most, to find one that
        // is longer.
        const std::size_t ask =
            bounded ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, expected - std::min(got, expected) + 1))
                    : kBlock;
        std::size_t given = 0;
        // Example: with expected 100 and got 0, the ask is 101. At got 100 the ask is 1, and a
        // byte read then makes got 101, which ends the loop.
        if (Status status = read(block.get(), ask, given); !status) return undo(status);
        // A read of zero ends the piece successfully, even if got is short of expected; the caller
        // compares got.
        if (given == 0) return Status();
        given = std::min(given, ask);
        if (!inFile && memory_.size() + given > kMemoryLimit) {
            // It grew while it was read, past what memory holds: what was read moves into the file.
            if (Status opened = openFile(); !opened) return undo(opened);
            inFile = true;
            place.inFile = true;
            place.offset = fileSize_;
            // place.offset is set before the move, so it points at the moved head. The head is
            // copied out before resize drops it from memory.
            const std::string head = memory_.substr(memoryBefore);
            memory_.resize(memoryBefore);
            if (Status moved = writeFile(head.data(), head.size()); !moved) return undo(moved);
        }
        if (!inFile) {
            memory_.append(block.get(), given);
        } else if (Status written = writeFile(block.get(), given); !written) {
            return undo(written);
        }
        got += given;
        if (bounded && got > expected) return Status();  // longer than it said: the caller refuses it
    }
}

Status HeldData::read(const Place& place, std::uint64_t from, void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    // In memory, a start past the end gives got 0 and success. In the file, one seek and a single
    // read are made, so got may be less than size.
    if (!place.inFile) {
        const std::uint64_t start = place.offset + from;
        if (start >= memory_.size()) return Status();
        got = static_cast<std::size_t>(std::min<std::uint64_t>(size, memory_.size() - start));
        std::copy_n(memory_.data() + start, got, static_cast<char*>(buffer));
        return Status();
    }
    if (Status sought = platform::seekTo(file_, place.offset + from); !sought) return sought;
    const platform::Transfer read = disk_.readSome(file_, buffer, size);
    got = read.bytes;
    return read.status;
}

}  // namespace keb
