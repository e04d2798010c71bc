#include "tool/main_flow.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/platform.h"
#include "tool/entry_name.h"
#include "tool/extract_entry.h"
#include "tool/messages.h"

namespace keb {
namespace {

enum class Mode { List, Extract };

bool pickMode(const char* operation, Mode& mode) {
    char letter = operation[0];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter == 'l') {
        mode = Mode::List;
        return true;
    }
    if (letter == 'e') {
        mode = Mode::Extract;
        return true;
    }
    return false;
}

void printListHeader(std::FILE* out) {
    char rule[msg::kRuleWidth + 1];
    std::memset(rule, '-', msg::kRuleWidth);
    rule[msg::kRuleWidth] = '\0';
    std::fprintf(out, msg::kListHeader, "name", "size", "offset", rule);
}

// Reports an extraction that did not complete. Returns whether the entry failed.
bool reportExtraction(std::FILE* out, const ExtractResult& result, const char* shownName, std::uint32_t size) {
    switch (result.status) {
        case ExtractStatus::Extracted: return false;
        case ExtractStatus::SameAsArchive: std::fprintf(out, msg::kIsArchive, shownName); break;
        case ExtractStatus::LinkInPath: {
            char shownLink[escapedSize(kMaxNameField)];
            escapeName(result.link, shownLink);
            std::fprintf(out, msg::kLinkInPath, shownName, shownLink);
            break;
        }
        case ExtractStatus::ReadFailed: break;  // reported by the walk, which stops
        case ExtractStatus::CannotCreate: std::fprintf(out, msg::kCantCreate, shownName, result.reason); break;
        case ExtractStatus::WriteFailed: std::fprintf(out, msg::kCantWrite, shownName, result.reason); break;
        case ExtractStatus::DataTruncated: {
            char written[24];
            std::snprintf(written, sizeof written, "%llu", static_cast<unsigned long long>(result.bytesWritten));
            std::fprintf(out, msg::kDataTruncated, shownName, written, size);
            break;
        }
    }
    return true;
}

std::string decimal(std::uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

// Before anything is written: what the entries that pass the name check would write, each capped
// at the bytes the archive holds from its data position on, against the free space of the volume.
// A second pass over the directory, streamed like the walk itself. Returns the exit status when
// extraction must not start, or -1.
int checkSpace(std::FILE* out, ArchiveReader& reader, const char* archivePath) {
    const bool windowsRules = platform::windowsNameRules();
    std::uint64_t needed = 0;
    const std::uint32_t count = reader.entryCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        DirectoryEntry entry;
        const EntryStatus status = reader.readEntry(entry);
        if (status == EntryStatus::NameTooLong) continue;
        if (status != EntryStatus::Ok) break;  // the walk reports it where it stops
        if (checkEntryName(reader.name(), windowsRules) != NameVerdict::Safe) continue;
        if (entry.dataPosition < reader.fileLength()) {
            const std::uint64_t present = reader.fileLength() - entry.dataPosition;
            needed += entry.size < present ? entry.size : present;
        }
    }
    reader.rewind();
    std::uint64_t available = 0;
    // Where the free space cannot be found out, the walk goes on and reports what fails.
    if (!platform::freeSpace(".", available) || needed <= available) return -1;
    std::fprintf(out, msg::kNoSpace, archivePath, decimal(needed).c_str(), decimal(available).c_str());
    return kExitStopped;
}

// The walk over the directory. Returns the exit status. `archivePath` is the path as shown.
int walk(std::FILE* out, ArchiveReader& reader, Mode mode, const char* archivePath) {
    platform::FileIdentity archiveIdentity;
    reader.stream().identity(archiveIdentity);
    EntryExtractor extractor(archiveIdentity);
    const bool windowsRules = platform::windowsNameRules();
    char shownName[escapedSize(kMaxNameField)];
    bool anyFailed = false;

    const std::uint32_t count = reader.entryCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        DirectoryEntry entry;
        const EntryStatus status = reader.readEntry(entry);
        if (status == EntryStatus::DirectoryTruncated) {
            std::fprintf(out, msg::kDirectoryTruncated, archivePath, index + 1, count);
            return kExitStopped;
        }
        if (status == EntryStatus::ReadFailed) {
            std::fprintf(out, msg::kCantRead, archivePath, reader.readError());
            return kExitStopped;
        }
        if (status == EntryStatus::NameTooLong) {
            std::fprintf(out, msg::kNameTooLong, index + 1, count, entry.nameLength);
            anyFailed = true;
            continue;
        }
        escapeName(reader.name(), shownName);
        if (mode == Mode::List) {
            std::fprintf(out, msg::kListRow, shownName, entry.size, static_cast<unsigned>(entry.dataPosition));
            continue;
        }

        const NameVerdict verdict = checkEntryName(reader.name(), windowsRules);
        if (verdict == NameVerdict::Empty) {
            std::fprintf(out, msg::kEmptyName, index + 1, count);
            anyFailed = true;
            continue;
        }
        if (verdict != NameVerdict::Safe) {
            std::fprintf(out, msg::kRefused, shownName, refusalReason(verdict));
            anyFailed = true;
            continue;
        }
        std::fprintf(out, msg::kExtracting, shownName);
        const ExtractResult result = extractor.extractEntry(entry, reader.name(), reader.stream());
        if (result.status == ExtractStatus::ReadFailed) {
            std::fprintf(out, msg::kCantReadEntry, shownName, archivePath, result.reason);
            return kExitStopped;
        }
        if (reportExtraction(out, result, shownName, entry.size)) anyFailed = true;
        reader.resumeWalk();
    }
    reader.close();
    if (mode == Mode::Extract) std::fprintf(out, msg::kClosing, archivePath);
    return anyFailed ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace

void printUsage(std::FILE* out, const char* programPath) {
    const char* name = programPath;
    const bool slashSeparates = !platform::windowsNameRules();
    for (const char* p = programPath; *p != '\0'; ++p) {
        if (*p == '\\' || (slashSeparates && *p == '/')) name = p + 1;
    }
    std::vector<char> shown(escapedSize(std::strlen(name)));
    escapeName(name, shown.data());
    std::fprintf(out, msg::kUsage, shown.data());
}

int runMain(int argc, char** argv, std::FILE* out) {
    std::fputs(msg::kBanner, out);
    Mode mode = Mode::List;
    if (argc < 3 || !pickMode(argv[1], mode)) {
        printUsage(out, argc > 0 && argv[0] != nullptr ? argv[0] : "kebunpack");
        return kExitStopped;
    }
    // Shown like entry names: a path may hold bytes that would drive the terminal too.
    std::vector<char> shownPath(escapedSize(std::strlen(argv[2])));
    escapeName(argv[2], shownPath.data());
    const char* archivePath = shownPath.data();
    ArchiveReader reader;
    if (!reader.open(argv[2])) {
        std::fprintf(out, msg::kCantOpen, archivePath);
        return kExitStopped;
    }
    if (!reader.accept()) {
        if (reader.readError() != nullptr) {
            std::fprintf(out, msg::kCantRead, archivePath, reader.readError());
        } else {
            std::fprintf(out, msg::kNotKeb, archivePath);
        }
        return kExitStopped;
    }
    std::fprintf(out, msg::kFound, reader.entryCount(), archivePath);
    if (mode == Mode::List) printListHeader(out);
    if (mode == Mode::Extract) {
        const int stopped = checkSpace(out, reader, archivePath);
        if (stopped >= 0) return stopped;
    }
    return walk(out, reader, mode, archivePath);
}

int finishOutput(std::FILE* out, bool outputWasClosed, int status) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    int error = errno;
    if (outputWasClosed) {
        error = EBADF;
    } else if (flushed && !std::ferror(out)) {
        return status;
    }
    if (error == EPIPE) return status;
    std::fprintf(stderr, msg::kCantWriteOutput, std::strerror(error != 0 ? error : EIO));
    return kExitStopped;
}

}  // namespace keb
