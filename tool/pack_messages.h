// Every text that kebpack prints, in the terse style of kebunpack's (messages.h). A problem with a
// template archive is reported with kebunpack's own texts for the same failure.
#pragma once

namespace keb {
namespace packmsg {

constexpr const char kBanner[] = "\nKEB Files Packer.\tkebpack 1.0\n";
constexpr const char kUsage[] =
    "Usage: %s [options] <KEBFileName> <path>...\n\nWhere options are:\n\n"
    "\t-i, --inverted - Store file data inverted\n"
    "\t--template <KEBFileName> - Copy preamble, header and record fields from a KEB file\n";
constexpr const char kUnknownOption[] = "Unknown option '%s'.\n";

constexpr const char kPacking[] = "\nPacking %u files into '%s' file.\n";
constexpr const char kPackingFile[] = "Packing file: %s\n";
constexpr const char kWritten[] = "\nKEB file '%s' is written: %s bytes.\n";
constexpr const char kNotWritten[] = "\nKEB file '%s' is not written.\n";

// Nothing to pack here, and nothing wrong: the run goes on.
constexpr const char kSkipArchive[] = "Skipping '%s': it is the KEB file being written.\n";
constexpr const char kSkipTemplate[] = "Skipping '%s': it is the template KEB file.\n";
constexpr const char kSkipTemporary[] = "Skipping '%s': it is a temporary file left by an interrupted run.\n";
constexpr const char kSkipEmptyDirectory[] = "Skipping empty directory '%s': KEB files hold no directories.\n";

// What the format or a reader would not take, or what would make the archive wrong: nothing is
// written. The reasons end the sentence.
constexpr const char kRefused[] = "Refusing to pack '%s': %s.\n";
constexpr const char kNameTooLong[] = "the name is longer than 511 bytes";
constexpr const char kNamesTooLong[] = "the names in it would be longer than 511 bytes";
constexpr const char kBackslash[] = "a file or directory name in it holds a backslash";
constexpr const char kIsArchive[] = "it is the KEB file being written";
constexpr const char kLoop[] = "it is a link back into a directory being packed";
constexpr const char kSameName[] = "another file is packed under the same name";
constexpr const char kBeyondOffsets[] = "its data would lie beyond the first 4 GiB of the KEB file";
constexpr const char kTooManyFiles[] = "Refusing to pack %s files: a KEB file holds at most 4294967295.\n";

// The system said no. The reason is the system's own words, or one of these.
constexpr const char kCantPack[] = "Can't pack '%s': %s.\n";
constexpr const char kNotFileOrDirectory[] = "it is neither a file nor a directory";
constexpr const char kChanged[] = "it changed while being packed";
constexpr const char kCantWriteArchive[] = "Can't write KEB file '%s': %s.\n";
constexpr const char kIsDirectory[] = "it is a directory";
constexpr const char kNotRegularFile[] = "it is not a regular file";

}  // namespace packmsg
}  // namespace keb
