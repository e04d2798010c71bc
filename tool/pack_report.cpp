/*
 * Prints the reports that packing and editing share to a stdio stream. Refusals of a layout use
 * kebpack's packmsg texts, while failures reading an existing archive use kebunpack's own msg
 * texts. Each function returns what its caller acts on next: whether to go on, whether a walk
 * ends, or the exit status of a run that wrote nothing.
 */
#include "tool/pack_report.h"

#include "tool/main_flow.h"
#include "tool/messages.h"
#include "tool/name_charset.h"
#include "tool/pack_messages.h"
#include "tool/pack_tree.h"

namespace keb {

// Widening to unsigned long long picks one std::to_string overload, whatever type std::uint64_t is
// on the platform.
std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

bool reportLayout(std::FILE* out, const LayoutCheck& check, const ArchiveWriter& layout) {
    switch (check.problem) {
        case LayoutProblem::None: return true;
        case LayoutProblem::TooManyEntries:
            // The count is printed with %s through decimal, so a count past 4294967295 shows in
            // full.
            std::fprintf(out, packmsg::kTooManyFiles, decimal(layout.entryCount()).c_str());
            break;
        case LayoutProblem::NameTooLong:
            std::fprintf(out, packmsg::kRefused, shownStoredName(layout.entry(check.entry).name).c_str(),
                         packmsg::kNameTooLong);
            break;
        case LayoutProblem::BeyondOffsets:
            std::fprintf(out, packmsg::kRefused, shownStoredName(layout.entry(check.entry).name).c_str(),
                         packmsg::kBeyondOffsets);
            break;
    }
    return false;
}

bool openArchiveHead(std::FILE* out, const char* typedPath, const char* shownPath, ArchiveReader& reader,
                     ArchiveHead& head) {
    if (!reader.open(typedPath)) {
        std::fprintf(out, msg::kCantOpen, shownPath);
        return false;
    }
    // The identity and head are read only after the file is accepted, and a failure at either step
    // reaches the single report below.
    Status status = reader.accept();
    if (status) {
        reader.identity(head.identity);
        status = reader.readHead(head.preamble, head.header);
    }
    if (!status) {
        // Only an I/O failure carries the system's words; any other failure means the bytes are
        // not taken as a KEB file.
        if (status.isIoError()) {
            std::fprintf(out, msg::kCantRead, shownPath, status.message());
        } else {
            std::fprintf(out, msg::kNotKeb, shownPath);
        }
        return false;
    }
    return true;
}

bool walkEnds(std::FILE* out, EntryStatus status, const ArchiveReader& reader, const char* shownPath,
              std::uint32_t index) {
    if (status == EntryStatus::DirectoryTruncated) {
        // The index is zero-based, so a directory cut short at its first record prints 1.
        std::fprintf(out, msg::kDirectoryTruncated, shownPath, index + 1, reader.entryCount());
        return true;
    }
    if (status == EntryStatus::ReadFailed) {
        std::fprintf(out, msg::kCantRead, shownPath, reader.error().message());
        return true;
    }
    return false;
}

int notWritten(std::FILE* out, const char* shownPath) {
    std::fprintf(out, packmsg::kNotWritten, shownPath);
    // The same stop status covers every run that leaves the archive unwritten.
    return kExitStopped;
}

}  // namespace keb
