#include "keb/platform/file_stream.h"

#include <cstring>

namespace keb::platform {

bool InputFile::open(const char* path) {
    close();
    if (!openForRead(path, handle_)) {
        handle_ = kInvalidHandle;
        return false;
    }
    return true;
}

void InputFile::close() {
    if (handle_ != kInvalidHandle) closeHandle(handle_);
    handle_ = kInvalidHandle;
    forget();
}

void InputFile::forget() {
    position_ = 0;
    systemPosition_ = 0;
    failed_ = false;
    errorText_[0] = '\0';
    for (Window& window : windows_) {
        window.start = 0;
        window.fill = 0;
    }
    recent_ = &windows_[0];
}

InputFile::Window* InputFile::windowHolding() {
    for (Window& window : windows_) {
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
    if (systemPosition_ != position_) {
        if (!seekTo(handle_, position_)) {
            fail();
            return nullptr;
        }
        systemPosition_ = position_;
    }
    const std::int64_t got = readSome(handle_, window->bytes, kBufferSize);
    if (got < 0) {
        fail();
        return nullptr;
    }
    window->fill = static_cast<std::size_t>(got);
    systemPosition_ += static_cast<std::uint64_t>(got);
    return got > 0 ? window : nullptr;
}

void InputFile::fail() {
    failed_ = true;
    std::strncpy(errorText_, lastErrorText(), sizeof errorText_ - 1);
    errorText_[sizeof errorText_ - 1] = '\0';
}

void InputFile::copyBytes(unsigned char* destination, const unsigned char* source, std::size_t size) {
    std::memcpy(destination, source, size);
}

std::size_t InputFile::readDirect(unsigned char* destination, std::size_t size) {
    if (systemPosition_ != position_) {
        if (!seekTo(handle_, position_)) {
            fail();
            return 0;
        }
        systemPosition_ = position_;
    }
    const std::int64_t got = readSome(handle_, destination, size);
    if (got < 0) {
        fail();
        return 0;
    }
    systemPosition_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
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

bool OutputFile::create(const char* path) { return openWith(createForWrite, path); }

void OutputFile::adopt(NativeHandle handle) {
    abandon();
    failed_ = false;
    fill_ = 0;
    written_ = 0;
    handle_ = handle;
}

bool OutputFile::openWith(bool (*openCall)(const char*, NativeHandle&), const char* path) {
    abandon();
    failed_ = false;
    fill_ = 0;
    written_ = 0;
    if (!openCall(path, handle_)) {
        handle_ = kInvalidHandle;
        return false;
    }
    return true;
}

bool OutputFile::flush() {
    if (fill_ > 0 && !failed_) {
        if (!writeAll(handle_, buffer_, fill_)) failed_ = true;
        written_ += fill_;
    }
    fill_ = 0;
    return !failed_;
}

bool OutputFile::write(const void* source, std::size_t size) {
    if (failed_) return false;
    if (size > kBufferSize - fill_) {
        if (!flush()) return false;
        if (size >= kBufferSize) {
            if (!writeAll(handle_, source, size)) failed_ = true;
            written_ += size;
            return !failed_;
        }
    }
    std::memcpy(buffer_ + fill_, source, size);
    fill_ += size;
    return true;
}

unsigned char* OutputFile::reserve(std::size_t size) {
    if (size > kBufferSize - fill_ && !flush()) return nullptr;
    return failed_ ? nullptr : buffer_ + fill_;
}

RangeCopy OutputFile::appendRange(NativeHandle from, std::uint64_t position, std::uint64_t size) {
    if (!flush()) return RangeCopy::WriteFailed;
    const RangeCopy outcome = copyRange(from, position, handle_, size);
    if (outcome == RangeCopy::WriteFailed) failed_ = true;
    return outcome;
}

bool OutputFile::close() {
    if (handle_ == kInvalidHandle) return !failed_;
    const bool flushed = flush();
    const bool closed = attached_ || closeHandle(handle_);
    handle_ = kInvalidHandle;
    attached_ = false;
    return flushed && closed;
}

void OutputFile::abandon() {
    if (handle_ != kInvalidHandle && !attached_) closeHandle(handle_);
    handle_ = kInvalidHandle;
    attached_ = false;
    fill_ = 0;
}

void OutputFile::attach(NativeHandle handle) {
    abandon();
    failed_ = false;
    fill_ = 0;
    written_ = 0;
    handle_ = handle;
    attached_ = true;
}

bool OutputFile::detach() {
    if (handle_ == kInvalidHandle) return !failed_;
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
        in.isOpen() && out.isOpen() && out.fill_ == 0 && !out.failed_) {
        const InputFile::Window* window = in.windowAtPosition();
        const std::uint64_t at = window == nullptr ? 0 : in.position_ - window->start;
        if (window != nullptr && window->fill - at >= size) {
            if (!writeAll(out.handle_, window->bytes + at, static_cast<std::size_t>(size))) {
                out.failed_ = true;
                return CopyOutcome::WriteFailed;
            }
            out.written_ += size;
            in.position_ += size;
            copied = size;
            return CopyOutcome::Done;
        }
    }
    if (copy == InputFile::copyBytes && size >= kInSystemMinimum && in.isOpen() && out.isOpen()) {
        // What is buffered goes first, so that the system appends at the right place. The input's
        // position is passed explicitly: its handle stays where the windows expect it.
        if (!out.flush()) return CopyOutcome::WriteFailed;
        bool lineUp = (in.position_ - out.written_) % kInSystemAlignment == 0;
        constexpr std::uint64_t kStep = 1u << 30;
        while (copied < size) {
            const std::uint64_t left = size - copied;
            const std::size_t want = static_cast<std::size_t>(left < kStep ? left : kStep);
            std::int64_t got = -1;
            if (lineUp) {
                got = copyInSystem(in.handle_, in.position_, out.handle_, want);
                // Refused (a pipe, another file system): not asked again for this entry.
                if (got < 0) lineUp = false;
            }
            if (got < 0) got = spliceInSystem(in.handle_, in.position_, out.handle_, want);
            // Refused, failed or at the end of the input: the blocks below take over from here, and
            // meet the end or the error themselves.
            if (got <= 0) break;
            in.position_ += static_cast<std::uint64_t>(got);
            out.written_ += static_cast<std::uint64_t>(got);
            copied += static_cast<std::uint64_t>(got);
        }
    }
    while (copied < size) {
        const std::uint64_t left = size - copied;
        const std::size_t want = left < block ? static_cast<std::size_t>(left) : block;
        unsigned char* room = out.reserve(want);
        if (room == nullptr) return CopyOutcome::WriteFailed;
        const std::size_t got = in.read(room, want, copy);
        out.commit(got);
        copied += got;
        if (got < want) return CopyOutcome::ShortRead;
    }
    return CopyOutcome::Done;
}

}  // namespace keb::platform
