// The file that every archive is written through, new or edited: a temporary file beside the target
// that takes the target's place only once it is complete, so that the target is either the whole
// new archive or untouched. Private to the library.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "keb/archive_writer.h"
#include "keb/edit.h"
#include "keb/platform/disk.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"
#include "archive/pack_report.h"
#include "platform/temporary_files.h"

namespace keb {

class ArchiveLock;

// The archive being written: a temporary file beside the target (beside the file it leads to, when
// the target is a link), renamed over it once complete, and removed on any failure. Where the
// system can make a file without a name (Linux), it gets its name only when it is complete, just
// before the rename: a run killed before then leaves nothing behind. A named one is recorded for a
// program's guard (platform/temporary_files.h), and one that a killed run left is removed by the
// next run that holds the archive's lock. Dropping it without commit() removes the temporary file,
// so the archive stays as it was. Its buffers are large: make it on the heap.
class ArchiveOutput {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // `archivePath` is the target as given. The files are written, renamed and removed, and the
    // packed files read, through `disk`.
    ArchiveOutput(PackReport& report, const char* archivePath, platform::Disk& disk)
        : report_(report), archivePath_(archivePath), disk_(disk), output_(disk), input_(disk) {}
    ~ArchiveOutput();

    // The lock held on the target, let go just before the rename where the system cannot replace a
    // file that is open (Windows).
    void setLock(ArchiveLock* lock) { lock_ = lock; }
    // Creates the temporary file; reports its own failure.
    bool create();
    platform::OutputFile& file() { return output_; }
    // Appends the file at `path` as `entry` stores it; reports a failure and gives up the file. Asks
    // the listener first whether the run is cancelled.
    bool copyFile(const PlannedEntry& entry, const std::string& path);
    // Appends what `read` gives (exactly entry.size bytes, or it fails) as `entry` stores it; reports
    // a failure and gives up the file. Asks the listener first whether the run is cancelled.
    bool copyFrom(const PlannedEntry& entry, const EntryReader& read);
    // Closes the temporary file and renames it over the target; reports its own failure.
    bool commit();
    // Reports a failure to write, with the system's reason, and gives up the file; returns false.
    bool writeFailed();
    bool writeFailed(const Status& status);

private:
    bool giveUp();
    bool failed(PackReason reason, const Status& status = Status());

    PackReport& report_;
    const char* archivePath_;
    platform::Disk& disk_;
    ArchiveLock* lock_ = nullptr;
    std::string finalPath_;       // the target, links followed
    std::string directoryPath_;   // its directory ("" for the working directory)
    std::string finalName_;       // its name in that directory
    platform::Directory directory_;
    platform::NativeHandle handle_ = platform::kInvalidHandle;
    bool unnamed_ = false;
    char temporary_[platform::kTemporaryNameSize] = {};
    platform::TemporaryInFlight inFlight_;
    platform::OutputFile output_;
    platform::InputFile input_;
    std::unique_ptr<unsigned char[]> block_;  // copyFrom's, made at its first use
};

// The file an archive path leads to (links followed), and its folder ("" for the working directory)
// and name there.
std::string splitTargetPath(const char* archivePath, std::string& directory, std::string& name);

// Checks the target before any work: it may be missing or a file, which is replaced. Reports what
// else it is and returns false.
bool targetWritable(PackReport& report, const char* archivePath);

// Checks, before an existing archive is replaced, that this user may write it (`disk` asks the
// system). Reports why not and returns false.
bool writeAllowed(PackReport& report, platform::Disk& disk, const char* archivePath);

// An exclusive lock on the archive for a whole run that replaces it, so that two edits of one archive
// follow each other instead of one losing the other's change: a second run waits (saying so once)
// until the first has renamed its new archive into place, then locks that one. Released when
// dropped. Where an open file cannot be replaced (Windows), the lock is let go just before the rename
// and a waiting run polls, holding no handle between its tries; a run that opens the archive in the
// moment between can still make the rename fail, which leaves the archive as it was (exit 2). Where nothing is there yet, or the system has no locks there, there is nothing to lock.
class ArchiveLock {
public:
    ArchiveLock() = default;
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    ~ArchiveLock();

    // Returns false, having reported why, when the lock cannot be taken.
    bool acquire(PackReport& report, const char* archivePath);
    void release();
    // Whether this run holds the lock of the archive now: not where nothing was there to lock, or
    // the system keeps no locks there, nor once released.
    bool held() const { return locked_; }

private:
    platform::NativeHandle handle_ = platform::kInvalidHandle;
    bool locked_ = false;
};

// A layout's bytes into an output file.
class OutputSink : public ByteSink {
public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    bool write(const void* bytes, std::size_t size) override { return file_.write(bytes, size); }

private:
    platform::OutputFile& file_;
};

}  // namespace keb
