#include "keb/platform/file_stream.h"

#include <cstring>

namespace keb::platform {

Disk& systemDisk() {
    static SystemDisk disk;
    return disk;
}

Status InputFile::open(const char* path) {
    close();
    Status opened = openForRead(path, handle_);
    if (!opened) handle_ = kInvalidHandle;
    return opened;
}

void InputFile::open(ReadSource& source) {
    close();
    source_ = &source;
}

void InputFile::close() {
    if (handle_ != kInvalidHandle) disk_->closeFile(handle_);
    handle_ = kInvalidHandle;
    source_ = nullptr;
    forget();
}

Transfer MemorySource::readAt(std::uint64_t position, void* buffer, std::size_t size) {
    Transfer got;
    if (position >= size_) return got;
    const std::size_t left = size_ - static_cast<std::size_t>(position);
    got.bytes = size < left ? size : left;
    std::memcpy(buffer, data_ + position, got.bytes);
    return got;
}

void InputFile::forget() {
    position_ = 0;
    systemPosition_ = 0;
    status_ = Status();
    for (std::size_t i = 0; i < kWindows; ++i) {
        windows_[i].start = 0;
        windows_[i].fill = 0;
    }
    recent_ = &windows_[0];
}

InputFile::Window* InputFile::windowHolding() {
    for (std::size_t i = 0; i < kWindows; ++i) {
        Window& window = windows_[i];
        if (position_ >= window.start && position_ - window.start < window.fill) {
            recent_ = &window;
            return &window;
        }
    }
    return nullptr;
}

InputFile::Window* InputFile::windowAtPosition() {
    if (Window* window = windowHolding()) return window;
    // A read that runs on past the end of the recent window (the walk through the directory, or
    // the copy of a long entry) continues in that same window, so the other one keeps its bytes.
    // Any other read takes the window not used last.
    Window* window = recent_;
    if (position_ != recent_->start + recent_->fill) window = recent_ == &windows_[0] ? &windows_[1] : &windows_[0];
    window->start = position_;
    window->fill = 0;
    recent_ = window;
    window->fill = readDirect(window->bytes, kBufferSize);
    return window->fill > 0 ? window : nullptr;
}

RangeResult InputFile::copyRangeTo(OutputFile& out, std::uint64_t position, std::uint64_t size) {
    if (source_ != nullptr) {
        // No handle for the system to copy from: the bytes pass through the windows.
        seek(position);
        std::uint64_t copied = 0;
        const CopyOutcome outcome = copyData(*this, out, size, OutputFile::kBufferSize, copyBytes, copied);
        if (outcome == CopyOutcome::Done) return {RangeCopy::Done, Status()};
        if (outcome == CopyOutcome::WriteFailed) return {RangeCopy::WriteFailed, out.status()};
        if (outcome == CopyOutcome::ReadFailed) return {RangeCopy::ReadFailed, status_};
        return {RangeCopy::ShortRead, Status()};
    }
    RangeResult result = out.appendRange(handle_, position, size);
    systemPosition_ = ~std::uint64_t{0};  // wherever the copy left the handle, no read begins there
    return result;
}

void InputFile::fail(Status status) {
    // The first failure is the one to report; later ones follow from it.
    if (status_.isOk()) status_ = std::move(status);
}

void InputFile::clearFailure() {
    status_ = Status();
    systemPosition_ = ~std::uint64_t{0};
}

void InputFile::copyBytes(unsigned char* destination, const unsigned char* source, std::size_t size) {
    std::memcpy(destination, source, size);
}

std::size_t InputFile::readDirect(unsigned char* destination, std::size_t size) {
    if (source_ != nullptr) {
        Transfer got = source_->readAt(position_, destination, size);
        if (!got.status) {
            fail(std::move(got.status));
            return 0;
        }
        // A source that claims more than it was asked for is broken; its bytes are not trusted.
        if (got.bytes > size) {
            fail(Status::ioError("The archive's reader gave more bytes than asked for"));
            return 0;
        }
        return got.bytes;
    }
    if (systemPosition_ != position_) {
        Status sought = seekTo(handle_, position_);
        if (!sought) {
            fail(std::move(sought));
            return 0;
        }
        systemPosition_ = position_;
    }
    Transfer got = disk_->readSome(handle_, destination, size);
    if (!got.status) {
        fail(std::move(got.status));
        return 0;
    }
    systemPosition_ += got.bytes;
    return got.bytes;
}

std::size_t InputFile::read(void* destination, std::size_t size, CopyFunction copy) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        // A large read goes past the windows, once its bytes are no longer in one: read into the
        // destination and decoded where it lies. (Plain bytes need no pass at all.)
        if (size >= kDirectReadMinimum && windowHolding() == nullptr) {
            const std::size_t got = readDirect(out + done, size - done);
            if (got == 0) break;
            if (copy != copyBytes) copy(out + done, out + done, got);
            position_ += got;
            done += got;
            continue;
        }
        Window* window = windowAtPosition();
        if (window == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(position_ - window->start);
        std::size_t take = window->fill - at;
        if (take > size - done) take = size - done;
        copy(out + done, window->bytes + at, take);
        position_ += take;
        done += take;
    }
    return done;
}

Status OutputFile::create(const char* path) {
    NativeHandle handle = kInvalidHandle;
    Status created = createForWrite(path, handle);
    start(created ? handle : kInvalidHandle, false);
    return created;
}

void OutputFile::adopt(NativeHandle handle) { start(handle, false); }

void OutputFile::start(NativeHandle handle, bool attached) {
    abandon();
    status_ = Status();
    fill_ = 0;
    written_ = 0;
    handle_ = handle;
    attached_ = attached;
}

bool OutputFile::writeOut(const void* source, std::size_t size) {
    Status written = disk_->writeAll(handle_, source, size);
    if (!written && status_.isOk()) status_ = std::move(written);
    written_ += size;
    return status_.isOk();
}

bool OutputFile::flush() {
    if (fill_ > 0 && status_.isOk()) writeOut(buffer_->bytes, fill_);
    fill_ = 0;
    return status_.isOk();
}

bool OutputFile::write(const void* source, std::size_t size) {
    if (!status_.isOk()) return false;
    if (size > kBufferSize - fill_) {
        if (!flush()) return false;
        if (size >= kBufferSize) return writeOut(source, size);
    }
    std::memcpy(buffer_->bytes + fill_, source, size);
    fill_ += size;
    return true;
}

unsigned char* OutputFile::reserve(std::size_t size) {
    if (size > kBufferSize - fill_ && !flush()) return nullptr;
    return status_.isOk() ? buffer_->bytes + fill_ : nullptr;
}

RangeResult OutputFile::appendRange(NativeHandle from, std::uint64_t position, std::uint64_t size) {
    if (!flush()) return {RangeCopy::WriteFailed, status_};
    RangeResult result = disk_->copyRange(from, position, handle_, size);
    if (result.outcome == RangeCopy::WriteFailed) status_ = result.status;
    return result;
}

bool OutputFile::finish(unsigned mode) {
    if (handle_ == kInvalidHandle || !flush()) return false;
    Status finished = disk_->finishFile(handle_, mode);
    if (!finished && status_.isOk()) status_ = std::move(finished);
    return status_.isOk();
}

bool OutputFile::close() {
    if (handle_ == kInvalidHandle) return status_.isOk();
    flush();
    if (!attached_) {
        Status closed = disk_->closeFile(handle_);
        if (!closed && status_.isOk()) status_ = std::move(closed);
    }
    handle_ = kInvalidHandle;
    attached_ = false;
    return status_.isOk();
}

void OutputFile::abandon() {
    if (handle_ != kInvalidHandle && !attached_) disk_->closeFile(handle_);
    handle_ = kInvalidHandle;
    attached_ = false;
    fill_ = 0;
}

void OutputFile::attach(NativeHandle handle) { start(handle, true); }

bool OutputFile::detach() {
    if (handle_ == kInvalidHandle) return status_.isOk();
    const bool flushed = flush();
    handle_ = kInvalidHandle;
    attached_ = false;
    return flushed;
}

CopyOutcome copyData(InputFile& in, OutputFile& out, std::uint64_t size, std::size_t block,
                     InputFile::CopyFunction copy, std::uint64_t& copied) {
    copied = 0;
    // A small plain entry that a window holds whole (the common case among many small files) is
    // written from the window with one call, not copied into the output's buffer first.
    if (copy == InputFile::copyBytes && size > 0 && size <= block && size < InputFile::kDirectReadMinimum &&
        in.isOpen() && out.isOpen() && out.fill_ == 0 && out.status_.isOk()) {
        const InputFile::Window* window = in.windowAtPosition();
        const std::uint64_t at = window == nullptr ? 0 : in.position_ - window->start;
        if (window != nullptr && window->fill - at >= size) {
            if (!out.writeOut(window->bytes + at, static_cast<std::size_t>(size))) return CopyOutcome::WriteFailed;
            in.position_ += size;
            copied = size;
            return CopyOutcome::Done;
        }
    }
    if (copy == InputFile::copyBytes && size >= kInSystemMinimum && in.hasHandle() && out.isOpen()) {
        // What is buffered goes first, so that the system appends at the right place. The input's
        // position is passed explicitly: its handle stays where the windows expect it.
        if (!out.flush()) return CopyOutcome::WriteFailed;
        bool lineUp = (in.position_ - out.written_) % kInSystemAlignment == 0;
        constexpr std::uint64_t kStep = 1u << 30;
        while (copied < size) {
            const std::uint64_t left = size - copied;
            const std::size_t want = static_cast<std::size_t>(left < kStep ? left : kStep);
            Transfer got;
            if (lineUp) {
                got = out.disk_->copyInSystem(in.handle_, in.position_, out.handle_, want);
                // Refused (a pipe, another file system): not asked again for this entry.
                if (!got.status) lineUp = false;
            }
            if (!lineUp) got = out.disk_->spliceInSystem(in.handle_, in.position_, out.handle_, want);
            // Refused, failed or at the end of the input: the blocks below take over from here, and
            // meet the end or the error themselves.
            if (!got.status || got.bytes == 0) break;
            in.position_ += got.bytes;
            out.written_ += got.bytes;
            copied += got.bytes;
        }
    }
    while (copied < size) {
        const std::uint64_t left = size - copied;
        std::size_t want = left < block ? static_cast<std::size_t>(left) : block;
        // Blocks end where the file's offset is a multiple of the buffer's size, so that every
        // write after the first lies on that boundary, and the system's cache keeps the file in
        // large pieces. (Linux, ext4: an archive of an inverted 256 MiB entry, written 72 bytes off
        // every block, behind its header and directory, was read back afterwards 1.4 times as
        // slowly as the same bytes written in aligned blocks.)
        const std::size_t boundary = out.roomToBoundary();
        if (want > boundary) want = boundary;
        unsigned char* room = out.reserve(want);
        if (room == nullptr) return CopyOutcome::WriteFailed;
        const std::size_t got = in.read(room, want, copy);
        out.commit(got);
        copied += got;
        if (got < want) return in.failed() ? CopyOutcome::ReadFailed : CopyOutcome::ShortRead;
    }
    return CopyOutcome::Done;
}

}  // namespace keb::platform
