/*
 * Carries out PackReporter's events by printing kebpack's texts to one stream. It also holds two
 * free helpers that the packing code calls to end a stopped run or to turn a layout check into a
 * report. Each printing method picks a format from pack_messages.h and fills it with names in the
 * form the event hands over: found names through shownFound, typed text through shownName, and
 * stored names through shownStoredName with the code page last set by namesInCodePage. A few
 * methods first build their reason text and then pass it to fileRefused, so those lines share the
 * refused form. The stream is flushed only in waitingForLock, which must be seen at once, and in
 * outputHeld, which asks whether everything has reached its reader.
 */
#include "tool/pack_reporter.h"

#include <cerrno>
#include <cstring>

#include "keb/code_page.h"
#include "tool/exit_status.h"
#include "tool/messages.h"
#include "tool/pack_messages.h"

namespace keb {
namespace {

// Found names are printed as found; the empty name of the working directory ("." typed) as ".".
std::string shownFound(const std::string& name) { return name.empty() ? std::string(".") : shownName(name); }

}  // namespace

// Lets a caller end a stopped run in one statement, as in `return notWritten(reporter, path);`:
// the last line is told and kExitStopped comes back.
int notWritten(PackReporter& reporter, const char* shownPath) {
    reporter.notWritten(shownPath);
    return kExitStopped;
}

// Only LayoutProblem::None returns true, so a caller that stops on false knows the user has been
// told. For the two name problems, the entry index held by the check picks the stored name out of
// the planned layout.
bool reportLayout(PackReporter& reporter, const LayoutCheck& check, const ArchiveWriter& layout) {
    switch (check.problem) {
        case LayoutProblem::None: return true;
        // The count reported is the layout's whole entry count, not the limit it went past.
        case LayoutProblem::TooManyEntries: reporter.tooManyFiles(layout.entryCount()); break;
        case LayoutProblem::NameTooLong:
            reporter.entryRefused(layout.entry(check.entry).name, packmsg::kNameTooLong);
            break;
        case LayoutProblem::BeyondOffsets:
            reporter.entryRefused(layout.entry(check.entry).name, packmsg::kBeyondOffsets);
            break;
    }
    return false;
}

void PrintingPackReporter::banner() { std::fputs(packmsg::kBanner, out_); }

// The short usage is always printed and takes the shown program name. With --help, the edit forms
// follow, and they take the bare program name twice.
void PrintingPackReporter::usage(const char* programPath, bool full) {
    std::fprintf(out_, packmsg::kUsage, shownProgramName(programPath).c_str());
    if (!full) return;
    const char* name = programName(programPath);
    std::fprintf(out_, packmsg::kUsageEdit, name, name);
}

void PrintingPackReporter::unknownOption(const char* option) {
    std::fprintf(out_, packmsg::kUnknownOption, shownName(option).c_str());
}

void PrintingPackReporter::conflictingOptions(const char* first, const char* second) {
    std::fprintf(out_, packmsg::kConflictingOptions, shownName(first).c_str(), shownName(second).c_str());
}

void PrintingPackReporter::unknownCodePage(const char* name) {
    std::fprintf(out_, packmsg::kUnknownCodePage, shownName(name).c_str());
}

void PrintingPackReporter::unsuitedCodePage(const char* name) {
    std::fprintf(out_, packmsg::kUnsuitedCodePage, shownName(name).c_str());
}

void PrintingPackReporter::cantUseDirectory(const char* typed, const char* reason) {
    std::fprintf(out_, packmsg::kCantUseDirectory, shownName(typed).c_str(), reason);
}

void PrintingPackReporter::archiveNotRead(OpenFailure failure, const char* shownPath, const char* reason) {
    reportOpenFailure(out_, failure, shownPath, reason);
}

void PrintingPackReporter::walkEnded(EntryStatus status, const char* shownPath, std::uint32_t index,
                                     std::uint32_t count, const char* reason) {
    reportWalkEnd(out_, status, shownPath, index, count, reason);
}

void PrintingPackReporter::fileSkipped(SkipReason reason, const std::string& name) {
    // The format starts out as the empty-directory text, so it has a value even for a reason that
    // no case below names.
    const char* format = packmsg::kSkipEmptyDirectory;
    switch (reason) {
        case SkipReason::Archive: format = packmsg::kSkipArchive; break;
        case SkipReason::Template: format = packmsg::kSkipTemplate; break;
        case SkipReason::Temporary: format = packmsg::kSkipTemporary; break;
        case SkipReason::EmptyDirectory: format = packmsg::kSkipEmptyDirectory; break;
    }
    // shownFound prints the empty found name, the working directory, as "." rather than as
    // nothing.
    std::fprintf(out_, format, shownFound(name).c_str());
}

void PrintingPackReporter::fileRefused(const std::string& name, const char* reason) {
    std::fprintf(out_, packmsg::kRefused, shownFound(name).c_str(), reason);
}

void PrintingPackReporter::fileNotInCodePage(const std::string& name, const char* codePage, bool disguised) {
    // The buffer is sized for the disguised-name text plus the code page's name plus one
    // terminator. snprintf writes at most that many bytes, including the terminator.
    std::string reason(std::strlen(packmsg::kDisguisedName) + std::strlen(codePage) + 1, '\0');
    std::snprintf(&reason[0], reason.size(), disguised ? packmsg::kDisguisedName : packmsg::kUnheldName, codePage);
    // c_str() ends at the first NUL, so zero bytes left unused at the buffer's end never reach the
    // printed line.
    fileRefused(name, reason.c_str());
}

void PrintingPackReporter::fileUnreadable(const std::string& name, const char* reason) {
    std::fprintf(out_, packmsg::kCantPack, shownFound(name).c_str(), reason);
}

void PrintingPackReporter::pathUnreadable(const char* typedPath, const char* reason) {
    std::fprintf(out_, packmsg::kCantPack, shownName(typedPath).c_str(), reason);
}

// Stored names are shown converted by the code page of the last namesInCodePage call, or as their
// raw bytes while none is set.
void PrintingPackReporter::entryRefused(const std::string& name, const char* reason) {
    std::fprintf(out_, packmsg::kRefused, shownStoredName(codePage_, name).c_str(), reason);
}

void PrintingPackReporter::tooManyFiles(std::uint64_t count) {
    // decimal formats the 64-bit count, because %u would only take the unsigned value.
    std::fprintf(out_, packmsg::kTooManyFiles, decimal(count).c_str());
}

void PrintingPackReporter::keptNameTooLong(std::uint32_t number, std::uint32_t count, std::uint32_t nameField) {
    // The 32-bit arguments are cast to unsigned to match %u fields, whatever width std::uint32_t
    // has on the platform.
    std::fprintf(out_, packmsg::kKeepNameTooLong, static_cast<unsigned>(number), static_cast<unsigned>(count),
                 static_cast<unsigned>(nameField));
}

void PrintingPackReporter::keptNameEmpty(std::uint32_t number, std::uint32_t count) {
    std::fprintf(out_, packmsg::kKeepEmptyName, static_cast<unsigned>(number), static_cast<unsigned>(count));
}

void PrintingPackReporter::keptRefused(const std::string& name, const char* reason) {
    std::fprintf(out_, packmsg::kKeepRefused, shownName(name).c_str(), reason);
}

void PrintingPackReporter::keptNotInCodePage(const std::string& name, const char* codePage) {
    // The reason is the not-in-code-page text followed by the page's name in quotes; for a page
    // named X it ends in " 'X'".
    const std::string reason = std::string(packmsg::kNotInCodePage) + " '" + codePage + "'";
    // The name is not valid in the code page, so it is shown byte by byte with shownBytes instead
    // of as text.
    std::fprintf(out_, packmsg::kKeepRefused, shownBytes(name.data(), name.size()).c_str(), reason.c_str());
}

void PrintingPackReporter::noMatch(const char* shownPath, const std::string& typed) {
    std::fprintf(out_, packmsg::kNoMatch, shownPath, shownName(typed).c_str());
}

void PrintingPackReporter::onlyExcluded(const char* shownPath, const std::string& entry, const std::string& typed) {
    std::fprintf(out_, packmsg::kOnlyExcluded, shownName(entry).c_str(), shownPath, shownName(typed).c_str());
}

void PrintingPackReporter::fileNotRoundTrip(const std::string& name, const char* codePage,
                                            const std::string& readBack) {
    // The read-back name is escaped first, because its shown length is what the buffer below must
    // hold.
    const std::string shownBack = shownName(readBack);
    std::string reason(std::strlen(packmsg::kNotRoundTrip) + std::strlen(codePage) + shownBack.size() + 1, '\0');
    const int made = std::snprintf(&reason[0], reason.size(), packmsg::kNotRoundTrip, codePage, shownBack.c_str());
    // The buffer is trimmed to the count snprintf reports, dropping the terminator's slot; a
    // negative result leaves an empty reason.
    reason.resize(made > 0 ? static_cast<std::size_t>(made) : 0);
    fileRefused(name, reason.c_str());
}

void PrintingPackReporter::caseTwins(const std::string& first, const std::string& second) {
    std::fprintf(out_, packmsg::kCaseTwins, shownName(first).c_str(), shownName(second).c_str());
}

void PrintingPackReporter::waitingForLock(const char* shownPath) {
    std::fprintf(out_, packmsg::kWaitingForLock, shownPath);
    // Said now, not when the run ends: the user sees why nothing happens.
    std::fflush(out_);
}

bool PrintingPackReporter::outputHeld() {
    errno = 0;
    // errno is cleared first, so a failing fflush leaves its own errno and not one left over from
    // an earlier call.
    const bool flushed = std::fflush(out_) == 0;
    // The result is false when standard output was closed at startup, even if the flush succeeds,
    // because those lines went nowhere.
    return flushed && !std::ferror(out_) && !outputClosed_;
}

void PrintingPackReporter::packing(std::uint32_t count, const char* shownPath) {
    std::fprintf(out_, packmsg::kPacking, static_cast<unsigned>(count), shownPath);
}

void PrintingPackReporter::updating(std::uint32_t count, const char* shownPath) {
    std::fprintf(out_, packmsg::kUpdating, static_cast<unsigned>(count), shownPath);
}

void PrintingPackReporter::deleting(std::uint32_t count, const char* shownPath) {
    std::fprintf(out_, packmsg::kDeleting, static_cast<unsigned>(count), shownPath);
}

void PrintingPackReporter::filePacked(const std::string& name) {
    // filePacked, fileAdded and fileReplaced get stored names and convert them; fileDeleted gets
    // an old name, which is already UTF-8, and only escapes it.
    std::fprintf(out_, packmsg::kPackingFile, shownStoredName(codePage_, name).c_str());
}

void PrintingPackReporter::fileAdded(const std::string& name) {
    std::fprintf(out_, packmsg::kAddingFile, shownStoredName(codePage_, name).c_str());
}

void PrintingPackReporter::fileReplaced(const std::string& name) {
    std::fprintf(out_, packmsg::kReplacingFile, shownStoredName(codePage_, name).c_str());
}

void PrintingPackReporter::fileDeleted(const std::string& name) {
    std::fprintf(out_, packmsg::kDeletingFile, shownName(name).c_str());
}

void PrintingPackReporter::cantPackFile(const std::string& name, const char* reason) {
    std::fprintf(out_, packmsg::kCantPack, shownStoredName(codePage_, name).c_str(), reason);
}

void PrintingPackReporter::cantReadArchive(const char* shownPath, const char* reason) {
    // This is kebunpack's text from the shared messages, so an unreadable archive is told here the
    // same way kebunpack tells it.
    std::fprintf(out_, msg::kCantRead, shownPath, reason);
}

void PrintingPackReporter::cantWriteArchive(const char* shownPath, const char* reason) {
    std::fprintf(out_, packmsg::kCantWriteArchive, shownPath, reason);
}

void PrintingPackReporter::written(const char* shownPath, std::uint64_t size) {
    std::fprintf(out_, packmsg::kWritten, shownPath, decimal(size).c_str());
}

void PrintingPackReporter::notWritten(const char* shownPath) { std::fprintf(out_, packmsg::kNotWritten, shownPath); }

}  // namespace keb
