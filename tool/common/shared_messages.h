// The texts that kebunpack and kebpack both print, in kebunpack's words: opening an archive and
// walking its directory (kebpack reads archives too, a template or the archive it edits, and a
// damaged one reads the same in both), standard output that could not be written, and the last
// line of a run in a window of its own. The rest of each program's texts are in its own folder
// (tool/kebunpack/messages.h, tool/kebpack/pack_messages.h).
#pragma once

namespace keb {
namespace msg {

// kebunpack's established output, which scripts and users rely on byte for byte.
constexpr const char kCantOpen[] = "Can't open KEB file '%s'...\n";
constexpr const char kNotKeb[] = "File '%s' is not correct KEB file...\n";

constexpr const char kDirectoryTruncated[] = "Directory of KEB file '%s' is truncated at entry %u of %u.\n";
constexpr const char kCantRead[] = "Can't read KEB file '%s': %s.\n";
constexpr const char kCantWriteOutput[] = "Can't write standard output: %s.\n";
constexpr const char kPressEnter[] = "\nPress Enter to close this window.\n";

}  // namespace msg
}  // namespace keb
