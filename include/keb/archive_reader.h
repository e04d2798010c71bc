// Reads a KEB archive: accepts or rejects the file, then walks its directory one record at a time.
// Nothing here writes to disk or prints; damage is returned as a status and the caller decides what
// to say about it and whether the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keb/format.h"
#include "keb/platform/file_stream.h"

namespace keb {

enum class EntryStatus {
    Ok,
    // The name field is longer than the reader takes. The record was skipped; the walk can go on.
    NameTooLong,
    // The file ends inside the record (fixed part or name field). The walk cannot go on.
    DirectoryTruncated,
    // Reading the record failed (see readError()). The walk cannot go on.
    ReadFailed,
};

class ArchiveReader {
public:
    // Opens the archive for reading without denying other processes access.
    Status open(const char* path);
    // Applies the acceptance rules and reads the header. On false the archive has been closed; a
    // failure to read it, rather than a file that is no archive, leaves readError() set.
    bool accept();
    // Reads the next record and decodes its name (see name()). Leaves the stream past the name field
    // and records that position for resumeWalk().
    EntryStatus readEntry(DirectoryEntry& entry);
    // Moves the stream back to the next record after an extraction has moved it to the entry's data.
    void resumeWalk() { stream_.seek(nextRecord_); }
    // Starts the walk again at the first record.
    void rewind() { nextRecord_ = directoryBase_; }
    // The system's words for a failed read (accept() or ReadFailed), or null when none failed.
    const char* readError() const { return readError_[0] != '\0' ? readError_ : nullptr; }
    void close() { stream_.close(); }

    const ArchiveHeader& header() const { return header_; }
    std::uint32_t entryCount() const { return header_.entryCount; }
    std::uint64_t directoryBase() const { return directoryBase_; }
    std::uint64_t fileLength() const { return fileLength_; }
    // The decoded name of the last record read: the name field up to its first zero byte, or all of
    // it when it holds none. Always zero-terminated.
    const char* name() const { return name_; }
    std::size_t nameSize() const { return nameSize_; }

    // The archive stream, shared with extraction.
    platform::InputFile& stream() { return stream_; }

private:
    bool reject();
    EntryStatus cutShort();

    platform::InputFile stream_;
    ArchiveHeader header_;
    std::uint64_t directoryBase_ = 0;
    std::uint64_t fileLength_ = 0;
    std::uint64_t nextRecord_ = 0;
    std::size_t nameSize_ = 0;
    char readError_[160] = {};
    // The first 512 bytes are scanned here for the marker, and every decoded name later lives here;
    // the extra byte terminates a name field of the full 512 bytes that holds no zero of its own.
    char name_[kMaxNameField + 1] = {};
};

}  // namespace keb
