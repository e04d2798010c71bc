/*
 * Runs kebunpack's three comparisons on an open archive: the differences against a second archive,
 * a digest per entry, or a check against a directory. runComparison builds the name selection and
 * ExtractOptions and picks a sink for the library to call once per file. It then reports what
 * stopped the walk (reportStop) or the names that matched nothing, and maps the outcome to an exit
 * status. Listing lines go to outputs.out; problems go to `text`.
 */
#include "tool/kebunpack/compare_run.h"

#include <cerrno>
#include <string>
#include <vector>

#include "keb/compare.h"
#include "keb/extract.h"
#include "keb/failure_text.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/platform.h"
#include "tool/common/archive_report.h"
#include "tool/common/exit_status.h"
#include "tool/kebunpack/messages.h"

namespace keb {
namespace {

// A name as the listing shows it (escaped for a terminal).
std::string shown(const std::string& name) { return shownName(name.c_str()); }

std::string forTsv(const std::string& name) {
    // escapedSize gives the buffer escapeForTsv needs. The result is copied out up to its
    // terminating null.
    std::vector<char> escaped(escapedSize(name.size()));
    escapeForTsv(name.c_str(), escaped.data());
    return escaped.data();
}

// Tells what stopped a comparison. `shownArchives` are the archives as typed, escaped.
void reportStop(std::FILE* text, const CompareOutcome& outcome, ArchiveReader* const* readers,
                const char* const* shownArchives) {
    // outcome.archive indexes both arrays: 0 is the first archive, 1 the second.
    const char* archive = shownArchives[outcome.archive];
    if (outcome.stop == CompareStop::WalkEnded) {
        // A walk that ended early is reported with that reader's own error.
        reportWalkEnd(text, outcome.walkStatus, archive, outcome.index, outcome.count,
                      readers[outcome.archive]->error().message());
        return;
    }
    const std::string name = shown(outcome.name);
    // Any other stop is told as a CannotRead failure of the named entry, reusing problemLine.
    // `name` must outlive the call, since the event points into it.
    EntryEvent event;
    event.kind = EntryEventKind::Failed;
    event.problem = EntryProblem::CannotRead;
    event.shownName = name.c_str();
    event.shownNameSize = name.size();
    event.status = outcome.status;
    std::fprintf(text, "%s\n", problemLine(event, archive, "").c_str());
}

class DifferencePrinter : public DifferenceSink {
public:
    DifferencePrinter(std::FILE* out, bool tsv) : out_(out), tsv_(tsv) {}

    void difference(const FileDifference& difference) override {
        // The new archive's spelling of the name wherever it has the file.
        const ExtractedFile& file = difference.newFile != nullptr ? *difference.newFile : *difference.oldFile;
        const char* format = difference.change == FileChange::Added     ? msg::kAdded
                             : difference.change == FileChange::Removed ? msg::kRemoved
                                                                          : msg::kModified;
        if (!tsv_) {
            std::fprintf(out_, format, shown(file.name).c_str());
            return;
        }
        // The first character of the chosen text serves as the TSV change column.
        const char letter = format[0];
        // The side without the file leaves its size column empty: an Added row has no old size.
        const std::string oldSize = difference.oldFile != nullptr ? decimal(difference.oldFile->size) : std::string();
        const std::string newSize = difference.newFile != nullptr ? decimal(difference.newFile->size) : std::string();
        std::fprintf(out_, "%c\t%s\t%s\t%s\n", letter, forTsv(file.name).c_str(), oldSize.c_str(), newSize.c_str());
    }

private:
    std::FILE* out_;
    bool tsv_;
};

class DigestPrinter : public DigestSink {
public:
    DigestPrinter(std::FILE* out, bool tsv) : out_(out), tsv_(tsv) {}

    void digest(const ExtractedFile& file, const unsigned char* digest) override {
        // Two hex characters per digest byte plus a terminator: 32 SHA-256 bytes need 65 chars.
        char hex[2 * platform::Sha256::kDigestSize + 1];
        hexDigest(digest, hex);
        // The path as extraction makes it: names with control characters are never extracted, and
        // '\' separates parts, so no name needs the escapes of a digest line.
        if (!tsv_) {
            std::fprintf(out_, msg::kDigestLine, hex, file.path.c_str());
        } else {
            std::fprintf(out_, msg::kDigestTsvRow, forTsv(file.path).c_str(), decimal(file.size).c_str(), hex);
        }
    }

private:
    std::FILE* out_;
    bool tsv_;
};

class MismatchPrinter : public MismatchSink {
public:
    explicit MismatchPrinter(std::FILE* out) : out_(out) {}

    void mismatch(const ExtractedFile& file, FileMismatch mismatch, const Status& status) override {
        const std::string path = shown(file.path);
        switch (mismatch) {
            case FileMismatch::Missing: std::fprintf(out_, msg::kFileMissing, path.c_str()); break;
            case FileMismatch::Different: std::fprintf(out_, msg::kFileDiffers, path.c_str()); break;
            case FileMismatch::Link: std::fprintf(out_, msg::kFileBehindLink, path.c_str()); break;
            case FileMismatch::NotFile: std::fprintf(out_, msg::kFileNotFile, path.c_str()); break;
            case FileMismatch::Unreadable:
                std::fprintf(out_, msg::kFileUnreadable, path.c_str(), status.message());
                // Noted so that runComparison exits stopped, even though the listing goes on.
                unreadable = true;
                break;
        }
    }

    bool unreadable = false;

private:
    std::FILE* out_;
};

}  // namespace

int runComparison(const CommandLine& command, const CodePage* codePage, const Outputs& outputs, std::FILE* text,
                  ArchiveReader& reader, const char* shownArchive) {
    // The flag is true on hosts with Windows file naming.
    NameSelection selection(platform::hostFileNaming() == platform::FileNaming::Windows);
    for (const std::string& name : command.names) selection.add(name);
    ExtractOptions options;
    options.codePage = codePage;
    options.selection = &selection;
    if (outputs.disk != nullptr) options.disk = outputs.disk;

    // The second reader is opened only for Difference. For the other operations it stays unopened,
    // and outcome.archive is not expected to point at it.
    ArchiveReader second;
    const std::string shownSecond = shown(command.secondArchive);
    ArchiveReader* readers[2] = {&reader, &second};
    const char* shownArchives[2] = {shownArchive, shownSecond.c_str()};
    CompareOutcome outcome;
    bool failed = false;
    switch (command.operation) {
        case Operation::Difference: {
            if (outputs.disk != nullptr) second.useDisk(*outputs.disk);
            const OpenFailure failure = openArchive(second, command.secondArchive.c_str());
            if (failure != OpenFailure::None) {
                reportOpenFailure(text, failure, shownSecond.c_str(), second.error().message());
                reportOpenFailureReason(outputs.err, failure, shownSecond.c_str(), second.error().message());
                // As with the first archive, the failure goes to `text` and its reason to
                // outputs.err.
                return kExitStopped;
            }
            if (command.tsv) std::fputs(msg::kDifferenceTsvHeader, outputs.out);
            DifferencePrinter printer(outputs.out, command.tsv);
            outcome = compareArchives(reader, second, options, printer);
            break;
        }
        case Operation::Hash: {
            if (command.tsv) std::fputs(msg::kDigestTsvHeader, outputs.out);
            DigestPrinter printer(outputs.out, command.tsv);
            outcome = hashEntries(reader, options, printer);
            // Digests are what was asked for: having told some is no difference.
            outcome.reported = 0;
            break;
        }
        case Operation::Verify: {
            // An empty string means the working directory, shown as "." if it cannot be read.
            const char* directory = command.directory != nullptr ? command.directory : "";
            Destination destination;
            if (const Status opened = Destination::open(directory, destination, false); !opened) {
                std::fprintf(text, msg::kCantReadDirectory, shownName(directory[0] != '\0' ? directory : ".").c_str(),
                             opened.message());
                return kExitStopped;
            }
            MismatchPrinter printer(outputs.out);
            outcome = verifyEntries(reader, destination, options, printer);
            failed = printer.unreadable;
            break;
        }
        // Operations other than these three are not comparisons and stop here.
        default: return kExitStopped;
    }
    // A stopped walk is reported alone; names that matched nothing are not listed then.
    if (outcome.stop != CompareStop::None) {
        reportStop(text, outcome, readers, shownArchives);
        return kExitStopped;
    }
    const std::vector<std::string> unused = selection.unused();
    // Each NAME that selected no entry gets a line, and makes the exit 1 below.
    for (const std::string& name : unused) std::fprintf(text, msg::kNoMatch, shownName(name).c_str());
    if (failed) return kExitStopped;
    // An unreadable file wins as 2. Otherwise, for example, 3 differences or 1 unused name give
    // kExitEntriesFailed, and none of either gives kExitSuccess.
    return outcome.reported > 0 || !unused.empty() ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace keb
