// Writes one archive entry to a file under the current working directory: opens the directories its
// name holds one part at a time, creating them where missing and never passing through a link, then
// has the archive's reader copy the data in blocks of platform::kDataBlockSize, decoded on the way
// when the entry is stored inverted. Each block is read straight into the output file's buffer, so
// memory stays the same whatever the entry's size. The name must already have passed
// checkEntryName.
//
// A name not yet taken is created directly. Whatever else the name holds (a file, a link, a hard
// link, a FIFO, a device) is never opened: the data goes to a new temporary file beside it, which
// replaces it only once it is complete, so a failure leaves the old one exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keb/archive_reader.h"
#include "keb/format.h"
#include "keb/platform/disk.h"
#include "keb/platform/file_stream.h"
#include "keb/platform/platform.h"
#include "tool/name_charset.h"

namespace keb {

enum class ExtractStatus {
    Extracted,
    SameAsArchive,   // the output path is the archive being read: nothing touched
    LinkInPath,      // a directory part of the name is a link (see ExtractResult::link): nothing touched
    CannotCreate,    // the output file could not be created
    DataTruncated,   // the archive ended inside the data: only the bytes read were written
    WriteFailed,     // the output could not be written in full; what was at the name is as it was
    ReadFailed,      // reading the archive failed; what was at the name is as it was
    Kept,            // with keepExisting: something stood at the name already and was left alone
};

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Extracted;
    std::uint64_t bytesWritten = 0;
    const char* reason = "";  // the system's words for CannotCreate, WriteFailed and ReadFailed
    const char* link = "";    // for LinkInPath: the leading part of the name that is a link
};

class EntryExtractor {
public:
    static constexpr std::size_t kBlockSize = platform::kDataBlockSize;

    // `archive` identifies the archive file, so that no entry can be written over it. With
    // `keepExisting`, a file (or link, or anything but a directory) already at an entry's name is
    // left as it is instead of being replaced. Files are created, written, renamed and removed
    // through `disk`.
    explicit EntryExtractor(const platform::FileIdentity& archive, bool keepExisting = false,
                            platform::Disk& disk = platform::systemDisk())
        : archive_(archive), keepExisting_(keepExisting), disk_(disk), output_(disk) {}
    ~EntryExtractor() { closeDirectories(0); }
    EntryExtractor(const EntryExtractor&) = delete;
    EntryExtractor& operator=(const EntryExtractor&) = delete;

    // Writes the data of `entry`, which `archive` has just read, at `name`.
    ExtractResult extractEntry(const DirectoryEntry& entry, const char* name, ArchiveReader& archive);

private:
    // A name has at most one directory part for every two of its bytes.
    static constexpr std::size_t kMaxDepth = kMaxLocalName / 2 + 1;

    bool enterDirectory(const char* name, std::size_t leafStart, ExtractResult& result);
    void closeDirectories(std::size_t depth);
    const char* keepReason(const Status& status);

    platform::FileIdentity archive_;
    bool keepExisting_;
    platform::Disk& disk_;
    platform::OutputFile output_;
    // The entry's name as a native path.
    char path_[kMaxLocalName + 1] = {};
    // The directory that the previous entry went to, as its parts joined by the native separator,
    // with one open handle per part (handles_[k] for dir_[0, ends_[k])): entries of one directory
    // usually follow each other, so each directory is opened once, not once per file.
    char dir_[kMaxLocalName + 1] = {};
    std::size_t ends_[kMaxDepth] = {};
    platform::NativeHandle handles_[kMaxDepth] = {};
    std::size_t depth_ = 0;
    // The same for the entry being extracted, built before it is compared with the above.
    char next_[kMaxLocalName + 1] = {};
    std::size_t nextEnds_[kMaxDepth] = {};
    std::size_t nameEnds_[kMaxDepth] = {};  // where each part ends in the entry's own name
    char temporary_[platform::kTemporaryNameSize] = {};
    char reason_[160] = {};
    char link_[kMaxLocalName + 1] = {};
};

}  // namespace keb
