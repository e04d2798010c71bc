// Every text that kebunpack prints, with those that kebpack prints too (tool/common/shared_messages.h).
// The first group is the tool's established output, which scripts and users rely on byte for byte;
// the second reports damaged or hostile archives. The lines of entries that are refused or fail, and
// of a run that stops for want of space, are the library's (problemLine and runProblemLine of
// keb/failure_text.h), so that every front end says them alike, byte for byte as kebunpack always has.
#pragma once

#include "tool/common/shared_messages.h"
#include "tool/common/version.h"

namespace keb {
namespace msg {

constexpr const char kBanner[] = "\n'Varkhold' KEB Files Unpacker.\tkebunpack " KEB_VERSION "\n";
constexpr const char kUsage[] =
    "Usage: %s <operation> <KEBFileName>\n\nWhere operation is:\n\n\tl - List KEB file\n\te - Extract files from KEB file\n";
constexpr const char kFound[] = "\nFind %u files in '%s' file.\n";
constexpr const char kListHeader[] = "\n%-57s %8s %8s\n%s\n";
constexpr const char kListRow[] = "%-57s %8u %08X\n";
constexpr const char kExtracting[] = "Extracting file: %s\n";
constexpr const char kClosing[] = "\nMoving the KEB file '%s' into another directory!\n";
constexpr int kRuleWidth = 57 + 1 + 8 + 1 + 8;

// Options, NAMEs and the operations beyond listing and extracting. A run with only the operation and
// the archive prints none of these.
constexpr const char kHelp[] =
    "\nIn full: %s <operation> <KEBFileName> [options] [NAME...]\n\n"
    "Further operations:\n\n"
    "\tt - Test KEB file: check every entry, write nothing\n"
    "\tp - Print files to standard output, as raw bytes\n\n"
    "Options:\n\n"
    "\t-C DIR, --directory DIR  with e: extract under DIR, made when missing\n"
    "\t-k, --keep               with e: keep files that exist already\n"
    "\t--tsv                    with l: tab-separated list on standard output\n"
    "\t--charset NAME           the names in the archive are in code page NAME (CP1252, CP932, ...)\n"
    "\t--                       what follows is a NAME, even if it begins with '-'\n\n"
    "A NAME is an entry name or a pattern (* and ? within one part; \\ or / between parts) and also\n"
    "chooses every entry below it. Without a NAME, every entry is chosen.\n"
    "In place of the operation, -h or --help shows this text and --version the version.\n";
constexpr const char kUnknownOption[] = "\nUnknown option '%s'.\n";
constexpr const char kMissingDirectory[] = "\nOption '%s' needs a directory.\n";
constexpr const char kOptionNotForOperation[] = "\nOption '%s' works only with operation '%c'.\n";
constexpr const char kMissingCodePage[] = "\nOption '%s' needs a code page.\n";
constexpr const char kTwoArchives[] = "\nOperation 'd' compares two KEB files: kebunpack d OLD.keb NEW.keb.\n";
constexpr const char kUnknownCodePage[] = "\nUnknown code page '%s'.\n";
constexpr const char kUnsuitedCodePage[] =
    "\nCode page '%s' can't hold names: it writes ASCII characters as other bytes, or shifts between character sets.\n";
constexpr const char kCantUseDirectory[] = "Can't extract into directory '%s': %s.\n";
constexpr const char kKept[] = "Keeping file '%s': it exists already.\n";
constexpr const char kNoMatch[] = "No entry matches '%s'.\n";
constexpr const char kTsvHeader[] = "name\tsize\tposition\tinverted\n";
constexpr const char kTsvRow[] = "%s\t%u\t%u\t%u\n";
constexpr const char kSound[] = "\nKEB file '%s' is sound: %u files checked.\n";
constexpr const char kProblems[] = "\nKEB file '%s' has problems in %u of %u files.\n";
// d, h and v: their lines are data, on standard output; the banner and all other text go to
// standard error.
constexpr const char kAdded[] = "A %s\n";
constexpr const char kRemoved[] = "D %s\n";
constexpr const char kModified[] = "M %s\n";
constexpr const char kDifferenceTsvHeader[] = "change\tname\told size\tnew size\n";
constexpr const char kDigestLine[] = "%s  %s\n";
constexpr const char kDigestTsvHeader[] = "path\tsize\tsha256\n";
constexpr const char kDigestTsvRow[] = "%s\t%s\t%s\n";
constexpr const char kFileMissing[] = "File '%s' is missing.\n";
constexpr const char kFileDiffers[] = "File '%s' differs.\n";
constexpr const char kFileBehindLink[] = "File '%s' is reached through a link, which is not followed.\n";
constexpr const char kFileNotFile[] = "File '%s' is no regular file.\n";
constexpr const char kFileUnreadable[] = "Can't read file '%s': %s.\n";
constexpr const char kCantReadDirectory[] = "Can't read directory '%s': %s.\n";
constexpr const char kOutputIsArchive[] = "Refusing to print: standard output is the KEB file '%s' itself.\n";

}  // namespace msg
}  // namespace keb
