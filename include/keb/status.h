// The outcome of a call that can fail, as a value: success, or the kind of failure and the system's
// own words for it ("Permission denied", "Input/output error"). A Status owns its text, so it stays
// valid however many calls follow; success carries no text and costs no allocation.
//
// A read error and an early end of file are different kinds: the first is the system failing to
// deliver bytes that are there, the second a file that holds fewer bytes than it claims.
#pragma once

#include <memory>
#include <string>

namespace keb {

class Status {
public:
    enum class Code {
        Ok,
        NotFound,        // nothing at the path
        NotArchive,      // the file is there but the format does not accept it
        EndOfFile,       // the file ended before the bytes it claims to hold
        IoError,         // the system failed to read or write
        NoSpace,         // the volume is full
        Unsupported,     // the system does not do this here (the caller falls back)
        InvalidArgument, // the caller asked for something the format or system cannot do
        Cancelled,       // the caller cancelled the call
    };

    Status() = default;
    static Status ok() { return Status(); }
    static Status error(Code code, std::string message) { return Status(code, std::move(message)); }
    static Status ioError(std::string message) { return Status(Code::IoError, std::move(message)); }
    static Status endOfFile(std::string message = "Unexpected end of file") {
        return Status(Code::EndOfFile, std::move(message));
    }

    Status(const Status& other) : code_(other.code_), message_(other.message_ ? copy(*other.message_) : nullptr) {}
    Status& operator=(const Status& other) {
        if (this != &other) {
            code_ = other.code_;
            message_ = other.message_ ? copy(*other.message_) : nullptr;
        }
        return *this;
    }
    Status(Status&&) noexcept = default;
    Status& operator=(Status&&) noexcept = default;

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    bool isEndOfFile() const { return code_ == Code::EndOfFile; }
    bool isIoError() const { return code_ == Code::IoError; }
    // The system's words, "" for success.
    const char* message() const { return message_ ? message_->c_str() : ""; }

private:
    Status(Code code, std::string message) : code_(code), message_(copy(std::move(message))) {}
    static std::unique_ptr<std::string> copy(std::string text) { return std::make_unique<std::string>(std::move(text)); }

    Code code_ = Code::Ok;
    std::unique_ptr<std::string> message_;
};

}  // namespace keb
