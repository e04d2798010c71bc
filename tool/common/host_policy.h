// What the two programs make of what the operating system does around them: the decisions, taken
// from the facts that the platform layer tells (keb/platform/platform.h, platform/console.h).
#pragma once

namespace keb {

// Whether a program expands the wildcards in its path arguments itself (kebpack's `maps\*.bin`):
// where the shell has not expanded them before the program started, but passed them on as typed.
bool expandWildcardsOurselves();

// Whether the console window that the run writes to closes when the run ends: it was opened for
// this process alone (started by a double-click, or by dropping files onto the program, rather than
// from a command prompt), and standard output is in it. Such a run ends by waiting for Enter, so
// that its text can be read.
bool consoleClosesWithRun();

// A run that Ctrl+C, SIGTERM or SIGHUP ends (on Windows also Ctrl+Break, or closing the console
// window) leaves no temporary file behind: the one in flight (an entry's file that replaces another,
// an archive being written) is removed before the program ends as the signal says. The library only
// records that file and leaves its callers' signals alone; a program installs this once, at its
// start.
void removeTemporaryFilesOnEnding();

}  // namespace keb
