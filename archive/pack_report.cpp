/*
 * PackReport turns each happening of a pack or edit run into a PackEvent and hands it to the
 * listener, mostly through tell(), which also keeps the first refusal or failure as a status code
 * and words. outcome() later reads that state: success once written() has been told, otherwise the
 * first problem kept, otherwise a generic I/O error. The named methods only differ in which event
 * fields they fill, so a listener must read each field by the event's kind and reason.
 */
#include "archive/pack_report.h"

namespace keb {

// Only the first Refused or Failed event is kept; later ones never overwrite it, and other kinds
// (Skipped, Waiting, Started, Written and so on) never set it.
void PackReport::tell(PackEvent& event) {
    if (firstProblem_ == Status::Code::Ok) {
        if (event.kind == PackEventKind::Refused) {
            firstProblem_ = Status::Code::InvalidArgument;
            firstWords_ = "a file or entry was refused";
        } else if (event.kind == PackEventKind::Failed) {
            // A cancellation is recorded as Cancelled whatever status came with it, so the reason
            // wins over the system's words.
            if (event.reason == PackReason::Cancelled) {
                firstProblem_ = Status::Code::Cancelled;
                firstWords_ = "cancelled";
            } else if (!event.status.isOk()) {
                firstProblem_ = event.status.code();
                firstWords_ = event.status.message();
            } else {
                firstProblem_ = Status::Code::InvalidArgument;
                firstWords_ = "a file or archive is not as it should be";
            }
        }
    }
    listener_.event(event);
}

void PackReport::skipped(PackReason reason, const std::string& found) {
    PackEvent event(PackEventKind::Skipped, reason);
    event.name = found;
    tell(event);
}

void PackReport::refused(PackReason reason, const std::string& name) {
    PackEvent event(PackEventKind::Refused, reason);
    event.name = name;
    tell(event);
}

void PackReport::refusedName(const std::string& found, NameVerdict verdict) {
    PackEvent event(PackEventKind::Refused, PackReason::UnsafeName);
    event.name = found;
    event.verdict = verdict;
    tell(event);
}

void PackReport::refusedInCodePage(PackReason reason, const std::string& found, const char* codePage,
                                   const std::string& readBack) {
    PackEvent event(PackEventKind::Refused, reason);
    event.name = found;
    event.detail = codePage;
    event.other = readBack;
    tell(event);
}

void PackReport::tooManyFiles(std::uint64_t count) {
    PackEvent event(PackEventKind::Refused, PackReason::TooManyFiles);
    event.count = count;
    tell(event);
}

// There is no field of its own for the stored name field, so it travels in event.size.
void PackReport::keptRefused(PackReason reason, const std::string& name, std::uint32_t index, std::uint32_t count,
                             std::uint32_t nameField, NameVerdict verdict, const char* codePage) {
    PackEvent event(PackEventKind::Refused, reason);
    event.name = name;
    event.index = index;
    event.count = count;
    event.size = nameField;
    event.verdict = verdict;
    event.detail = codePage;
    tell(event);
}

void PackReport::entryRefused(PackReason reason, const char* archive, std::uint32_t index, std::uint64_t count) {
    PackEvent event(PackEventKind::Refused, reason);
    event.archive = archive;
    event.index = index;
    event.count = count;
    tell(event);
}

void PackReport::refusedBeside(PackReason reason, const std::string& name, const std::string& other) {
    PackEvent event(PackEventKind::Refused, reason);
    event.name = name;
    event.other = other;
    tell(event);
}

void PackReport::deleteNameRefused(PackReason reason, const char* archive, const std::string& typed,
                                   const std::string& entry) {
    PackEvent event(PackEventKind::Refused, reason);
    event.archive = archive;
    event.name = typed;
    event.other = entry;
    tell(event);
}

void PackReport::fileFailed(PackReason reason, std::string_view name, const Status& status) {
    PackEvent event(PackEventKind::Failed, reason);
    event.name = name;
    event.status = status;
    tell(event);
}

void PackReport::archiveFailed(PackReason reason, const char* archive, const Status& status) {
    PackEvent event(PackEventKind::Failed, reason);
    event.archive = archive;
    event.status = status;
    tell(event);
}

void PackReport::archiveNotRead(OpenFailure failure, const char* archive, const Status& status) {
    // Any failure other than CantOpen and NotKeb is reported as ReadFailed.
    PackReason reason = PackReason::ReadFailed;
    if (failure == OpenFailure::CantOpen) reason = PackReason::CantOpen;
    if (failure == OpenFailure::NotKeb) reason = PackReason::NotKeb;
    // Not an archive is the file's fault, not the system's: no words of the system go with it.
    archiveFailed(reason, archive, reason == PackReason::NotKeb ? Status() : status);
}

void PackReport::walkEnded(EntryStatus status, const char* archive, std::uint32_t index, std::uint32_t count,
                           const Status& reason) {
    // Only a truncated directory keeps its own reason; every other entry status becomes
    // ReadFailed, and only then is the system's status attached.
    PackEvent event(PackEventKind::Failed,
                    status == EntryStatus::DirectoryTruncated ? PackReason::DirectoryTruncated : PackReason::ReadFailed);
    event.archive = archive;
    event.index = index;
    event.count = count;
    if (event.reason == PackReason::ReadFailed) event.status = reason;
    tell(event);
}

void PackReport::caseTwins(const std::string& first, const std::string& second) {
    PackEvent event(PackEventKind::CaseTwins);
    event.name = first;
    event.other = second;
    tell(event);
}

void PackReport::waiting(const char* archive) {
    PackEvent event(PackEventKind::Waiting);
    event.archive = archive;
    tell(event);
}

void PackReport::started(PackOperation operation, std::uint64_t count, const char* archive) {
    PackEvent event(PackEventKind::Started);
    event.operation = operation;
    event.count = count;
    event.archive = archive;
    tell(event);
}

// Goes to the listener directly rather than through tell(), so these events are never kept as the
// run's first problem.
void PackReport::changed(PackEventKind kind, const std::string& name) {
    PackEvent event(kind);
    event.name = name;
    listener_.event(event);
}

// The Replacing event is told first, then the listener is asked whether it has cancelled; commit
// gives up the temporary file when this returns false.
bool PackReport::replacing(const char* archive) {
    PackEvent event(PackEventKind::Replacing);
    event.archive = archive;
    tell(event);
    return !listener_.cancelled();
}

void PackReport::written(const char* archive, std::uint64_t size) {
    PackEvent event(PackEventKind::Written);
    event.archive = archive;
    event.size = size;
    // Set before the event is told; from then on outcome() reports success even if problems were
    // kept earlier.
    written_ = true;
    tell(event);
}

void PackReport::otherNames(const char* archive, std::uint64_t links) {
    PackEvent event(PackEventKind::OtherNames);
    event.archive = archive;
    event.count = links;
    tell(event);
}

// Always returns false, so a caller can end a failed run with one return statement.
bool PackReport::notWritten(const char* archive) {
    PackEvent event(PackEventKind::NotWritten);
    event.archive = archive;
    tell(event);
    return false;
}

// Checked in this order: a written archive wins over any kept problem, and a run with no kept
// problem that still wrote nothing reports IoError with "the archive was not written".
Status PackReport::outcome() const {
    if (written_) return Status::ok();
    if (firstProblem_ == Status::Code::Ok) return Status::error(Status::Code::IoError, "the archive was not written");
    return Status::error(firstProblem_, firstWords_);
}

}  // namespace keb
