// Every text that kebpack prints, in the terse style of kebunpack's (messages.h). A problem with a
// template archive is reported with kebunpack's own texts for the same failure. The reasons that end
// its sentences ("another file is packed under the same name") are the library's words
// (packReasonText of keb/failure_text.h), which every front end shows alike.
#pragma once

#include "tool/common/version.h"

namespace keb {
namespace packmsg {

constexpr const char kBanner[] = "\nKEB Files Packer.\tkebpack " KEB_VERSION "\n";
constexpr const char kUsage[] =
    "Usage: %s [options] <KEBFileName> <path>...\n\nWhere options are:\n\n"
    "\t-i, --inverted - Store file data inverted\n"
    "\t--template <KEBFileName> - Copy preamble, header and record fields from a KEB file\n";
constexpr const char kUnknownOption[] = "Unknown option '%s'.\n";
// The forms that edit an archive and the options added with them, shown after kUsage by --help
// (kUsage alone stays what it always was).
constexpr const char kUsageEdit[] =
    "\t-C, --directory <DIR> - Take the paths as relative to DIR, as if run there\n"
    "\t--exclude <PATTERN> - Leave out files and directories that PATTERN matches\n"
    "\t--charset <NAME> - Store names in code page NAME (CP1252, CP932, ...)\n"
    "\nTo edit a KEB file in place:\n\n"
    "\t%s -u|--update <KEBFileName> <path>... - Replace and add files\n"
    "\t%s -d|--delete <KEBFileName> <NAME>... - Delete the entries NAMEs select\n";
constexpr const char kUnknownCodePage[] = "Unknown code page '%s'.\n";
constexpr const char kUnsuitedCodePage[] =
    "Code page '%s' can't hold names: it writes ASCII characters as other bytes, or shifts between character sets.\n";
constexpr const char kConflictingOptions[] = "Options '%s' and '%s' can't be used together.\n";

constexpr const char kPacking[] = "\nPacking %u files into '%s' file.\n";
constexpr const char kPackingFile[] = "Packing file: %s\n";
constexpr const char kWritten[] = "\nKEB file '%s' is written: %s bytes.\n";
constexpr const char kNotWritten[] = "\nKEB file '%s' is not written.\n";

// Editing: the entries that change, in directory order; kept entries are copied without a line.
constexpr const char kUpdating[] = "\nUpdating %u files in '%s' file.\n";
constexpr const char kReplacingFile[] = "Replacing file: %s\n";
constexpr const char kAddingFile[] = "Adding file: %s\n";
constexpr const char kDeleting[] = "\nDeleting %u files from '%s' file.\n";
constexpr const char kDeletingFile[] = "Deleting file: %s\n";
constexpr const char kNoMatch[] = "No entry in KEB file '%s' matches '%s'.\n";
// An entry that would be carried into the edited archive as it is, but that kebunpack would not
// extract: an edit never passes damage on.
constexpr const char kKeepEntry[] = "Refusing to keep entry %u of %u: %s.\n";
constexpr const char kKeepRefused[] = "Refusing to keep '%s': %s.\n";
constexpr const char kCantUseDirectory[] = "Can't use directory '%s': %s.\n";
constexpr const char kNotDirectory[] = "it is not a directory";

// Nothing to pack here, and nothing wrong: the run goes on.
constexpr const char kSkip[] = "Skipping '%s': %s.\n";
constexpr const char kSkipEmptyDirectory[] = "Skipping empty directory '%s': %s.\n";

// What the format or a reader would not take, or what would make the archive wrong: nothing is
// written. The reasons end the sentence.
constexpr const char kRefused[] = "Refusing to pack '%s': %s.\n";
constexpr const char kTooManyFiles[] = "Refusing to pack %s files: %s.\n";

// The system said no. The reason is the system's own words, or the library's.
constexpr const char kCantPack[] = "Can't pack '%s': %s.\n";
constexpr const char kCantWriteArchive[] = "Can't write KEB file '%s': %s.\n";
// Standard output did not take every line (a full disk, or closed): the archive is left as it was
// rather than replaced behind a report that did not reach the user.
constexpr const char kOutputLost[] = "standard output could not be written";
// Another run is editing the same archive: this one waits for it to finish.
constexpr const char kWaitingForLock[] = "Waiting for KEB file '%s': another run is editing it.\n";
// A NAME of --delete that selects only entries that --exclude leaves out.
constexpr const char kOnlyExcluded[] = "Entry '%s' in KEB file '%s' matches '%s' but is excluded.\n";
// Two names that only case tells apart: both are packed, but unpacked where case does not count
// (Windows), one file replaces the other.
// An archive with more than one name (hard links) is edited by writing a new one in place of the name
// given: the other names keep the old archive. Said on standard error, the edit being done.
constexpr const char kOtherNames[] = "Warning: KEB file '%s' had %s names (hard links); the others keep the archive as it was.\n";
constexpr const char kCaseTwins[] = "Warning: '%s' and '%s' differ only in case; unpacked on Windows, one replaces the other.\n";

}  // namespace packmsg
}  // namespace keb
