// A disk for tests that fails where it is told to: the N-th write finds the volume full, the close
// of a written file fails, and reads end or fail once a number of bytes has been read. Everything
// else goes to the real disk, so the files a test looks at afterwards are real files. The system's
// own copies (file to file, through a pipe) are refused, so that every byte passes through the
// writes and reads that can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "keb/platform/disk.h"
#include "keb/status.h"

namespace keb_test {

class FakeDisk : public keb::platform::SystemDisk {
public:
    using NativeHandle = keb::platform::NativeHandle;
    using Status = keb::Status;
    using Transfer = keb::platform::Transfer;

    // The `n`-th call of writeAll from now on (1 for the next one) fails with "No space left on
    // device"; 0 for none.
    void failWrite(unsigned n) {
        failingWrite_ = n;
        writes_ = 0;
    }
    // Closing a file that has been written to fails with an I/O error.
    void failCloseOfWrittenFiles() { failClose_ = true; }
    // Once `bytes` more bytes have been read, reads give the end of the file (cut short) or fail with
    // an I/O error.
    void cutReadsAfter(std::uint64_t bytes) { limitReads(bytes, false); }
    void failReadsAfter(std::uint64_t bytes) { limitReads(bytes, true); }

    static Status noSpace() { return Status::error(Status::Code::NoSpace, "No space left on device"); }
    static Status ioError() { return Status::ioError("Input/output error"); }

    Transfer readSome(NativeHandle file, void* buffer, std::size_t size) override {
        if (!limitReads_) return SystemDisk::readSome(file, buffer, size);
        Transfer result;
        if (readBudget_ == 0) {
            if (readsFail_) result.status = ioError();
            return result;
        }
        if (size > readBudget_) size = static_cast<std::size_t>(readBudget_);
        result = SystemDisk::readSome(file, buffer, size);
        readBudget_ -= result.bytes;
        return result;
    }
    Status writeAll(NativeHandle file, const void* buffer, std::size_t size) override {
        written_.insert(file);
        if (failingWrite_ != 0 && ++writes_ == failingWrite_) return noSpace();
        return SystemDisk::writeAll(file, buffer, size);
    }
    Status closeFile(NativeHandle file) override {
        const bool written = written_.erase(file) != 0;
        Status closed = SystemDisk::closeFile(file);
        if (written && failClose_) return ioError();
        return closed;
    }
    Transfer copyInSystem(NativeHandle, std::uint64_t, NativeHandle, std::size_t) override { return refused(); }
    Transfer spliceInSystem(NativeHandle, std::uint64_t, NativeHandle, std::size_t) override { return refused(); }
    // The range passes through this disk's own reads and writes.
    keb::platform::RangeResult copyRange(NativeHandle from, std::uint64_t position, NativeHandle to,
                                         std::uint64_t size) override {
        using keb::platform::RangeCopy;
        keb::platform::RangeResult result;
        if (Status sought = keb::platform::seekTo(from, position); !sought) return {RangeCopy::ReadFailed, sought};
        static unsigned char buffer[64 * 1024];
        while (size > 0) {
            Transfer got = readSome(from, buffer, size < sizeof buffer ? static_cast<std::size_t>(size) : sizeof buffer);
            if (!got.status) return {RangeCopy::ReadFailed, got.status};
            if (got.bytes == 0) return {RangeCopy::ShortRead, Status()};
            if (Status put = writeAll(to, buffer, got.bytes); !put) return {RangeCopy::WriteFailed, put};
            size -= got.bytes;
        }
        return result;
    }

    // The next archive output is made without the system's unnamed files, as where they are missing.
    void refuseUnnamedFiles() { refuseUnnamed_ = true; }
    Status createUnnamedIn(const keb::platform::Directory& directory, NativeHandle& file) override {
        if (refuseUnnamed_) return Status::error(Status::Code::Unsupported, "Operation not supported");
        return SystemDisk::createUnnamedIn(directory, file);
    }
    // The permission bits of each private temporary file as it was created (fs::perms as unsigned).
    std::vector<unsigned> createdModes;
    Status createPrivateTemporaryIn(const keb::platform::Directory& directory, char* name, NativeHandle& file) override {
        Status made = SystemDisk::createPrivateTemporaryIn(directory, name, file);
        if (made) {
            const std::string path = std::string(directory.path) + (directory.path[0] != '\0' ? "/" : "") + name;
            createdModes.push_back(static_cast<unsigned>(std::filesystem::status(path).permissions()));
        }
        return made;
    }
    // Write access refused, as the system refuses it to a user who may not write the file.
    void refuseWriteAccess() { refuseAccess_ = true; }
    Status writeAccess(const char* path) override {
        if (refuseAccess_) return Status::error(Status::Code::IoError, "Permission denied");
        return SystemDisk::writeAccess(path);
    }
    // The order of syncs and renames: "sync" for each file synced, "replace" for each rename,
    // "sync directory" for each directory synced.
    std::vector<std::string> steps;
    Status syncFile(NativeHandle file) override {
        steps.push_back("sync");
        return SystemDisk::syncFile(file);
    }
    // Syncing a directory fails with an I/O error.
    void failDirectorySync() { failDirectorySync_ = true; }
    Status syncDirectory(const keb::platform::Directory& directory) override {
        steps.push_back("sync directory");
        if (failDirectorySync_) return ioError();
        return SystemDisk::syncDirectory(directory);
    }
    Status replaceIn(const keb::platform::Directory& directory, const char* from, const char* to) override {
        steps.push_back("replace");
        return SystemDisk::replaceIn(directory, from, to);
    }

private:
    bool refuseUnnamed_ = false;
    bool refuseAccess_ = false;
    bool failDirectorySync_ = false;
    static Transfer refused() {
        Transfer result;
        result.status = Status::error(Status::Code::Unsupported, "Operation not supported");
        return result;
    }
    void limitReads(std::uint64_t bytes, bool fail) {
        limitReads_ = true;
        readBudget_ = bytes;
        readsFail_ = fail;
    }

    unsigned failingWrite_ = 0;
    unsigned writes_ = 0;
    bool failClose_ = false;
    bool limitReads_ = false;
    std::uint64_t readBudget_ = 0;
    bool readsFail_ = false;
    std::set<NativeHandle> written_;  // files written to and not yet closed
};

}  // namespace keb_test
