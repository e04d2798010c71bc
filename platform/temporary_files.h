// The temporary files that the library makes beside a file it replaces (an extracted entry that
// takes a taken name, an archive that is packed or edited): what becomes of one when the process
// ends before it is renamed or removed. Private to the library and the programs (included as
// "platform/..."), never installed.
//
// The library is a guest in its caller's process: it installs no signal handler and changes no
// thread's signal mask of its caller's. So it only records, in one slot that a signal handler may
// read, the temporary file it has in flight (TemporaryInFlight); a program that wants that file
// removed when Ctrl+C, SIGTERM or SIGHUP ends it installs the guard that reads the slot
// (removeTemporaryOnEndingSignals, platform/console.h), as kebunpack and kebpack do. Whatever a
// process ended otherwise leaves (SIGKILL, a crash, a caller without the guard), the file's name
// says which process made it and for which name (platform/temporary_name.h), and the next edit of
// that archive or extraction that replaces a file in that directory removes it once that process no
// longer runs (removeStaleTemporariesIn).
#pragma once

#include <cstddef>

#include "keb/platform/platform.h"

namespace keb::platform {

// A file in flight, for the guard of a program: a temporary file that replaces another, or a new
// entry's file that extraction writes (on POSIX, where a killed process leaves it, marked
// unfinished; on Windows it goes with the process by itself). The process has a few slots, one for
// each object from creating() to clear(); when all are taken, another records nothing, and an ending
// signal removes the files recorded. Without the guard nothing reads them, and nothing else changes.
class TemporaryInFlight {
public:
    TemporaryInFlight() = default;
    ~TemporaryInFlight() { clear(); }
    TemporaryInFlight(const TemporaryInFlight&) = delete;
    TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;

    // Called just before the temporary file is created. An ending signal that the guard takes from
    // now until named() waits for named(), so that a file created in between is not left behind:
    // named() then removes it and ends the process as the signal would have.
    void creating();
    // Called once the file is made: its `name` in `directory`, which must stay open until clear();
    // null or "" when none was made. On POSIX `name` may be a path below `directory` ('/'
    // separated, reached without links, as createBeneath makes it).
    void named(const Directory& directory, const char* name);
    // The file is renamed into place, removed or whole: nothing for the guard to remove any more.
    void clear();

private:
    int slot_ = -1;  // the slot held, or -1
};

// Removes the temporary files in `directory` that processes which no longer run left there: each
// name of exactly the form that the temporary files are given (with `target`, only those made to
// replace a file of that name), made by a process other than this one that has ended (POSIX: kill
// finds no such process; Windows: no such process can be opened, or it has exited), and a regular
// file with no other name (never a link, a directory or what a link leads to; the name itself is
// removed, never through it). A process that still runs keeps its files, so a caller needs no lock
// to call this; a process in another PID namespace (another container on a shared volume) may look
// ended though, so where two runs can meet only an edit holding the archive's lock asks for its own
// target's. Gives how many were removed; nothing is reported, and what cannot be listed or removed
// is left as it is.
std::size_t removeStaleTemporariesIn(const Directory& directory, const char* target);

// Whether a process that runs (this one included) has a temporary file in `directory` made to
// replace `target` there: where an open file cannot be replaced (Windows), an edit that has just let
// go of the archive's lock is about to rename that file over the archive, and a run that took the
// lock meanwhile lets go again, so that its open handle does not make the rename fail. Always false
// where open files can be replaced: there the lock is held across the rename.
bool replacementPendingIn(const Directory& directory, const char* target);

}  // namespace keb::platform
