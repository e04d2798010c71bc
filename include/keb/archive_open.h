// Opening an archive and walking its directory, as every reader of this library does it: one call
// that opens and accepts, with the failure as a value, and the one rule of which record statuses end
// a walk.
#pragma once

#include <cstdint>
#include <string>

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

// What a front end says of an archive that does not open, in the words kebunpack established and
// scripts know byte for byte: "Can't open KEB file '<path>'...", "File '<path>' is not correct KEB
// file..." or "Can't read KEB file '<path>': <reason>." (ReadFailed only uses `reason`, the
// system's words). One sentence without a line feed; "" for None. `shownPath` is the path as it is
// shown (keb::shownName).
std::string openFailureText(OpenFailure failure, const char* shownPath, const char* reason);
// Why an archive could not be opened (CantOpen), in the system's words, for standard error beside
// the line above, which says no more than it always has: "The KEB file '<path>' cannot be opened:
// <reason>." "" when there is no reason to give.
std::string openFailureReasonText(const char* shownPath, const char* reason);
// The same of a walk that ends at `status` on entry `index` (from 0) of `count`: "Directory of KEB
// file '<path>' is truncated at entry <index + 1> of <count>." or, for ReadFailed, the text above;
// "" for a status that does not end a walk.
std::string walkEndText(EntryStatus status, const char* shownPath, std::uint32_t index, std::uint32_t count,
                        const char* reason);

// Whether a record's status ends the walk over the directory: a directory cut short, or a read
// error. Every other status leaves the walk at the next record.
constexpr bool endsWalk(EntryStatus status) {
    return status == EntryStatus::DirectoryTruncated || status == EntryStatus::ReadFailed;
}

}  // namespace keb
