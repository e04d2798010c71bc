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
    bufferStart_ = 0;
    bufferFill_ = 0;
    cursor_ = 0;
    systemPosition_ = 0;
    failed_ = false;
}

void InputFile::seek(std::uint64_t position) {
    if (position >= bufferStart_ && position - bufferStart_ <= bufferFill_) {
        cursor_ = static_cast<std::size_t>(position - bufferStart_);
        return;
    }
    bufferStart_ = position;
    bufferFill_ = 0;
    cursor_ = 0;
}

bool InputFile::refill() {
    const std::uint64_t position = tell();
    bufferStart_ = position;
    bufferFill_ = 0;
    cursor_ = 0;
    if (systemPosition_ != position) {
        if (!seekTo(handle_, position)) {
            failed_ = true;
            return false;
        }
        systemPosition_ = position;
    }
    const std::int64_t got = readSome(handle_, buffer_, kBufferSize);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    bufferFill_ = static_cast<std::size_t>(got);
    systemPosition_ += static_cast<std::uint64_t>(got);
    return got > 0;
}

std::size_t InputFile::read(void* destination, std::size_t size) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    std::size_t done = 0;
    while (done < size) {
        if (cursor_ == bufferFill_ && !refill()) break;
        std::size_t take = bufferFill_ - cursor_;
        if (take > size - done) take = size - done;
        std::memcpy(out + done, buffer_ + cursor_, take);
        cursor_ += take;
        done += take;
    }
    return done;
}

bool OutputFile::create(const char* path) {
    abandon();
    failed_ = false;
    fill_ = 0;
    if (!createForWrite(path, handle_)) {
        handle_ = kInvalidHandle;
        return false;
    }
    return true;
}

bool OutputFile::createNew(const char* path) {
    abandon();
    failed_ = false;
    fill_ = 0;
    if (!createNewForWrite(path, handle_)) {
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

}  // namespace platform
