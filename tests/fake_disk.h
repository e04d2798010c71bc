// A disk for tests that fails where it is told to: the N-th write finds the volume full, the close
// of a written file fails, and reads end or fail once a number of bytes has been read; and that
// pretends, for extraction, a small volume, links and the archive itself at chosen names. Everything
// else goes to the real disk, so the files a test looks at afterwards are real files. The system's
// own copies (file to file, through a pipe) are refused, so that every byte passes through the
// writes and reads that can be made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>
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
        const std::lock_guard<std::mutex> lock(mutex_);
        written_.insert(file);
        if (failingWrite_ != 0 && ++writes_ == failingWrite_) return noSpace();
        return SystemDisk::writeAll(file, buffer, size);
    }
    Status closeFile(NativeHandle file) override {
        const std::lock_guard<std::mutex> lock(mutex_);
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
    Status createPrivateTemporaryIn(const keb::platform::Directory& directory, const char* target, char* name,
                                    NativeHandle& file) override {
        Status made = SystemDisk::createPrivateTemporaryIn(directory, target, name, file);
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

    // What extraction finds below its destination, pretended where the system cannot make it (Wine
    // makes no links and mounts no small volumes). Names are relative to the destination, with '/'
    // or '\\' between parts.
    //
    // The volume's free space, whatever the real one has.
    void pretendVolume(const keb::platform::VolumeSpace& space) {
        pretendVolume_ = true;
        volume_ = space;
    }
    // A link stands where the directory `name` would go: opening it as a directory part gives Link,
    // and a path through it is not reached in one call.
    void pretendLink(const std::string& name) { links_.push_back(native(name)); }
    // The archive being read stands at `name` (as a hard or symbolic link to it would): the name is
    // taken, and examining it finds the archive.
    void pretendArchiveAt(const std::string& name) { archives_.push_back(native(name)); }

    keb::Status volumeSpace(const char* path, keb::platform::VolumeSpace& space) override {
        if (!pretendVolume_) return SystemDisk::volumeSpace(path, space);
        space = volume_;
        return Status();
    }
    keb::platform::Standing standingIn(const keb::platform::Directory& directory, const char* path,
                                       std::uint64_t& size) override {
        if (isOneOf(links_, directory, path) || isOneOf(archives_, directory, path)) {
            return keb::platform::Standing::Other;
        }
        return SystemDisk::standingIn(directory, path, size);
    }
    keb::platform::PartResult openSubdirectory(const keb::platform::Directory& parent, const char* part, const char* path,
                                               NativeHandle& handle, bool known) override {
        ++reaching.directoryParts;
        if (isOneOf(links_, keb::platform::Directory(), path)) return {keb::platform::PartOutcome::Link, Status()};
        return SystemDisk::openSubdirectory(parent, part, path, handle, known);
    }
    // Every new entry's file comes through createUnfinishedIn, where a test that derives from this
    // disk meets it: also one that is created plain, listed in the run's record instead of marked.
    keb::platform::CreateResult createIn(const keb::platform::Directory& directory, const char* name,
                                         NativeHandle& file) override {
        plainCreate() = true;
        keb::platform::CreateResult created = createUnfinishedIn(directory, name, file);
        plainCreate() = false;
        return created;
    }
    keb::platform::CreateResult createUnfinishedIn(const keb::platform::Directory& directory, const char* name,
                                                   NativeHandle& file) override {
        // On two threads each create takes a moment, so that both threads get their share of a
        // batch, whichever starts first.
        if (writers_ > 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::lock_guard<std::mutex> lock(mutex_);
        ++reaching.creates;
        if (isOneOf(archives_, directory, name)) return {keb::platform::CreateOutcome::Taken, Status()};
        return plainCreate() ? SystemDisk::createIn(directory, name, file)
                             : SystemDisk::createUnfinishedIn(directory, name, file);
    }
    keb::Status examineIn(const keb::platform::Directory& directory, const char* name,
                          const keb::platform::FileIdentity& file, keb::platform::Occupant& occupant) override {
        if (isOneOf(archives_, directory, name)) {
            occupant = keb::platform::Occupant::TheFile;
            return Status();
        }
        return SystemDisk::examineIn(directory, name, file, occupant);
    }
    keb::platform::CreateResult createBeneath(const keb::platform::Directory& root, const char* path,
                                              NativeHandle& file) override {
        // A path through a pretended link is refused as the system refuses one through a real link.
        for (const std::string& link : links_) {
            if (std::string(path).rfind(link + keb::platform::nativeSeparator(), 0) == 0) {
                return {keb::platform::CreateOutcome::Failed, Status::ioError("Too many levels of symbolic links")};
            }
        }
        const keb::platform::CreateResult created = SystemDisk::createBeneath(root, path, file);
        if (created.outcome != keb::platform::CreateOutcome::Failed ||
            created.status.code() != Status::Code::Unsupported) {
            ++reaching.creates;
        }
        return created;
    }

    // Extraction keeps at most `count` directories open, instead of the system's budget.
    void holdAtMost(std::size_t count) { heldBudget_ = count; }
    std::size_t directoryHandleBudget() override {
        return heldBudget_ != 0 ? heldBudget_ : SystemDisk::directoryHandleBudget();
    }

    // Small files are created and written on `count` threads (1 unless told: then the writes come in
    // the entries' order, and failWrite's N-th write is the N-th entry's).
    void writeOnThreads(std::size_t count) { writers_ = count; }
    std::size_t smallFileWriters() override { return writers_; }

    // What reaching files cost: files created (by name in a directory, or in one call from the
    // destination, where the system has that call) and directories opened or made as a part of a name.
    struct Reaching {
        unsigned creates = 0;
        unsigned directoryParts = 0;
    };
    Reaching reaching;

private:
    // Whether this thread's create is a plain one (createIn), as it passes through createUnfinishedIn.
    static bool& plainCreate() {
        static thread_local bool plain = false;
        return plain;
    }
    static std::string native(std::string name) {
        for (char& c : name) {
            if (c == '/' || c == '\\') c = keb::platform::nativeSeparator();
        }
        return name;
    }
    // Whether `name` in `directory` (its whole path, as the platform layer spells it) is one of
    // `names`, which are relative to the destination: compared at the end of the whole path.
    static bool isOneOf(const std::vector<std::string>& names, const keb::platform::Directory& directory,
                        const char* name) {
        std::string whole = directory.path;
        if (!whole.empty() && whole.back() != keb::platform::nativeSeparator()) whole += keb::platform::nativeSeparator();
        whole += name;
        for (const std::string& candidate : names) {
            if (whole == candidate) return true;
            if (whole.size() > candidate.size() &&
                whole.compare(whole.size() - candidate.size(), candidate.size(), candidate) == 0 &&
                whole[whole.size() - candidate.size() - 1] == keb::platform::nativeSeparator()) {
                return true;
            }
        }
        return false;
    }

    bool pretendVolume_ = false;
    keb::platform::VolumeSpace volume_;
    std::vector<std::string> links_;
    std::vector<std::string> archives_;
    bool refuseUnnamed_ = false;
    bool refuseAccess_ = false;
    bool failDirectorySync_ = false;
    std::size_t heldBudget_ = 0;
    std::size_t writers_ = 1;
    std::mutex mutex_;  // the calls that extraction's second thread makes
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
