// Every text that kebunpack prints. The first group is the tool's established output, which scripts
// and users rely on byte for byte; the second reports damaged or hostile archives.
#pragma once

namespace keb {
namespace msg {

// Each text in this group is printed exactly as written, so any edit, even to whitespace or
// spelling, changes what scripts and users rely on byte for byte.
constexpr const char kBanner[] = "\n'Varkhold' KEB Files Unpacker.\tkebunpack 1.0\n";
constexpr const char kUsage[] =
    "Usage: %s <operation> <KEBFileName>\n\nWhere operation is:\n\n\tl - List KEB file\n\te - Extract files from KEB file\n";
constexpr const char kCantOpen[] = "Can't open KEB file '%s'...\n";
constexpr const char kNotKeb[] = "File '%s' is not correct KEB file...\n";
constexpr const char kFound[] = "\nFind %u files in '%s' file.\n";
// The widths 57 and 8 match kListRow, so header and rows line up; the last argument is the rule
// line drawn under the header.
constexpr const char kListHeader[] = "\n%-57s %8s %8s\n%s\n";
// %08X pads the third column to eight hex digits: 0x1A4 prints as 000001A4.
constexpr const char kListRow[] = "%-57s %8u %08X\n";
constexpr const char kExtracting[] = "Extracting file: %s\n";
constexpr const char kClosing[] = "\nMoving the KEB file '%s' into another directory!\n";
// 57 + 1 + 8 + 1 + 8 = 75: name column, space, size column, space, hex column, the full width of
// one list row.
constexpr int kRuleWidth = 57 + 1 + 8 + 1 + 8;

constexpr const char kDirectoryTruncated[] = "Directory of KEB file '%s' is truncated at entry %u of %u.\n";
// The limit of 512 is part of the text itself, so a different limit needs this text changed too.
constexpr const char kNameTooLong[] = "Skipping entry %u of %u: its name field of %u bytes is longer than 512.\n";
constexpr const char kEmptyName[] = "Skipping entry %u of %u: its name is empty.\n";
constexpr const char kRefused[] = "Refusing to extract '%s': %s.\n";
constexpr const char kIsArchive[] = "Refusing to extract '%s': it is the KEB file being read.\n";
constexpr const char kCantCreate[] = "Can't create file '%s': %s.\n";
constexpr const char kCantWrite[] = "Can't write file '%s': %s.\n";
// The count of bytes found is passed as already formatted text (%s), not as a number.
constexpr const char kDataTruncated[] = "File '%s' is truncated: %s of %u bytes were in the KEB file.\n";
constexpr const char kLinkInPath[] = "Refusing to extract '%s': '%s' is a link.\n";
constexpr const char kCantRead[] = "Can't read KEB file '%s': %s.\n";
constexpr const char kCantReadEntry[] = "Can't read file '%s' from KEB file '%s': %s.\n";
// Both byte counts come as text (%s), so values beyond 32 bits need no wider format.
constexpr const char kNoSpace[] = "Not enough space to extract KEB file '%s': %s bytes are needed, %s bytes are free.\n";
constexpr const char kCantWriteOutput[] = "Can't write standard output: %s.\n";

}  // namespace msg
}  // namespace keb
