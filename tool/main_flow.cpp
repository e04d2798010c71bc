#include "tool/main_flow.h"

#include <cstring>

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

// The walk over the directory. Returns the exit status.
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
    std::fprintf(out, msg::kUsage, name);
}

int runMain(int argc, char** argv, std::FILE* out) {
    std::fputs(msg::kBanner, out);
    Mode mode = Mode::List;
    if (argc < 3 || !pickMode(argv[1], mode)) {
        printUsage(out, argc > 0 && argv[0] != nullptr ? argv[0] : "kebunpack");
        return kExitStopped;
    }
    const char* archivePath = argv[2];
    ArchiveReader reader;
    if (!reader.open(archivePath)) {
        std::fprintf(out, msg::kCantOpen, archivePath);
        return kExitStopped;
    }
    if (!reader.accept()) {
        std::fprintf(out, msg::kNotKeb, archivePath);
        return kExitStopped;
    }
    std::fprintf(out, msg::kFound, reader.entryCount(), archivePath);
    if (mode == Mode::List) printListHeader(out);
    return walk(out, reader, mode, archivePath);
}

}  // namespace keb
