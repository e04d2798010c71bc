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

// openFailureText and walkEndText are with the library's other failure texts, in failure_text.cpp.

}  // namespace keb
