#include "platform/file_stream.h"

#include <cstring>

namespace platform {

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

InputFile::Window* InputFile::windowAtPosition() {
    for (Window& window : windows_) {
        if (position_ >= window.start && position_ - window.start < window.fill) {
            recent_ = &window;
            return &window;
        }
    }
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

std::size_t InputFile::read(void* destination, std::size_t size, CopyFunction copy) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size) {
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

bool OutputFile::createNew(const char* path) { return openWith(createNewForWrite, path); }

void OutputFile::attach(NativeHandle handle) {
    abandon();
    failed_ = false;
    fill_ = 0;
    handle_ = handle;
}

bool OutputFile::openWith(bool (*openCall)(const char*, NativeHandle&), const char* path) {
    abandon();
    failed_ = false;
    fill_ = 0;
    if (!openCall(path, handle_)) {
        handle_ = kInvalidHandle;
        return false;
    }
    return true;
}

bool OutputFile::flush() {
    if (fill_ > 0 && !failed_ && !writeAll(handle_, buffer_, fill_)) failed_ = true;
    fill_ = 0;
    return !failed_;
}

bool OutputFile::write(const void* source, std::size_t size) {
    if (failed_) return false;
    if (size > kBufferSize - fill_) {
        if (!flush()) return false;
        if (size >= kBufferSize) {
            if (!writeAll(handle_, source, size)) failed_ = true;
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

bool OutputFile::close() {
    if (handle_ == kInvalidHandle) return !failed_;
    const bool flushed = flush();
    const bool closed = closeHandle(handle_);
    handle_ = kInvalidHandle;
    return flushed && closed;
}

void OutputFile::abandon() {
    if (handle_ != kInvalidHandle) closeHandle(handle_);
    handle_ = kInvalidHandle;
    fill_ = 0;
}

CopyOutcome copyData(InputFile& in, OutputFile& out, std::uint64_t size, std::size_t block,
                     InputFile::CopyFunction copy, std::uint64_t& copied) {
    copied = 0;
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

}  // namespace platform
