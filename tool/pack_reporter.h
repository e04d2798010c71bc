// Everything kebpack says, as events. The code that gathers files, plans the archive, writes it and
// edits it decides what happened; a reporter decides how that is told, so that the texts, their
// order and their stream are in one place. PrintingPackReporter prints kebpack's texts
// (pack_messages.h, and kebunpack's own for an archive it cannot read) to one stream.
//
// The archive's path (`shownPath`) is given as shown, its control bytes escaped once for the whole
// run; what else the user typed (options, paths, NAMEs) is given as typed. Names are given as the
// code holds them, and each method says which form that is:
//   - found names: as PackTree builds them from the paths typed, '\'-separated, in UTF-8 when a code
//     page is chosen; the empty name is the working directory (typed as ".");
//   - stored names: the bytes that the archive stores (PlannedEntry::name);
//   - old names: an existing entry's name as matched, in UTF-8 when a code page is chosen.
// A reason is the end of a sentence: the system's words, or one of pack_messages.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "keb/archive_reader.h"
#include "keb/archive_writer.h"
#include "keb/code_page.h"
#include "tool/common_report.h"

namespace keb {

// Why a file that was found is not packed, with nothing wrong.
enum class SkipReason {
    Archive,         // it is the archive being written, met inside a directory
    Template,        // it is the template archive
    Temporary,       // it is what an interrupted run left beside its target
    EmptyDirectory,  // a directory without files: the format holds no directories
};

class PackReporter {
public:
    virtual ~PackReporter() = default;

    // The command line.
    virtual void banner() = 0;
    // The usage text of `programPath`; with `full` (--help), also the edit forms and later options.
    virtual void usage(const char* programPath, bool full) = 0;
    virtual void unknownOption(const char* option) = 0;
    virtual void conflictingOptions(const char* first, const char* second) = 0;
    virtual void unknownCodePage(const char* name) = 0;
    // --charset names a code page that cannot hold names (ASCII not as ASCII bytes, or shift states).
    virtual void unsuitedCodePage(const char* name) = 0;
    // From here on the run's stored names are in `codePage` (null: the bytes as they are), which
    // lasts until the next such call; a reporter that shows stored names shows them converted by it.
    virtual void namesInCodePage(const CodePage* codePage) { (void)codePage; }
    // The directory of -C, as typed, cannot be used.
    virtual void cantUseDirectory(const char* typed, const char* reason) = 0;

    // An existing archive kebpack reads (a template, or the archive being edited) could not be
    // opened or accepted, or its walk ended early: told as kebunpack tells it.
    virtual void archiveNotRead(OpenFailure failure, const char* shownPath, const char* reason) = 0;
    virtual void walkEnded(EntryStatus status, const char* shownPath, std::uint32_t index, std::uint32_t count,
                           const char* reason) = 0;

    // Gathering the files (found names).
    virtual void fileSkipped(SkipReason reason, const std::string& name) = 0;
    virtual void fileRefused(const std::string& name, const char* reason) = 0;
    // Refused because code page `codePage` cannot hold the name, or would make of it a separator,
    // dot or control character (`disguised`).
    virtual void fileNotInCodePage(const std::string& name, const char* codePage, bool disguised) = 0;
    // The system would not tell about, or open, a file or directory found.
    virtual void fileUnreadable(const std::string& name, const char* reason) = 0;
    // The same for a path as it was typed.
    virtual void pathUnreadable(const char* typedPath, const char* reason) = 0;

    // The archive as planned (stored names): what the format cannot hold.
    virtual void entryRefused(const std::string& name, const char* reason) = 0;
    virtual void tooManyFiles(std::uint64_t count) = 0;

    // An entry of the edited archive that would be kept as it is, but that kebunpack would not
    // extract. `number` counts from 1 among `count` entries.
    virtual void keptNameTooLong(std::uint32_t number, std::uint32_t count, std::uint32_t nameField) = 0;
    virtual void keptNameEmpty(std::uint32_t number, std::uint32_t count) = 0;
    // An old name that kebunpack refuses for `reason`.
    virtual void keptRefused(const std::string& name, const char* reason) = 0;
    // A stored name that is not valid in the chosen code page `codePage`.
    virtual void keptNotInCodePage(const std::string& name, const char* codePage) = 0;
    // A NAME of --delete, as typed, that selects no entry.
    virtual void noMatch(const char* shownPath, const std::string& typed) = 0;
    // A NAME of --delete, as typed, that selects only entries that --exclude leaves out; `entry` (old
    // name) is the first of them.
    virtual void onlyExcluded(const char* shownPath, const std::string& entry, const std::string& typed) = 0;
    // Refused because the code page stores the name (found name) as bytes that read back as
    // `readBack` (UTF-8).
    virtual void fileNotRoundTrip(const std::string& name, const char* codePage, const std::string& readBack) = 0;
    // Two names (found names, or an old name and a found one) that differ only in ASCII case: packed,
    // with a warning.
    virtual void caseTwins(const std::string& first, const std::string& second) = 0;
    // Another run holds the lock of the archive: this one waits.
    virtual void waitingForLock(const char* shownPath) = 0;
    // Whether every line told so far has reached its reader (asked just before the archive is
    // replaced). A reporter that prints nothing has nothing to lose.
    virtual bool outputHeld() { return true; }

    // Writing: the count line, then one line per file that the archive gets or loses.
    virtual void packing(std::uint32_t count, const char* shownPath) = 0;
    virtual void updating(std::uint32_t count, const char* shownPath) = 0;
    virtual void deleting(std::uint32_t count, const char* shownPath) = 0;
    virtual void filePacked(const std::string& name) = 0;    // stored name
    virtual void fileAdded(const std::string& name) = 0;     // stored name
    virtual void fileReplaced(const std::string& name) = 0;  // stored name
    virtual void fileDeleted(const std::string& name) = 0;   // old name
    // A file's data could not be copied in (stored name).
    virtual void cantPackFile(const std::string& name, const char* reason) = 0;
    virtual void cantReadArchive(const char* shownPath, const char* reason) = 0;
    virtual void cantWriteArchive(const char* shownPath, const char* reason) = 0;

    // The last line of a run.
    virtual void written(const char* shownPath, std::uint64_t size) = 0;
    virtual void notWritten(const char* shownPath) = 0;
};

// Says that the archive was not written. Returns the exit status for that.
int notWritten(PackReporter& reporter, const char* shownPath);

// Reports the problem that `check` found in `layout`, if any. Returns whether there was none.
bool reportLayout(PackReporter& reporter, const LayoutCheck& check, const ArchiveWriter& layout);

// kebpack's texts, to one stream.
class PrintingPackReporter : public PackReporter {
public:
    // `outputClosed`: standard output was closed when the program started (and now leads nowhere).
    explicit PrintingPackReporter(std::FILE* out, bool outputClosed = false) : out_(out), outputClosed_(outputClosed) {}

    void banner() override;
    void usage(const char* programPath, bool full) override;
    void unknownOption(const char* option) override;
    void conflictingOptions(const char* first, const char* second) override;
    void unknownCodePage(const char* name) override;
    void unsuitedCodePage(const char* name) override;
    void namesInCodePage(const CodePage* codePage) override { codePage_ = codePage; }
    void cantUseDirectory(const char* typed, const char* reason) override;
    void archiveNotRead(OpenFailure failure, const char* shownPath, const char* reason) override;
    void walkEnded(EntryStatus status, const char* shownPath, std::uint32_t index, std::uint32_t count,
                   const char* reason) override;
    void fileSkipped(SkipReason reason, const std::string& name) override;
    void fileRefused(const std::string& name, const char* reason) override;
    void fileNotInCodePage(const std::string& name, const char* codePage, bool disguised) override;
    void fileUnreadable(const std::string& name, const char* reason) override;
    void pathUnreadable(const char* typedPath, const char* reason) override;
    void entryRefused(const std::string& name, const char* reason) override;
    void tooManyFiles(std::uint64_t count) override;
    void keptNameTooLong(std::uint32_t number, std::uint32_t count, std::uint32_t nameField) override;
    void keptNameEmpty(std::uint32_t number, std::uint32_t count) override;
    void keptRefused(const std::string& name, const char* reason) override;
    void keptNotInCodePage(const std::string& name, const char* codePage) override;
    void noMatch(const char* shownPath, const std::string& typed) override;
    void onlyExcluded(const char* shownPath, const std::string& entry, const std::string& typed) override;
    void fileNotRoundTrip(const std::string& name, const char* codePage, const std::string& readBack) override;
    void caseTwins(const std::string& first, const std::string& second) override;
    void waitingForLock(const char* shownPath) override;
    bool outputHeld() override;
    void packing(std::uint32_t count, const char* shownPath) override;
    void updating(std::uint32_t count, const char* shownPath) override;
    void deleting(std::uint32_t count, const char* shownPath) override;
    void filePacked(const std::string& name) override;
    void fileAdded(const std::string& name) override;
    void fileReplaced(const std::string& name) override;
    void fileDeleted(const std::string& name) override;
    void cantPackFile(const std::string& name, const char* reason) override;
    void cantReadArchive(const char* shownPath, const char* reason) override;
    void cantWriteArchive(const char* shownPath, const char* reason) override;
    void written(const char* shownPath, std::uint64_t size) override;
    void notWritten(const char* shownPath) override;

private:
    std::FILE* out_;
    bool outputClosed_;
    const CodePage* codePage_ = nullptr;
};

}  // namespace keb
