// Inside the library: how the code that gathers files, plans an archive, writes it and edits it
// tells a PackListener what happened. Each call makes one PackEvent; the report also keeps what the
// run's Status is to be (the first refusal or failure), so that the calls need not carry it back.
// Private: not installed.
#pragma once

#include <cstdint>
#include <string>

#include "keb/archive_open.h"
#include "keb/pack.h"

namespace keb {

class PackReport {
public:
    explicit PackReport(PackListener& listener) : listener_(listener) {}

    void skipped(PackReason reason, const std::string& found);
    void refused(PackReason reason, const std::string& name);
    void refusedName(const std::string& found, NameVerdict verdict);
    void refusedInCodePage(PackReason reason, const std::string& found, const char* codePage,
                           const std::string& readBack = std::string());
    void tooManyFiles(std::uint64_t count);
    void keptRefused(PackReason reason, const std::string& name, std::uint32_t index, std::uint32_t count,
                     std::uint32_t nameField, NameVerdict verdict, const char* codePage);
    void deleteNameRefused(PackReason reason, const char* archive, const std::string& typed,
                           const std::string& entry = std::string());
    // An operation that names an entry by its place, `index`, in `archive`, of `count` entries.
    void entryRefused(PackReason reason, const char* archive, std::uint32_t index, std::uint64_t count);
    // A name that would be a file and a folder at once, with `other`.
    void refusedBeside(PackReason reason, const std::string& name, const std::string& other);
    // A file (by the name `reason` says) that failed, with the system's words or none.
    void fileFailed(PackReason reason, std::string_view name, const Status& status = Status());
    // An archive read or written (`archive`) that failed.
    void archiveFailed(PackReason reason, const char* archive, const Status& status = Status());
    void archiveNotRead(OpenFailure failure, const char* archive, const Status& status);
    void walkEnded(EntryStatus status, const char* archive, std::uint32_t index, std::uint32_t count,
                   const Status& reason);
    void caseTwins(const std::string& first, const std::string& second);
    void waiting(const char* archive);
    void started(PackOperation operation, std::uint64_t count, const char* archive);
    void changed(PackEventKind kind, const std::string& name);
    // Says the archive is complete; returns whether the listener lets it replace the target.
    bool replacing(const char* archive);
    bool cancelled() { return listener_.cancelled(); }
    void written(const char* archive, std::uint64_t size);
    // The archive replaced had `links` names: the others keep the old one.
    void otherNames(const char* archive, std::uint64_t links);
    // Says the target is as it was; returns false, for the callers' returns.
    bool notWritten(const char* archive);

    // The run's outcome: Ok once written, else the first refusal or failure told.
    Status outcome() const;

private:
    void tell(PackEvent& event);

    PackListener& listener_;
    bool written_ = false;
    Status::Code firstProblem_ = Status::Code::Ok;
    std::string firstWords_;
};

}  // namespace keb
