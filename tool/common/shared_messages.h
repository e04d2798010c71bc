// The texts that kebunpack and kebpack both print, in kebunpack's words: opening an archive and
// walking its directory (kebpack reads archives too, a template or the archive it edits, and a
// damaged one reads the same in both), standard output that could not be written, and the last
// line of a run in a window of its own. The rest of each program's texts are in its own folder
// (tool/kebunpack/messages.h, tool/kebpack/pack_messages.h).
#pragma once

namespace keb {
namespace msg {

// kebunpack's established output about opening an archive and walking its directory, which
// scripts and users rely on byte for byte, is the library's (openFailureText, walkEndText in
// keb/archive_open.h), so that every front end says it alike; archive_report prints it.
constexpr const char kCantWriteOutput[] = "Can't write standard output: %s.\n";
constexpr const char kPressEnter[] = "\nPress Enter to close this window.\n";

}  // namespace msg
}  // namespace keb
