#include "tool/kebunpack/main_flow.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/extract.h"
#include "keb/failure_text.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/file_stream.h"
#include "platform/console.h"
#include "tool/common/archive_report.h"
#include "tool/kebunpack/compare_run.h"
#include "tool/kebunpack/list_row.h"
#include "tool/kebunpack/messages.h"
#include "tool/kebunpack/unpack_options.h"

namespace keb {
namespace {

// p copies in blocks as large as the output's buffer: each block is read straight into the buffer
// and written out whole, so the data makes one pass through memory on its way to standard output.
constexpr std::size_t kPrintBlock = platform::OutputFile::kBufferSize;

}  // namespace

namespace {

void printListHeader(std::FILE* out) {
    char rule[msg::kRuleWidth + 1];
    std::memset(rule, '-', msg::kRuleWidth);
    rule[msg::kRuleWidth] = '\0';
    std::fprintf(out, msg::kListHeader, "name", "size", "offset", rule);
}

// One run over the directory: the archive has been accepted, and the count line printed. Listing and
// printing walk it here; extracting and testing are the library's (keb/extract.h), whose events are
// printed here in the tool's words.
class Walk : public ExtractReporter {
public:
    Walk(const CommandLine& command, const CodePage* codePage, const Outputs& outputs, std::FILE* text,
         ArchiveReader& reader, const char* shownArchive, const Destination* destination)
        : command_(command), codePage_(codePage), out_(outputs.out), text_(text), reader_(reader),
          shownArchive_(shownArchive), destination_(destination), selection_(windowsRules_) {
        for (const std::string& name : command.names) selection_.add(name);
        reader_.identity(archiveIdentity_);
        dataHandle_ = outputs.data;
        disk_ = outputs.disk != nullptr ? outputs.disk : &platform::systemDisk();
    }

    // Returns the exit status.
    int run() {
        if (command_.operation == Operation::Extract || command_.operation == Operation::Test) return extractOrTest();
        if (command_.operation == Operation::Print && !startPrinting()) return kExitStopped;

        const std::uint32_t count = reader_.entryCount();
        for (std::uint32_t index = 0; index < count; ++index) {
            DirectoryEntry entry;
            const EntryStatus status = reader_.readEntry(entry);
            if (endsWalk(status)) {
                // What has been printed so far is written out first: it is all good data.
                if (output_ != nullptr && !output_->detach()) outputFailed();
                reportWalkEnd(text(), status, shownArchive_, index, count, reader_.error().message());
                return kExitStopped;
            }
            if (status == EntryStatus::NameTooLong) {
                // Its name is unknown, so no NAME can be said to leave it out: it is always reported.
                EntryEvent event;
                event.problem = EntryProblem::NameFieldTooLong;
                event.index = index;
                event.count = count;
                event.nameFieldSize = entry.nameLength;
                sayProblem(event);
                ++checked_;
                ++problems_;
                continue;
            }
            if (!nameInCodePage()) {
                // Like a name too long to read, a name that cannot be read is always reported.
                ++checked_;
                ++problems_;
                continue;
            }
            if (!selection_.selectsAll() && !selection_.selects(name_)) continue;
            ++checked_;
            // Every line but the tab-separated listing's shows the name escaped for the terminal.
            if (!(command_.operation == Operation::List && command_.tsv)) shownNameSize_ = escapeName(name_, shownName_);
            bool sound = true;
            switch (command_.operation) {
                case Operation::List:
                    // A listing that its reader no longer takes (a full disk, a pipe whose reader has
                    // gone, with SIGPIPE ignored) is cut off: the walk stops, and finishOutput says why.
                    if (!list(entry)) return kExitStopped;
                    break;
                case Operation::Print:
                    if (!print(entry, sound)) return kExitStopped;
                    break;
                case Operation::Test:
                case Operation::Extract:
                case Operation::Help:
                case Operation::Version:
                case Operation::Difference:
                case Operation::Hash:
                case Operation::Verify: break;
            }
            if (!sound) ++problems_;
        }
        if (!flushRows()) return kExitStopped;
        reader_.close();
        if (output_ != nullptr && !output_->detach()) return outputFailed();

        return finish();
    }

    // The library's events, in the tool's words.
    void entry(const EntryEvent& event) override {
        switch (event.kind) {
            case EntryEventKind::Starting: printExtracting(event); return;
            case EntryEventKind::Done: return;
            case EntryEventKind::Kept: std::fprintf(text(), msg::kKept, event.shownName); return;
            case EntryEventKind::Refused:
            case EntryEventKind::Failed: break;
        }
        sayProblem(event);
    }

    void run(const RunEvent& event) override {
        switch (event.kind) {
            case RunEventKind::NoSpace:
            case RunEventKind::NoRoomForFiles:
                std::fprintf(text(), "%s\n", runProblemLine(event, shownArchive_, "").c_str());
                break;
            case RunEventKind::WalkEnded:
                reportWalkEnd(text(), event.walkStatus, shownArchive_, event.index, event.count,
                              reader_.error().message());
                break;
        }
    }

private:
    // A refused or failed entry, in the words of every front end (keb/failure_text.h).
    void sayProblem(const EntryEvent& event) {
        const std::string codePage = command_.charset != nullptr ? shownName(command_.charset) : std::string();
        std::fprintf(text(), "%s\n", problemLine(event, shownArchive_, codePage.c_str()).c_str());
    }

    // e and t: the library walks the directory and reports each entry (see entry()).
    int extractOrTest() {
        ExtractOptions options;
        options.rules = windowsRules_ ? NameRules::Windows : NameRules::Posix;
        options.codePage = codePage_;
        options.selection = &selection_;
        options.keepExisting = command_.keep;
        options.disk = disk_;
        const RunSummary summary = command_.operation == Operation::Extract
                                       ? extractEntries(reader_, *destination_, options, *this)
                                       : testEntries(reader_, options, *this);
        if (summary.outcome != RunOutcome::Finished) return kExitStopped;
        checked_ = summary.chosen;
        problems_ = summary.problems;
        reader_.close();
        return finish();
    }

    // The lines after a finished walk. Returns the exit status.
    int finish() {
        const std::vector<std::string> unused = selection_.unused();
        for (const std::string& name : unused) std::fprintf(text(), msg::kNoMatch, shownName(name).c_str());
        if (command_.operation == Operation::Extract) std::fprintf(text(), msg::kClosing, shownArchive_);
        if (command_.operation == Operation::Test) {
            if (problems_ == 0) {
                std::fprintf(text(), msg::kSound, shownArchive_, checked_);
            } else {
                std::fprintf(text(), msg::kProblems, shownArchive_, problems_, checked_);
            }
        }
        return problems_ > 0 || !unused.empty() ? kExitEntriesFailed : kExitSuccess;
    }

    // msg::kExtracting, put together by hand and written with one fwrite: Wine's C library, unlike
    // Windows', writes the stream out at every line feed that fputc puts in it, and the MinGW printf
    // puts every byte in with fputc; a write per extracted file measured as much as the file's own
    // create. Formatting with printf costs more than the copies, many times over.
    void printExtracting(const EntryEvent& event) {
        static_assert(sizeof msg::kExtracting >= 4 && msg::kExtracting[sizeof msg::kExtracting - 4] == '%' &&
                          msg::kExtracting[sizeof msg::kExtracting - 3] == 's' &&
                          msg::kExtracting[sizeof msg::kExtracting - 2] == '\n',
                      "the line is a fixed text, the name and a line feed");
        constexpr std::size_t kLead = sizeof msg::kExtracting - 4;
        char line[kLead + escapedSize(kMaxLocalName) + 1];
        std::memcpy(line, msg::kExtracting, kLead);
        std::memcpy(line + kLead, event.shownName, event.shownNameSize);
        line[kLead + event.shownNameSize] = '\n';
        std::fwrite(line, 1, kLead + event.shownNameSize + 1, text());
    }

    // The entry's name as the rest of the walk takes it: the stored bytes, or with a code page
    // chosen, the name in UTF-8. Reports a name that does not convert and returns false.
    bool nameInCodePage(bool report = true) {
        name_ = reader_.name();
        if (codePage_ == nullptr) return true;
        local_.clear();
        const NameConversion conversion = codePage_->storedToUtf8(reader_.name(), reader_.nameSize(), local_);
        if (conversion == NameConversion::Done) {
            name_ = local_.c_str();
            return true;
        }
        if (report) {
            EntryEvent event;
            event.problem = EntryProblem::NotInCodePage;
            event.storedName = reader_.name();
            event.storedNameSize = reader_.nameSize();
            event.conversion = conversion;
            sayProblem(event);
        }
        return false;
    }

    // Returns false when standard output has failed.
    bool list(const DirectoryEntry& entry) {
        int written = 0;
        if (!command_.tsv) {
            // msg::kListRow, formatted by hand (see list_row.h) into the batch of rows.
            if (rows_.empty()) rows_.resize(64 * 1024);
            if (rows_.size() - rowsSize_ < listRowSize(shownNameSize_) && !flushRows()) return false;
            rowsSize_ += formatListRow(rows_.data() + rowsSize_, shownName_, shownNameSize_, entry.size,
                                       static_cast<std::uint32_t>(entry.dataPosition));
            return true;
        } else {
            escapeForTsv(name_, tsvName_);
            // The position is below 2^32: the format computes it in 32 bits.
            written = std::fprintf(out_, msg::kTsvRow, tsvName_, entry.size, static_cast<unsigned>(entry.dataPosition),
                                   entry.inverted != 0 ? 1u : 0u);
        }
        if (written >= 0 && !std::ferror(out_)) return true;
        noteOutputError(errno);
        return false;
    }

    // Hands the batch of listing rows to standard output. Returns false when standard output has
    // failed.
    bool flushRows() {
        if (rowsSize_ == 0) return true;
        const std::size_t size = rowsSize_;
        rowsSize_ = 0;
        if (std::fwrite(rows_.data(), 1, size, out_) == size && !std::ferror(out_)) return true;
        noteOutputError(errno);
        return false;
    }

    // Where messages go. The rows batched so far go out first, so that every line keeps its place.
    std::FILE* text() {
        flushRows();
        return text_;
    }

    bool startPrinting() {
        const platform::NativeHandle handle =
            dataHandle_ != platform::kInvalidHandle ? dataHandle_ : platform::standardOutputForData();
        // Appending the archive's own data to it while it is read would change what is read.
        platform::FileIdentity identity;
        if (platform::identityOfHandle(handle, identity) && platform::sameFile(identity, archiveIdentity_)) {
            std::fprintf(text(), msg::kOutputIsArchive, shownArchive_);
            return false;
        }
        output_ = std::make_unique<platform::OutputFile>(*disk_);
        output_->attach(handle);
        return true;
    }

    // Copies one entry's data to standard output; `sound` is cleared when the archive ends inside
    // the data. Returns false when standard output fails, which ends the run.
    bool print(const DirectoryEntry& entry, bool& sound) {
        std::uint64_t copied = 0;
        const platform::CopyOutcome outcome = reader_.copyEntry(entry, *output_, kPrintBlock, copied);
        if (outcome == platform::CopyOutcome::WriteFailed) {
            outputFailed();
            return false;
        }
        EntryEvent event;
        event.shownName = shownName_;
        event.size = entry.size;
        if (outcome == platform::CopyOutcome::ReadFailed) {
            output_->detach();  // what was printed before is good data
            event.problem = EntryProblem::CannotRead;
            event.status = reader_.dataStatus();
            sayProblem(event);
            return false;
        }
        if (outcome == platform::CopyOutcome::ShortRead) {
            event.problem = EntryProblem::DataTruncated;
            event.bytes = copied;
            sayProblem(event);
            sound = false;
        }
        return true;
    }

    int outputFailed() {
        std::fprintf(text(), msg::kCantWriteOutput, output_->status().message());
        output_->abandon();
        return kExitStopped;
    }

    const CommandLine& command_;
    const CodePage* codePage_;  // null: names are the bytes stored
    std::FILE* out_;
    std::FILE* text_;
    ArchiveReader& reader_;
    const char* shownArchive_;
    const Destination* destination_;  // e: where the entries go
    const bool windowsRules_ = platform::hostFileNaming() == platform::FileNaming::Windows;
    NameSelection selection_;
    platform::FileIdentity archiveIdentity_;
    platform::NativeHandle dataHandle_;
    platform::Disk* disk_ = nullptr;
    std::unique_ptr<platform::OutputFile> output_;
    std::uint32_t checked_ = 0;   // entries walked that were chosen (or whose name is unknown)
    std::uint32_t problems_ = 0;  // of those, the ones reported
    const char* name_ = "";  // see nameInCodePage
    std::string local_;
    char shownName_[escapedSize(kMaxLocalName)];
    std::size_t shownNameSize_ = 0;
    // Rows of the listing not yet handed to standard output: one call per 64 KiB, not one per row.
    std::vector<char> rows_;
    std::size_t rowsSize_ = 0;
    char tsvName_[escapedSize(kMaxLocalName)];
};

// Prints what a command line that cannot run gets: the usage text, and the line naming the fault.
void reportCommandError(std::FILE* out, const CommandLine& command, const char* programPath) {
    printUsage(out, programPath);
    const std::string offending = shownName(command.offending);
    switch (command.error) {
        case CommandError::None:
        case CommandError::Usage: break;
        case CommandError::UnknownOption: std::fprintf(out, msg::kUnknownOption, offending.c_str()); break;
        case CommandError::MissingDirectory: std::fprintf(out, msg::kMissingDirectory, offending.c_str()); break;
        case CommandError::MissingCodePage: std::fprintf(out, msg::kMissingCodePage, offending.c_str()); break;
        case CommandError::TwoArchives: std::fputs(msg::kTwoArchives, out); break;
        case CommandError::NotForOperation:
            std::fprintf(out, msg::kOptionNotForOperation, offending.c_str(), command.onlyWith);
            break;
    }
}

}  // namespace

void printUsage(std::FILE* out, const char* programPath) {
    std::fprintf(out, msg::kUsage, shownProgramName(programPath).c_str());
}

int runMain(int argc, char** argv, const Outputs& outputs) {
    CommandLine command = parseCommandLine(argc, argv);
    const char* programPath = programPathOf(argc, argv, "kebunpack");
    // Where standard output carries data, the banner and every message go to standard error.
    const bool dataOnOutput = command.error == CommandError::None &&
                              (command.operation == Operation::Print || (command.operation == Operation::List && command.tsv) ||
                               command.operation == Operation::Difference || command.operation == Operation::Hash ||
                               command.operation == Operation::Verify);
    std::FILE* text = dataOnOutput ? outputs.err : outputs.out;

    std::fputs(msg::kBanner, text);
    if (command.error != CommandError::None) {
        reportCommandError(text, command, programPath);
        return kExitStopped;
    }
    if (command.operation == Operation::Version) return kExitSuccess;
    if (command.operation == Operation::Help) {
        printUsage(text, programPath);
        std::fprintf(text, msg::kHelp, shownProgramName(programPath).c_str());
        return kExitSuccess;
    }

    // Arguments that came in UTF-8 (a path with a character that the ANSI code page lacks, on
    // Windows) make names UTF-8 too: read in the system's own code page, as that code page chosen
    // with --charset reads them.
    std::string ownCodePage;
    if (command.charset == nullptr && platform::argumentsInUtf8()) {
        ownCodePage = platform::defaultNameCodePage();
        command.charset = ownCodePage.c_str();
    }
    // With a code page chosen, names are UTF-8 from here on, and so are the paths typed.
    std::string archiveArgument;
    std::string directoryArgument;
    CodePage chosenCodePage;
    const CodePage* codePage = nullptr;
    platform::usePathsInUtf8(false);
    if (command.charset != nullptr) {
        const CodePageChoice choice = CodePage::open(command.charset, chosenCodePage);
        if (choice != CodePageChoice::Chosen) {
            const bool unknown = choice == CodePageChoice::Unknown;
            std::fprintf(text, unknown ? msg::kUnknownCodePage : msg::kUnsuitedCodePage, shownName(command.charset).c_str());
            return kExitStopped;
        }
        codePage = &chosenCodePage;
        platform::usePathsInUtf8(true);
        archiveArgument = platform::pathArgument(command.archivePath);
        command.archivePath = archiveArgument.c_str();
        if (command.directory != nullptr) {
            directoryArgument = platform::pathArgument(command.directory);
            command.directory = directoryArgument.c_str();
        }
        for (std::string& name : command.names) name = platform::pathArgument(name.c_str());
        if (!command.secondArchive.empty()) command.secondArchive = platform::pathArgument(command.secondArchive.c_str());
    }

    // Shown like entry names: a path may hold bytes that would drive the terminal too.
    const std::string shownArchive = shownName(command.archivePath);
    const char* archivePath = shownArchive.c_str();
    ArchiveReader reader;
    if (outputs.disk != nullptr) reader.useDisk(*outputs.disk);
    const OpenFailure failure = openArchive(reader, command.archivePath);
    if (failure != OpenFailure::None) {
        reportOpenFailure(text, failure, archivePath, reader.error().message());
        reportOpenFailureReason(outputs.err, failure, archivePath, reader.error().message());
        return kExitStopped;
    }
    if (command.operation == Operation::Difference || command.operation == Operation::Hash ||
        command.operation == Operation::Verify) {
        return runComparison(command, codePage, outputs, text, reader, archivePath);
    }
    // The archive is open, from the directory it was named in. Entries go below the directory
    // given (made when missing), or the working directory, held open from here on: every name is
    // resolved from that handle, and the working directory never changes.
    Destination destination;
    if (command.operation == Operation::Extract) {
        const char* directory = command.directory != nullptr ? command.directory : "";
        if (const Status opened = Destination::open(directory, destination); !opened) {
            std::fprintf(text, msg::kCantUseDirectory, shownName(directory).c_str(), opened.message());
            return kExitStopped;
        }
    }
    std::fprintf(text, msg::kFound, reader.entryCount(), archivePath);
    if (command.operation == Operation::List) {
        if (command.tsv) {
            std::fputs(msg::kTsvHeader, outputs.out);
        } else {
            printListHeader(outputs.out);
        }
    }
    return Walk(command, codePage, outputs, text, reader, archivePath, &destination).run();
}

int runMain(int argc, char** argv, std::FILE* out) {
    Outputs outputs;
    outputs.out = out;
    outputs.err = out;
    return runMain(argc, argv, outputs);
}

}  // namespace keb
