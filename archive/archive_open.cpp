#include "keb/archive_open.h"

namespace keb {

OpenFailure openArchive(ArchiveReader& reader, const char* typedPath) {
    if (!reader.open(typedPath)) return OpenFailure::CantOpen;
    if (const Status accepted = reader.accept(); !accepted) {
        // A file too short for its header is no archive; any other failure is the system's.
        const bool notKeb = accepted.code() == Status::Code::NotArchive || accepted.isEndOfFile();
        return notKeb ? OpenFailure::NotKeb : OpenFailure::ReadFailed;
    }
    return OpenFailure::None;
}

std::string openFailureText(OpenFailure failure, const char* shownPath, const char* reason) {
    const std::string path = shownPath;
    switch (failure) {
        case OpenFailure::None: break;
        case OpenFailure::CantOpen: return "Can't open KEB file '" + path + "'...";
        case OpenFailure::NotKeb: return "File '" + path + "' is not correct KEB file...";
        case OpenFailure::ReadFailed: return "Can't read KEB file '" + path + "': " + reason + ".";
    }
    return std::string();
}

std::string walkEndText(EntryStatus status, const char* shownPath, std::uint32_t index, std::uint32_t count,
                        const char* reason) {
    if (status == EntryStatus::DirectoryTruncated) {
        return "Directory of KEB file '" + std::string(shownPath) + "' is truncated at entry " +
               std::to_string(static_cast<std::uint64_t>(index) + 1) + " of " + std::to_string(count) + ".";
    }
    if (status == EntryStatus::ReadFailed) return openFailureText(OpenFailure::ReadFailed, shownPath, reason);
    return std::string();
}

}  // namespace keb
