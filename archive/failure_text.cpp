// Every reason's words (keb/failure_text.h), and those of refusalReason (keb/names.h),
// openFailureText and walkEndText (keb/archive_open.h): the one place where the library's failures
// become English. Each is the text that kebunpack or kebpack has always printed.
#include "keb/failure_text.h"

#include "keb/archive_open.h"
#include "keb/names.h"

namespace keb {

namespace {

// Wraps the text in single quotes as it stands; every caller passes text already made printable by
// shownName or shownBytes, or a name the event carries ready to show.
std::string quoted(const std::string& shown) { return "'" + shown + "'"; }

// A name field that is too long to read, of a walk or of an entry an edit would keep.
std::string nameFieldTooLong(std::uint64_t size) {
    // The 512 is written into the text rather than taken from a constant. For example, a size of
    // 600 gives "its name field of 600 bytes is longer than 512".
    return "its name field of " + std::to_string(size) + " bytes is longer than 512";
}

// A stored name that is not valid in the code page `codePage` (as shown).
std::string notValidIn(const char* codePage) { return "its name is not valid in code page '" + std::string(codePage) + "'"; }

// Entries are counted from one for people, from zero in the event. For example, index 0 of a count
// of 3 gives "entry 1 of 3".
std::string entryOf(const EntryEvent& event) {
    // The index is widened to 64 bits before one is added, so the largest 32-bit index prints as
    // 4294967296 and cannot wrap to 0.
    return "entry " + std::to_string(static_cast<std::uint64_t>(event.index) + 1) + " of " + std::to_string(event.count);
}

}  // namespace

// Gives the clause that follows "Refusing to extract 'name': " or "Can't pack ...: ". Safe has
// words too, so every enumerator maps to some text.
const char* refusalReason(NameVerdict verdict) {
    switch (verdict) {
        case NameVerdict::Safe: return "it is safe";
        case NameVerdict::Empty: return "its name is empty";
        case NameVerdict::ControlCharacter: return "the name holds control characters";
        case NameVerdict::Absolute: return "the name is an absolute path";
        case NameVerdict::Colon: return "the name holds a drive or stream colon";
        case NameVerdict::ParentDirectory: return "the name climbs out of the current directory";
        case NameVerdict::TrailingDotOrSpace: return "a part of the name ends in a dot or space";
        case NameVerdict::DeviceName: return "the name is a device name";
        case NameVerdict::NoFileName: return "the name ends in a separator or '.' and names no file";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer. It
    // gets a generic clause instead of an empty one.
    return "the name is not allowed";
}

// None breaks out to the empty string below, so a caller can print the result only when it is not
// empty.
std::string openFailureText(OpenFailure failure, const char* shownPath, const char* reason) {
    const std::string path = shownPath;
    switch (failure) {
        case OpenFailure::None: break;
        case OpenFailure::CantOpen: return "Can't open KEB file '" + path + "'...";
        case OpenFailure::NotKeb: return "File '" + path + "' is not correct KEB file...";
        // `reason` is appended as it stands and must point to a string. The period after it ends
        // the sentence.
        case OpenFailure::ReadFailed: return "Can't read KEB file '" + path + "': " + reason + ".";
    }
    return std::string();
}

std::string openFailureReasonText(const char* shownPath, const char* reason) {
    // A null or empty reason gives no line at all, so the caller prints nothing where the system
    // gave no words.
    if (reason == nullptr || reason[0] == '\0') return std::string();
    return "The KEB file '" + std::string(shownPath) + "' cannot be opened: " + reason + ".";
}

// Only a cut-short directory and a failed read have words; every other status gives the empty
// string. The index is zero-based: index 4 of a count of 10 gives "truncated at entry 5 of 10".
std::string walkEndText(EntryStatus status, const char* shownPath, std::uint32_t index, std::uint32_t count,
                        const char* reason) {
    if (status == EntryStatus::DirectoryTruncated) {
        return "Directory of KEB file '" + std::string(shownPath) + "' is truncated at entry " +
               std::to_string(static_cast<std::uint64_t>(index) + 1) + " of " + std::to_string(count) + ".";
    }
    // A failed read is worded exactly as a read that fails while the archive is being opened, with
    // the same "Can't read KEB file" sentence.
    if (status == EntryStatus::ReadFailed) return openFailureText(OpenFailure::ReadFailed, shownPath, reason);
    return std::string();
}

// Gives the subject-less clause for an entry's problem, which problemLine places after its own
// lead-in. `codePage` is used only for NotInCodePage.
std::string problemText(const EntryEvent& event, const char* codePage) {
    switch (event.problem) {
        case EntryProblem::None: break;
        case EntryProblem::NameFieldTooLong: return nameFieldTooLong(event.nameFieldSize);
        case EntryProblem::NotInCodePage:
            // The bytes decode, but the result would hold a separator, dot or control character
            // that the stored bytes do not.
            if (event.conversion == NameConversion::Disguised) {
                return "in code page '" + std::string(codePage) +
                       "' its name would hold a separator, dot or control character its bytes do not";
            }
            // The decoded name would pass 1536 bytes. The figure is fixed text, like the 512
            // above.
            if (event.conversion == NameConversion::TooLong) {
                return "in code page '" + std::string(codePage) + "' its name is longer than 1536 bytes";
            }
            return notValidIn(codePage);
        case EntryProblem::EmptyName: return refusalReason(NameVerdict::Empty);
        case EntryProblem::UnsafeName: return refusalReason(event.verdict);
        case EntryProblem::SameAsArchive: return "it is the KEB file being read";
        case EntryProblem::LinkInPath: return quoted(shownName(event.part)) + " is a link";
        case EntryProblem::UnderFile: return "an earlier entry makes " + quoted(shownName(event.part)) + " a file";
        case EntryProblem::IsDirectory: return "earlier entries make it a directory";
        case EntryProblem::PartTooLong: return "a part of its name is longer than this system allows";
        case EntryProblem::CannotMakeDirectory: return "can't create directory " + quoted(shownName(event.part));
        case EntryProblem::CannotCreate: return "can't create the file";
        case EntryProblem::CannotWrite: return "can't write the file";
        case EntryProblem::DataTruncated:
            // `bytes` is how much data the archive held and `size` is what the directory promised.
            // For example, 100 and 250 give "100 of 250 bytes were in the KEB file".
            return std::to_string(event.bytes) + " of " + std::to_string(event.size) + " bytes were in the KEB file";
        case EntryProblem::CannotRead: return "can't read it from the KEB file";
    }
    return std::string();
}

// Chooses the lead-in by how far the entry got. Problems found before a name exists say
// "Skipping". Names refused for safety or as the archive itself say "Refusing to extract". Clashes
// between entries say "Can't extract". Failures of the system carry its message. Every line but
// None ends with a period.
std::string problemLine(const EntryEvent& event, const char* shownArchive, const char* codePage) {
    const std::string shown = quoted(event.shownName);
    // The system's message is fetched once up front. Only CannotMakeDirectory, CannotCreate,
    // CannotWrite and CannotRead use it.
    const std::string system = event.status.message();
    std::string line;
    switch (event.problem) {
        case EntryProblem::None: return std::string();
        case EntryProblem::NameFieldTooLong:
        // With the name field unreadable or empty there is no name to show, so the entry is named
        // by its position instead.
        case EntryProblem::EmptyName: line = "Skipping " + entryOf(event) + ": " + problemText(event, codePage); break;
        case EntryProblem::NotInCodePage:
            // The name could not be converted, so the stored bytes themselves are shown.
            line = "Skipping " + quoted(shownBytes(event.storedName, event.storedNameSize)) + ": " +
                   problemText(event, codePage);
            break;
        case EntryProblem::UnsafeName:
        case EntryProblem::SameAsArchive:
        case EntryProblem::LinkInPath: line = "Refusing to extract " + shown + ": " + problemText(event, codePage); break;
        case EntryProblem::UnderFile:
        case EntryProblem::IsDirectory:
        case EntryProblem::PartTooLong: line = "Can't extract " + shown + ": " + problemText(event, codePage); break;
        case EntryProblem::CannotMakeDirectory:
            // The part that could not be made comes from event.part, so the line names both that
            // directory and the file it was for.
            line = "Can't create directory " + quoted(shownName(event.part)) + " for file " + shown + ": " + system;
            break;
        case EntryProblem::CannotCreate: line = "Can't create file " + shown + ": " + system; break;
        case EntryProblem::CannotWrite: line = "Can't write file " + shown + ": " + system; break;
        case EntryProblem::DataTruncated: line = "File " + shown + " is truncated: " + problemText(event, codePage); break;
        case EntryProblem::CannotRead:
            line = "Can't read file " + shown + " from KEB file " + quoted(shownArchive) + ": " + system;
            break;
    }
    // The period is added here once, so no case above ends its text with one.
    return line + ".";
}

// Gives the clause for a problem of the whole run, without the archive's name, which
// runProblemLine adds in front.
std::string runProblemText(const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::NoSpace:
            // For example, needed 5000 with available 1200 gives "5000 bytes are needed, 1200
            // bytes are free".
            return std::to_string(event.needed) + " bytes are needed, " + std::to_string(event.available) +
                   " bytes are free";
        case RunEventKind::NoRoomForFiles:
            return std::to_string(event.needed) + " files and directories are to be made, the volume has room for " +
                   std::to_string(event.available);
        case RunEventKind::WalkEnded:
            if (event.walkStatus == EntryStatus::ReadFailed) return "its directory can't be read";
            // Every walk status other than ReadFailed is worded as a truncated directory, the
            // index counted from one.
            return "its directory is truncated at entry " + std::to_string(static_cast<std::uint64_t>(event.index) + 1) +
                   " of " + std::to_string(event.count);
    }
    return std::string();
}

std::string runProblemLine(const RunEvent& event, const char* shownArchive, const char* reason) {
    switch (event.kind) {
        case RunEventKind::NoSpace:
            return "Not enough space to extract KEB file " + quoted(shownArchive) + ": " + runProblemText(event) + ".";
        case RunEventKind::NoRoomForFiles:
            return "Not enough room to extract KEB file " + quoted(shownArchive) + ": " + runProblemText(event) + ".";
        case RunEventKind::WalkEnded: {
            // A walk ends at a read that failed, or else at a directory cut short.
            const EntryStatus status =
                event.walkStatus == EntryStatus::ReadFailed ? EntryStatus::ReadFailed : EntryStatus::DirectoryTruncated;
            // `reason` only shows in the read-failure sentence; for a truncated directory
            // walkEndText ignores it.
            return walkEndText(status, shownArchive, event.index, event.count, reason);
        }
    }
    return std::string();
}

// Gives the clause that explains why kebpack skipped or refused something. Some reasons share
// words: IsArchive and NamedArchive, and NameTooLong and EntryNameTooLong.
std::string packReasonText(const PackEvent& event) {
    // `detail` carries the code page's name. A null detail becomes empty text, so the
    // concatenations below stay well defined.
    const std::string codePage = event.detail != nullptr ? event.detail : "";
    switch (event.reason) {
        case PackReason::None: break;
        case PackReason::IsArchive: return "it is the KEB file being written";
        case PackReason::IsTemplate: return "it is the template KEB file";
        case PackReason::IsTemporary: return "it is a temporary file left by an interrupted run";
        case PackReason::EmptyDirectory: return "KEB files hold no directories";
        case PackReason::NameTooLong: return "the name is longer than 511 bytes";
        case PackReason::NamesTooLong: return "the names in it would be longer than 511 bytes";
        case PackReason::Backslash: return "a file or directory name in it holds a backslash";
        case PackReason::UnsafeName: return refusalReason(event.verdict);
        case PackReason::NamedArchive: return "it is the KEB file being written";
        case PackReason::Loop: return "it is a link back into a directory being packed";
        case PackReason::SameName: return "another file is packed under the same name";
        case PackReason::NotInCodePage: return "code page '" + codePage + "' cannot hold its name";
        case PackReason::DisguisedInCodePage:
            return "in code page '" + codePage + "' its name would hold a separator, dot or control character";
        case PackReason::NotRoundTrip:
            // `other` holds the name as it would be decoded again. It is shown through shownName,
            // so bytes that cannot be printed stay readable.
            return "in code page '" + codePage + "' its name would read back as " +
                   quoted(shownName(std::string(event.other)));
        case PackReason::EntryNameTooLong: return "the name is longer than 511 bytes";
        case PackReason::BeyondOffsets: return "its data would lie beyond the first 4 GiB of the KEB file";
        // 4294967295 is the largest count an unsigned 32-bit field holds.
        case PackReason::TooManyFiles: return "a KEB file holds at most 4294967295";
        case PackReason::KeptNameFieldTooLong: return nameFieldTooLong(event.size);
        case PackReason::KeptNameEmpty: return refusalReason(NameVerdict::Empty);
        case PackReason::KeptUnsafeName: return refusalReason(event.verdict);
        case PackReason::KeptNotInCodePage: return notValidIn(codePage.c_str());
        case PackReason::KeptDataPastEnd: return "its data runs past the end of the KEB file";
        case PackReason::NoMatch: return "no entry matches it";
        case PackReason::OnlyExcluded: return "it matches only entries that are excluded";
        case PackReason::PathUnreadable: return "the path can't be examined";
        case PackReason::FileUnreadable: return "the file can't be opened";
        case PackReason::NotFileOrDirectory: return "it is neither a file nor a directory";
        case PackReason::CopyFailed: return "its data can't be read";
        case PackReason::FileChanged: return "it changed while being packed";
        case PackReason::CantOpen: return "the KEB file can't be opened";
        case PackReason::NotKeb: return "it is not a correct KEB file";
        case PackReason::ReadFailed: return "the KEB file can't be read";
        case PackReason::DirectoryTruncated:
            // Counted from one: an index of 9 with a count of 20 gives "truncated at entry 10 of
            // 20".
            return "its directory is truncated at entry " + std::to_string(static_cast<std::uint64_t>(event.index) + 1) +
                   " of " + std::to_string(event.count);
        case PackReason::ArchiveChanged: return "it changed while being edited";
        case PackReason::TargetIsDirectory: return "it is a directory";
        case PackReason::TargetNotRegular: return "it is not a regular file";
        case PackReason::CantWrite: return "the KEB file can't be written";
        case PackReason::Cancelled: return "the run was cancelled";
        case PackReason::NoEntryAt:
            // For example, an index of 7 with a count of 5 gives "there is no entry 8 among 5".
            return "there is no entry " + std::to_string(static_cast<std::uint64_t>(event.index) + 1) + " among " +
                   std::to_string(event.count);
        case PackReason::FileAndFolder:
            return "it and " + quoted(shownName(std::string(event.other))) + " would make one name a file and a folder";
    }
    // Reached by None and by any value outside the enumerators. The empty string lets the caller
    // print nothing.
    return std::string();
}

}  // namespace keb
