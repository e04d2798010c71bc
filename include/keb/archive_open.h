// Opening an archive and walking its directory, as every reader of this library does it: one call
// that opens and accepts, with the failure as a value, and the one rule of which record statuses end
// a walk.
#pragma once

#include "keb/archive_reader.h"

namespace keb {

enum class OpenFailure {
    None,
    CantOpen,    // the file could not be opened
    ReadFailed,  // reading it failed; reader.error() has the system's reason
    NotKeb,      // it is no KEB file the reader accepts (a file too short for its header included)
};

// Opens the archive at `typedPath` with `reader` and accepts it.
OpenFailure openArchive(ArchiveReader& reader, const char* typedPath);

// Whether a record's status ends the walk over the directory: a directory cut short, or a read
// error. Every other status leaves the walk at the next record.
constexpr bool endsWalk(EntryStatus status) {
    return status == EntryStatus::DirectoryTruncated || status == EntryStatus::ReadFailed;
}

}  // namespace keb
