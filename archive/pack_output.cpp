#include "archive/pack_output.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "keb/format.h"


namespace keb {

ArchiveOutput::~ArchiveOutput() {
    if (output_.isOpen()) giveUp();
    inFlight_.clear();
    platform::closeDirectory(directory_.handle);
}

bool ArchiveOutput::failed(PackReason reason, const Status& status) {
    report_.archiveFailed(reason, archivePath_, status);
    return false;
}

std::string splitTargetPath(const char* archivePath, std::string& directory, std::string& name) {
    // A target that is a link stays a link: the file it leads to is the one replaced.
    std::string finalPath = platform::finalPathOf(archivePath);
    const bool windows = platform::hostFileNaming() == platform::FileNaming::Windows;
    std::size_t slash = finalPath.find_last_of(windows ? "\\/:" : "/");
    directory.clear();
    if (slash == std::string::npos) {
        name = finalPath;
    } else {
        directory = finalPath.substr(0, slash + 1);
        name = finalPath.substr(slash + 1);
        // "dir/" names the directory as well as "dir"; "/" and "C:\" keep their separator.
        if (directory.size() > 1 && directory.back() != ':' && !(directory.size() == 3 && directory[1] == ':')) {
            directory.pop_back();
        }
    }
    return finalPath;
}

bool ArchiveOutput::create() {
    finalPath_ = splitTargetPath(archivePath_, directoryPath_, finalName_);
    if (const Status opened = platform::openDirectory(directoryPath_.c_str(), directory_.handle); !opened) {
        return failed(PackReason::CantWrite, opened);
    }
    directory_.path = directoryPath_.c_str();
    // What a run killed while it wrote this archive left beside it (a named temporary file, made for
    // this name by a process that has ended). While this run holds the archive's lock, no other run
    // writes one for it.
    if (lock_ != nullptr && lock_->held()) platform::removeStaleTemporariesIn(directory_, finalName_.c_str());
    if (disk_.createUnnamedIn(directory_, handle_)) {
        unnamed_ = true;
    } else {
        // Named from the start (where the system cannot make a file without a name), it is readable
        // by its owner only until it is complete and takes the permissions it is meant to have; it
        // is in the slot that a program's guard reads (Ctrl+C) from its creation on.
        inFlight_.creating();
        const Status status = disk_.createPrivateTemporaryIn(directory_, finalName_.c_str(), temporary_, handle_);
        inFlight_.named(directory_, status ? temporary_ : nullptr);
        if (!status) return failed(PackReason::CantWrite, status);
    }
    output_.adopt(handle_);
    return true;
}

bool ArchiveOutput::giveUp() {
    output_.abandon();
    // An unnamed file goes with its handle; a named one only once it has its name.
    if (temporary_[0] != '\0') disk_.removeIn(directory_, temporary_);
    inFlight_.clear();
    return false;
}

bool ArchiveOutput::writeFailed() { return writeFailed(output_.status()); }

bool ArchiveOutput::writeFailed(const Status& status) {
    failed(PackReason::CantWrite, status);
    return giveUp();
}

bool ArchiveOutput::copyFile(const PlannedEntry& entry, const std::string& path) {
    if (report_.cancelled()) {
        failed(PackReason::Cancelled);
        return giveUp();
    }
    if (const Status opened = input_.open(path.c_str()); !opened) {
        report_.fileFailed(PackReason::CopyFailed, entry.name, opened);
        return giveUp();
    }
    // The directory already holds the size measured when the files were gathered; a file that has
    // grown or shrunk since cannot be stored under it.
    std::uint64_t copied = 0;
    const platform::CopyOutcome outcome =
        platform::copyData(input_, output_, entry.size, kBlockSize,
                           entry.inverted != 0 ? copyInverted : platform::InputFile::copyBytes, copied);
    if (outcome == platform::CopyOutcome::ShortRead || outcome == platform::CopyOutcome::ReadFailed) {
        if (outcome == platform::CopyOutcome::ReadFailed) {
            report_.fileFailed(PackReason::CopyFailed, entry.name, input_.status());
        } else {
            report_.fileFailed(PackReason::FileChanged, entry.name);
        }
        input_.close();
        return giveUp();
    }
    if (outcome == platform::CopyOutcome::WriteFailed) {
        input_.close();
        return writeFailed();
    }
    unsigned char probe;
    const bool grown = input_.read(&probe, 1) != 0;
    input_.close();
    if (grown) {
        report_.fileFailed(PackReason::FileChanged, entry.name);
        return giveUp();
    }
    return true;
}

bool ArchiveOutput::copyFrom(const PlannedEntry& entry, const EntryReader& read) {
    if (report_.cancelled()) {
        failed(PackReason::Cancelled);
        return giveUp();
    }
    if (!block_) block_.reset(new unsigned char[kBlockSize]);
    std::uint64_t copied = 0;
    for (;;) {
        // One byte more than the entry needs is asked for at its end, to find a source that is longer.
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, entry.size - copied + 1));
        std::size_t got = 0;
        const Status status = read(block_.get(), ask, got);
        if (!status) {
            report_.fileFailed(PackReason::CopyFailed, entry.name, status);
            return giveUp();
        }
        if (got == 0) break;
        if (got > ask || copied + got > entry.size) {
            report_.fileFailed(PackReason::FileChanged, entry.name);
            return giveUp();
        }
        if (entry.inverted != 0) invertBytes(block_.get(), got);
        if (!output_.write(block_.get(), got)) return writeFailed();
        copied += got;
    }
    if (copied != entry.size) {
        report_.fileFailed(PackReason::FileChanged, entry.name);
        return giveUp();
    }
    return true;
}

bool ArchiveOutput::commit() {
    // A replaced archive keeps its permissions; a new one has those of any new file.
    unsigned mode = 0;
    if (platform::permissionsOf(finalPath_.c_str(), mode) || platform::newFilePermissions(mode)) {
        if (const Status set = platform::setPermissions(handle_, mode); !set) return writeFailed(set);
    }
    if (!output_.flush()) return writeFailed();
    // On the device before it takes the archive's place: a power cut after the rename must not find
    // an archive whose data was never written.
    if (const Status synced = disk_.syncFile(handle_); !synced) return writeFailed(synced);
    // The listener's last word before the archive is replaced: once it is, the run can no longer
    // end in "not written" (a program checks here that every line it printed reached its reader).
    // Asked while the file has no name yet, where it can have none, so that a run cancelled here
    // leaves nothing behind.
    if (!report_.replacing(archivePath_)) {
        failed(PackReason::Cancelled);
        return giveUp();
    }
    if (unnamed_) {
        inFlight_.creating();
        const Status named = disk_.nameUnnamedIn(directory_, handle_, finalName_.c_str(), temporary_);
        inFlight_.named(directory_, named ? temporary_ : nullptr);
        if (!named) return writeFailed(named);
    }
    if (!output_.close()) return writeFailed();
    if (lock_ != nullptr && !platform::replacesOpenFiles()) lock_->release();
    Status replaced = disk_.replaceIn(directory_, temporary_, finalName_.c_str());
    // Where an open file cannot be replaced, a run that waits for the lock may hold the archive open
    // for a moment (it takes the lock, finds this run's temporary file and lets go): tried again
    // for a while before the failure stands.
    for (int attempt = 0; !replaced && !platform::replacesOpenFiles() && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        replaced = disk_.replaceIn(directory_, temporary_, finalName_.c_str());
    }
    if (!replaced) {
        failed(PackReason::CantWrite, replaced);
        disk_.removeIn(directory_, temporary_);
    }
    inFlight_.clear();
    if (!replaced) return false;
    // The rename itself made durable. Nothing can be undone now, and the archive is complete
    // whichever name the directory keeps after a power cut (the old archive or the new one), so a
    // failure here is not reported: it could neither be mended nor change the exit status.
    disk_.syncDirectory(directory_);
    return true;
}

bool targetWritable(PackReport& report, const char* archivePath) {
    platform::PathKind kind;
    if (!platform::pathKind(archivePath, kind) || kind == platform::PathKind::File) return true;
    report.archiveFailed(kind == platform::PathKind::Directory ? PackReason::TargetIsDirectory
                                                               : PackReason::TargetNotRegular,
                         archivePath);
    return false;
}

}  // namespace keb

namespace keb {

bool writeAllowed(PackReport& report, platform::Disk& disk, const char* archivePath) {
    // Renaming over a file needs only the directory's permission, so the file's own would never be
    // asked: an archive made read-only is left alone, as other archivers leave it.
    const Status access = disk.writeAccess(archivePath);
    if (access || access.code() == Status::Code::NotFound) return true;
    report.archiveFailed(PackReason::CantWrite, archivePath, access);
    return false;
}

ArchiveLock::~ArchiveLock() { release(); }

void ArchiveLock::release() {
    if (handle_ != platform::kInvalidHandle) platform::closeHandle(handle_);
    handle_ = platform::kInvalidHandle;
    locked_ = false;
}

bool ArchiveLock::acquire(PackReport& report, const char* archivePath) {
    // The lock is on the file, and an edit ends by renaming a new file over it: a run that waited
    // may then hold the lock of a file that is no longer the archive, and takes the new one's instead.
    int pendingWaits = 0;
    for (bool told = false;;) {
        release();
        if (const Status opened = platform::openForRead(archivePath, handle_); !opened) {
            handle_ = platform::kInvalidHandle;
            // Nothing there yet (a new archive) or nothing readable: the run reports it where it
            // reads or writes the archive.
            return true;
        }
        bool locked = false;
        Status status = platform::lockFile(handle_, false, locked);
        if (status && !locked) {
            if (!told) report.waiting(archivePath);
            told = true;
            if (!platform::replacesOpenFiles()) {
                // An open handle would keep the other run from replacing the archive: tried again
                // later, with nothing held in between.
                release();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            status = platform::lockFile(handle_, true, locked);
        }
        if (!status) {
            // A file system without locks (some network ones) edits as before, unguarded.
            if (status.code() == Status::Code::Unsupported) return true;
            report.archiveFailed(PackReason::CantWrite, archivePath, status);
            return false;
        }
        if (!platform::replacesOpenFiles()) {
            // The run before may have let go of the lock only to rename its new archive over this
            // one, which an open handle here would make fail: this run waits for that rename first.
            // A rename takes a moment: a temporary file that stays for seconds is no pending rename
            // (one that a process of a number used again left, say), and no longer waited for.
            std::string directory;
            std::string name;
            splitTargetPath(archivePath, directory, name);
            const platform::Directory folder{platform::kInvalidHandle, directory.c_str()};
            if (pendingWaits < 250 && platform::replacementPendingIn(folder, name.c_str())) {
                ++pendingWaits;
                release();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
        }
        platform::FileIdentity held;
        platform::FileIdentity current;
        if (!platform::identityOfHandle(handle_, held) || !platform::identityOfPath(archivePath, current) ||
            platform::sameFile(held, current)) {
            locked_ = true;
            return true;
        }
    }
}

}  // namespace keb
