#include "tool/main_flow.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keb/archive_reader.h"
#include "keb/code_page.h"
#include "keb/name_selection.h"
#include "keb/names.h"
#include "keb/platform/file_stream.h"
#include "tool/common_report.h"
#include "tool/entry_placement.h"
#include "tool/extract_entry.h"
#include "tool/list_row.h"
#include "tool/messages.h"
#include "tool/unpack_options.h"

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

// Reports an extraction that did not complete. Returns whether the entry failed.
bool reportExtraction(std::FILE* out, const ExtractResult& result, const char* shownName, std::uint32_t size) {
    switch (result.status) {
        case ExtractStatus::Extracted: return false;
        case ExtractStatus::Kept: std::fprintf(out, msg::kKept, shownName); return false;
        case ExtractStatus::SameAsArchive: std::fprintf(out, msg::kIsArchive, shownName); break;
        case ExtractStatus::LinkInPath: {
            char shownLink[escapedSize(kMaxLocalName)];
            escapeName(result.link, shownLink);
            std::fprintf(out, msg::kLinkInPath, shownName, shownLink);
            break;
        }
        case ExtractStatus::CannotMakeDirectory: {
            char shownDirectory[escapedSize(kMaxLocalName)];
            escapeName(result.link, shownDirectory);
            std::fprintf(out, msg::kCantMakeDirectory, shownDirectory, shownName, result.reason);
            break;
        }
        case ExtractStatus::ReadFailed: break;  // reported by the walk, which stops
        case ExtractStatus::CannotCreate: std::fprintf(out, msg::kCantCreate, shownName, result.reason); break;
        case ExtractStatus::WriteFailed: std::fprintf(out, msg::kCantWrite, shownName, result.reason); break;
        case ExtractStatus::DataTruncated:
            std::fprintf(out, msg::kDataTruncated, shownName, decimal(result.bytesWritten).c_str(), size);
            break;
    }
    return true;
}

// One run over the directory: the archive has been accepted, and the count line printed.
class Walk {
public:
    Walk(const CommandLine& command, const CodePage* codePage, const Outputs& outputs, std::FILE* text,
         ArchiveReader& reader, const char* shownArchive)
        : command_(command), codePage_(codePage), out_(outputs.out), text_(text), reader_(reader),
          shownArchive_(shownArchive), selection_(windowsRules_) {
        for (const std::string& name : command.names) selection_.add(name);
        reader_.identity(archiveIdentity_);
        dataHandle_ = outputs.data;
        disk_ = outputs.disk != nullptr ? outputs.disk : &platform::systemDisk();
    }

    // Returns the exit status.
    int run() {
        if (command_.operation == Operation::Extract) {
            if (!enoughSpace()) return kExitStopped;
            extractor_ = std::make_unique<EntryExtractor>(archiveIdentity_, command_.keep, *disk_);
        }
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
                std::fprintf(text(), msg::kNameTooLong, index + 1, count, entry.nameLength);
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
                case Operation::Test: sound = test(entry, index, count); break;
                case Operation::Extract: sound = extract(entry, index, count); break;
                case Operation::Print:
                    if (!print(entry, sound)) return kExitStopped;
                    break;
                case Operation::Help:
                case Operation::Version: break;
            }
            if (stopped_) return kExitStopped;
            if (!sound) ++problems_;
        }
        if (!flushRows()) return kExitStopped;
        reader_.close();
        if (output_ != nullptr && !output_->detach()) return outputFailed();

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

private:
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
            const std::string shown = shownBytes(reader_.name(), reader_.nameSize());
            const char* format = conversion == NameConversion::Invalid  ? msg::kInvalidInCodePage
                                 : conversion == NameConversion::TooLong ? msg::kTooLongInCodePage
                                                                         : msg::kDisguisedInCodePage;
            std::fprintf(text(), format, shown.c_str(), shownName(command_.charset).c_str());
        }
        return false;
    }

    // Before anything is written: what the chosen entries would take of the volume, against what it
    // has left. A pass over the directory of its own, streamed like the walk itself (a copy of the
    // NAMEs does the choosing, so that the walk still finds out which of them chose nothing).
    //
    // Only what would be written counts: entries that the name check refuses, that another entry
    // stands in the way of, or (with -k) whose name is taken are left out. A file takes whole blocks
    // of the volume, each entry's data capped at the bytes the archive holds from its data position
    // on. A file that replaces another is written beside it first, and the old one's blocks are free
    // again once it is replaced: what is needed is the most the run holds at any one time, in the
    // order of the entries. Each new file and directory takes one of the volume's files, where it
    // counts them. This pass keeps one hash per path (EntryPlacement): its memory grows with the
    // entries, some 16 to 32 bytes each, which is what telling them apart takes.
    bool enoughSpace() {
        platform::VolumeSpace space;
        // Where the free space cannot be found out, the walk goes on and reports what fails: then
        // the pass is not worth making.
        if (!platform::volumeSpace(".", space)) return true;
        // Most runs have room to spare: when even every chosen entry written whole, each in a
        // directory of its own, fits, the careful pass below (which looks at what stands at every
        // name, a system call per entry) is not needed.
        if (fitsAtMost(space)) return true;
        EntryPlacement placed(windowsRules_);
        SpaceBalance bytes;
        SpaceBalance files;
        forEachWritten([&](std::uint64_t size) { countEntry(placed, space.blockSize, size, bytes, files); });
        if (bytes.peak > space.freeBytes) {
            std::fprintf(text(), msg::kNoSpace, shownArchive_, decimal(bytes.peak).c_str(),
                         decimal(space.freeBytes).c_str());
            return false;
        }
        if (space.filesCounted && files.peak > space.freeFiles) {
            std::fprintf(text(), msg::kNoRoomForFiles, shownArchive_, decimal(files.peak).c_str(),
                         decimal(space.freeFiles).c_str());
            return false;
        }
        return true;
    }

    // Calls `each` with the bytes to be written for every entry that extraction would write (chosen,
    // its name read and passing the check), each capped at what the archive holds from its data
    // position on, with name_ set to its name. A pass over the directory of its own, streamed like
    // the walk itself (a copy of the NAMEs does the choosing, so that the walk still finds out which
    // of them chose nothing); the walk starts again from the first entry afterwards.
    template <class Each>
    void forEachWritten(Each each) {
        NameSelection selection = selection_;
        const std::uint32_t count = reader_.entryCount();
        for (std::uint32_t index = 0; index < count; ++index) {
            DirectoryEntry entry;
            const EntryStatus status = reader_.readEntry(entry);
            if (status == EntryStatus::NameTooLong) continue;
            if (status != EntryStatus::Ok) break;  // the walk reports it where it stops
            if (!nameInCodePage(false)) continue;
            if (!selection.selectsAll() && !selection.selects(name_)) continue;
            if (checkEntryName(name_, windowsRules_) != NameVerdict::Safe) continue;
            std::uint64_t size = 0;
            if (entry.dataPosition < reader_.fileLength()) {
                const std::uint64_t present = reader_.fileLength() - entry.dataPosition;
                size = entry.size < present ? entry.size : present;
            }
            each(size);
        }
        reader_.rewind();
    }

    // Whether the chosen entries fit even counted at their most: every one whose name passes the
    // check written whole, nothing freed by a file it replaces, and one new directory for every
    // directory part of its name. Reads the directory once, and nothing on the volume.
    bool fitsAtMost(const platform::VolumeSpace& space) {
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        const std::uint64_t blockSize = space.blockSize;
        forEachWritten([&](std::uint64_t size) {
            const std::uint64_t blocks = size / blockSize + (size % blockSize != 0 ? 1 : 0);
            bytes = SpaceBalance::sum(bytes, blocks * blockSize);  // entries may share data: saturated
            files += 1;
            for (const char* p = name_; *p != '\0'; ++p) files += isSeparator(*p) ? 1 : 0;
        });
        return bytes <= space.freeBytes && (!space.filesCounted || files <= space.freeFiles);
    }

    // What the run holds of the volume beyond what it started with (which can fall below nothing as
    // replaced files are freed), and the most it has held. Sums saturate instead of wrapping.
    struct SpaceBalance {
        std::uint64_t held = 0;
        std::uint64_t freed = 0;  // beyond what is held; one of the two is 0
        std::uint64_t peak = 0;

        static std::uint64_t sum(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
        // `taken` more is held, and then `released` is freed: a file written beside the one it
        // replaces holds both for a moment.
        void add(std::uint64_t taken, std::uint64_t released) {
            if (freed >= taken) {
                freed -= taken;
            } else {
                held = sum(held, taken - freed);
                freed = 0;
            }
            if (held > peak) peak = held;
            if (held >= released) {
                held -= released;
            } else {
                freed = sum(freed, released - held);
                held = 0;
            }
        }
    };

    // Counts one entry that passed the name check (see enoughSpace) into `bytes` and `files`.
    void countEntry(EntryPlacement& placed, std::uint64_t blockSize, std::uint64_t size, SpaceBalance& bytes,
                    SpaceBalance& files) {
        if (placed.judge(name_).placement != Placement::Free) return;  // it fails, writing nothing
        const auto wholeBlocks = [blockSize](std::uint64_t length) {
            const std::uint64_t blocks = length / blockSize + (length % blockSize != 0 ? 1 : 0);
            return blocks > UINT64_MAX / blockSize ? UINT64_MAX : blocks * blockSize;
        };
        // The directories along the name: those neither placed by an entry before nor on the volume
        // are made; something else at a directory's name makes the entry fail.
        char path[kMaxLocalName + 1];
        std::size_t length = std::strlen(name_);
        std::memcpy(path, name_, length + 1);
        platform::toNativePath(path);
        bool below = false;  // a directory along the name is new, and so is all below it
        std::uint64_t newDirectories = 0;
        for (std::size_t k = 0; k < length; ++k) {
            if (!isSeparator(name_[k]) || k == 0 || isSeparator(name_[k - 1]) ||
                (name_[k - 1] == '.' && (k == 1 || isSeparator(name_[k - 2])))) {
                continue;
            }
            if (placed.isDirectory(name_, k)) continue;
            std::uint64_t ignored = 0;
            const char saved = path[k];
            path[k] = '\0';
            const platform::Standing standing = below ? platform::Standing::Nothing : platform::standingAt(path, ignored);
            path[k] = saved;
            if (standing == platform::Standing::Nothing) {
                below = true;
                ++newDirectories;
            } else if (standing != platform::Standing::Directory) {
                return;
            }
            placed.addDirectory(name_, k);
        }
        files.add(newDirectories, 0);
        const std::uint64_t cost = wholeBlocks(size);
        // What stands at the name: a file an entry before wrote, or what was on the volume.
        std::uint64_t oldSize = 0;
        platform::Standing standing = platform::Standing::Nothing;
        if (const std::uint64_t* written = placed.file(name_)) {
            standing = platform::Standing::File;
            oldSize = *written;
        } else if (!below) {
            standing = platform::standingAt(path, oldSize);
            oldSize = wholeBlocks(oldSize);
        }
        if (standing == platform::Standing::Directory) return;  // nothing replaces a directory
        if (standing != platform::Standing::Nothing && command_.keep) return;  // kept as it is
        if (standing == platform::Standing::Nothing) {
            bytes.add(cost, 0);
            files.add(1, 0);
        } else {
            // Written beside what it replaces, which is freed (a link or the like frees nothing).
            bytes.add(cost, standing == platform::Standing::File ? oldSize : 0);
            files.add(1, 1);
        }
        placed.place(name_, cost);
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

    // Reports a name that extraction would refuse. Returns whether it may be extracted.
    bool nameAccepted(std::uint32_t index, std::uint32_t count) {
        const NameVerdict verdict = checkEntryName(name_, windowsRules_);
        if (verdict == NameVerdict::Empty) {
            std::fprintf(text(), msg::kEmptyName, index + 1, count);
            return false;
        }
        if (verdict != NameVerdict::Safe) {
            std::fprintf(text(), msg::kRefused, shownName_, refusalReason(verdict));
            return false;
        }
        return true;
    }

    // What extraction would find, judged from the directory and the file's length alone: no data is
    // read, so testing costs about what listing does.
    bool test(const DirectoryEntry& entry, std::uint32_t index, std::uint32_t count) {
        if (!nameAccepted(index, count)) return false;
        if (!placed()) return false;
        const std::uint64_t length = reader_.fileLength();
        if (entry.dataPosition + entry.size <= length) return true;
        const std::uint64_t present = entry.dataPosition >= length ? 0 : length - entry.dataPosition;
        std::fprintf(text(), msg::kDataTruncated, shownName_, decimal(present).c_str(), entry.size);
        return false;
    }

    // For t: reports a name that extraction into an empty directory could not create, for the
    // system's limits or the entries before it; otherwise records it. Returns whether it could.
    bool placed() {
        const PlacementResult result = placement_.judgeAndPlace(name_);
        switch (result.placement) {
            case Placement::Free: return true;
            case Placement::PartTooLong: std::fprintf(text(), msg::kPartTooLong, shownName_); break;
            case Placement::IsDirectory: std::fprintf(text(), msg::kIsDirectory, shownName_); break;
            case Placement::UnderFile: {
                const std::string file = shownName(std::string(name_, result.partEnd));
                std::fprintf(text(), msg::kUnderFile, shownName_, file.c_str());
                break;
            }
        }
        return false;
    }

    bool extract(const DirectoryEntry& entry, std::uint32_t index, std::uint32_t count) {
        if (!nameAccepted(index, count)) return false;
        // msg::kExtracting, put together by hand and written with one fwrite: Wine's C library,
        // unlike Windows', writes the stream out at every line feed that fputc puts in it, and the
        // MinGW printf puts every byte in with fputc; a write per extracted file measured as much as
        // the file's own create. Formatting with printf costs more than the copies, many times over.
        static_assert(sizeof msg::kExtracting >= 4 && msg::kExtracting[sizeof msg::kExtracting - 4] == '%' &&
                          msg::kExtracting[sizeof msg::kExtracting - 3] == 's' &&
                          msg::kExtracting[sizeof msg::kExtracting - 2] == '\n',
                      "the line is a fixed text, the name and a line feed");
        constexpr std::size_t kLead = sizeof msg::kExtracting - 4;
        char line[kLead + escapedSize(kMaxLocalName) + 1];
        std::memcpy(line, msg::kExtracting, kLead);
        std::memcpy(line + kLead, shownName_, shownNameSize_);
        line[kLead + shownNameSize_] = '\n';
        std::fwrite(line, 1, kLead + shownNameSize_ + 1, text());
        const ExtractResult result = extractor_->extractEntry(entry, name_, reader_);
        if (result.status == ExtractStatus::ReadFailed) {
            // The archive can no longer be trusted to give the bytes it holds: the run stops.
            std::fprintf(text(), msg::kCantReadEntry, shownName_, shownArchive_, result.reason);
            stopped_ = true;
            return false;
        }
        return !reportExtraction(text(), result, shownName_, entry.size);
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
        if (outcome == platform::CopyOutcome::ReadFailed) {
            output_->detach();  // what was printed before is good data
            std::fprintf(text(), msg::kCantReadEntry, shownName_, shownArchive_, reader_.dataStatus().message());
            return false;
        }
        if (outcome == platform::CopyOutcome::ShortRead) {
            std::fprintf(text(), msg::kDataTruncated, shownName_, decimal(copied).c_str(), entry.size);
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
    const bool windowsRules_ = platform::windowsNameRules();
    NameSelection selection_;
    EntryPlacement placement_{windowsRules_};  // t: the entries judged sound so far
    platform::FileIdentity archiveIdentity_;
    platform::NativeHandle dataHandle_;
    platform::Disk* disk_ = nullptr;
    std::unique_ptr<EntryExtractor> extractor_;
    std::unique_ptr<platform::OutputFile> output_;
    std::uint32_t checked_ = 0;   // entries walked that were chosen (or whose name is unknown)
    std::uint32_t problems_ = 0;  // of those, the ones reported
    bool stopped_ = false;        // a failure that ends the run has been reported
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
                              (command.operation == Operation::Print || (command.operation == Operation::List && command.tsv));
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
    }

    // Shown like entry names: a path may hold bytes that would drive the terminal too.
    const std::string shownArchive = shownName(command.archivePath);
    const char* archivePath = shownArchive.c_str();
    ArchiveReader reader;
    if (outputs.disk != nullptr) reader.useDisk(*outputs.disk);
    const OpenFailure failure = openArchive(reader, command.archivePath);
    if (failure != OpenFailure::None) {
        reportOpenFailure(text, failure, archivePath, reader.error().message());
        return kExitStopped;
    }
    // The archive is open, from the directory it was named in; from here on, the directory given
    // takes the working directory's place, so that every rule about where entries may go holds
    // there exactly as it does in the working directory.
    if (command.directory != nullptr) {
        Status entered = platform::createDirectoryPath(command.directory);
        if (entered) entered = platform::changeDirectory(command.directory);
        if (!entered) {
            std::fprintf(text, msg::kCantUseDirectory, shownName(command.directory).c_str(), entered.message());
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
    return Walk(command, codePage, outputs, text, reader, archivePath).run();
}

int runMain(int argc, char** argv, std::FILE* out) {
    Outputs outputs;
    outputs.out = out;
    outputs.err = out;
    return runMain(argc, argv, outputs);
}

}  // namespace keb
