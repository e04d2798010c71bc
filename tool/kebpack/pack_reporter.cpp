/*
 * Prints kebpack's texts on out_, plus a few warnings and reasons on err_. The command-line
 * methods print fixed texts with the typed values escaped. event() dispatches each PackEvent by
 * kind, and refused and failed dispatch by reason, each choosing the sentence and how the name is
 * shown. State carries between events: operation_ from Started picks the Added line, codePage_
 * converts stored names, archive_ and shown_ cache the archive's escaped path, and held_, set at
 * Replacing, is what cancelled() reports.
 */
#include "tool/kebpack/pack_reporter.h"

#include <cerrno>
#include <cstring>

#include "keb/failure_text.h"
#include "tool/common/archive_report.h"
#include "tool/common/shared_messages.h"
#include "tool/kebpack/pack_messages.h"

namespace keb {
namespace {

// Found names are printed as found; the empty name of the working directory ("." typed) as ".".
std::string shownFound(std::string_view name) {
    // An empty name becomes "."; any other is escaped by shownName.
    return name.empty() ? std::string(".") : shownName(std::string(name));
}

// Copies a view into a string for the helpers that take one.
std::string text(std::string_view name) { return std::string(name); }

}  // namespace

void PackPrinter::banner() { std::fputs(packmsg::kBanner, out_); }

void PackPrinter::usage(const char* programPath, bool full) {
    std::fprintf(out_, packmsg::kUsage, shownProgramName(programPath).c_str());
    // The plain usage is always printed; the edit forms and later options only with --help.
    if (!full) return;
    const char* name = programName(programPath);
    // kUsageEdit has two %s, one for each edit form, so the name is passed twice.
    std::fprintf(out_, packmsg::kUsageEdit, name, name);
}

void PackPrinter::unknownOption(const char* option) {
    std::fprintf(out_, packmsg::kUnknownOption, shownName(option).c_str());
}

void PackPrinter::conflictingOptions(const char* first, const char* second) {
    std::fprintf(out_, packmsg::kConflictingOptions, shownName(first).c_str(), shownName(second).c_str());
}

void PackPrinter::unknownCodePage(const char* name) {
    std::fprintf(out_, packmsg::kUnknownCodePage, shownName(name).c_str());
}

void PackPrinter::unsuitedCodePage(const char* name) {
    std::fprintf(out_, packmsg::kUnsuitedCodePage, shownName(name).c_str());
}

void PackPrinter::cantUseDirectory(const char* typed, const char* reason) {
    std::fprintf(out_, packmsg::kCantUseDirectory, shownName(typed).c_str(), reason);
}

void PackPrinter::print(const char* format, const std::string& first) { std::fprintf(out_, format, first.c_str()); }

const std::string& PackPrinter::held(std::string_view name) {
    // assign reuses name_'s capacity. The reference returned is valid until the next call.
    name_.assign(name.data(), name.size());
    return name_;
}

const char* PackPrinter::shownArchive(const char* archive) {
    // A null archive is shown as an empty string.
    if (archive == nullptr) return "";
    // The cache compares contents (std::string against const char*), so re-escaping happens only
    // for a different path or on the first call.
    if (shown_.empty() || archive_ != archive) {
        archive_ = archive;
        shown_ = shownName(archive);
    }
    return shown_.c_str();
}

void PackPrinter::event(const PackEvent& event) {
    switch (event.kind) {
        case PackEventKind::Skipped:
            // An empty directory gets its own sentence; every other skip gets the general one.
            std::fprintf(out_, event.reason == PackReason::EmptyDirectory ? packmsg::kSkipEmptyDirectory : packmsg::kSkip,
                         shownFound(event.name).c_str(), packReasonText(event).c_str());
            break;
        case PackEventKind::Refused: refused(event); break;
        case PackEventKind::Failed: failed(event); break;
        case PackEventKind::CaseTwins:
            std::fprintf(out_, packmsg::kCaseTwins, shownName(text(event.name)).c_str(),
                         shownName(text(event.other)).c_str());
            break;
        case PackEventKind::Waiting:
            std::fprintf(out_, packmsg::kWaitingForLock, shownArchive(event.archive));
            // Said now, not when the run ends: the user sees why nothing happens.
            std::fflush(out_);
            break;
        case PackEventKind::Started: {
            // Remembered for the later Added lines: "Packing file" when packing, "Adding file"
            // when updating.
            operation_ = event.operation;
            const char* format = packmsg::kPacking;
            if (event.operation == PackOperation::Update) format = packmsg::kUpdating;
            if (event.operation == PackOperation::Delete) format = packmsg::kDeleting;
            // The count is narrowed to 32 bits to match %u.
            std::fprintf(out_, format, static_cast<unsigned>(static_cast<std::uint32_t>(event.count)),
                         shownArchive(event.archive));
            break;
        }
        case PackEventKind::Added:
            print(operation_ == PackOperation::Pack ? packmsg::kPackingFile : packmsg::kAddingFile,
                  shownStoredName(codePage_, held(event.name)));
            break;
        case PackEventKind::Replaced:
            print(packmsg::kReplacingFile, shownStoredName(codePage_, held(event.name)));
            break;
        case PackEventKind::Deleted: print(packmsg::kDeletingFile, shownName(text(event.name))); break;
        case PackEventKind::Replacing: {
            errno = 0;
            const bool flushed = std::fflush(out_) == 0;
            // Output counts as held only if the flush worked, the stream has no error, and
            // standard output was not closed at start. Otherwise cancelled() returns true and the
            // run is cancelled before the archive is replaced.
            held_ = flushed && !std::ferror(out_) && !outputClosed_;
            break;
        }
        case PackEventKind::Written:
            std::fprintf(out_, packmsg::kWritten, shownArchive(event.archive), decimal(event.size).c_str());
            break;
        case PackEventKind::NotWritten: std::fprintf(out_, packmsg::kNotWritten, shownArchive(event.archive)); break;
        case PackEventKind::OtherNames:
            // This warning goes to err_, not out_.
            std::fprintf(err_, packmsg::kOtherNames, shownArchive(event.archive), decimal(event.count).c_str());
            break;
    }
}

void PackPrinter::refused(const PackEvent& event) {
    // The reasons are the library's words (keb/failure_text.h); the sentences around them, kebpack's.
    const std::string reason = packReasonText(event);
    // Entry indexes are zero-based and shown one-based: index 0 of 5 reads "entry 1 of 5".
    const auto number = static_cast<unsigned>(event.index + 1);
    const auto count = static_cast<unsigned>(static_cast<std::uint32_t>(event.count));
    // Found names use shownFound and stored names the code page. Kept old names are escaped as
    // they are, except KeptNotInCodePage, whose bytes cannot be converted and go through
    // shownBytes.
    switch (event.reason) {
        case PackReason::NameTooLong:
        case PackReason::NamesTooLong:
        case PackReason::Backslash:
        case PackReason::UnsafeName:
        case PackReason::NamedArchive:
        case PackReason::Loop:
        case PackReason::SameName:
        case PackReason::NotInCodePage:
        case PackReason::DisguisedInCodePage:
        case PackReason::NotRoundTrip:
            std::fprintf(out_, packmsg::kRefused, shownFound(event.name).c_str(), reason.c_str());
            break;
        case PackReason::EntryNameTooLong:
        case PackReason::BeyondOffsets:
            std::fprintf(out_, packmsg::kRefused, shownStoredName(codePage_, text(event.name)).c_str(), reason.c_str());
            break;
        case PackReason::TooManyFiles:
            std::fprintf(out_, packmsg::kTooManyFiles, decimal(event.count).c_str(), reason.c_str());
            break;
        case PackReason::KeptNameFieldTooLong:
        case PackReason::KeptNameEmpty: std::fprintf(out_, packmsg::kKeepEntry, number, count, reason.c_str()); break;
        case PackReason::KeptUnsafeName:
        case PackReason::KeptDataPastEnd:
            std::fprintf(out_, packmsg::kKeepRefused, shownName(text(event.name)).c_str(), reason.c_str());
            break;
        case PackReason::KeptNotInCodePage:
            std::fprintf(out_, packmsg::kKeepRefused, shownBytes(event.name.data(), event.name.size()).c_str(),
                         reason.c_str());
            break;
        case PackReason::NoMatch:
            std::fprintf(out_, packmsg::kNoMatch, shownArchive(event.archive), shownName(text(event.name)).c_str());
            break;
        case PackReason::OnlyExcluded:
            std::fprintf(out_, packmsg::kOnlyExcluded, shownName(text(event.other)).c_str(),
                         shownArchive(event.archive), shownName(text(event.name)).c_str());
            break;
        // Any reason not listed prints nothing here.
        default: break;
    }
}

void PackPrinter::failed(const PackEvent& event) {
    // Read once and used only by the cases that show the system's words.
    const char* system = event.status.message();
    switch (event.reason) {
        case PackReason::PathUnreadable:
            std::fprintf(out_, packmsg::kCantPack, shownName(text(event.name)).c_str(), system);
            break;
        case PackReason::FileUnreadable:
            std::fprintf(out_, packmsg::kCantPack, shownFound(event.name).c_str(), system);
            break;
        case PackReason::NotFileOrDirectory:
            std::fprintf(out_, packmsg::kCantPack, shownFound(event.name).c_str(), packReasonText(event).c_str());
            break;
        case PackReason::CopyFailed:
            std::fprintf(out_, packmsg::kCantPack, shownStoredName(codePage_, text(event.name)).c_str(), system);
            break;
        case PackReason::FileChanged:
            std::fprintf(out_, packmsg::kCantPack, shownStoredName(codePage_, text(event.name)).c_str(),
                         packReasonText(event).c_str());
            break;
        case PackReason::CantOpen:
            reportOpenFailure(out_, OpenFailure::CantOpen, shownArchive(event.archive), system);
            // A failed open is told twice: the sentence on out_, and its reason on err_.
            reportOpenFailureReason(err_, OpenFailure::CantOpen, shownArchive(event.archive), system);
            break;
        case PackReason::NotKeb: reportOpenFailure(out_, OpenFailure::NotKeb, shownArchive(event.archive), system); break;
        case PackReason::ReadFailed:
            reportOpenFailure(out_, OpenFailure::ReadFailed, shownArchive(event.archive), system);
            break;
        case PackReason::DirectoryTruncated:
            reportWalkEnd(out_, EntryStatus::DirectoryTruncated, shownArchive(event.archive), event.index,
                          static_cast<std::uint32_t>(event.count), system);
            break;
        case PackReason::ArchiveChanged:
            // A changed archive is reported as a failed read, with the library's reason in place
            // of a system message.
            reportOpenFailure(out_, OpenFailure::ReadFailed, shownArchive(event.archive), packReasonText(event).c_str());
            break;
        case PackReason::TargetIsDirectory:
        case PackReason::TargetNotRegular:
            std::fprintf(out_, packmsg::kCantWriteArchive, shownArchive(event.archive), packReasonText(event).c_str());
            break;
        case PackReason::CantWrite:
            std::fprintf(out_, packmsg::kCantWriteArchive, shownArchive(event.archive), system);
            break;
        case PackReason::Cancelled:
            // Only standard output lost cancels a run of kebpack.
            std::fprintf(out_, packmsg::kCantWriteArchive, shownArchive(event.archive), packmsg::kOutputLost);
            break;
        default: break;
    }
}

}  // namespace keb
