// Writes one archive entry to a file under the current working directory: creates the directories
// its name holds, then copies the data in blocks of platform::kDataBlockSize, inverting it on the way
// when the entry is stored inverted. Each block is read straight into the output file's buffer, so
// memory stays the same whatever the entry's size. The name must already have passed checkEntryName.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace keb {

enum class ExtractStatus {
    Extracted,
    SameAsArchive,   // the output path is the archive being read: nothing touched
    CannotCreate,    // the output file could not be created
    DataTruncated,   // the archive ended inside the data: only the bytes read were written
    WriteFailed,     // the output could not be written in full; it has been removed
    Kept,            // with keepExisting: something stood at the name already and was left alone
};

struct ExtractResult {
    ExtractStatus status = ExtractStatus::Extracted;
    std::uint64_t bytesWritten = 0;
    const char* reason = "";  // the system's words for CannotCreate and WriteFailed
};

class EntryExtractor {
public:
    static constexpr std::size_t kBlockSize = platform::kDataBlockSize;

    // `archive` identifies the archive file, so that no entry can be written over it. With
    // `keepExisting`, a file (or link, or anything but a directory) already at an entry's name is
    // left as it is instead of being replaced.
    explicit EntryExtractor(const platform::FileIdentity& archive, bool keepExisting = false)
        : archive_(archive), keepExisting_(keepExisting) {}

    // On return the archive stream stands wherever the copy left it; the walk moves it back itself.
    ExtractResult extractEntry(const DirectoryEntry& entry, const char* name, platform::InputFile& archive);

private:
    void createDirectories();
    const char* keepReason();

    platform::FileIdentity archive_;
    bool keepExisting_;
    platform::OutputFile output_;
    // The entry's name as a native path.
    char path_[kMaxNameField + 1] = {};
    // The directory part of the previous entry's path, whose directories have been requested
    // already: entries of one directory usually follow each other, so each directory is requested
    // once, not once per file.
    char lastDirectory_[kMaxNameField + 1] = {};
    std::size_t lastDirectorySize_ = 0;
    char reason_[160] = {};
};

}  // namespace keb
